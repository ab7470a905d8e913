#pragma once

// The simulated signal generator, for tests in-process and for the tmwkvr-sim program.
//
//   tmwkvr::sim::Options options;          // identity, state, ports (0: any free port), faults
//   options.series = tmwkvr::sim::Series::B;
//   options.timeScale = 0.01;              // the instrument's long delays shrink (reset time, flash)
//   tmwkvr::sim::Simulator simulator(options);
//   simulator.start();                     // throws std::runtime_error when a port cannot be opened
//   auto endpoints = simulator.endpoints();   // lan, tftp, ftp, gpib, control ports; serial paths
//   ...                                    // talk to it over real sockets and pseudo-terminals
//   simulator.powerCycle(/*holdInBootRom=*/true);
//   auto record = simulator.record();      // what it received: commands, blocks, files (SHA-256)
//   simulator.stop();                      // also done by the destructor

#include "sim/Options.h"
#include "sim/Record.h"
#include "sim/SimulatedInstrument.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tmwkvr::sim {

struct Endpoints {
    int lan = -1;  // SCPI socket
    int tftp = -1; // UDP
    int ftp = -1;
    int gpib = -1; // GPIB controller on TCP
    int control = -1;
    std::string serial;     // RS-232 pseudo-terminal, empty when not opened
    std::string gpibSerial; // GPIB controller pseudo-terminal, empty when not opened

    // {"lan": PORT, "tftp": PORT, "ftp": PORT, "gpib": PORT, "control": PORT, "serial": PATH or null}
    nlohmann::ordered_json toJson() const;
};

class LanServer;
class TftpServer;
class FtpServer;
class SerialLine;
class GpibController;
class ControlServer;

class Simulator {
public:
    explicit Simulator(Options options);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    void start();
    void stop();

    Endpoints endpoints() const { return m_endpoints; }
    std::vector<RecordEntry> record() const { return m_recorder.entries(); }
    // The record and the final state as one JSON document (what --record writes).
    nlohmann::json recordJson() const;

    void powerCycle(bool holdInBootRom) { m_instrument->powerCycle(holdInBootRom); }
    Instrument& instrument() { return *m_instrument; }
    const Options& options() const { return m_options; }
    IClock& clock() { return *m_clock; }

private:
    Options m_options;
    std::unique_ptr<RealClock> m_clock;
    Recorder m_recorder;
    std::unique_ptr<Instrument> m_instrument;
    std::unique_ptr<LanServer> m_lan;
    std::unique_ptr<TftpServer> m_tftp;
    std::unique_ptr<FtpServer> m_ftp;
    std::unique_ptr<SerialLine> m_serial;
    std::unique_ptr<GpibController> m_gpib;
    std::unique_ptr<ControlServer> m_control;
    Endpoints m_endpoints;
    std::atomic<bool> m_stopping{false};
    std::thread m_ticker;
    bool m_started = false;
};

} // namespace tmwkvr::sim

#pragma once

#include "sim/PseudoTerminal.h"
#include "sim/SimulatedInstrument.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace tmwkvr::sim {

// The instrument's RS-232 port on a pseudo-terminal: SCPI lines (with echo when it is on), the
// boot ROM's dialogues, and XON/XOFF: an XOFF from the host holds the instrument's output until XON.
class SerialLine {
public:
    SerialLine(Instrument& instrument, Recorder& recorder, IClock& clock);
    ~SerialLine();

    void start();
    void stop();
    const std::string& path() const { return m_terminal.path(); }

private:
    void run();
    void deliver(const char* data, std::size_t size, std::string& echo);
    void feed(const char* data, std::size_t size, std::string& echo);
    void queue(const std::string& bytes);
    void flush();

    Instrument& m_instrument;
    Recorder& m_recorder;
    IClock& m_clock;
    PseudoTerminal m_terminal;
    Instrument::Port m_port{Transport::Serial};
    std::mutex m_outputMutex;
    std::string m_output;
    bool m_heldByXoff = false;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

} // namespace tmwkvr::sim

#pragma once

#include "sim/SimulatedInstrument.h"
#include "sim/TcpFront.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

namespace tmwkvr::sim {

// The instrument's SCPI socket: each connection is one path into the parser; replies go back on
// the connection that asked. Connections are refused while the instrument has no running
// firmware, and dropped when it restarts. The instrument has one input queue: what arrived on an
// earlier connection is executed before what arrives on a later one.
class LanServer {
public:
    LanServer(Instrument& instrument, Recorder& recorder, IClock& clock, const std::string& address, int port);

    void start() { m_front.start(); }
    void stop() { m_front.stop(); }
    int port() const { return m_front.port(); }
    void suspend() { m_front.suspend(); }

private:
    struct Arrival {
        std::uint64_t order = 0;
        int fd = -1;
        std::atomic<bool> executing{false};
    };
    void serve(UniqueFd connection, const std::atomic<bool>& stopping);
    // Sends a reply of the read-back faults: paced byte by byte, then its filler; false when the
    // host went away, the instrument restarted or the front stops.
    bool sendPaced(int fd, const Instrument::Port::PacedReply& paced, unsigned generation,
                   const std::atomic<bool>& stopping);
    // Waits while a connection that came before `self` still has input to execute.
    void waitForEarlierInput(const Arrival& self, const std::atomic<bool>& stopping);

    std::mutex m_arrivalsMutex;
    std::list<std::shared_ptr<Arrival>> m_arrivals;
    std::uint64_t m_nextOrder = 0;

    Instrument& m_instrument;
    Recorder& m_recorder;
    IClock& m_clock;
    TcpFront m_front;
};

} // namespace tmwkvr::sim

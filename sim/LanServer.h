#pragma once

#include "sim/Instrument.h"
#include "sim/TcpFront.h"

namespace tmwkvr::sim {

// The instrument's SCPI socket: each connection is one path into the parser; replies go back on
// the connection that asked. Connections are refused while the instrument has no running
// firmware, and dropped when it restarts.
class LanServer {
public:
    LanServer(Instrument& instrument, Recorder& recorder, IClock& clock, const std::string& address, int port);

    void start() { m_front.start(); }
    void stop() { m_front.stop(); }
    int port() const { return m_front.port(); }
    void suspend() { m_front.suspend(); }

private:
    void serve(UniqueFd connection, const std::atomic<bool>& stopping);
    // Sends a reply of the read-back faults: paced byte by byte, then its filler; false when the
    // host went away, the instrument restarted or the front stops.
    bool sendPaced(int fd, const Instrument::Port::PacedReply& paced, unsigned generation,
                   const std::atomic<bool>& stopping);

    Instrument& m_instrument;
    Recorder& m_recorder;
    IClock& m_clock;
    TcpFront m_front;
};

} // namespace tmwkvr::sim

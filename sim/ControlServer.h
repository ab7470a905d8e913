#pragma once

#include "sim/SimulatedInstrument.h"
#include "sim/TcpFront.h"

namespace tmwkvr::sim {

// The simulator's own control port (not the instrument's): one command per line, one reply line.
//   POWER-CYCLE            off and on again            -> OK
//   POWER-CYCLE BOOTROM    ... holding the boot ROM    -> OK
//   STATE?                 the instrument's state      -> one JSON object
//   RECORD?                record and state            -> one JSON object
class ControlServer {
public:
    ControlServer(Instrument& instrument, Recorder& recorder, IClock& clock, const std::string& address, int port);

    void start() { m_front.start(); }
    void stop() { m_front.stop(); }
    int port() const { return m_front.port(); }

private:
    void serve(UniqueFd connection, const std::atomic<bool>& stopping);
    std::string execute(const std::string& line);

    Instrument& m_instrument;
    Recorder& m_recorder;
    IClock& m_clock;
    TcpFront m_front;
};

} // namespace tmwkvr::sim

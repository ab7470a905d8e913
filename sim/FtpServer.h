#pragma once

#include "sim/SimulatedInstrument.h"
#include "sim/TcpFront.h"

namespace tmwkvr::sim {

// The instrument's file server: user "unlock", password "vapid", directories "/", "/SYS" and
// "/USER", passive mode only (PASV and EPSV), binary or ASCII STOR (both stored unchanged). Files
// stored in "/SYS" take flash space like :MMEM:DATA does. Up only while the firmware runs.
class FtpServer {
public:
    FtpServer(Instrument& instrument, Recorder& recorder, IClock& clock, const std::string& address, int port);

    void start() { m_front.start(); }
    void stop() { m_front.stop(); }
    int port() const { return m_front.port(); }
    void suspend() { m_front.suspend(); }

private:
    void serve(UniqueFd connection, const std::atomic<bool>& stopping);

    Instrument& m_instrument;
    Recorder& m_recorder;
    IClock& m_clock;
    std::string m_address;
    TcpFront m_front;
};

} // namespace tmwkvr::sim

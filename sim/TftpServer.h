#pragma once

#include "sim/SimulatedInstrument.h"
#include "sim/Socket.h"

#include <atomic>
#include <string>
#include <thread>

namespace tmwkvr::sim {

// The instrument's TFTP server (RFC 1350 with the RFC 2348 blksize option, at most 1468 bytes,
// and the RFC 2349 tsize option). It only takes write requests: the file is a main-firmware image,
// and the instrument restarts with it when the transfer completes. Each transfer runs from a port
// of its own (the server's transfer identifier), as the protocol asks.
class TftpServer {
public:
    static constexpr int kLargestBlock = 1468;

    TftpServer(Instrument& instrument, Recorder& recorder, IClock& clock, const std::string& address, int port);
    ~TftpServer();

    void start();
    void stop();
    int port() const { return m_port; }

private:
    void run();
    void transfer(const std::string& request, const void* peer, unsigned peerLength);

    Instrument& m_instrument;
    Recorder& m_recorder;
    IClock& m_clock;
    std::string m_address;
    int m_port;
    UniqueFd m_socket;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

} // namespace tmwkvr::sim

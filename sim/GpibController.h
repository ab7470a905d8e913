#pragma once

#include "sim/PseudoTerminal.h"
#include "sim/SimulatedInstrument.h"
#include "sim/TcpFront.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tmwkvr::sim {

// A GPIB-to-host controller in the widespread "++" command dialect, with the instrument on its
// bus at one primary address. The host reaches it over TCP and, optionally, over a pseudo-terminal
// as a USB controller appears. Host data lines end at an unescaped CR or LF; ESC makes the next
// byte (CR, LF, ESC, "+") data; a line that begins with "++" is a controller command.
class GpibController {
public:
    GpibController(Instrument& instrument, Recorder& recorder, IClock& clock, const std::string& address, int tcpPort,
                   int instrumentAddress, bool pseudoTerminal);
    ~GpibController();

    void start();
    void stop();
    int port() const { return m_tcp ? m_tcp->port() : -1; }
    std::string terminalPath() const { return m_terminal ? m_terminal->path() : std::string(); }

private:
    struct Session;
    void serveTcp(UniqueFd connection, const std::atomic<bool>& stopping);
    void runTerminal();
    // Feeds host bytes to a session; false when the session must end (dropped by a fault).
    bool hostInput(Session& session, const char* data, std::size_t size,
                   const std::function<void(const std::string&)>& write);
    void command(Session& session, const std::string& line, const std::function<void(const std::string&)>& write);
    void deviceData(Session& session, std::string data, const std::function<void(const std::string&)>& write);
    void readReply(Session& session, const std::function<void(const std::string&)>& write);

    Instrument& m_instrument;
    Recorder& m_recorder;
    IClock& m_clock;
    int m_instrumentAddress;
    std::unique_ptr<TcpFront> m_tcp;
    std::unique_ptr<PseudoTerminal> m_terminal;
    std::thread m_terminalThread;
    std::atomic<bool> m_stopping{false};

    // The bus: the instrument's GPIB interface and what it has to say (one reply per entry).
    std::mutex m_busMutex;
    Instrument::Port m_port{Transport::Gpib};
    std::deque<std::pair<unsigned, std::string>> m_replies; // with the instrument generation that said it
};

} // namespace tmwkvr::sim

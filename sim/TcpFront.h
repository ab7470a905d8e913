#pragma once

#include "platform/Clock.h"
#include "sim/Socket.h"

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tmwkvr::sim {

// A TCP service of the simulator: listens while `available()` holds (connections are refused
// otherwise, as they are while the instrument restarts) and serves each connection on its own
// thread until the client closes it, the service stops, or `serve` returns.
class TcpFront {
public:
    // `serve` gets the connection and a flag that turns true when the simulator stops.
    using Serve = std::function<void(UniqueFd connection, const std::atomic<bool>& stopping)>;

    TcpFront(IClock& clock, std::string address, int port, std::function<bool()> available, Serve serve);
    ~TcpFront();

    void start(); // binds; throws std::runtime_error
    void stop();
    int port() const { return m_port; }
    // Stops listening at once (connections are refused); listening resumes when `available()` holds.
    void suspend();
    // Called with each accepted connection's descriptor, in the order of acceptance, before its
    // thread starts (set before start()).
    void setAcceptObserver(std::function<void(int fd)> observer) { m_accepted = std::move(observer); }

private:
    void run();

    struct Connection {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    IClock& m_clock;
    std::string m_address;
    int m_port;
    std::function<bool()> m_available;
    Serve m_serve;
    std::function<void(int fd)> m_accepted;
    std::mutex m_listenerMutex;
    UniqueFd m_listener;
    unsigned m_suspensions = 0; // guarded by m_listenerMutex
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    std::list<std::unique_ptr<Connection>> m_connections;
};

} // namespace tmwkvr::sim

/*
 * Runs one accept thread per TCP front plus one thread per connection. Each lap of run() reaps
 * finished connections, asks available(), re-creates the listener on the same port when it was
 * closed, waits 5 ms for a client and accepts it. m_listenerMutex guards the listener and the
 * suspension count, which suspend() changes from other threads. stop() joins the accept thread and
 * then every connection thread, so each serve function must return once the stopping flag is set.
 */
#include "sim/TcpFront.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tmwkvr::sim {

TcpFront::TcpFront(IClock& clock, std::string address, int port, std::function<bool()> available, Serve serve)
    : m_clock(clock), m_address(std::move(address)), m_port(port), m_available(std::move(available)),
      m_serve(std::move(serve)) {}

TcpFront::~TcpFront() { stop(); }

void TcpFront::start() {
    m_listener = listenTcp(m_address, m_port);
    // Keeps the port actually bound, so a listener re-created after suspend() uses the same port
    // even when 0 was asked.
    m_port = localPort(m_listener.get());
    ::fcntl(m_listener.get(), F_SETFL, ::fcntl(m_listener.get(), F_GETFL) | O_NONBLOCK);
    m_stopping = false;
    m_thread = std::thread([this] { run(); });
}

void TcpFront::stop() {
    m_stopping = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    for (auto& connection : m_connections) {
        if (connection->thread.joinable()) {
            connection->thread.join();
        }
    }
    m_connections.clear();
    m_listener.reset();
}

void TcpFront::suspend() {
    std::lock_guard lock(m_listenerMutex);
    if (m_listener.valid()) {
        // Closing alone would leave the socket listening while the front's poll() still holds it.
        ::shutdown(m_listener.get(), SHUT_RDWR);
    }
    m_listener.reset();
    // The count lets run() see that a suspension happened after it sampled available().
    ++m_suspensions;
}

void TcpFront::run() {
    while (!m_stopping) {
        // Joins and removes connections whose serve function has returned; a finished thread joins
        // without blocking.
        m_connections.remove_if([](const std::unique_ptr<Connection>& connection) {
            if (connection->done && connection->thread.joinable()) {
                connection->thread.join();
            }
            return connection->done.load();
        });
        unsigned suspensions = 0;
        {
            std::lock_guard lock(m_listenerMutex);
            suspensions = m_suspensions;
        }
        if (!m_available()) {
            suspend(); // refuse connections, as the instrument does while it restarts
            m_clock.sleepFor(Milliseconds{5});
            continue;
        }
        int listener = -1;
        {
            std::lock_guard lock(m_listenerMutex);
            // A suspension since available() was asked makes its answer stale: ask again first.
            if (!m_listener.valid() && suspensions == m_suspensions) {
                try {
                    // Failure to rebind, for example while the port is still held, leaves the
                    // listener invalid and is retried after 20 ms.
                    m_listener = listenTcp(m_address, m_port);
                    ::fcntl(m_listener.get(), F_SETFL, ::fcntl(m_listener.get(), F_GETFL) | O_NONBLOCK);
                } catch (const std::exception&) {
                    m_listener.reset();
                }
            }
            listener = m_listener.get();
        }
        if (listener < 0) {
            m_clock.sleepFor(Milliseconds{20});
            continue;
        }
        // The listener may be closed by suspend() while this waits; the accept below checks.
        waitReadable(m_clock, listener, Milliseconds{5});
        int fd = -1;
        {
            std::lock_guard lock(m_listenerMutex);
            if (!m_listener.valid()) {
                continue;
            }
            // Accepting under the lock keeps suspend() from closing the descriptor during the
            // call; the listener is non-blocking, so after a timed-out wait accept4 fails at once
            // and the loop goes round.
            fd = ::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (fd < 0) {
            continue;
        }
        if (!m_available()) {
            ::close(fd); // it went away between the wait and the accept
            continue;
        }
        if (m_accepted) {
            m_accepted(fd);
        }
        auto connection = std::make_unique<Connection>();
        Connection* raw = connection.get();
        // The raw pointer stays valid because the list owns the Connection until the reaping step
        // sees done; the thread owns the descriptor through its UniqueFd.
        raw->thread = std::thread([this, raw, fd] {
            m_serve(UniqueFd(fd), m_stopping);
            // Set only after serve returns, which is what makes the reaping join return at once.
            raw->done = true;
        });
        m_connections.push_back(std::move(connection));
    }
}

} // namespace tmwkvr::sim

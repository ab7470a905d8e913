#include "sim/TcpFront.h"

#include <sys/socket.h>
#include <unistd.h>

namespace tmwkvr::sim {

TcpFront::TcpFront(IClock& clock, std::string address, int port, std::function<bool()> available, Serve serve)
    : m_clock(clock), m_address(std::move(address)), m_port(port), m_available(std::move(available)),
      m_serve(std::move(serve)) {}

TcpFront::~TcpFront() { stop(); }

void TcpFront::start() {
    m_listener = listenTcp(m_address, m_port);
    m_port = localPort(m_listener.get());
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

void TcpFront::run() {
    while (!m_stopping) {
        m_connections.remove_if([](const std::unique_ptr<Connection>& connection) {
            if (connection->done && connection->thread.joinable()) {
                connection->thread.join();
            }
            return connection->done.load();
        });
        if (!m_available()) {
            m_listener.reset(); // refuse connections, as the instrument does while it restarts
            m_clock.sleepFor(Milliseconds{5});
            continue;
        }
        if (!m_listener.valid()) {
            try {
                m_listener = listenTcp(m_address, m_port);
            } catch (const std::exception&) {
                m_clock.sleepFor(Milliseconds{50});
                continue;
            }
        }
        if (!waitReadable(m_clock, m_listener.get(), Milliseconds{5})) {
            continue;
        }
        int fd = ::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        if (!m_available()) {
            ::close(fd); // it went away between the wait and the accept
            continue;
        }
        auto connection = std::make_unique<Connection>();
        Connection* raw = connection.get();
        raw->thread = std::thread([this, raw, fd] {
            m_serve(UniqueFd(fd), m_stopping);
            raw->done = true;
        });
        m_connections.push_back(std::move(connection));
    }
}

} // namespace tmwkvr::sim

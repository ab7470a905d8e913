#include "connection/support/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tmwkvr::test {

LoopbackListener::LoopbackListener() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so bind takes a free port; getsockname then writes the chosen one back
    // into this same address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_fd, 16) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    // The port arrives in network byte order and is converted here.
    m_port = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() { ::close(m_fd); }

int LoopbackListener::accept() { return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC); }

std::string LoopbackListener::readAvailable(int fd) {
    std::string out;
    char buffer[65536];
    for (;;) {
        // With MSG_DONTWAIT the call fails as soon as nothing is waiting, so the loop returns
        // whatever had already arrived, possibly empty; peer close and errors end it the same way.
        ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0) {
            return out;
        }
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

std::string LoopbackListener::readToEnd(int fd) {
    std::string out;
    char buffer[65536];
    for (;;) {
        // Blocks on each call; only an orderly close (0) or an error ends the loop.
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            return out;
        }
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

void LoopbackListener::writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE ending the test
        // process; on error the rest is dropped silently.
        ssize_t sent = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) {
            return;
        }
        done += static_cast<std::size_t>(sent);
    }
}

} // namespace tmwkvr::test

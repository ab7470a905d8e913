/*
 * Wraps a non-blocking TCP socket in connect, send and receive calls that are each bounded by a
 * deadline. Every wait goes through waitFor, which slices the remaining time into steps of at most
 * one second. Between steps it calls the optional pump so that the caller can process events or
 * cancel, and a false from the pump ends the wait. connect tries each resolved address in turn
 * under one shared deadline capped at five seconds. close leaves m_fd at -1, which sendAll and
 * receiveSome treat as failure.
 */
#include "connection/TcpSocket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace tmwkvr {

namespace {
constexpr Milliseconds kLongestConnect{5000};
constexpr Milliseconds kPumpStep{1000};

struct AddressListDeleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
} // namespace

TcpSocket::TcpSocket(IClock& clock, Pump pump) : m_clock(clock), m_pump(std::move(pump)) {}

TcpSocket::~TcpSocket() { close(); }

void TcpSocket::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool TcpSocket::waitFor(bool writable, IClock::TimePoint deadline) {
    // A wake (an abort on its way) ends a step at once so that the pump can act on it; a wake the
    // pump did not stop on is not heeded again before the next step, so it cannot spin.
    bool heedWake = static_cast<bool>(m_pump);
    for (;;) {
        // Each step ends at the deadline or one second from now, whichever is sooner. With 3.5 s
        // left, the steps are 1, 1, 1 and 0.5 s.
        auto step = std::min(deadline, m_clock.now() + kPumpStep);
        WaitResult result = heedWake ? (writable ? m_clock.waitWritableOrWake(m_fd, step)
                                                 : m_clock.waitReadableOrWake(m_fd, step))
                                     : (writable ? m_clock.waitWritable(m_fd, step) : m_clock.waitReadable(m_fd, step));
        if (result == WaitResult::Ready) {
            return true;
        }
        // Reaching the deadline ends the wait only when the step was not woken, so a woken step
        // still lets the pump run once.
        if (result == WaitResult::Error || (result != WaitResult::Woken && m_clock.now() >= deadline)) {
            return false;
        }
        if (m_pump && !m_pump()) {
            return false;
        }
        if (m_clock.now() >= deadline) {
            return false;
        }
        heedWake = m_pump && result != WaitResult::Woken;
    }
}

bool TcpSocket::connect(const std::string& host, int port, IClock::TimePoint deadline) {
    // Any earlier socket is closed first, so a failed connect leaves the object closed.
    close();
    if (host.empty() || port <= 0 || port > 65535) {
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) {
        return false;
    }
    std::unique_ptr<addrinfo, AddressListDeleter> list(found);
    // A caller deadline further out than five seconds from now is cut to five seconds.
    deadline = std::min(deadline, m_clock.now() + kLongestConnect);
    for (addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
        m_fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, entry->ai_protocol);
        if (m_fd < 0) {
            continue;
        }
        int rc = ::connect(m_fd, entry->ai_addr, entry->ai_addrlen);
        if (rc == 0) {
            break;
        }
        // For a connect in progress, writability means the attempt has finished, and SO_ERROR
        // tells whether it succeeded.
        if (errno == EINPROGRESS && waitFor(true, deadline)) {
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
                break;
            }
        }
        close();
        // Running out of time ends the whole loop; any other failure moves on to the next address.
        if (m_clock.now() >= deadline) {
            return false;
        }
    }
    if (m_fd < 0) {
        return false;
    }
    int on = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
}

bool TcpSocket::sendAll(const void* data, std::size_t size, IClock::TimePoint deadline) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        if (m_fd < 0) {
            return false;
        }
        // MSG_NOSIGNAL makes a closed peer produce an EPIPE error instead of a SIGPIPE signal.
        ssize_t sent = ::send(m_fd, bytes, size, MSG_NOSIGNAL);
        if (sent > 0) {
            bytes += sent;
            size -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(true, deadline)) {
                return false;
            }
            continue;
        }
        // A zero return or any other errno is treated as a hard failure.
        return false;
    }
    return true;
}

ReceiveStatus TcpSocket::receiveSome(void* buffer, std::size_t capacity, IClock::TimePoint deadline,
                                     std::size_t& received) {
    // received stays 0 for every status other than Data.
    received = 0;
    for (;;) {
        if (m_fd < 0) {
            return ReceiveStatus::Error;
        }
        ssize_t got = ::recv(m_fd, buffer, capacity, 0);
        if (got > 0) {
            received = static_cast<std::size_t>(got);
            return ReceiveStatus::Data;
        }
        // recv returning 0 is an orderly close by the peer.
        if (got == 0) {
            return ReceiveStatus::Closed;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return ReceiveStatus::Error;
        }
        // Waits for readability and then retries the recv. A failed wait, whether from the
        // deadline, an error or a pump refusal, is reported as Timeout.
        if (!waitFor(false, deadline)) {
            return ReceiveStatus::Timeout;
        }
    }
}

} // namespace tmwkvr

/*
 * Implements the TCP byte transport. connect resolves the name through resolveHost, then tries
 * each returned address with a non-blocking connect. sendAll and receiveSome loop over send and
 * recv. Every wait, whether connecting, sending or receiving, goes through waitFor, which steps
 * through the clock and calls the pump so an abort can end it. m_fd, m_peer and m_lastError are
 * shared by all methods: connect sets the peer text and the descriptor, and the other methods need
 * an open descriptor and leave their failure text in m_lastError.
 */
#include "connection/lan/TcpSocket.h"

#include <fmt/format.h>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace tmwkvr {

namespace {
// Upper bound on a whole connect, name lookup included, whatever deadline the caller gives.
constexpr Milliseconds kLongestConnect{5000};
constexpr Milliseconds kPumpStep{1000};

// A colon marks an IPv6 literal, which is bracketed, so "::1" and 80 give "[::1]:80".
std::string peerText(const std::string& host, int port) {
    return host.find(':') != std::string::npos ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
}

// Rounds up: 1 ms and 1000 ms give 1, and 1001 ms gives 2.
long long wholeSeconds(Milliseconds span) { return (span.count() + 999) / 1000; }
} // namespace

TcpSocket::TcpSocket(IClock& clock, Pump pump, HostLookup lookup)
    : m_clock(clock), m_pump(std::move(pump)), m_lookup(std::move(lookup)) {}

TcpSocket::~TcpSocket() { close(); }

void TcpSocket::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

// Without a pump, wakes are never watched and only the deadline or readiness ends the wait.
bool TcpSocket::waitFor(bool writable, IClock::TimePoint deadline) {
    // A wake (an abort on its way) ends a step at once so that the pump can act on it; a wake the
    // pump did not stop on is not heeded again before the next step, so it cannot spin.
    bool heedWake = static_cast<bool>(m_pump);
    for (;;) {
        auto step = std::min(deadline, m_clock.now() + kPumpStep);
        WaitResult result = heedWake ? (writable ? m_clock.waitWritableOrWake(m_fd, step)
                                                 : m_clock.waitReadableOrWake(m_fd, step))
                                     : (writable ? m_clock.waitWritable(m_fd, step) : m_clock.waitReadable(m_fd, step));
        if (result == WaitResult::Ready) {
            return true;
        }
        // A Woken step that reached the deadline still goes on to the pump below, so an abort is
        // acted on before the timeout is reported.
        if (result == WaitResult::Error || (result != WaitResult::Woken && m_clock.now() >= deadline)) {
            return false;
        }
        if (m_pump && !m_pump()) {
            return false;
        }
        // Checked again because the pump call may have taken the time past the deadline.
        if (m_clock.now() >= deadline) {
            return false;
        }
        heedWake = m_pump && result != WaitResult::Woken;
    }
}

WaitResult TcpSocket::waitReadable(IClock::TimePoint deadline) {
    if (m_fd < 0) {
        return WaitResult::Error;
    }
    // A stop requested by the pump also reads as Timeout.
    return waitFor(false, deadline) ? WaitResult::Ready : WaitResult::Timeout;
}

long TcpSocket::pending() const {
    int count = 0;
    // FIONREAD gives the bytes queued for reading. The result is -1 when the socket is closed or
    // the ioctl fails.
    return m_fd >= 0 && ::ioctl(m_fd, FIONREAD, &count) == 0 ? count : -1;
}

bool TcpSocket::connect(const std::string& host, int port, IClock::TimePoint deadline) {
    // Any earlier connection is dropped first, so a failed connect leaves the socket closed.
    close();
    m_peer = peerText(host, port);
    m_lastError.clear();
    if (host.empty() || port <= 0 || port > 65535) {
        m_lastError = fmt::format("{} is not a host and port to connect to", m_peer);
        return false;
    }
    const auto started = m_clock.now();
    // A caller deadline 20 s away is cut to 5 s from now, and the lookup shares this budget.
    deadline = std::min(deadline, started + kLongestConnect);
    AddressList list = resolveHost(host, port, m_clock, deadline, m_pump, m_lastError, m_lookup);
    if (!list) {
        return false;
    }
    // Addresses are tried in resolver order. Each failure overwrites m_lastError, so only the last
    // address's cause is reported.
    for (addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
        m_fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, entry->ai_protocol);
        if (m_fd < 0) {
            m_lastError = fmt::format("no socket for {} ({})", m_peer, std::strerror(errno));
            continue;
        }
        // A non-blocking connect that cannot finish at once fails with EINPROGRESS. Writability
        // then marks completion, and SO_ERROR carries the outcome.
        int rc = ::connect(m_fd, entry->ai_addr, entry->ai_addrlen);
        if (rc == 0) {
            break;
        }
        int error = errno;
        if (error == EINPROGRESS) {
            if (waitFor(true, deadline)) {
                socklen_t length = sizeof error;
                if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
                    break;
                }
            } else {
                // A failed wait, whether from the deadline or a pump stop, is reported as a
                // timeout.
                error = ETIMEDOUT;
            }
        }
        if (error == ETIMEDOUT) {
            m_lastError = fmt::format("{} did not accept the connection within {} s", m_peer,
                                      wholeSeconds(std::chrono::duration_cast<Milliseconds>(m_clock.now() - started)));
        } else if (error == ECONNREFUSED) {
            m_lastError = fmt::format("{} refused the connection", m_peer);
        } else {
            m_lastError = fmt::format("the connection to {} failed ({})", m_peer, std::strerror(error));
        }
        close();
        // Remaining addresses are skipped once the deadline has passed.
        if (m_clock.now() >= deadline) {
            return false;
        }
    }
    if (m_fd < 0) {
        return false;
    }
    // Success clears the text left by earlier failed addresses.
    m_lastError.clear();
    int on = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
}

bool TcpSocket::sendAll(const void* data, std::size_t size, IClock::TimePoint deadline) {
    const auto* bytes = static_cast<const char*>(data);
    const auto started = m_clock.now();
    while (size > 0) {
        if (m_fd < 0) {
            m_lastError = fmt::format("the connection to {} is not open", m_peer);
            return false;
        }
        // MSG_NOSIGNAL turns a send to a closed peer into EPIPE instead of SIGPIPE. Partial sends
        // advance the pointer and the loop goes on.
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
            // started is fixed at entry, so the reported seconds cover the whole send, not just
            // the last wait.
            if (!waitFor(true, deadline)) {
                m_lastError = fmt::format(
                    "{} took no data for {} s", m_peer,
                    wholeSeconds(std::chrono::duration_cast<Milliseconds>(m_clock.now() - started)));
                return false;
            }
            continue;
        }
        m_lastError = errno == ECONNRESET || errno == EPIPE
                          ? fmt::format("{} reset the connection while data was sent", m_peer)
                          : fmt::format("sending to {} failed ({})", m_peer, std::strerror(errno));
        return false;
    }
    return true;
}

ReceiveStatus TcpSocket::receiveSome(void* buffer, std::size_t capacity, IClock::TimePoint deadline,
                                     std::size_t& received) {
    received = 0;
    const auto started = m_clock.now();
    for (;;) {
        if (m_fd < 0) {
            m_lastError = fmt::format("the connection to {} is not open", m_peer);
            return ReceiveStatus::Error;
        }
        ssize_t got = ::recv(m_fd, buffer, capacity, 0);
        if (got > 0) {
            received = static_cast<std::size_t>(got);
            return ReceiveStatus::Data;
        }
        // recv returning 0 means the peer shut its side down, and nothing is received.
        if (got == 0) {
            return ReceiveStatus::Closed;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            m_lastError = errno == ECONNRESET
                              ? fmt::format("{} reset the connection", m_peer)
                              : fmt::format("receiving from {} failed ({})", m_peer, std::strerror(errno));
            return ReceiveStatus::Error;
        }
        // Reached only after EAGAIN. Once the socket is readable the loop calls recv again.
        if (!waitFor(false, deadline)) {
            m_lastError = fmt::format("no reply from {} within {} s", m_peer,
                                      wholeSeconds(std::chrono::duration_cast<Milliseconds>(m_clock.now() - started)));
            return ReceiveStatus::Timeout;
        }
    }
}

} // namespace tmwkvr

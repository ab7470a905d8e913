/*
 * Opens and drives the byte stream to a GPIB controller, either a non-blocking TCP socket or a raw
 * non-blocking serial device, and closes the descriptor when the link is destroyed. Every wait
 * goes through the clock's waitReadable or waitWritable against a deadline, so no read or write
 * call blocks. writeAll pushes bytes under a stall limit that restarts on each bit of progress.
 * readAvailable drains whatever is ready right now, and discardInput is readAvailable with the
 * bytes thrown away.
 */
#include "connection/gpib/PrologixLink.h"

#include "connection/lan/HostResolver.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tmwkvr {

namespace {

// Maps a numeric baud rate to its termios constant by exact match. For example, 115200 gives
// B115200, while 14400 is not listed and fails.
bool speedFor(std::int32_t baudRate, speed_t& speed) {
    static constexpr struct {
        std::int32_t rate;
        speed_t speed;
    } kSpeeds[] = {{1200, B1200},     {2400, B2400},     {4800, B4800},    {9600, B9600},
                   {19200, B19200},   {38400, B38400},   {57600, B57600},  {115200, B115200},
                   {230400, B230400}, {460800, B460800}, {921600, B921600}};
    for (const auto& entry : kSpeeds) {
        if (entry.rate == baudRate) {
            speed = entry.speed;
            return true;
        }
    }
    return false;
}

} // namespace

PrologixLink::PrologixLink(int fd, bool socket, std::string name, IClock& clock)
    : m_fd(fd), m_socket(socket), m_name(std::move(name)), m_clock(clock) {}

PrologixLink::~PrologixLink() { ::close(m_fd); }

std::unique_ptr<PrologixLink> PrologixLink::connectTcp(const std::string& host, std::int32_t port, IClock& clock,
                                                       Milliseconds timeout, std::string& error) {
    // The name lookup counts against the same connect limit.
    const auto deadline = clock.deadlineAfter(timeout);
    AddressList addresses = resolveHost(host, port, clock, deadline, {}, error);
    if (!addresses) {
        return nullptr;
    }
    std::string name = fmt::format("{}:{}", host, port);
    // Each resolved address is tried in turn. One deadline covers all of them, so later addresses
    // get only the time that is left.
    for (const addrinfo* entry = addresses.get(); entry != nullptr; entry = entry->ai_next) {
        int fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, entry->ai_protocol);
        if (fd < 0) {
            error = fmt::format("no socket for the controller {} ({})", name, std::strerror(errno));
            continue;
        }
        // The link owns fd from here on, so each `continue` below closes that socket when `link`
        // goes out of scope.
        std::unique_ptr<PrologixLink> link(new PrologixLink(fd, true, name, clock));
        int rc = ::connect(fd, entry->ai_addr, entry->ai_addrlen);
        // A non-blocking connect normally reports EINPROGRESS. Any other errno counts as a refusal
        // at this address.
        if (rc != 0 && errno != EINPROGRESS) {
            error = fmt::format("the controller {} refused the connection ({})", name, std::strerror(errno));
            continue;
        }
        if (rc != 0) {
            // Once the socket is writable, SO_ERROR tells whether the pending connect succeeded.
            if (clock.waitWritable(fd, deadline) != WaitResult::Ready) {
                error = fmt::format("the controller {} did not accept the connection within {} ms", name,
                                    timeout.count());
                continue;
            }
            int socketError = 0;
            socklen_t length = sizeof socketError;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &socketError, &length);
            if (socketError != 0) {
                error = fmt::format("the controller {} refused the connection ({})", name, std::strerror(socketError));
                continue;
            }
        }
        // Disabling Nagle sends short controller commands at once instead of holding them to be
        // combined.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return link;
    }
    // Every address failed, and `error` holds the reason from the last attempt.
    return nullptr;
}

std::unique_ptr<PrologixLink> PrologixLink::openSerial(const std::string& device, std::int32_t baudRate, IClock& clock,
                                                       std::string& error) {
    speed_t speed{};
    // The rate is checked before the device is opened, so an unsupported rate touches nothing.
    if (!speedFor(baudRate, speed)) {
        error = fmt::format("the baud rate {} is not offered for the controller {}", baudRate, device);
        return nullptr;
    }
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = fmt::format("the controller device {} cannot be opened ({})", device, std::strerror(errno));
        return nullptr;
    }
    // The link owns fd, so every failure return below closes the device.
    std::unique_ptr<PrologixLink> link(new PrologixLink(fd, false, device, clock));
    // TIOCEXCL does not keep root out, an advisory lock keeps out every program that asks.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // With LOCK_NB, a lock held by another program fails at once instead of waiting.
        error = fmt::format("the controller device {} is in use by another program", device);
        return nullptr;
    }
    termios settings{};
    // tcgetattr fails on a descriptor that is not a terminal, which is how a wrong device path is
    // caught.
    if (::tcgetattr(fd, &settings) != 0) {
        error = fmt::format("{} is not a serial device ({})", device, std::strerror(errno));
        return nullptr;
    }
    ::cfmakeraw(&settings);
    // CLOCAL ignores the modem control lines and CREAD enables the receiver. Clearing CRTSCTS,
    // CSTOPB and PARENB means no hardware handshake, one stop bit and no parity, and the next line
    // turns off software flow control.
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB | PARENB);
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // One byte at least: with no minimum a non-blocking read reports "no data" as the end of the stream.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    ::cfsetispeed(&settings, speed);
    ::cfsetospeed(&settings, speed);
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
        error = fmt::format("the controller device {} refuses its settings ({})", device, std::strerror(errno));
        return nullptr;
    }
    ::tcflush(fd, TCIOFLUSH);
    // The tcflush above drops bytes left in the device's queues before the link is handed out.
    return link;
}

bool PrologixLink::writeAll(std::string_view bytes, Milliseconds stallTimeout, std::string& error) {
    std::size_t done = 0;
    // The deadline limits a stall, not the whole transfer. It restarts after every successful
    // write, so with 5000 ms a transfer of any length passes as long as no single wait reaches
    // 5000 ms.
    auto deadline = m_clock.deadlineAfter(stallTimeout);
    while (done < bytes.size()) {
        // On a socket, send with MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. A serial
        // device uses plain write.
        ssize_t n = m_socket ? ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                             : ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            deadline = m_clock.deadlineAfter(stallTimeout);
            continue;
        }
        // An interrupted call is simply retried.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            error = fmt::format("writing to the controller {} failed ({})", m_name, std::strerror(errno));
            return false;
        }
        // Only EAGAIN or EWOULDBLOCK, or a zero-byte write, reaches this point, and the loop then
        // waits until the descriptor takes data again or the stall deadline passes.
        if (m_clock.waitWritable(m_fd, deadline) != WaitResult::Ready) {
            error = fmt::format("the controller {} took no data for {} ms ({} of {} bytes sent)", m_name,
                                stallTimeout.count(), done, bytes.size());
            return false;
        }
    }
    return true;
}

WaitResult PrologixLink::waitReadable(IClock::TimePoint deadline) { return m_clock.waitReadable(m_fd, deadline); }

// Reads until the descriptor reports EAGAIN, relying on the non-blocking mode that both openers
// set.
long PrologixLink::readAvailable(std::string& into, std::string& error) {
    char chunk[4096];
    long total = 0;
    for (;;) {
        ssize_t n = ::read(m_fd, chunk, sizeof chunk);
        if (n > 0) {
            into.append(chunk, static_cast<std::size_t>(n));
            total += n;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Nothing more is waiting, so the bytes added so far, possibly 0, are the result.
            return total;
        }
        if (total > 0) {
            return total; // the end of the stream is reported by the next call
        }
        // Reaching this point with n == 0 means the stream ended with nothing read in this call.
        error = n == 0 ? fmt::format("the controller {} closed the connection", m_name)
                       : fmt::format("reading from the controller {} failed ({})", m_name, std::strerror(errno));
        return -1;
    }
}

// Any error or end of stream seen while discarding is dropped here.
void PrologixLink::discardInput() {
    std::string ignored;
    std::string error;
    readAvailable(ignored, error);
}

} // namespace tmwkvr

/*
 * POSIX socket helpers for the simulator's fronts. They create IPv4 TCP listeners and UDP sockets
 * bound to a dotted address, raising std::runtime_error with the strerror text on failure. The
 * other helpers read back the bound port, write a whole buffer, and wait for readability through
 * the injected clock.
 */
#include "sim/Socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tmwkvr::sim {

namespace {
sockaddr_in makeAddress(const std::string& address, int port) {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    // The narrowing cast is exact because boundSocket has already checked that the port is within
    // 0..65535.
    socketAddress.sin_port = htons(static_cast<std::uint16_t>(port));
    // inet_pton accepts only dotted IPv4 text, so a host name such as "localhost" throws here.
    if (::inet_pton(AF_INET, address.c_str(), &socketAddress.sin_addr) != 1) {
        throw std::runtime_error("not an IPv4 address: " + address);
    }
    return socketAddress;
}

UniqueFd boundSocket(int type, const std::string& address, int port) {
    if (port < 0 || port > 65535) {
        throw std::runtime_error("port out of range: " + std::to_string(port));
    }
    UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in socketAddress = makeAddress(address, port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress) != 0) {
        throw std::runtime_error("cannot bind " + address + ":" + std::to_string(port) + ": " + std::strerror(errno));
    }
    return fd;
}
} // namespace

UniqueFd listenTcp(const std::string& address, int port) {
    UniqueFd fd = boundSocket(SOCK_STREAM, address, port);
    if (::listen(fd.get(), 16) != 0) {
        throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
    }
    return fd;
}

UniqueFd bindUdp(const std::string& address, int port) { return boundSocket(SOCK_DGRAM, address, port); }

// For a socket bound to port 0 this returns the port the kernel chose; -1 if the query fails.
int localPort(int fd) {
    sockaddr_in socketAddress{};
    socklen_t length = sizeof socketAddress;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&socketAddress), &length) != 0) {
        return -1;
    }
    return ntohs(socketAddress.sin_port);
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE.
        ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
        // Descriptors that are not sockets, such as a terminal, fail send() with ENOTSOCK and are
        // written with write() instead.
        if (written < 0 && errno == ENOTSOCK) {
            written = ::write(fd, data, size);
        }
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd entry{fd, POLLOUT, 0};
                // A full non-blocking descriptor is waited on for up to 5000 ms of real time; a
                // timeout or poll error gives false.
                if (::poll(&entry, 1, 5000) <= 0) {
                    return false;
                }
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool waitReadable(IClock& clock, int fd, Milliseconds timeout) {
    // Only WaitResult::Ready counts; a timeout or any other result is false.
    return clock.waitReadable(fd, clock.now() + timeout) == WaitResult::Ready;
}

} // namespace tmwkvr::sim

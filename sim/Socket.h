#pragma once

#include "platform/Clock.h"

#include <string>
#include <utility>

namespace tmwkvr::sim {

// Owns one file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.m_fd, -1));
        }
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset(int fd = -1);
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
};

// A listening TCP socket on address:port (port 0 picks a free one); throws std::runtime_error.
UniqueFd listenTcp(const std::string& address, int port);
// A UDP socket bound to address:port; throws std::runtime_error.
UniqueFd bindUdp(const std::string& address, int port);
// The local port a socket is bound to.
int localPort(int fd);
// Writes all bytes to a blocking or non-blocking descriptor (waiting while it is full); false on error.
bool writeAll(int fd, const char* data, std::size_t size);
inline bool writeAll(int fd, const std::string& text) { return writeAll(fd, text.data(), text.size()); }
// Waits up to `timeout` for the descriptor to be readable; true when it is (or has hung up).
bool waitReadable(IClock& clock, int fd, Milliseconds timeout);

} // namespace tmwkvr::sim

#pragma once

#include "platform/Clock.h"
#include "platform/UniqueFd.h"

#include <string>

namespace tmwkvr::sim {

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

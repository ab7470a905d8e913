#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tmwkvr::test {

// Minimal real clients for the simulator's tests: each call opens its own socket, as the
// assistant's LAN transport does.
int connectTcp(int port); // -1 when refused
// Sends `text` and reads until a line feed (or the peer closes, or the timeout passes).
std::optional<std::string> lanQuery(int port, const std::string& text,
                                    std::chrono::milliseconds timeout = std::chrono::milliseconds{2000});
// Sends `text` and closes; false when the connection was refused.
bool lanSend(int port, const std::string& text);
// Polls until `port` accepts a connection, or the timeout passes.
bool waitUntilAccepting(int port, std::chrono::milliseconds timeout);
// Reads from `fd` until `expected` is contained in what arrived or the timeout passes.
std::string readUntil(int fd, const std::string& expected, std::chrono::milliseconds timeout);
bool sendAll(int fd, const std::string& bytes);

} // namespace tmwkvr::test

namespace tmwkvr::test {
// Runs a program (no shell) and returns its exit status, or -1 when it could not run or was killed.
int runProgram(const std::vector<std::string>& argv);
// Writes a file into a fresh temporary directory and returns its path.
std::string writeTemporaryFile(const std::string& name, const std::string& contents);
} // namespace tmwkvr::test

/*
 * Plain POSIX clients for the tests: connectTcp opens a loopback TCP socket, sendAll and readUntil
 * move bytes on any descriptor, and lanQuery and lanSend combine them for one exchange per
 * connection. waitUntilAccepting keeps trying to connect until a port listens. runProgram spawns a
 * program found on PATH and waits for its status, and writeTemporaryFile puts a file in a fresh
 * directory under /tmp.
 */
#include "sim/SimClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace tmwkvr::test {

int connectTcp(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; the send fails with EPIPE
        // instead.
        ssize_t count = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        // send fails with ENOTSOCK on a pipe or terminal, so for those the same loop falls back to
        // write, which is how the serial tests use it.
        if (count < 0 && errno == ENOTSOCK) {
            count = ::write(fd, bytes.data() + sent, bytes.size() - sent);
        }
        if (count < 0) {
            // Interrupted or would-block writes are retried at once; any other error returns
            // false.
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return false;
        }
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

// Returns everything read, which can run past `expected`, or less when the deadline passes, poll
// fails or the peer closes; callers tell these cases apart only by the content.
std::string readUntil(int fd, const std::string& expected, std::chrono::milliseconds timeout) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (text.find(expected) == std::string::npos) {
        // Each poll gets only what is left of the overall deadline, so many small arrivals cannot
        // stretch the total past `timeout`.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[4096];
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        // Zero means the peer closed; a negative count other than EINTR or EAGAIN is an error, and
        // both end the read.
        if (count <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}

std::optional<std::string> lanQuery(int port, const std::string& text, std::chrono::milliseconds timeout) {
    int fd = connectTcp(port);
    if (fd < 0) {
        return std::nullopt;
    }
    sendAll(fd, text);
    std::string reply = readUntil(fd, "\n", timeout);
    ::close(fd);
    return reply;
}

bool lanSend(int port, const std::string& text) {
    int fd = connectTcp(port);
    if (fd < 0) {
        return false;
    }
    bool ok = sendAll(fd, text);
    ::shutdown(fd, SHUT_WR);
    // Wait for the instrument to take everything (it closes only when we do), briefly.
    readUntil(fd, "\n", std::chrono::milliseconds{2000});
    ::close(fd);
    return ok;
}

// Tries a connection every 10 ms and closes it at once; the loop ends at the first accepted
// connection or at the deadline.
bool waitUntilAccepting(int port, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = connectTcp(port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    return false;
}

} // namespace tmwkvr::test

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

extern char** environ;

namespace tmwkvr::test {

int runProgram(const std::vector<std::string>& argv) {
    std::vector<char*> arguments;
    for (const auto& argument : argv) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    pid_t pid = 0;
    // The first argument is the program name, looked up on PATH, and no shell is involved.
    if (::posix_spawnp(&pid, arguments[0], nullptr, nullptr, arguments.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    // waitpid is retried when a signal interrupts it; any other failure returns -1.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string writeTemporaryFile(const std::string& name, const std::string& contents) {
    // mkdtemp replaces the six X's with a unique suffix and creates the directory, so each call
    // gets a path of its own.
    std::string pattern = "/tmp/tmwkvr-sim-test-XXXXXX";
    char* directory = ::mkdtemp(pattern.data());
    if (directory == nullptr) {
        return {};
    }
    std::string path = std::string(directory) + "/" + name;
    std::ofstream file(path, std::ios::binary);
    file << contents;
    return path;
}

} // namespace tmwkvr::test

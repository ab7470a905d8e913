#pragma once

#include <string>

namespace tmwkvr::test {

// A listening TCP socket on 127.0.0.1 that plays the instrument's side of one exchange at a time.
class LoopbackListener {
public:
    LoopbackListener();
    ~LoopbackListener();

    int port() const { return m_port; }
    // Takes the next pending connection (blocks until one arrives); returns its descriptor.
    int accept();
    // Reads what is waiting on `fd` without blocking.
    static std::string readAvailable(int fd);
    // Reads until the peer closes (blocking).
    static std::string readToEnd(int fd);
    static void writeAll(int fd, const std::string& data);

private:
    int m_fd = -1;
    int m_port = 0;
};

} // namespace tmwkvr::test

/*
 * Creates a pseudo-terminal whose terminal side the code under test opens by path, while the test
 * reads and writes the controller side. The constructor grants and unlocks the controller, opens
 * the terminal side once and holds it, switches it to raw mode and makes the controller
 * non-blocking. write and readAvailable depend on that non-blocking controller. Both descriptors
 * close with the object.
 */
#include "connection/support/PtyPair.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

namespace tmwkvr::test {

PtyPair::PtyPair() {
    m_controller = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_controller < 0 || ::grantpt(m_controller) != 0 || ::unlockpt(m_controller) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    m_terminalPath = ::ptsname(m_controller);
    m_keepOpen = ::open(m_terminalPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    ::tcgetattr(m_keepOpen, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(m_keepOpen, TCSANOW, &tio);
    ::fcntl(m_controller, F_SETFL, ::fcntl(m_controller, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair() {
    ::close(m_keepOpen);
    ::close(m_controller);
}

void PtyPair::write(const std::string& data) const {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t written = ::write(m_controller, data.data() + done, data.size() - done);
        if (written <= 0) {
            // The controller is non-blocking, so a full buffer makes write fail rather than wait.
            // The loop waits up to 100 ms for room and retries, and returns only once every byte
            // is written.
            pollfd entry{m_controller, POLLOUT, 0};
            ::poll(&entry, 1, 100);
            continue;
        }
        done += static_cast<std::size_t>(written);
    }
    // The terminal side sees the bytes a moment later; wait until it does, so that a test's next
    // step finds them there.
    pollfd entry{m_keepOpen, POLLIN, 0};
    ::poll(&entry, 1, 1000);
}

std::string PtyPair::readAvailable() const {
    std::string out;
    char buffer[4096];
    for (;;) {
        // On the non-blocking controller, read fails once nothing is waiting, which ends the loop
        // with what was collected.
        ssize_t got = ::read(m_controller, buffer, sizeof buffer);
        if (got <= 0) {
            return out;
        }
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

} // namespace tmwkvr::test

/*
 * Opens a non-blocking pseudo-terminal controller, unlocks it and opens its terminal side to keep
 * the line present, then sets that side raw at 57600 baud. Failures before the mode setup throw
 * std::runtime_error; if tcgetattr fails the modes stay unchanged.
 */
#include "sim/PseudoTerminal.h"

#include <fcntl.h>
#include <termios.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tmwkvr::sim {

PseudoTerminal::PseudoTerminal() {
    m_controller.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    // grantpt and unlockpt must succeed before the terminal side can be opened.
    if (!m_controller.valid() || ::grantpt(m_controller.get()) != 0 || ::unlockpt(m_controller.get()) != 0) {
        throw std::runtime_error(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
    }
    char name[128];
    if (::ptsname_r(m_controller.get(), name, sizeof name) != 0) {
        throw std::runtime_error("cannot name the pseudo-terminal");
    }
    m_path = name;
    m_terminal.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!m_terminal.valid()) {
        throw std::runtime_error("cannot open " + m_path + ": " + std::strerror(errno));
    }
    termios modes{};
    if (::tcgetattr(m_terminal.get(), &modes) == 0) {
        ::cfmakeraw(&modes);
        ::cfsetispeed(&modes, B57600);
        ::cfsetospeed(&modes, B57600);
        ::tcsetattr(m_terminal.get(), TCSANOW, &modes);
    }
}

} // namespace tmwkvr::sim

#pragma once

#include "sim/Socket.h"

#include <string>

namespace tmwkvr::sim {

// A pseudo-terminal standing in for a serial cable. The simulator keeps the terminal side open
// itself, so a client may close and reopen the port without the line going away, and sets it raw
// (no echo, no line editing) until the client sets its own modes.
class PseudoTerminal {
public:
    PseudoTerminal(); // throws std::runtime_error

    int controller() const { return m_controller.get(); }
    const std::string& path() const { return m_path; }

private:
    UniqueFd m_controller;
    UniqueFd m_terminal;
    std::string m_path;
};

} // namespace tmwkvr::sim

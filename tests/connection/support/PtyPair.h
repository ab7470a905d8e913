#pragma once

#include <string>

namespace tmwkvr::test {

// A pseudo-terminal pair: the code under test opens the terminal side by its path, the test plays
// the instrument on the controlling side.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();

    const std::string& terminalPath() const { return m_terminalPath; }
    int controller() const { return m_controller; }
    // Writes and waits until the terminal side can read the bytes.
    void write(const std::string& data) const;
    // What the code under test wrote so far, without waiting.
    std::string readAvailable() const;

private:
    int m_controller = -1;
    int m_keepOpen = -1; // keeps the terminal side alive between opens by the code under test
    std::string m_terminalPath;
};

} // namespace tmwkvr::test

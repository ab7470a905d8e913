#pragma once

#include "platform/UniqueFd.h"

#include <cstdint>
#include <string>

namespace tmwkvr {

// A file of our own in the system's temporary directory: created exclusively with owner-only
// permissions, used through the descriptor it was created with for its whole life (never opened
// again by name, so a link planted under its name changes nothing), and removed when the object
// ends, whichever way the code that owns it leaves.
class ScratchFile {
public:
    // `stem` begins the file's name; the rest is made unique.
    explicit ScratchFile(const std::string& stem = "tmwkvr");
    ~ScratchFile();

    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    bool valid() const { return m_fd.valid(); }
    int fd() const { return m_fd.get(); }
    const std::string& path() const { return m_path; }

    // Empties the file and puts the descriptor back at its start.
    bool truncate();
    // Puts the descriptor back at its start, for reading what was written.
    bool rewind();

private:
    UniqueFd m_fd;
    std::string m_path;
};

} // namespace tmwkvr

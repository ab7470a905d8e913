#include "platform/ScratchFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace tmwkvr {

ScratchFile::ScratchFile(const std::string& stem) {
    std::error_code error;
    const auto directory = std::filesystem::temp_directory_path(error);
    if (error) {
        return;
    }
    std::string pattern = (directory / (stem + "-XXXXXX")).string();
    // mkstemp creates the file with O_EXCL and mode 0600; the mask cannot widen that.
    m_fd.reset(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!m_fd) {
        return;
    }
    m_path = std::move(pattern);
}

ScratchFile::~ScratchFile() {
    // Removed by name first; the descriptor closes with the member after this.
    if (m_fd) {
        ::unlink(m_path.c_str());
    }
}

bool ScratchFile::truncate() {
    return m_fd && ::ftruncate(m_fd.get(), 0) == 0 && ::lseek(m_fd.get(), 0, SEEK_SET) == 0;
}

bool ScratchFile::rewind() { return m_fd && ::lseek(m_fd.get(), 0, SEEK_SET) == 0; }

} // namespace tmwkvr

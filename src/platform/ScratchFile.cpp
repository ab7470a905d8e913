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
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    m_fd = fd;
    m_path = std::move(pattern);
}

ScratchFile::~ScratchFile() {
    if (m_fd >= 0) {
        ::unlink(m_path.c_str());
        ::close(m_fd);
    }
}

bool ScratchFile::truncate() { return m_fd >= 0 && ::ftruncate(m_fd, 0) == 0 && ::lseek(m_fd, 0, SEEK_SET) == 0; }

bool ScratchFile::rewind() { return m_fd >= 0 && ::lseek(m_fd, 0, SEEK_SET) == 0; }

} // namespace tmwkvr

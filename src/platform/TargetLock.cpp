#include "platform/TargetLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tmwkvr {

namespace {

std::string systemError(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + " (" + std::strerror(errno) + ")";
}

// Creates the folder owner-only when it is missing, then accepts it only when it is a real
// folder of this user that nobody else may write into.
bool usableFolder(const std::filesystem::path& folder, std::string& error) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = systemError("cannot create the lock folder", folder);
        return false;
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        error = systemError("cannot inspect the lock folder", folder);
        return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
        error = "the lock folder " + folder.string() + " is not a private folder of this user";
        return false;
    }
    return true;
}

pid_t readHolder(int fd) {
    char text[32] = {};
    ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    if (got <= 0) {
        return 0;
    }
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    return end != text && value > 0 ? static_cast<pid_t>(value) : 0;
}

} // namespace

TargetLock::~TargetLock() { release(); }

std::filesystem::path TargetLock::defaultFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        return std::filesystem::path(runtime) / "tmwkvr-upgrade";
    }
    // Not $TMPDIR: every session of the user must find the same folder.
    return std::filesystem::path("/tmp") / ("tmwkvr-upgrade-" + std::to_string(::getuid()));
}

std::string TargetLock::fileNameFor(const std::string& key) {
    std::string name;
    for (const char ch : key) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
            c == '_') {
            name += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            name += hex;
        }
    }
    return name + ".lock";
}

TargetLock::Outcome TargetLock::acquire(const std::filesystem::path& folder, const std::string& key) {
    release();
    m_holder = 0;
    m_error.clear();
    m_path = folder / fileNameFor(key);
    if (!usableFolder(folder, m_error)) {
        return Outcome::Failed;
    }
    // A holder removes the file when it ends: a file that was removed between our open and our
    // lock is not the lock any more, so the open is made again.
    UniqueFd fd;
    for (int attempt = 0; !fd; ++attempt) {
        fd.reset(::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd) {
            m_error = systemError("cannot open the lock file", m_path);
            return Outcome::Failed;
        }
        int rc = 0;
        while ((rc = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            if (errno == EWOULDBLOCK) {
                m_holder = readHolder(fd.get());
                return Outcome::Busy;
            }
            m_error = systemError("cannot lock", m_path);
            return Outcome::Failed;
        }
        struct stat opened {
        }, named{};
        if (::fstat(fd.get(), &opened) == 0 && ::stat(m_path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino) {
            break;
        }
        fd.reset();
        if (attempt == 10) {
            m_error = "the lock file " + m_path.string() + " keeps being replaced";
            return Outcome::Failed;
        }
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd.get(), 0) != 0 ||
        ::pwrite(fd.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        m_error = systemError("cannot write the lock file", m_path);
        return Outcome::Failed;
    }
    m_fd = std::move(fd);
    return Outcome::Acquired;
}

void TargetLock::release() {
    if (m_fd) {
        // Removed while still locked: whoever opened it before sees that it is gone once locked.
        ::unlink(m_path.c_str());
        m_fd.reset();
    }
}

} // namespace tmwkvr

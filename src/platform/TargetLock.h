#pragma once

#include "platform/UniqueFd.h"

#include <filesystem>
#include <string>

#include <sys/types.h>

namespace tmwkvr {

// An exclusive advisory lock (flock) on one instrument for the whole of a session, so that a
// second session on the same instrument is refused at once instead of breaking the first. The
// lock file holds the process id of its holder, who removes it when done; a holder that ended
// otherwise holds nothing any more, so a file left behind does not block.
class TargetLock {
public:
    enum class Outcome { Acquired, Busy, Failed };

    TargetLock() = default;
    ~TargetLock();
    TargetLock(const TargetLock&) = delete;
    TargetLock& operator=(const TargetLock&) = delete;

    // $XDG_RUNTIME_DIR/tmwkvr-upgrade, or /tmp/tmwkvr-upgrade-<uid> without a runtime folder.
    static std::filesystem::path defaultFolder();

    // Takes the lock named `key` (any text: one file per key) in `folder`, which is created
    // owner-only when missing and must be a folder of this user that nobody else may write.
    // Busy: another session holds it (holderPid() tells which, 0 when unknown). Failed: the
    // folder or the file is not usable (error() says why). A lock already held is released first.
    Outcome acquire(const std::filesystem::path& folder, const std::string& key);
    void release();

    bool held() const { return m_fd.valid(); }
    pid_t holderPid() const { return m_holder; }
    const std::string& error() const { return m_error; }
    const std::filesystem::path& path() const { return m_path; }

    // The lock file's name for a key: letters, digits, '.', '-' and '_' stay, every other byte
    // is written as %XX, so different keys never share a file.
    static std::string fileNameFor(const std::string& key);

private:
    UniqueFd m_fd;
    pid_t m_holder = 0;
    std::string m_error;
    std::filesystem::path m_path;
};

} // namespace tmwkvr

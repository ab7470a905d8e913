/*
 * Keeps one small text note per device in a folder, under the device's lock-file name plus
 * ".note". Recording writes at most 4096 bytes to an exclusively created temporary file, then
 * renames it over the note. Reading goes through the size-limited regular-file reader and treats
 * an empty file as no note. Forgetting removes the file by name.
 */
#include "platform/InterruptedBlockNote.h"

#include "platform/RegularFile.h"
#include "platform/TargetLock.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace tmwkvr {

namespace {
// Longer texts are cut to this length when recorded, and a larger note file is refused when read,
// so read gives nothing for it.
constexpr std::uint64_t kLongestNote = 4096;

// For example, device "/dev/ttyS0" gives the file name "%2Fdev%2FttyS0.lock.note".
std::filesystem::path noteFile(const std::filesystem::path& folder, const std::string& device) {
    return folder / (TargetLock::fileNameFor(device) + ".note");
}
} // namespace

std::filesystem::path InterruptedBlockNote::defaultFolder() {
    std::filesystem::path base;
    const char* state = std::getenv("XDG_STATE_HOME");
    // Only an absolute XDG_STATE_HOME is taken; an empty or relative one falls back to HOME, and a
    // missing or empty HOME falls back to /tmp.
    if (state != nullptr && *state == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home != nullptr && *home != '\0' ? home : "/tmp") / ".local" / "state";
    }
    return base / "tmwkvr-upgrade" / "interrupted-blocks";
}

bool InterruptedBlockNote::record(const std::filesystem::path& folder, const std::string& device,
                                  const std::string& text) {
    std::error_code error;
    // A folder that already exists is no error; any other failure ends the record before anything
    // is written.
    std::filesystem::create_directories(folder, error);
    if (error) {
        return false;
    }
    ::chmod(folder.c_str(), 0700);
    // Written beside its name and renamed over it, so a reader sees a whole note or none; the
    // temporary file is made exclusively and owner-only, never through a planted link.
    const std::filesystem::path target = noteFile(folder, device);
    // mkostemp replaces the trailing XXXXXX in place, so `temporary` then holds the name actually
    // created.
    std::string temporary = target.string() + ".XXXXXX";
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) {
        return false;
    }
    const char* data = text.data();
    // Text beyond the note limit is dropped, not refused.
    std::size_t left = std::min<std::size_t>(text.size(), kLongestNote);
    bool written = true;
    while (left > 0) {
        const ssize_t done = ::write(fd.get(), data, left);
        // An interrupted write is retried. A write that moves no bytes counts as a failure, so the
        // loop cannot spin.
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            written = false;
            break;
        }
        data += done;
        left -= static_cast<std::size_t>(done);
    }
    // A close that reports failure also fails the record, even when every write succeeded.
    written = fd.close() && written;
    // On any failure the temporary file is removed, and an earlier note under the target name
    // stays as it was.
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::optional<std::string> InterruptedBlockNote::read(const std::filesystem::path& folder, const std::string& device) {
    std::string text;
    // A missing, irregular, oversized, unreadable or empty note all come back as no note.
    if (readRegularFile(noteFile(folder, device), kLongestNote, text) != FileOpenStatus::Ok || text.empty()) {
        return std::nullopt;
    }
    return text;
}

// Errors are ignored: forgetting a device with no note does nothing.
void InterruptedBlockNote::forget(const std::filesystem::path& folder, const std::string& device) {
    ::unlink(noteFile(folder, device).c_str());
}

} // namespace tmwkvr

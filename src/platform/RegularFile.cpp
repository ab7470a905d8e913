/*
 * Opens and reads files only when the opened descriptor is a regular file within a byte limit. The
 * descriptor opener makes every check. The stdio opener wraps its result in a stream. The
 * whole-file reader adds a second limit check while reading. The existence test only opens and
 * closes a descriptor. Each failure is reported as a status that `describe` turns into words.
 */
#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace tmwkvr {

// `limit` is used only in the TooLarge text, e.g. "is larger than 4096 bytes".
std::string describe(FileOpenStatus status, std::uint64_t limit) {
    switch (status) {
    case FileOpenStatus::Ok: return "can be read";
    case FileOpenStatus::OpenFailed: return "cannot be opened";
    case FileOpenStatus::NotRegular: return "is not a regular file";
    case FileOpenStatus::TooLarge: return "is larger than " + std::to_string(limit) + " bytes";
    case FileOpenStatus::ReadFailed: return "could not be read";
    }
    return "cannot be read";
}

UniqueFd openRegularFileDescriptor(const std::filesystem::path& path, std::uint64_t limit, FileOpenStatus& status,
                                   std::uint64_t* size) {
    // Non-blocking so that opening a pipe does not wait for a writer; no controlling terminal
    // either, should the path name one.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        status = FileOpenStatus::OpenFailed;
        return {};
    }
    struct stat info {};
    // A failing fstat is also reported as NotRegular.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        status = FileOpenStatus::NotRegular;
        return {};
    }
    // A file of exactly `limit` bytes is accepted.
    if (static_cast<std::uint64_t>(info.st_size) > limit) {
        status = FileOpenStatus::TooLarge;
        return {};
    }
    // Blocking mode is restored for the reads that follow. If the flags cannot be read, the
    // descriptor stays non-blocking.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    if (size != nullptr) {
        *size = static_cast<std::uint64_t>(info.st_size);
    }
    status = FileOpenStatus::Ok;
    return fd;
}

StdioFile openRegularFile(const std::filesystem::path& path, std::uint64_t limit, FileOpenStatus* status,
                          std::uint64_t* size) {
    FileOpenStatus result = FileOpenStatus::Ok;
    UniqueFd fd = openRegularFileDescriptor(path, limit, result, size);
    StdioFile file;
    if (fd) {
        // When fdopen fails, `fd` still owns the descriptor, and the result is OpenFailed.
        file.reset(::fdopen(fd.get(), "rb"));
        if (file) {
            (void)fd.release(); // the stream owns it now
        } else {
            result = FileOpenStatus::OpenFailed;
        }
    }
    if (status != nullptr) {
        *status = result;
    }
    return file;
}

FileOpenStatus readRegularFile(const std::filesystem::path& path, std::uint64_t limit, std::string& contents) {
    contents.clear();
    FileOpenStatus status = FileOpenStatus::Ok;
    std::uint64_t size = 0;
    StdioFile file = openRegularFile(path, limit, &status, &size);
    if (!file) {
        return status;
    }
    // Reserves the size seen at open; the read loop below still enforces the limit.
    contents.reserve(static_cast<std::size_t>(size));
    std::array<char, 65536> buffer{};
    // The loop ends when fread gives nothing, at end of file or on an error; ferror below tells
    // which.
    while (const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get())) {
        // For example, with limit 4096, a file that grew to 5000 bytes after its check is refused
        // on the chunk that passes 4096, and no partial contents are returned.
        if (contents.size() + got > limit) {
            contents.clear();
            return FileOpenStatus::TooLarge;
        }
        contents.append(buffer.data(), got);
    }
    if (std::ferror(file.get()) != 0) {
        contents.clear();
        return FileOpenStatus::ReadFailed;
    }
    return FileOpenStatus::Ok;
}

bool isRegularFileWithin(const std::filesystem::path& path, std::uint64_t limit, std::uint64_t* size) {
    FileOpenStatus status = FileOpenStatus::Ok;
    // The descriptor is closed as soon as this returns, and the reason for a refusal is dropped.
    return openRegularFileDescriptor(path, limit, status, size).valid();
}

} // namespace tmwkvr

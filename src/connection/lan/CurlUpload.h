#pragma once

#include "platform/Clock.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tmwkvr {

struct UploadResult {
    bool ok = false;
    bool aborted = false;
    // The server's own error text when it gave one, else what went wrong on our side.
    std::string error;
    // Whether `error` is the server's own word (a TFTP error packet, an FTP 4xx or 5xx reply).
    bool serverError = false;
};

struct UploadTarget {
    std::string host;
    int port = 0;
    std::string localPath;
    std::string remoteDirectory; // FTP only; "" is the login directory
    std::string remoteName;      // "" takes the local file's name
    std::string user;            // FTP only
    std::string password;        // FTP only
    long tftpBlockSize = 1468;
    // The whole transfer's bound and the stall bound (no byte moved for that long).
    Milliseconds timeout{std::chrono::minutes(30)};
    Milliseconds stallTimeout{std::chrono::seconds(30)};
    // Readable while an abort is on its way (IClock::wakeDescriptor): the progress callback is
    // asked at once instead of at the transfer's next step. -1: none.
    int wakeFd = -1;
};

// Called while the transfer runs with the bytes sent so far and the file size; false aborts it.
using UploadProgress = std::function<bool(std::uint64_t sent, std::uint64_t total)>;

// A TFTP write request (octet mode) of one file; the block size is offered as an option and
// falls back to 512 when the server declines.
UploadResult tftpPut(const UploadTarget& target, const UploadProgress& progress);
// An FTP upload (binary) with a login, into a directory.
UploadResult ftpUpload(const UploadTarget& target, const UploadProgress& progress);

} // namespace tmwkvr

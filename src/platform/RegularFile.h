#pragma once

#include "platform/UniqueFd.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace tmwkvr {

// How large the files the program reads may be. A larger file is refused before it is read.
inline constexpr std::uint64_t kLargestSmallFile = 1024 * 1024;                  // board table, settings
inline constexpr std::uint64_t kLargestDocument = 64ULL * 1024 * 1024;           // configuration document
inline constexpr std::uint64_t kLargestImage = 1024ULL * 1024 * 1024;            // firmware image, copied file
inline constexpr std::uint64_t kLargestStreamedFile = 4ULL * 1024 * 1024 * 1024; // the cipher's input

enum class FileOpenStatus {
    Ok,
    OpenFailed, // missing, unreadable (`errno` tells why)
    NotRegular, // a device, a pipe, a folder or a socket
    TooLarge,   // larger than the limit, or grew beyond it while being read
    ReadFailed, // reading failed part way
};

// A reason such as "is not a regular file", for messages that name the file.
std::string describe(FileOpenStatus status, std::uint64_t limit);

struct StdioCloser {
    void operator()(std::FILE* file) const {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
};
using StdioFile = std::unique_ptr<std::FILE, StdioCloser>;

// Opens `path` for reading when it is a regular file (a link is followed to its target) of at most
// `limit` bytes; a device, a pipe, a folder or a larger file is refused without reading a byte
// (and opening never waits for a pipe's writer). `size` receives the file's length. The checks
// are made on the opened descriptor, so the file cannot be swapped between check and read.
StdioFile openRegularFile(const std::filesystem::path& path, std::uint64_t limit, FileOpenStatus* status = nullptr,
                          std::uint64_t* size = nullptr);

// The descriptor form of openRegularFile: an empty owner when refused.
UniqueFd openRegularFileDescriptor(const std::filesystem::path& path, std::uint64_t limit, FileOpenStatus& status,
                                   std::uint64_t* size = nullptr);

// Reads the whole regular file into `contents`; a file that grows past `limit` while it is being
// read is refused as TooLarge.
FileOpenStatus readRegularFile(const std::filesystem::path& path, std::uint64_t limit, std::string& contents);

// Whether `path` names a regular file of at most `limit` bytes, for readers that open it by name
// themselves (streams of the standard library). `size` receives its length.
bool isRegularFileWithin(const std::filesystem::path& path, std::uint64_t limit, std::uint64_t* size = nullptr);

} // namespace tmwkvr

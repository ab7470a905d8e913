#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tmwkvr {

// The GPIB library loaded at run time, so that the program starts (and every other transport
// works) on a machine without it. Owns the dlopen handle; sessions share it.
class LinuxGpibLibrary {
public:
    // Status bits of ibsta.
    static constexpr int kStatusError = 0x8000;
    static constexpr int kStatusTimeout = 0x4000;
    static constexpr int kStatusEnd = 0x2000;
    // iberr after a timed-out read or write.
    static constexpr int kErrorAborted = 6;

    // Loads `name` (a soname or a path). Null with `error` set when it or one of its calls is missing.
    static std::shared_ptr<LinuxGpibLibrary> load(const std::string& name, std::string& error);

    ~LinuxGpibLibrary();
    LinuxGpibLibrary(const LinuxGpibLibrary&) = delete;
    LinuxGpibLibrary& operator=(const LinuxGpibLibrary&) = delete;

    const std::string& name() const { return m_name; }

    int (*ibdev)(int board, int pad, int sad, int timeout, int sendEoi, int eos) = nullptr;
    int (*ibwrt)(int ud, const void* data, long count) = nullptr;
    int (*ibrd)(int ud, void* buffer, long count) = nullptr;
    int (*ibclr)(int ud) = nullptr;
    int (*ibtmo)(int ud, int timeout) = nullptr;
    int (*ibonl)(int ud, int online) = nullptr;
    int (*ThreadIbsta)() = nullptr;
    int (*ThreadIberr)() = nullptr;
    long (*ThreadIbcntl)() = nullptr;

private:
    LinuxGpibLibrary(void* handle, std::string name) : m_handle(handle), m_name(std::move(name)) {}

    void* m_handle;
    std::string m_name;
};

// The library's timeout constant for the shortest of its steps that is at least `milliseconds`
// (T10us = 1 ... T1000s = 17); waits beyond the longest step get the longest step.
int linuxGpibTimeoutCode(std::int32_t milliseconds);

// A readable name of an iberr value.
const char* linuxGpibErrorName(int iberr);

} // namespace tmwkvr

/*
 * Implements a GPIB session over the run-time-loaded library. open loads the library, gets a
 * device descriptor from ibdev, and wraps both in a session whose destructor takes the descriptor
 * offline. Each call tests the error bit of the returned status; failedCall then turns the
 * thread's iberr into a timeout or an I/O failure. Byte counts come from ThreadIbcntl after each
 * ibrd or ibwrt. Reads gather chunks until END, writes go out in one ibwrt, and bus control is
 * accepted without touching the bus.
 */
#include "connection/gpib/LinuxGpibSession.h"

#include <fmt/format.h>

#include <vector>

namespace tmwkvr {

namespace {
// Each ibrd asks for at most this many bytes, so a longer reply takes several calls.
constexpr long kReadChunk = 64 * 1024;
// This cap applies to a reply that never shows END. It is checked after each chunk, so the text
// may pass it by up to one chunk before the read fails.
constexpr std::size_t kLongestReply = 256u * 1024u * 1024u;
constexpr int kOpenTimeoutCode = 13; // T10s until the connection sets its own
} // namespace

LinuxGpibSession::LinuxGpibSession(std::shared_ptr<LinuxGpibLibrary> library, int descriptor, std::string source)
    : GpibSessionBase(std::move(source)), m_library(std::move(library)), m_descriptor(descriptor) {}

// The session holds a share of the library, so the library stays loaded at least until this ibonl
// has run.
LinuxGpibSession::~LinuxGpibSession() { m_library->ibonl(m_descriptor, 0); }

GpibResult LinuxGpibSession::open(const GpibBoardConfig& board, std::int32_t address,
                                  std::unique_ptr<IGpibSession>& session, GpibErrorInfo& error) {
    const std::string source = fmt::format("GPIB{}::{} (linux-gpib minor {})", board.board, address, board.minor);
    std::string why;
    // A library that cannot be loaded is reported as a library error, distinct from a device that
    // is not found.
    auto library = LinuxGpibLibrary::load(board.library, why);
    if (!library) {
        error = GpibErrorInfo{why, source};
        return kGpibErrorLibrary;
    }
    // No secondary address, EOI with the last byte of every write, no end-of-string character:
    // reads end on END alone, so line feeds inside binary replies are data.
    int descriptor = library->ibdev(board.minor, address, 0, kOpenTimeoutCode, 1, 0);
    // A negative descriptor means no device. The reason is read from the calling thread's iberr.
    if (descriptor < 0) {
        error = GpibErrorInfo{fmt::format("ibdev found no device at address {} on minor {}: {}", address, board.minor,
                                          linuxGpibErrorName(library->ThreadIberr())),
                              source};
        return kGpibErrorResourceNotFound;
    }
    session.reset(new LinuxGpibSession(std::move(library), descriptor, source));
    // On success the caller's error information is reset to empty.
    error = {};
    return kGpibSuccess;
}

GpibResult LinuxGpibSession::failedCall(const char* call, int status) {
    const int iberr = m_library->ThreadIberr();
    // Either the timeout status bit or iberr 6 counts as a timeout, so callers can tell a silent
    // instrument from other bus failures.
    if ((status & LinuxGpibLibrary::kStatusTimeout) != 0 || iberr == LinuxGpibLibrary::kErrorAborted) {
        return fail(kGpibErrorTimeout,
                    fmt::format("{} timed out after {} ms ({})", call, m_timeoutMs, linuxGpibErrorName(iberr)));
    }
    return fail(kGpibErrorIo, fmt::format("{} failed: {}", call, linuxGpibErrorName(iberr)));
}

GpibResult LinuxGpibSession::clear() {
    int status = m_library->ibclr(m_descriptor);
    if ((status & LinuxGpibLibrary::kStatusError) != 0) {
        return failedCall("ibclr", status);
    }
    return kGpibSuccess;
}

GpibResult LinuxGpibSession::readFormatted(ConnectionVariant& reply, std::string_view format) {
    if (format != "K") {
        return fail(kGpibErrorUnsupportedFormat, fmt::format("the read format \"{}\" is not offered", format));
    }
    std::string text;
    std::vector<char> chunk(static_cast<std::size_t>(kReadChunk));
    for (;;) {
        // The END status bit marks the chunk that finishes the reply.
        int status = m_library->ibrd(m_descriptor, chunk.data(), kReadChunk);
        if ((status & LinuxGpibLibrary::kStatusError) != 0) {
            return failedCall("ibrd", status);
        }
        long count = m_library->ThreadIbcntl();
        // A count outside 0 to kReadChunk cannot be appended from the chunk buffer, so it fails as
        // an I/O error.
        if (count < 0 || count > kReadChunk) {
            return fail(kGpibErrorIo, fmt::format("ibrd reported {} bytes read into {}", count, kReadChunk));
        }
        text.append(chunk.data(), static_cast<std::size_t>(count));
        if ((status & LinuxGpibLibrary::kStatusEnd) != 0) {
            break;
        }
        if (text.size() > kLongestReply) {
            return fail(kGpibErrorIo, fmt::format("the reply grew beyond {} bytes without END", kLongestReply));
        }
    }
    reply.setText(std::move(text));
    return kGpibSuccess;
}

GpibResult LinuxGpibSession::write(const void* data, long count) {
    // An empty write returns success without calling ibwrt.
    if (count == 0) {
        return kGpibSuccess;
    }
    int status = m_library->ibwrt(m_descriptor, data, count);
    if ((status & LinuxGpibLibrary::kStatusError) != 0) {
        return failedCall("ibwrt", status);
    }
    long written = m_library->ThreadIbcntl();
    // A short count without the error bit is still a failure, reported for example as "ibwrt sent
    // 3 of 10 bytes".
    if (written != count) {
        return fail(kGpibErrorIo, fmt::format("ibwrt sent {} of {} bytes", written, count));
    }
    return kGpibSuccess;
}

GpibResult LinuxGpibSession::writeFormatted(const ConnectionVariant& value) {
    const std::string text = value.toText();
    return write(text.data(), static_cast<long>(text.size()));
}

GpibResult LinuxGpibSession::setTimeout(std::int32_t milliseconds) {
    // A positive timeout is rounded up to the library's next step; for example, 7000 ms becomes
    // code 13, the 10 s step. m_timeoutMs keeps the exact value for messages and changes only
    // after ibtmo succeeds.
    if (milliseconds <= 0) {
        return fail(kGpibErrorInvalidArgument, fmt::format("the timeout {} ms is not positive", milliseconds));
    }
    int status = m_library->ibtmo(m_descriptor, linuxGpibTimeoutCode(milliseconds));
    if ((status & LinuxGpibLibrary::kStatusError) != 0) {
        return failedCall("ibtmo", status);
    }
    m_timeoutMs = milliseconds;
    return kGpibSuccess;
}

GpibResult LinuxGpibSession::writeBytes(std::span<const std::uint8_t> bytes) {
    return write(bytes.data(), static_cast<long>(bytes.size()));
}

// Every mode and value is accepted and reported as success, with no library call.
GpibResult LinuxGpibSession::controlBus(std::int32_t, std::int32_t) { return kGpibSuccess; }

} // namespace tmwkvr

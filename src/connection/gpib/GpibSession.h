#pragma once

#include "connection/ConnectionVariant.h"
#include "platform/Clock.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tmwkvr {

// Every call of a GPIB session answers a result code; a negative code is a failure, after which
// the caller asks the session (or the resource manager, for an open) for its error information.
using GpibResult = std::int32_t;

inline constexpr GpibResult kGpibSuccess = 0;
inline constexpr GpibResult kGpibErrorInvalidPointer = static_cast<GpibResult>(0x80004003u);
inline constexpr GpibResult kGpibErrorInvalidArgument = static_cast<GpibResult>(0x80070057u);
inline constexpr GpibResult kGpibErrorTimeout = static_cast<GpibResult>(0x8A470001u);
inline constexpr GpibResult kGpibErrorIo = static_cast<GpibResult>(0x8A470002u);
inline constexpr GpibResult kGpibErrorInvalidResource = static_cast<GpibResult>(0x8A470003u);
inline constexpr GpibResult kGpibErrorResourceNotFound = static_cast<GpibResult>(0x8A470004u);
inline constexpr GpibResult kGpibErrorBoardTable = static_cast<GpibResult>(0x8A470005u);
inline constexpr GpibResult kGpibErrorLibrary = static_cast<GpibResult>(0x8A470006u);
inline constexpr GpibResult kGpibErrorUnsupportedFormat = static_cast<GpibResult>(0x8A470007u);

constexpr bool gpibFailed(GpibResult result) { return result < 0; }

// What a failed call leaves behind: a readable description and the part that failed.
struct GpibErrorInfo {
    std::string description;
    std::string source;
};

// The GPIB-interface view of a session: bus control around a boot transfer (2, 0 before it and
// 2, 1 after it).
class IGpibInterfaceView {
public:
    virtual ~IGpibInterfaceView() = default;
    virtual GpibResult controlBus(std::int32_t mode, std::int32_t value) = 0;
};

// One open instrument on a GPIB bus.
class IGpibSession {
public:
    virtual ~IGpibSession() = default;

    // Selected device clear; also drops whatever reply the host still holds.
    virtual GpibResult clear() = 0;
    // Blocks until one whole reply is in or the timeout passes. The format "K" reads the reply as
    // text; it is the only format offered.
    virtual GpibResult readFormatted(ConnectionVariant& reply, std::string_view format) = 0;
    // A text (normally ending in a line feed) or a byte array, sent as one bus message.
    virtual GpibResult writeFormatted(const ConnectionVariant& value) = 0;
    virtual GpibResult setTimeout(std::int32_t milliseconds) = 0;
    // The first `count` bytes of `bytes`, exactly as they stand.
    virtual GpibResult writeRaw(std::int32_t count, std::span<const std::uint8_t> bytes) = 0;
    // Null when the session has no GPIB-interface view.
    virtual IGpibInterfaceView* gpibInterface() = 0;
    // The next read takes a definite-length block of at most `longest` bytes: a header that
    // declares more ends that read at once. A session that cannot tell keeps its own bounds.
    virtual void limitNextBlock(std::uint64_t longest) { (void)longest; }
    // The error information of the last failed call.
    virtual GpibErrorInfo errorInfo() const = 0;
};

// What sessions share: the timeout and the error information of the last failure.
class GpibSessionBase : public IGpibSession {
public:
    explicit GpibSessionBase(std::string source) : m_source(std::move(source)) {}

    GpibErrorInfo errorInfo() const override { return m_lastError; }
    std::int32_t timeoutMs() const { return m_timeoutMs; }

    // The first `count` bytes of `bytes`; a count outside the array fails before anything is sent.
    GpibResult writeRaw(std::int32_t count, std::span<const std::uint8_t> bytes) final;

protected:
    // Writes the bytes as they are, EOI with the last one.
    virtual GpibResult writeBytes(std::span<const std::uint8_t> bytes) = 0;

    GpibResult fail(GpibResult code, std::string description) {
        m_lastError = GpibErrorInfo{std::move(description), m_source};
        return code;
    }
    const std::string& source() const { return m_source; }

    // A session starts with the timeout a connection sets right after opening it.
    std::int32_t m_timeoutMs = 5000;

private:
    std::string m_source;
    GpibErrorInfo m_lastError;
};

} // namespace tmwkvr

#pragma once

#include "platform/Clock.h"

#include <cstddef>
#include <string>

namespace tmwkvr {

enum class ReceiveStatus { Data, Closed, Timeout, Error };

// The byte stream under a connection: a TCP socket, a serial device, the link to a GPIB
// controller. Opening differs from one to the other (a host and port, a device and its line
// settings); the rest is the same, and what is built on bytes (line replies, definite-length
// blocks) is written once on this. Failures are return values with a cause; a transport shows no
// message boxes. Every wait goes through the clock and ends at its deadline.
class ByteTransport {
public:
    virtual ~ByteTransport() = default;

    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Writes every byte before the deadline; false on a closed stream, an error or the deadline.
    virtual bool writeAll(const void* data, std::size_t size, IClock::TimePoint deadline) = 0;
    // Waits until some bytes arrive (at most `capacity`), the peer closes or the deadline passes.
    virtual ReceiveStatus readSome(void* buffer, std::size_t capacity, IClock::TimePoint deadline,
                                   std::size_t& received) = 0;
    // Waits until something can be read (or the end of the stream seen) or the deadline passes.
    virtual WaitResult waitReadable(IClock::TimePoint deadline) = 0;
    // Waits until what was written has left this side, at most until the deadline.
    virtual bool drain(IClock::TimePoint deadline) = 0;
    // Bytes received and not yet read (-1 when the stream cannot tell).
    virtual long pending() const = 0;
    // Why the last operation failed, naming the peer ("" when unknown).
    virtual std::string lastCause() const = 0;
};

} // namespace tmwkvr

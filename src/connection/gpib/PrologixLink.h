#pragma once

#include "platform/Clock.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tmwkvr {

// The byte stream to a GPIB controller: a TCP connection or a serial (or USB serial) device.
// Owns its descriptor; every wait goes through the clock.
class PrologixLink {
public:
    ~PrologixLink();
    PrologixLink(const PrologixLink&) = delete;
    PrologixLink& operator=(const PrologixLink&) = delete;

    // Connects to host:port within `timeout`. Null with `error` set on failure.
    static std::unique_ptr<PrologixLink> connectTcp(const std::string& host, std::int32_t port, IClock& clock,
                                                    Milliseconds timeout, std::string& error);
    // Opens a serial device exclusively, raw, 8 data bits, no parity, one stop bit, no handshake.
    static std::unique_ptr<PrologixLink> openSerial(const std::string& device, std::int32_t baudRate, IClock& clock,
                                                    std::string& error);

    // Sends every byte; fails when the controller takes nothing for `stallTimeout` (a long
    // image may take longer than that as a whole).
    bool writeAll(std::string_view bytes, Milliseconds stallTimeout, std::string& error);
    // Waits for input until `deadline`; Ready when bytes (or the end of the stream) can be read.
    WaitResult waitReadable(IClock::TimePoint deadline);
    // Appends what can be read now without blocking. Returns the number of bytes added, 0 when
    // nothing was waiting, -1 when the peer closed the stream or reading failed (`error` set).
    long readAvailable(std::string& into, std::string& error);
    // Throws away whatever input is waiting now.
    void discardInput();

    const std::string& name() const { return m_name; }

private:
    PrologixLink(int fd, bool socket, std::string name, IClock& clock);

    int m_fd;
    bool m_socket;
    std::string m_name;
    IClock& m_clock;
};

} // namespace tmwkvr

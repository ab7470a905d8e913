#pragma once

#include "connection/ByteTransport.h"
#include "connection/lan/HostResolver.h"
#include "platform/Clock.h"

#include <cstddef>
#include <functional>
#include <string>

namespace tmwkvr {

// One non-blocking TCP stream socket whose every wait goes through the clock in steps of at most
// a second, calling `pump` between steps so that the user interface stays alive; a pump that
// returns false (the operator aborted) ends the wait as failed.
class TcpSocket final : public ByteTransport {
public:
    using Pump = std::function<bool()>;

    // `lookup` replaces the system's name lookup (tests give a slow or failing one).
    TcpSocket(IClock& clock, Pump pump, HostLookup lookup = {});
    ~TcpSocket() override;

    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Resolves `host` and connects within the deadline (never longer than five seconds, the name
    // lookup included).
    bool connect(const std::string& host, int port, IClock::TimePoint deadline);
    // Sends every byte before the deadline; false on a closed connection, an error or the deadline.
    bool sendAll(const void* data, std::size_t size, IClock::TimePoint deadline);
    // Waits until some bytes arrive (at most `capacity`), the peer closes or the deadline passes.
    // Timeout also when the pump asked to stop.
    ReceiveStatus receiveSome(void* buffer, std::size_t capacity, IClock::TimePoint deadline, std::size_t& received);
    void close() override;

    bool isOpen() const override { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // "host:port" of the last connect.
    const std::string& peerName() const { return m_peer; }
    // Why the last connect, send or receive failed, naming host and port ("" after success).
    const std::string& lastError() const { return m_lastError; }

    // The byte stream's operations.
    bool writeAll(const void* data, std::size_t size, IClock::TimePoint deadline) override {
        return sendAll(data, size, deadline);
    }
    ReceiveStatus readSome(void* buffer, std::size_t capacity, IClock::TimePoint deadline,
                           std::size_t& received) override {
        return receiveSome(buffer, capacity, deadline, received);
    }
    WaitResult waitReadable(IClock::TimePoint deadline) override;
    // The system takes what was sent: nothing is left to wait for on this side.
    bool drain(IClock::TimePoint) override { return isOpen(); }
    long pending() const override;
    std::string lastCause() const override { return m_lastError; }

private:
    // Waits for the descriptor in steps of at most a second; false when the deadline passed.
    bool waitFor(bool writable, IClock::TimePoint deadline);

    IClock& m_clock;
    Pump m_pump;
    HostLookup m_lookup;
    int m_fd = -1;
    std::string m_peer;
    std::string m_lastError;
};

} // namespace tmwkvr

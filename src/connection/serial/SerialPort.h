#pragma once

#include "connection/ByteTransport.h"
#include "platform/Clock.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tmwkvr {

struct SerialSettings {
    int baudRate = 19200;
    // RTS/CTS hardware flow control; otherwise XON/XOFF.
    bool rtsCts = false;
    bool assertRts = true;
};

enum class SerialOpenResult { Opened, NotAvailable, InUse, Failed };

// A serial device driven through termios: raw 8 data bits, no parity, one stop bit, modem lines
// ignored for reception (CLOCAL). Works on real ports and on pseudo-terminals, where the modem-line
// requests answer "not a terminal device" and are taken to mean "no modem lines".
class SerialPort final : public ByteTransport {
public:
    explicit SerialPort(IClock& clock);
    ~SerialPort() override;

    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens without waiting for carrier and without becoming the controlling terminal, takes an
    // exclusive lock (another program holding one means "in use") and applies the settings.
    SerialOpenResult open(const std::string& devicePath, const SerialSettings& settings);
    void close() override;
    bool isOpen() const override { return m_fd >= 0; }
    const std::string& devicePath() const { return m_devicePath; }
    const std::string& lastError() const { return m_lastError; }
    int fd() const { return m_fd; }

    // Bytes received and not yet read; bytes written and not yet sent.
    long bytesWaiting() const;
    long bytesUnsent() const;
    // Whether hardware flow control is what the line is set to now.
    bool hardwareFlowControl() const;

    // Takes everything received so far without waiting.
    std::string readAvailable();
    // Waits until something can be read or the deadline passes.
    WaitResult waitReadable(IClock::TimePoint deadline) override;
    // Writes every byte before the deadline (flow control may hold the line).
    bool write(const void* data, std::size_t size, IClock::TimePoint deadline);
    // Waits until the output has left the port, at most until the deadline.
    bool drain(IClock::TimePoint deadline) override;

    // The byte stream's operations.
    bool writeAll(const void* data, std::size_t size, IClock::TimePoint deadline) override {
        return write(data, size, deadline);
    }
    ReceiveStatus readSome(void* buffer, std::size_t capacity, IClock::TimePoint deadline,
                           std::size_t& received) override;
    long pending() const override { return bytesWaiting(); }
    std::string lastCause() const override { return m_lastError; }

private:
    bool applySettings(const SerialSettings& settings);

    IClock& m_clock;
    int m_fd = -1;
    std::string m_devicePath;
    std::string m_lastError;
};

// Natural order: digit runs compare by value, so "ttyS2" comes before "ttyS10".
bool naturalLess(const std::string& a, const std::string& b);

// The serial devices of the system with hardware behind them, listed from sysfs without opening
// them, in natural order, as device paths ("/dev/ttyS0"). `sysfsTtyRoot` is normally
// /sys/class/tty; `deviceDirectory` is where their device files live.
std::vector<std::string> listSerialDevices(const std::string& sysfsTtyRoot = "/sys/class/tty",
                                           const std::string& deviceDirectory = "/dev");

// Port number n (1 = first) names the n-th listed device; "" when there is no such device.
std::string serialDeviceForPort(int port, const std::string& sysfsTtyRoot = "/sys/class/tty",
                                const std::string& deviceDirectory = "/dev");

} // namespace tmwkvr

/*
 * Drives a serial device through POSIX termios, and lists the system's serial devices from sysfs
 * so that a 1-based port number can name one. open locks the descriptor exclusively and checks
 * that it is a terminal. It then switches the descriptor back to blocking mode and applies raw
 * 8-bit settings with either RTS/CTS or XON/XOFF flow control. On any failure the descriptor is
 * closed and the cause is kept in m_lastError. Once the port is open, every read and write first
 * waits on the descriptor through the injected clock, and all deadlines come from that same clock.
 * listSerialDevices builds the naturally sorted device list that serialDeviceForPort indexes into.
 */
#include "connection/serial/SerialPort.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace tmwkvr {

namespace {
// drain checks the output queue at this interval, so it notices a passed deadline up to about one
// step late.
constexpr Milliseconds kDrainPollStep{5};
// Each ::write hands the driver at most this many bytes; write then waits for writability again,
// so the deadline is checked between pieces even when flow control holds the line.
constexpr std::size_t kLargestWrite = 256;

// A rate outside the nine listed returns false and leaves `speed` untouched; applySettings turns
// that into an "unsupported baud rate" error and the open fails.
bool speedFor(int baudRate, speed_t& speed) {
    switch (baudRate) {
    case 1200: speed = B1200; return true;
    case 2400: speed = B2400; return true;
    case 4800: speed = B4800; return true;
    case 9600: speed = B9600; return true;
    case 19200: speed = B19200; return true;
    case 38400: speed = B38400; return true;
    case 57600: speed = B57600; return true;
    case 115200: speed = B115200; return true;
    case 230400: speed = B230400; return true;
    default: return false;
    }
}

// Modem-line requests on a pseudo-terminal fail with "not a terminal device" (or "invalid"):
// it simply has no such lines.
bool noModemLines(int error) { return error == ENOTTY || error == EINVAL; }
} // namespace

SerialPort::SerialPort(IClock& clock) : m_clock(clock) {}

SerialPort::~SerialPort() { close(); }

// The lock is released before the descriptor is closed. m_fd is reset to -1, so a second call (the
// destructor after an explicit close) does nothing.
void SerialPort::close() {
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
        m_fd = -1;
    }
}

SerialOpenResult SerialPort::open(const std::string& devicePath, const SerialSettings& settings) {
    // Any descriptor already held is closed first, so reopening with new settings replaces the old
    // port and its lock.
    close();
    m_devicePath = devicePath;
    m_lastError.clear();
    if (devicePath.empty()) {
        m_lastError = "no such serial port";
        return SerialOpenResult::NotAvailable;
    }
    // O_NONBLOCK keeps open from waiting for carrier, O_NOCTTY keeps the port from becoming the
    // controlling terminal, and O_CLOEXEC keeps the descriptor out of child processes.
    int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        m_lastError = std::strerror(error);
        // EBUSY means the device is held exclusively elsewhere. Errors for a missing node or
        // device map to NotAvailable, and any other errno (a permission error, for example) maps
        // to Failed.
        if (error == EBUSY) {
            return SerialOpenResult::InUse;
        }
        if (error == ENOENT || error == ENXIO || error == ENODEV || error == ENOTDIR) {
            return SerialOpenResult::NotAvailable;
        }
        return SerialOpenResult::Failed;
    }
    // The lock is non-blocking, so a port already locked by another process is reported at once as
    // InUse instead of making the open wait.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_lastError = std::strerror(errno);
        ::close(fd);
        return SerialOpenResult::InUse;
    }
    termios probe{};
    // tcgetattr fails on anything that is not a terminal, such as a regular file at the path, and
    // that is reported as not available rather than as a failure.
    if (::tcgetattr(fd, &probe) != 0) {
        m_lastError = "not a serial device";
        ::close(fd);
        return SerialOpenResult::NotAvailable;
    }
    // Opened without waiting for carrier; from here on reads and writes are plain blocking calls
    // that we only make once poll says they will not wait.
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // m_fd is set before applySettings because that method works on the member. On failure,
    // close() then releases both the lock and the descriptor.
    m_fd = fd;
    if (!applySettings(settings)) {
        close();
        return SerialOpenResult::Failed;
    }
    return SerialOpenResult::Opened;
}

// Starts from the current attributes, makes them raw, and then sets the character format, the flow
// control, the timing and the speeds in one tcsetattr call. Modem lines are handled separately
// afterwards.
bool SerialPort::applySettings(const SerialSettings& settings) {
    termios tio{};
    if (::tcgetattr(m_fd, &tio) != 0) {
        m_lastError = std::strerror(errno);
        return false;
    }
    speed_t speed{};
    if (!speedFor(settings.baudRate, speed)) {
        m_lastError = "unsupported baud rate " + std::to_string(settings.baudRate);
        return false;
    }
    ::cfmakeraw(&tio);
    // Parity, two stop bits, the size bits and hardware flow control are cleared. Then 8 data
    // bits, CLOCAL and the receiver are set. Exactly one of the two flow controls is switched on
    // below.
    tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB | CSIZE | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (settings.rtsCts) {
        tio.c_cflag |= CRTSCTS;
    } else {
        tio.c_iflag |= IXON | IXOFF;
    }
    // A read returns at once with whatever has arrived; waiting is done with poll.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    // TCSANOW applies the settings at once, without waiting for queued output to leave.
    if (::tcsetattr(m_fd, TCSANOW, &tio) != 0) {
        m_lastError = std::strerror(errno);
        return false;
    }
    int rts = TIOCM_RTS;
    // RTS is raised or lowered as assertRts says. On a pseudo-terminal ENOTTY or EINVAL is
    // accepted as "no modem lines"; any other error fails the open.
    if (::ioctl(m_fd, settings.assertRts ? TIOCMBIS : TIOCMBIC, &rts) != 0 && !noModemLines(errno)) {
        m_lastError = std::strerror(errno);
        return false;
    }
    return true;
}

// Reads the live termios, so it reports what the driver holds now, not what was requested. It
// gives false when the port is closed.
bool SerialPort::hardwareFlowControl() const {
    termios tio{};
    return m_fd >= 0 && ::tcgetattr(m_fd, &tio) == 0 && (tio.c_cflag & CRTSCTS) != 0;
}

// A closed port and a failed ioctl both give 0, the same as an empty buffer; bytesUnsent below
// follows the same rule.
long SerialPort::bytesWaiting() const {
    int count = 0;
    if (m_fd < 0 || ::ioctl(m_fd, FIONREAD, &count) != 0) {
        return 0;
    }
    return count;
}

long SerialPort::bytesUnsent() const {
    int count = 0;
    if (m_fd < 0 || ::ioctl(m_fd, TIOCOUTQ, &count) != 0) {
        return 0;
    }
    return count;
}

// With VMIN and VTIME at 0, read returns 0 as soon as the input is empty, which ends the loop.
// EINTR retries, and any other error ends the read with what was already collected.
std::string SerialPort::readAvailable() {
    std::string out;
    if (m_fd < 0) {
        return out;
    }
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got > 0) {
            out.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        // Only an interrupted read is retried here; a 0 return or another error returns what has
        // arrived so far.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return out;
    }
}

// A closed port reports Error at once instead of polling an invalid descriptor.
WaitResult SerialPort::waitReadable(IClock::TimePoint deadline) {
    return m_fd >= 0 ? m_clock.waitReadable(m_fd, deadline) : WaitResult::Error;
}

// Each pass waits for readability against the same deadline. A wait error passes through as Error,
// and any other non-Ready outcome is reported as Timeout.
ReceiveStatus SerialPort::readSome(void* buffer, std::size_t capacity, IClock::TimePoint deadline,
                                   std::size_t& received) {
    received = 0;
    for (;;) {
        const WaitResult waited = waitReadable(deadline);
        if (waited == WaitResult::Error) {
            return ReceiveStatus::Error;
        }
        if (waited != WaitResult::Ready) {
            return ReceiveStatus::Timeout;
        }
        const ssize_t got = ::read(m_fd, buffer, capacity);
        if (got > 0) {
            received = static_cast<std::size_t>(got);
            return ReceiveStatus::Data;
        }
        // A zero-byte read right after a readiness report is taken as the other end having closed;
        // EINTR and EAGAIN loop back to wait again.
        if (got == 0) {
            return ReceiveStatus::Closed;
        }
        if (errno != EINTR && errno != EAGAIN) {
            m_lastError = std::strerror(errno);
            return ReceiveStatus::Error;
        }
    }
}

// The deadline bounds the whole write, not each piece.
bool SerialPort::write(const void* data, std::size_t size, IClock::TimePoint deadline) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // A closed port and a wait that ends other than Ready fail the same way, with the
        // flow-control message as the cause.
        if (m_fd < 0 || m_clock.waitWritable(m_fd, deadline) != WaitResult::Ready) {
            m_lastError = "the serial line did not accept data in time";
            return false;
        }
        ssize_t written = ::write(m_fd, bytes, std::min(size, kLargestWrite));
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            m_lastError = std::strerror(errno);
            return false;
        }
        // A partial write advances by what the driver accepted. For example, 600 bytes go out as
        // 256, 256 and 88 when each call is taken whole.
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// tcdrain has no timeout, so the output queue is polled instead. An empty queue returns true even
// if the deadline has already passed.
bool SerialPort::drain(IClock::TimePoint deadline) {
    while (bytesUnsent() > 0) {
        if (m_clock.now() >= deadline) {
            return false;
        }
        m_clock.sleepFor(kDrainPollStep);
    }
    return true;
}

// Example: "ttyS2" against "ttyS10" matches up to 'S', then compares the runs "2" and "10". The
// shorter run is the smaller number, so the result is true.
bool naturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        bool digitA = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        bool digitB = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        if (digitA && digitB) {
            std::size_t endA = i;
            std::size_t endB = j;
            while (endA < a.size() && std::isdigit(static_cast<unsigned char>(a[endA])) != 0)
                ++endA;
            while (endB < b.size() && std::isdigit(static_cast<unsigned char>(b[endB])) != 0)
                ++endB;
            std::string numberA = a.substr(i, endA - i);
            std::string numberB = b.substr(j, endB - j);
            // Leading zeros are stripped, and an all-zero run becomes empty, so "07" equals "7"
            // and "00" equals "0". Equal runs move both indices past their digits.
            numberA.erase(0, std::min(numberA.find_first_not_of('0'), numberA.size()));
            numberB.erase(0, std::min(numberB.find_first_not_of('0'), numberB.size()));
            if (numberA.size() != numberB.size()) {
                return numberA.size() < numberB.size();
            }
            if (numberA != numberB) {
                return numberA < numberB;
            }
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j]) {
            return a[i] < b[j];
        }
        ++i;
        ++j;
    }
    // When one string runs out, the one with less left sorts first. Equal strings give false, as a
    // strict weak ordering needs for std::sort.
    return a.size() - i < b.size() - j;
}

// Reads only sysfs, so no device is opened or disturbed while listing.
std::vector<std::string> listSerialDevices(const std::string& sysfsTtyRoot, const std::string& deviceDirectory) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code error;
    // An error from the iteration or from the exists check ends the listing with what was found so
    // far; a missing root gives an empty list.
    for (fs::directory_iterator it(sysfsTtyRoot, error), end; !error && it != end; it.increment(error)) {
        const fs::path entry = it->path();
        // Virtual terminals and pseudo-terminals have no device behind them.
        if (!fs::exists(entry / "device", error)) {
            continue;
        }
        // Serial-core ports report their UART type; 0 means no UART answered at that address.
        std::ifstream typeFile(entry / "type");
        int type = -1;
        // A missing or unreadable type file leaves the entry listed; only a readable 0 drops it.
        if (typeFile >> type && type == 0) {
            continue;
        }
        names.push_back(entry.filename().string());
    }
    // Names are sorted before the directory is prepended, so ports number ttyS0, ttyS1, ...,
    // ttyS10 whatever order the directory is read in.
    std::sort(names.begin(), names.end(), naturalLess);
    std::vector<std::string> paths;
    paths.reserve(names.size());
    for (const auto& name : names) {
        paths.push_back((fs::path(deviceDirectory) / name).string());
    }
    return paths;
}

std::string serialDeviceForPort(int port, const std::string& sysfsTtyRoot, const std::string& deviceDirectory) {
    auto devices = listSerialDevices(sysfsTtyRoot, deviceDirectory);
    // The list is rebuilt on each call, so a device that appears or disappears shifts the
    // numbering. For example, port 3 over three devices gives the third path, while 0, a negative
    // number or 4 give "".
    if (port < 1 || static_cast<std::size_t>(port) > devices.size()) {
        return {};
    }
    return devices[static_cast<std::size_t>(port) - 1];
}

} // namespace tmwkvr

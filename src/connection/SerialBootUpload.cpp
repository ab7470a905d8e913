/*
 * Uploads a firmware image over a serial device to a boot ROM. uploadBootImage chooses the device
 * path, opens it non-blocking and wraps the descriptor in Device, which owns it and closes it.
 * transfer then checks the image file and sends "WL" with the first and last load addresses. It
 * streams the file in writes of up to 4096 bytes while reporting progress and checking the abort
 * flag, then waits for the output queue to empty, pauses, and sends "GU" with the load address.
 * Device bounds every write and drain by a deadline taken from the baud rate, so a stalled line
 * ends the wait instead of hanging.
 */
#include "connection/SerialBootUpload.h"

#include "platform/RegularFile.h"

#include "connection/ConnectionBase.h"
#include "connection/serial/SerialPort.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

namespace tmwkvr {

namespace {
constexpr std::size_t kTransferBuffer = 4096;
constexpr Milliseconds kBootRomPause{1000};
// What flow control may hold a write back beyond the time the bytes need on the line.
constexpr Milliseconds kWriteAllowance{10000};
constexpr Milliseconds kDrainStep{5};
// The line time when the device does not say its speed.
constexpr int kAssumedBaudRate = 9600;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

class Device {
public:
    Device(int fd, IClock& clock, int baudRate) : m_fd(fd), m_clock(clock), m_baudRate(baudRate) {}
    ~Device() { ::close(m_fd); }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Counts ten bit times per byte. For example, 4096 bytes at 9600 baud gives 40960000 / 9600 =
    // 4266 ms after integer truncation. m_baudRate is positive because uploadBootImage substitutes
    // 9600 for zero or negative rates.
    Milliseconds lineTime(std::size_t bytes) const {
        return Milliseconds(static_cast<long long>(bytes) * 10 * 1000 / m_baudRate);
    }

    // Writes all bytes within the time the line needs for them plus an allowance; false with
    // errno set when the device refuses them or stays blocked.
    bool write(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const char*>(data);
        // One deadline covers the whole buffer, so repeated partial writes share it rather than
        // each getting a fresh allowance.
        auto deadline = m_clock.now() + lineTime(size) + kWriteAllowance;
        while (size > 0) {
            // The descriptor is non-blocking, so this wait is what paces the writes. Any result
            // other than Ready, including an error, is reported as ETIMEDOUT.
            if (m_clock.waitWritable(m_fd, deadline) != WaitResult::Ready) {
                errno = ETIMEDOUT;
                return false;
            }
            ssize_t written = ::write(m_fd, bytes, size);
            if (written < 0) {
                // An interrupted or would-block write loops back to the wait, which the same
                // deadline still bounds.
                if (errno == EINTR || errno == EAGAIN) {
                    continue;
                }
                return false;
            }
            bytes += written;
            size -= static_cast<std::size_t>(written);
        }
        return true;
    }

    // Lets the image leave the port before the boot ROM is told to start it.
    void drain(std::size_t bytesJustWritten) {
        auto deadline = m_clock.now() + lineTime(bytesJustWritten) + kWriteAllowance;
        int unsent = 0;
        // Polls the kernel's count of unsent output bytes every 5 ms. It stops when the count
        // reaches zero, when the ioctl fails, or at the deadline, and reports none of these to the
        // caller.
        while (::ioctl(m_fd, TIOCOUTQ, &unsent) == 0 && unsent > 0 && m_clock.now() < deadline) {
            m_clock.sleepFor(kDrainStep);
        }
    }

private:
    int m_fd;
    IClock& m_clock;
    int m_baudRate;
};

bool writeAddress(Device& device, std::uint32_t address) {
    Bytes bytes;
    appendBigEndian32(bytes, address);
    if (!device.write(bytes.data(), bytes.size())) {
        std::fprintf(stderr, "Error writting to serial errno=%d\n", errno);
        return false;
    }
    return true;
}

bool transfer(ISessionStatus& status, Device& device, const std::string& imagePath, std::uint32_t destination,
              IClock& clock) {
    // Only a regular file of an image's size: a link to a device would be sent without end.
    StdioFile file = openRegularFile(imagePath, kLargestImage);
    if (!file) {
        std::fprintf(stderr, "Cannot open %s\n", imagePath.c_str());
        return false;
    }
    // The size is found by seeking to the end; the file is rewound before any reading.
    if (std::fseek(file.get(), 0, SEEK_END) != 0) {
        std::fprintf(stderr, "Cannot lseek to the end of file.\n");
        return false;
    }
    long size = std::ftell(file.get());
    // Rejects an empty file and a failed ftell (-1), and keeps size at most 0xFFFFFFFF -
    // destination so that destination + size - 1 cannot wrap. For example, at destination
    // 0xFFFF0000 the image may be at most 0xFFFF bytes.
    if (size <= 0 || static_cast<unsigned long>(size) > 0xFFFFFFFFUL - destination) {
        std::fprintf(stderr, "Image size %ld does not fit the boot ROM's address range\n", size);
        return false;
    }
    std::fprintf(stderr, "image size = %ld\n", size);
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) {
        std::fprintf(stderr, "Cannot lseek to the beginig of file.\n");
        return false;
    }
    status.SetComponentText("Upgrading Main Firmware...");

    if (!device.write("WL", 2)) {
        std::fprintf(stderr, "Error writting to serial errno=%d\n", errno);
        return false;
    }
    // A failed address write would leave the boot ROM waiting for bytes that never come.
    if (!writeAddress(device, destination) ||
        !writeAddress(device, destination + static_cast<std::uint32_t>(size) - 1)) {
        return false;
    }

    std::vector<char> buffer(kTransferBuffer);
    status.SetStatusText("Upgrade in progress...");
    long remaining = size;
    // Size of the most recent chunk, used to size the drain deadline after the loop.
    std::size_t lastWrite = 0;
    while (remaining > 0) {
        // An abort leaves the loop with bytes still unsent; the check after the loop then returns
        // false without sending "GU".
        if (status.isAborted()) {
            break;
        }
        std::size_t wanted = static_cast<std::size_t>(std::min<long>(remaining, static_cast<long>(kTransferBuffer)));
        std::size_t got = std::fread(buffer.data(), 1, wanted, file.get());
        // A short read means the file shrank after its size was taken, so fewer bytes would arrive
        // than the addresses announced.
        if (got < wanted) {
            std::fprintf(stderr, "\nWanted to read %zu but got %zu\n", wanted, got);
            return false;
        }
        remaining -= static_cast<long>(got);
        if (!device.write(buffer.data(), got)) {
            std::fprintf(stderr, "Error writting to serial errno=%d\n", errno);
            return false;
        }
        lastWrite = got;
        // Progress counts bytes accepted by the device, not bytes the boot ROM has taken.
        status.reportBytes(static_cast<std::uint64_t>(size - remaining), static_cast<std::uint64_t>(size));
        status.updateProgress();
    }
    // Closes the image before the drains and pauses.
    file.reset();
    status.SetStatusText("Upgrade in progress...");
    if (status.isAborted()) {
        return false;
    }

    // The drain deadline is sized from the last chunk alone, plus the 10 s allowance.
    device.drain(lastWrite);
    clock.sleepFor(kBootRomPause);
    if (!device.write("GU", 2)) {
        std::fprintf(stderr, "Error writting to serial errno=%d\n", errno);
        return false;
    }
    device.drain(2);
    clock.sleepFor(kBootRomPause);
    // The overall result rests on this final address write; the drains and pauses report nothing.
    return writeAddress(device, destination);
}

} // namespace

bool uploadBootImage(ISessionStatus& status, const std::string& imagePath, const SerialBootTarget& target,
                     IClock& clock) {
    // An explicit devicePath wins; otherwise comPort is looked up through the sysfs tty tree and
    // the device directory.
    std::string device = !target.devicePath.empty()
                             ? target.devicePath
                             : serialDeviceForPort(target.comPort, target.sysfsTtyRoot, target.deviceDirectory);
    if (device.empty()) {
        std::fprintf(stderr, "Unable to open COM%d, errno=%d\n", target.comPort, ENODEV);
        return false;
    }
    // O_NONBLOCK keeps the open and the writes from blocking, and Device::write waits for
    // writability instead. No line settings are changed here.
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "Unable to open %s, errno=%d\n", device.c_str(), errno);
        return false;
    }
    // From here Device owns fd and closes it on every return path. A rate of 0 or less falls back
    // to 9600, so lineTime never divides by zero.
    Device port(fd, clock, target.baudRate > 0 ? target.baudRate : kAssumedBaudRate);
    return transfer(status, port, imagePath, kBootLoadAddress, clock);
}

} // namespace tmwkvr

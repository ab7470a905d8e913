// A stand-in for the kernel GPIB driver's library: the same calls, carried to a GPIB controller
// that speaks the "++" command set on a TCP port (the simulator's controller port or a test's fake
// controller), named by TMWKVR_GPIB_STANDIN_CONTROLLER as "host:port". It lets the tests load the
// library with dlopen and exercise the binding itself on machines without GPIB hardware.

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

// ERR, TIMO, END and CMPL are OR-ed into the status word; the E codes go into the error slot.
constexpr int ERR = 0x8000;
constexpr int TIMO = 0x4000;
constexpr int END = 0x2000;
constexpr int CMPL = 0x0100;
constexpr int EDVR = 0;
constexpr int EARG = 4;
constexpr int EABO = 6;
constexpr int ENEB = 7;
// sendLine puts this byte before CR, LF, ESC and '+' in escaped data, so a line feed in the data
// cannot end the line early.
constexpr char kEscape = 0x1B;

// Each thread sees the results of its own last call, read back through ThreadIbsta and the others.
// t_iberr is written only on failure, so check ERR in the status before reading it.
thread_local int t_ibsta = 0;
thread_local int t_iberr = 0;
thread_local long t_ibcntl = 0;

// Per-descriptor state: the controller socket, the address and timeout code, and one reply handed
// out across ibrd calls.
struct Device {
    int fd = -1;
    int minor = 0;
    int pad = 0;
    // Code 13 is 10 s by timeoutMicroseconds; ibdev overwrites it.
    int timeoutCode = 13;
    int sendEoi = 1;
    std::string reply; // the reply being handed out
    // Bytes of reply already copied to callers. replyReady stays true until the last byte is
    // taken, or until a write or clear drops the rest.
    std::size_t handedOut = 0;
    bool replyReady = false;
};

// The mutex guards the three globals below. Each descriptor call, ibdev and the two test queries
// hold it for their whole run, collectReply's waits included, so one slow read holds up calls on
// every descriptor.
std::mutex g_mutex;
std::map<int, Device> g_devices;
// Descriptors start at 1 and are never reused; -1 marks an ibdev failure.
int g_nextDescriptor = 1;
int g_lastTimeoutCode = -1;

// CMPL is always set. The status word is returned so callers can return it directly.
int finish(int status, long count = 0) {
    t_ibsta = status | CMPL;
    t_ibcntl = count;
    return t_ibsta;
}

// extra adds bits such as TIMO; the count is reset to 0.
int failWith(int error, int extra = 0) {
    t_iberr = error;
    return finish(ERR | extra);
}

// The index is the timeout code, for example 11 → 1,000,000 µs = 1 s. Codes outside 0..17 fall
// back to 10 s, the same as code 13.
long long timeoutMicroseconds(int code) {
    static const long long steps[] = {0,       10,       30,       100,       300,       1000,
                                      3000,    10000,    30000,    100000,    300000,    1000000,
                                      3000000, 10000000, 30000000, 100000000, 300000000, 1000000000};
    return code >= 0 && code <= 17 ? steps[code] : 10000000;
}

// Loops over partial sends and retries on EINTR. MSG_NOSIGNAL turns a closed peer into an error
// return instead of SIGPIPE. An error or a zero-byte send gives false.
bool sendAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// With escape set, "a+b" goes out as a, ESC, +, b, then the closing line feed. Controller commands
// are sent unescaped.
bool sendLine(int fd, const std::string& data, bool escape) {
    std::string wire;
    for (char c : data) {
        if (escape && (c == '\r' || c == '\n' || c == kEscape || c == '+')) {
            wire.push_back(kEscape);
        }
        wire.push_back(c);
    }
    wire.push_back('\n');
    return sendAll(fd, wire);
}

// Whether `buffered` holds one whole reply: text up to its line feed, or a definite-length
// block by its declared length and the line feed after it.
std::size_t wholeReply(const std::string& buffered) {
    // Example "#15hello\n": 1 digit, length 5, total 2 + 1 + 5 = 8, plus the line feed = 9. If the
    // line feed has not arrived yet, total alone is returned, and that late byte is what
    // collectReply drains before its next request. "#0" falls through to the line-feed case.
    if (buffered.size() >= 2 && buffered[0] == '#' && buffered[1] >= '1' && buffered[1] <= '9') {
        std::size_t digits = static_cast<std::size_t>(buffered[1] - '0');
        if (buffered.size() < 2 + digits) {
            return 0;
        }
        std::size_t length = std::strtoul(buffered.substr(2, digits).c_str(), nullptr, 10);
        std::size_t total = 2 + digits + length;
        if (buffered.size() < total) {
            return 0;
        }
        return buffered.size() > total && buffered[total] == '\n' ? total + 1 : total;
    }
    auto lineFeed = buffered.find('\n');
    return lineFeed == std::string::npos ? 0 : lineFeed + 1;
}

int connectController() {
    const char* where = std::getenv("TMWKVR_GPIB_STANDIN_CONTROLLER");
    if (where == nullptr) {
        return -1;
    }
    std::string text = where;
    // Splits at the last colon, so the host part may contain colons.
    auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        return -1;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(text.substr(0, colon).c_str(), text.substr(colon + 1).c_str(), &hints, &list) != 0) {
        return -1;
    }
    int fd = -1;
    // Tries each resolved address until one connects. SOCK_CLOEXEC keeps the socket out of child
    // processes.
    for (addrinfo* entry = list; entry != nullptr && fd < 0; entry = entry->ai_next) {
        fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
        if (fd >= 0 && ::connect(fd, entry->ai_addr, entry->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(list);
    return fd;
}

// Collects one whole reply from the controller, asking again whenever the controller has given
// up on a read (it forgets a read after three seconds without a byte).
bool collectReply(Device& device) {
    using Clock = std::chrono::steady_clock;
    // The repeat interval of 3.5 s exceeds the controller's three seconds. With code 13, a silent
    // controller is asked at 0, 3.5 and 7 s, and the read fails at 10 s. Bytes after the reply are
    // dropped with the local buffer.
    const auto deadline = Clock::now() + std::chrono::microseconds(timeoutMicroseconds(device.timeoutCode));
    const auto repeatAfter = std::chrono::milliseconds(3500);
    std::string buffered;
    // What is waiting before the request is the late end of an earlier reply.
    char stale[4096];
    // MSG_DONTWAIT drains without blocking and stops on EAGAIN or a closed socket.
    while (::recv(device.fd, stale, sizeof stale, MSG_DONTWAIT) > 0) {
    }
    if (!sendLine(device.fd, "++read eoi", false)) {
        return false;
    }
    auto lastActivity = Clock::now();
    for (;;) {
        // Checked before the deadline, so a reply completed by the last recv is kept even if time
        // ran out meanwhile.
        if (std::size_t length = wholeReply(buffered); length > 0) {
            device.reply = buffered.substr(0, length);
            device.handedOut = 0;
            device.replyReady = true;
            return true;
        }
        auto now = Clock::now();
        if (now >= deadline) {
            return false;
        }
        if (now - lastActivity >= repeatAfter) {
            // A failed resend shows up as a failed recv afterwards.
            sendLine(device.fd, "++read eoi", false);
            lastActivity = now;
        }
        // Waits until the nearer of the deadline and the next resend. Rounding up keeps poll from
        // waking a millisecond early and spinning with a zero timeout.
        auto wait = std::min(deadline, lastActivity + repeatAfter) - now;
        pollfd entry{device.fd, POLLIN, 0};
        int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
        if (::poll(&entry, 1, ms) > 0) {
            char chunk[4096];
            ssize_t n = ::recv(device.fd, chunk, sizeof chunk, 0);
            // 0 means the controller closed the connection and -1 means an error; both fail the
            // read.
            if (n <= 0) {
                return false;
            }
            buffered.append(chunk, static_cast<std::size_t>(n));
            lastActivity = Clock::now();
        }
    }
}

// std::map nodes stay put across inserts, so the pointer holds until ibonl erases the entry.
Device* find(int ud) {
    auto found = g_devices.find(ud);
    return found == g_devices.end() ? nullptr : &found->second;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int ibdev(int board, int pad, int sad, int timo, int send_eoi, int eos) {
    std::lock_guard lock(g_mutex);
    // Only addresses 0..30 are accepted, with no secondary address and no eos. timo is stored
    // unchecked and is covered by the fallback in timeoutMicroseconds.
    if (pad < 0 || pad > 30 || sad != 0 || eos != 0) {
        failWith(EARG);
        return -1;
    }
    int fd = connectController();
    if (fd < 0) {
        failWith(ENEB);
        return -1;
    }
    Device device;
    device.fd = fd;
    device.minor = board;
    device.pad = pad;
    device.timeoutCode = timo;
    device.sendEoi = send_eoi;
    std::string setUp = "++mode 1\n++addr " + std::to_string(pad) + "\n++auto 0\n++eoi 1\n++eos 3\n++eot_enable 0\n";
    if (!sendAll(fd, setUp)) {
        ::close(fd);
        failWith(EDVR);
        return -1;
    }
    // On success the descriptor is returned, not the status word.
    int ud = g_nextDescriptor++;
    g_devices[ud] = device;
    finish(0);
    return ud;
}

__attribute__((visibility("default"))) int ibwrt(int ud, const void* data, long count) {
    std::lock_guard lock(g_mutex);
    Device* device = find(ud);
    if (device == nullptr || count < 0) {
        return failWith(EARG);
    }
    if (device->sendEoi == 0) {
        return failWith(EARG); // this stand-in always ends a write with EOI
    }
    // Any unread remainder of the previous reply is dropped, so the next ibrd asks again.
    device->replyReady = false;
    if (!sendLine(device->fd, std::string(static_cast<const char*>(data), static_cast<std::size_t>(count)), true)) {
        return failWith(EDVR);
    }
    // ibcntl reports the caller's count, not the escaped wire length.
    return finish(0, count);
}

__attribute__((visibility("default"))) int ibrd(int ud, void* buffer, long count) {
    std::lock_guard lock(g_mutex);
    Device* device = find(ud);
    if (device == nullptr || count <= 0) {
        return failWith(EARG);
    }
    // A reply is collected once and then handed out in pieces. A 10-byte reply read with count 4
    // returns 4, 4 and 2, with END on the last piece. A timeout or a broken connection gives
    // ERR|TIMO with EABO.
    if (!device->replyReady && !collectReply(*device)) {
        return failWith(EABO, TIMO);
    }
    std::size_t left = device->reply.size() - device->handedOut;
    std::size_t take = std::min(left, static_cast<std::size_t>(count));
    std::memcpy(buffer, device->reply.data() + device->handedOut, take);
    device->handedOut += take;
    if (device->handedOut == device->reply.size()) {
        device->replyReady = false;
        return finish(END, static_cast<long>(take));
    }
    return finish(0, static_cast<long>(take));
}

__attribute__((visibility("default"))) int ibclr(int ud) {
    std::lock_guard lock(g_mutex);
    Device* device = find(ud);
    if (device == nullptr) {
        return failWith(EARG);
    }
    // A pending reply is dropped so the next read collects a new one.
    device->replyReady = false;
    if (!sendLine(device->fd, "++clr", false)) {
        return failWith(EDVR);
    }
    return finish(0);
}

__attribute__((visibility("default"))) int ibtmo(int ud, int timeout) {
    std::lock_guard lock(g_mutex);
    Device* device = find(ud);
    // Unlike ibdev, ibtmo enforces the 0..17 range.
    if (device == nullptr || timeout < 0 || timeout > 17) {
        return failWith(EARG);
    }
    device->timeoutCode = timeout;
    g_lastTimeoutCode = timeout;
    return finish(0);
}

__attribute__((visibility("default"))) int ibonl(int ud, int online) {
    std::lock_guard lock(g_mutex);
    Device* device = find(ud);
    if (device == nullptr) {
        return failWith(EARG);
    }
    // Only going offline closes the socket and frees the descriptor; later calls with it fail with
    // EARG. A nonzero value just succeeds.
    if (online == 0) {
        ::close(device->fd);
        g_devices.erase(ud);
    }
    return finish(0);
}

__attribute__((visibility("default"))) int ThreadIbsta() { return t_ibsta; }
__attribute__((visibility("default"))) int ThreadIberr() { return t_iberr; }
__attribute__((visibility("default"))) long ThreadIbcntl() { return t_ibcntl; }

// For the tests: the last timeout code set, and how many descriptors are open.
__attribute__((visibility("default"))) int tmwkvr_standin_last_timeout() {
    std::lock_guard lock(g_mutex);
    return g_lastTimeoutCode;
}
__attribute__((visibility("default"))) int tmwkvr_standin_open_descriptors() {
    std::lock_guard lock(g_mutex);
    return static_cast<int>(g_devices.size());
}
}

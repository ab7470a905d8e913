// Measures, in one run:
//  - streaming a 64 MiB file block over LAN to the simulated instrument, against a plain socket
//    copy of the same bytes to the same receiver;
//  - a TFTP PUT of a 20 MiB image on loopback with block sizes 1468 and 512;
//  - the CPU time a LAN query and the serial handshake use while each waits 5 s for the instrument.
// Prints one line per figure.

#include "connection/ConnectionOwner.h"
#include "connection/lan/Connection_LAN.h"
#include "connection/lan/CurlUpload.h"
#include "connection/serial/Connection_RS232.h"
#include "sim/Simulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace tmwkvr;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Connection owner that never aborts, shows no status or progress, and reports the instrument
// settled and its file system prepared at once. None of its callbacks adds waiting or output to a
// timed call.
class QuietOwner final : public IConnectionOwner {
public:
    bool isAborted() override { return false; }
    void DoEvents() override {}
    void SetStatusText(std::string) override {}
    void transferProgress(std::uint64_t, std::uint64_t) override {}
    void blockTimeNotification(int) override {}
    bool waitForKVRToSettle(bool) override { return true; }
    bool prepareFileSystem() override { return true; }
};

// Front end whose every message box answers IDOK and that has no progress page. A question the
// connection asks therefore returns at once instead of waiting for an operator.
class OkView final : public IFrontEnd {
public:
    int messageBox(const MessageBoxRequest&) override { return IDOK; }
    void pumpOneEvent() override {}
    void setWaitCursor(bool) override {}
    IProgressDisplay* activeProgressPage() override { return nullptr; }
    IProgressDisplay* progressPage() override { return nullptr; }
};

// Converts a steady-clock duration to fractional seconds; 1500 ms gives 1.5.
double seconds(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }

double threadCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Writes `size` bytes to a temporary file whose name carries the process id, so two runs at once
// do not share a file. The content is one 1 MiB chunk repeated.
fs::path makeFile(const std::string& name, std::size_t size) {
    fs::path path = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    std::ofstream out(path, std::ios::binary);
    std::string chunk(1 << 20, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        // A fixed pattern computed from each byte's index, so every run writes the same bytes and
        // they are not all zeros.
        chunk[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    // The copied chunk starts with this 17-byte tag, so it appears at every 1 MiB boundary of the
    // file.
    std::memcpy(chunk.data(), "REVISION=C.01.30;", 17);
    // The last write takes only what remains: for a size of 1.5 MiB the second pass writes 0.5
    // MiB.
    for (std::size_t done = 0; done < size; done += chunk.size()) {
        out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), size - done)));
    }
    return path;
}

// Counts the simulator's record entries of kind Block, scanning the whole record on each call.
std::size_t blocksRecorded(sim::Simulator& simulator) {
    std::size_t count = 0;
    for (const auto& entry : simulator.record()) {
        count += entry.kind == sim::RecordEntry::Kind::Block ? 1 : 0;
    }
    return count;
}

// Polls every 1 ms until the simulator has recorded `count` blocks or 120 s have passed. On
// timeout it returns without a sign, so a lost block shows only as a long time.
void awaitBlocks(sim::Simulator& simulator, std::size_t count) {
    auto deadline = SteadyClock::now() + 120s;
    while (blocksRecorded(simulator) < count && SteadyClock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
}

// The same bytes as a file block, written with plain blocking socket calls.
bool plainCopy(int port, const std::string& header, const fs::path& file) {
    // Opens a new connection to the same loopback port, separate from the one the LAN connection
    // holds; returns false if connect fails.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    // send may write fewer bytes than asked, so the loop advances until all are out. It returns
    // false on an error or a closed peer, and MSG_NOSIGNAL keeps a closed peer from raising
    // SIGPIPE.
    auto sendAll = [fd](const char* data, std::size_t size) {
        while (size > 0) {
            ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
            if (sent <= 0) {
                return false;
            }
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    };
    bool ok = sendAll(header.data(), header.size());
    int in = ::open(file.c_str(), O_RDONLY);
    // Reads with the buffer size CConnection_LAN::kFileChunk. The loop stops at the first failed
    // send, or when read returns 0 at end of file.
    std::vector<char> buffer(CConnection_LAN::kFileChunk);
    for (ssize_t got; ok && (got = ::read(in, buffer.data(), buffer.size())) > 0;) {
        ok = sendAll(buffer.data(), static_cast<std::size_t>(got));
    }
    // A newline after the block's bytes ends the command, as it follows the header and data.
    ok = ok && sendAll("\n", 1);
    ::close(in);
    ::close(fd);
    return ok;
}

// Uses one simulator and one LAN connection for all eight transfers. Each method runs four times
// and only its fastest time counts.
void benchBlockStreaming() {
    constexpr std::size_t kSize = 64u << 20;
    fs::path file = makeFile("bench-block", kSize);
    sim::Options options;
    // With 1 GiB free, the eight 64 MiB blocks (512 MiB in all) fit.
    options.flashFree = 1LL << 30;
    // Shortens the simulated instrument's own delays so that they add little to each time.
    options.timeScale = 0.001;
    sim::Simulator simulator(options);
    simulator.start();
    RealClock clock(1.0);
    QuietOwner owner;
    OkView view;
    CConnection_LAN lan(&owner, view, clock);
    ConnectionInfo info;
    info.hostName = "127.0.0.1";
    info.port = simulator.endpoints().lan;
    lan.openConnection(info);
    // A definite-length block header: 64 MiB is 67108864, eight digits, hence "#8" followed by
    // those digits.
    std::string header = ":MMEM:DATA \"/USER/bench.bin\",#8" + std::to_string(kSize);

    // Starts far above any real time, so the first measurement always replaces it.
    double best[2] = {1e9, 1e9};
    std::size_t expected = 0;
    for (int round = 0; round < 4; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            // Round 0 runs method 0 then 1, round 1 runs 1 then 0, and so on. Each method goes
            // first twice in four rounds.
            int method = (round + turn) % 2; // alternate which goes first
            // A query answers only once the instrument has finished storing the previous block.
            ConnectionVariant idle;
            lan.query(ConnectionVariant("*OPC?"), idle, false);
            auto start = SteadyClock::now();
            bool ok = method == 0 ? lan.sendFileBlock(header, file.string()) : plainCopy(info.port, header, file);
            // Time stops only once the simulator has recorded the block, not when the sender
            // returns, so bytes still buffered in sockets are counted. `expected` grows by one per
            // turn and reaches 8.
            awaitBlocks(simulator, ++expected);
            double elapsed = seconds(SteadyClock::now() - start);
            if (!ok) {
                std::printf("block streaming: transfer failed\n");
            }
            best[method] = std::min(best[method], elapsed);
        }
    }
    // For best times of 0.5 s and 0.55 s: 128 and about 116.4 MiB/s, ratio 1.100. A ratio above 1
    // means sendFileBlock was faster.
    double mib = static_cast<double>(kSize) / (1 << 20);
    std::printf("LAN block, 64 MiB: sendFileBlock %.1f MiB/s, plain socket copy %.1f MiB/s, ratio %.3f\n",
                mib / best[0], mib / best[1], best[1] / best[0]);
    fs::remove(file);
}

// A fresh simulator for each block size, so the two PUTs share no state.
void benchTftp() {
    constexpr std::size_t kSize = 20u << 20;
    fs::path file = makeFile("bench-tftp", kSize);
    for (long blockSize : {1468L, 512L}) {
        sim::Options options;
        options.timeScale = 0.001;
        sim::Simulator simulator(options);
        simulator.start();
        UploadTarget target;
        target.host = "127.0.0.1";
        target.port = simulator.endpoints().tftp;
        target.localPath = file.string();
        target.tftpBlockSize = blockSize;
        auto start = SteadyClock::now();
        auto result = tftpPut(target, {});
        double elapsed = seconds(SteadyClock::now() - start);
        // Throughput is in decimal MB: 20 MiB is 20971520 bytes, so 2 s gives 10.49 MB/s.
        std::printf("TFTP PUT, 20 MiB, blksize %4ld: %s, %.2f MB/s\n", blockSize,
                    result.ok ? "ok" : result.error.c_str(), static_cast<double>(kSize) / 1e6 / elapsed);
    }
    fs::remove(file);
}

void benchIdleLanQuery() {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(listener, 4);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::thread instrument([listener] {
        int fd = ::accept(listener, nullptr, nullptr);
        ::close(fd); // the open's test connection
        // The second accept is the session connection. The reply, 14 bytes with its newline, is
        // sent only after 5 s.
        fd = ::accept(listener, nullptr, nullptr);
        std::this_thread::sleep_for(5s);
        ::send(fd, "+0,\"No error\"\n", 14, MSG_NOSIGNAL);
        ::close(fd);
    });
    RealClock clock(1.0);
    QuietOwner owner;
    OkView view;
    CConnection_LAN lan(&owner, view, clock);
    ConnectionInfo info;
    info.hostName = "127.0.0.1";
    info.port = ntohs(address.sin_port);
    lan.openConnection(info);
    ConnectionVariant reply;
    // Only the main thread's CPU is measured, which is the thread that waits inside query.
    double cpuStart = threadCpuSeconds();
    auto start = SteadyClock::now();
    bool ok = lan.query(ConnectionVariant("syst:err?"), reply, false);
    double wall = seconds(SteadyClock::now() - start);
    double cpu = threadCpuSeconds() - cpuStart;
    instrument.join();
    ::close(listener);
    // For example, 0.010 s of CPU over 5.0 s of wall time prints 0.200 %.
    std::printf("LAN query waiting %.1f s: %s, CPU %.3f s = %.3f %% of wall time\n", wall, ok ? "answered" : "failed",
                cpu, 100.0 * cpu / wall);
}

// A pseudo-terminal pair stands in for the serial line. The connection opens the subordinate side
// by its name, and the bootRom thread plays the instrument on the controller side.
void benchIdleSerialHandshake() {
    // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
    int controller = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(controller);
    ::unlockpt(controller);
    std::string terminal = ::ptsname(controller);
    RealClock clock(1.0);
    QuietOwner owner;
    OkView view;
    CConnection_RS232 serial(&owner, view, clock);
    ConnectionInfo info;
    info.serialDevice = terminal;
    serial.openConnection(info);
    std::thread bootRom([controller] {
        std::this_thread::sleep_for(5s);
        ::write(controller, "VO KVR Series Bootrom Rev: A.02.10\r\n\x05", 37);
        std::string heard;
        char buffer[256];
        pollfd entry{controller, POLLIN, 0};
        // Collects what the connection sends until a 0x06 byte arrives, or until 3 s pass with no
        // input on one poll.
        while (heard.find('\x06') == std::string::npos && ::poll(&entry, 1, 3000) > 0) {
            ssize_t got = ::read(controller, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            heard.append(buffer, static_cast<std::size_t>(got));
        }
        ::write(controller, "\r\n->", 4);
    });
    double cpuStart = threadCpuSeconds();
    auto start = SteadyClock::now();
    bool ok = serial.enterUpgradeMode(false);
    double wall = seconds(SteadyClock::now() - start);
    double cpu = threadCpuSeconds() - cpuStart;
    bootRom.join();
    ::close(controller);
    std::printf("Serial handshake waiting %.1f s: %s, CPU %.3f s = %.3f %% of wall time\n", wall,
                ok ? "upload mode" : "failed", cpu, 100.0 * cpu / wall);
}

} // namespace

// Runs the four measurements in a fixed order; each prints its own line.
int main() {
    benchBlockStreaming();
    benchTftp();
    benchIdleLanQuery();
    benchIdleSerialHandshake();
    return 0;
}

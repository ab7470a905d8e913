/*
 * Tests the simulated GPIB controller, reached by TCP or a pseudo-terminal, which takes "++"
 * commands for itself and passes other lines to the instrument at its address. The host escapes
 * binary data with ESC, and each query is sent with "++read eoi" and read back to its first line
 * feed. The tests cover queries and file blocks at address 19, silence at another address, and
 * loading firmware through the boot ROM of the newer and older series.
 */
#include "sim/SimClient.h"
#include "sim/Simulator.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace tmwkvr::sim {
namespace {

using namespace std::chrono_literals;
using test::readUntil;
using test::sendAll;

// Controller set-up each test sends first, among others the instrument address 19 and a 300 ms
// read timeout.
const std::string kSetUp = "++mode 1\n++addr 19\n++auto 0\n++eoi 1\n++eos 3\n++eot_enable 0\n++read_tmo_ms 300\n";

// What the host side sends for binary data: ESC before CR, LF, ESC and "+", then a line end.
std::string escaped(const std::string& data) {
    std::string wire;
    for (char c : data) {
        if (c == '\r' || c == '\n' || c == 0x1b || c == '+') {
            wire.push_back(0x1b);
        }
        wire.push_back(c);
    }
    return wire + "\n";
}

// Most significant byte first, e.g. 0x00060000 gives 00 06 00 00.
std::string bigEndian(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

// Only the GPIB port stays open.
Options gpibOptions(Series series) {
    Options options;
    options.series = series;
    options.timeScale = 0.01;
    options.lanPort = options.tftpPort = options.ftpPort = -1;
    return options;
}

class GpibClient {
public:
    // Connects on construction and closes the socket on destruction.
    explicit GpibClient(int port) : m_fd(test::connectTcp(port)) { EXPECT_GE(m_fd, 0); }
    ~GpibClient() { ::close(m_fd); }
    void send(const std::string& wire) { ASSERT_TRUE(sendAll(m_fd, wire)); }
    // Reads only to the first line feed, so a reply with embedded line feeds would come back cut
    // short.
    std::string query(const std::string& text, std::chrono::milliseconds timeout = 1s) {
        send(escaped(text) + "++read eoi\n");
        return readUntil(m_fd, "\n", timeout);
    }
    // Polls until the instrument answers the identification query again, e.g. after a restart.
    std::string identificationAfterRestart() {
        std::string reply;
        // Up to 20 tries of 300 ms each; an empty string means the instrument never answered.
        for (int attempt = 0; attempt < 20 && reply.empty(); ++attempt) {
            reply = query("*IDN?", 300ms);
        }
        return reply;
    }

private:
    int m_fd;
};

TEST(SimulatorGpib, ControllerCarriesQueriesAndEscapedBlocksToAddress19) {
    Simulator simulator(gpibOptions(Series::C));
    simulator.start();
    GpibClient client(simulator.endpoints().gpib);
    client.send(kSetUp);
    EXPECT_EQ(client.query("*IDN?"), "Morvane Technologies, E7710C, US00012345, C.01.20\n");

    // A file block whose bytes include every escaped character and line ends; EOI after the header
    // and after every chunk does not end the block.
    const std::string data = std::string("a\r\nb\x1b+c++d\n", 12) + std::string(3000, '\n');
    const std::string length = std::to_string(data.size());
    client.send(escaped(":MMEM:DATA \"/SYS/CONFIG_INFO.TXT\", #" + std::to_string(length.size()) + length));
    // The block goes in two sends of 2048 and 964 bytes, each ending in its own line end, which
    // must not end the block.
    client.send(escaped(data.substr(0, 2048)));
    client.send(escaped(data.substr(2048)));
    // Used 3012 bytes, free 16 MiB less 3012.
    EXPECT_EQ(client.query(":MMEM:CAT? \"/SYS\""), length + "," + std::to_string(16 * 1024 * 1024 - data.size()) +
                                                       ",\"CONFIG_INFO.TXT,BIN," + length + "\"\n");
    EXPECT_EQ(simulator.instrument().file("/SYS/CONFIG_INFO.TXT"), data);

    // Another address: nobody answers; a controller query reports the address.
    client.send("++addr 7\n");
    EXPECT_EQ(client.query("*IDN?", 500ms), "");
    client.send("++addr\n");
    // query("") sends only a line end plus "++read eoi", so the reply is the controller's own
    // answer to "++addr".
    EXPECT_EQ(client.query("", 500ms), "7\r\n");

    bool sawSetUp = false;
    // The record keeps controller commands with their text, as sent in kSetUp.
    for (const auto& entry : simulator.record()) {
        sawSetUp = sawSetUp || (entry.kind == RecordEntry::Kind::Controller && entry.text == "++eos 3");
    }
    EXPECT_TRUE(sawSetUp);
}

TEST(SimulatorGpib, NewerSeriesLoadsMainFirmwareThroughTheBootRom) {
    Simulator simulator(gpibOptions(Series::TMW));
    simulator.start();
    GpibClient client(simulator.endpoints().gpib);
    client.send(kSetUp);
    client.send(escaped(":SYST:FWLD"));
    std::this_thread::sleep_for(50ms);
    // The 50 ms pause gives the instrument time to enter its boot ROM before the check.
    EXPECT_EQ(simulator.instrument().power(), Instrument::Power::BootRom);
    // A 21-byte header plus 10000 bytes that each need an ESC: 10021 bytes in all.
    const std::string image = "TMW REVISION=C.04.00;" + std::string(5000, '+') + std::string(5000, '\r');
    client.send(escaped("WL"));
    // WL takes the first and last address, inclusive: 0x00060000 to 0x00062724 for 10021 bytes.
    client.send(escaped(bigEndian(0x00060000) + bigEndian(0x00060000 + static_cast<std::uint32_t>(image.size()) - 1)));
    // Sent in 2048-byte pieces, the last one 1829 bytes.
    for (std::size_t at = 0; at < image.size(); at += 2048) {
        client.send(escaped(image.substr(at, 2048)));
    }
    // GU with the load address starts the image, and the instrument restarts reporting its
    // revision.
    client.send(escaped("GU"));
    client.send(escaped(bigEndian(0x00060000)));
    EXPECT_EQ(client.identificationAfterRestart(), "Morvane Technologies, E8810C, US00012345, C.04.00\n");
}

TEST(SimulatorGpib, OlderSeriesLoadsRecordsAndStartsWithEf) {
    Simulator simulator(gpibOptions(Series::B));
    simulator.start();
    GpibClient client(simulator.endpoints().gpib);
    client.send(kSetUp);
    client.send(escaped(":SYST:FWLD"));
    const std::string first = "REVISION=B.05.00;" + std::string(4000, '\n');
    const std::string second(3000, '\x1b');
    std::uint32_t address = 0x00020000;
    // Two records at consecutive addresses: the first, 4017 bytes, covers 0x00020000 to
    // 0x00020FB0, and the second starts at 0x00020FB1.
    for (const std::string* record : {&first, &second}) {
        client.send(
            escaped("WL" + bigEndian(address) + bigEndian(address + static_cast<std::uint32_t>(record->size()) - 1)));
        client.send(escaped(*record));
        address += static_cast<std::uint32_t>(record->size());
    }
    // On this series EF starts the loaded image.
    client.send(escaped("EF\n"));
    EXPECT_EQ(client.identificationAfterRestart(), "Vantrell-Ossory, E7720B, US00012345, B.05.00\n");
    std::string image;
    // The last BootImage entry is kept; its hash must equal both records joined in order.
    for (const auto& entry : simulator.record()) {
        if (entry.kind == RecordEntry::Kind::BootImage) {
            image = entry.sha256;
        }
    }
    EXPECT_EQ(image, sha256Hex(first + second));
}

TEST(SimulatorGpib, ControllerAlsoAnswersOnAPseudoTerminal) {
    Options options = gpibOptions(Series::C);
    // TCP port off, pseudo-terminal on, and the instrument at address 5.
    options.gpibPort = -1;
    options.gpibSerial = true;
    options.gpibAddress = 5;
    Simulator simulator(options);
    simulator.start();
    ASSERT_FALSE(simulator.endpoints().gpibSerial.empty());
    int fd = ::open(simulator.endpoints().gpibSerial.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios modes{};
    ::tcgetattr(fd, &modes);
    ::cfmakeraw(&modes);
    ::tcsetattr(fd, TCSANOW, &modes);
    // Plain text needs no escaping here, and raw mode keeps the line feeds as sent.
    ASSERT_TRUE(sendAll(fd, "++addr 5\n++eos 3\n*IDN?\n++read eoi\n"));
    EXPECT_EQ(readUntil(fd, "\n", 1s), "Morvane Technologies, E7710C, US00012345, C.01.20\n");
    ::close(fd);
}

} // namespace
} // namespace tmwkvr::sim

/*
 * Drives the simulator's serial line through its pseudo-terminal the way a host program would:
 * TerminalClient opens the path in raw mode and reads until a marker appears or a timeout passes.
 * The tests cover echo, reopening the port, XON/XOFF flow control outside and inside binary
 * blocks, and both boot-ROM loaders. The older loader prints a banner ending in ENQ, waits for
 * ACK, then takes "hm" lines, WL address headers with binary records, and "gu"; the newer one
 * takes a WL header, the image and GU with a start address. After a load, *IDN? is retried until
 * the new revision answers, and the simulator's record is checked against SHA-256 hashes of the
 * data sent.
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

// ENQ ends the boot ROM's banner, and an ACK sent back in time keeps the instrument in the loader.
constexpr char kEnq = 0x05;
constexpr char kAck = 0x06;

// The host's end of the cable: raw 8-N-1, as the assistant's serial port opens it.
class TerminalClient {
public:
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    explicit TerminalClient(const std::string& path) : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        termios modes{};
        ::tcgetattr(m_fd, &modes);
        ::cfmakeraw(&modes);
        ::cfsetspeed(&modes, B57600);
        // cfmakeraw turns off canonical input, echo and XON/XOFF handling on this end, so control
        // bytes pass through as data; CLOCAL makes the port ignore modem lines.
        modes.c_cflag |= CLOCAL;
        ::tcsetattr(m_fd, TCSANOW, &modes);
    }
    ~TerminalClient() { ::close(m_fd); }
    int fd() const { return m_fd; }
    // An ASSERT here returns only from write, not from the calling test.
    void write(const std::string& bytes) { ASSERT_TRUE(sendAll(m_fd, bytes)); }
    std::string read(const std::string& until, std::chrono::milliseconds timeout = 2s) {
        return readUntil(m_fd, until, timeout);
    }

private:
    int m_fd;
};

// Four bytes, most significant first: 0x00100000 becomes 00 10 00 00, the form in which the WL
// header takes its addresses.
std::string bigEndian(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

// Only the serial line is enabled, since -1 turns off each network listener; the tests below rely
// on the 300 ms ackWindow the older boot ROM waits for ACK.
Options serialOptions(Series series) {
    Options options;
    options.series = series;
    options.serial = true;
    options.timeScale = 0.01;
    options.ackWindow = 300ms;
    options.lanPort = options.tftpPort = options.ftpPort = options.gpibPort = -1;
    return options;
}

std::string withTimeout(TerminalClient& client, const std::string& query, const std::string& until) {
    client.write(query);
    return client.read(until);
}

TEST(SimulatorSerial, EchoesTheIdentificationQueryAndSurvivesAReopen) {
    Options options = serialOptions(Series::C);
    options.echo = true;
    Simulator simulator(options);
    simulator.start();
    const std::string path = simulator.endpoints().serial;
    // The serial endpoint is a pseudo-terminal slave path.
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u);
    {
        TerminalClient client(path);
        // With echo on, the reply starts with the bytes sent, empty lines included, and then the
        // identification line follows.
        EXPECT_EQ(withTimeout(client, "\n\n*IDN?\n", "C.01.20\n"),
                  "\n\n*IDN?\nMorvane Technologies, E7710C, US00012345, C.01.20\n");
        client.write("SYST:COMM:SER:ECHO OFF\n");
        // The command that turns echo off is still echoed, so reading up to "OFF\n" drains it
        // before the port closes.
        client.read("OFF\n"); // the echo of the command itself
    }
    // The simulator keeps its end of the pseudo-terminal across the close, so a new open reaches
    // the same instrument, and the reply now comes without echo.
    TerminalClient again(path); // the port closed and opened again: the line is still there
    EXPECT_EQ(withTimeout(again, "*IDN?\n", "\n"), "Morvane Technologies, E7710C, US00012345, C.01.20\n");
}

TEST(SimulatorSerial, XoffHoldsTheInstrumentsOutputUntilXon) {
    Simulator simulator(serialOptions(Series::C));
    simulator.start();
    TerminalClient client(simulator.endpoints().serial);
    // 0x13 is XOFF: the query is taken but its reply is held, so a 200 ms read gets nothing.
    client.write("\x13*IDN?\n");
    EXPECT_EQ(client.read("\n", 200ms), "");
    // 0x11 is XON, which releases the held reply.
    client.write("\x11");
    EXPECT_EQ(client.read("\n"), "Morvane Technologies, E7710C, US00012345, C.01.20\n");
}

// However the reads split the input, XON and XOFF inside a block are data: a command, its block
// and the next query in one write (as a host's buffer delivers them after a pause) store the whole
// file, and the query is answered.
TEST(SimulatorSerial, FlowControlBytesInsideABlockAreData) {
    Simulator simulator(serialOptions(Series::C));
    simulator.start();
    TerminalClient client(simulator.endpoints().serial);
    // The payload holds XOFF, line feed, XON and 300 more XOFF bytes: 16 + 3 + 300 + 3 = 322
    // bytes, sent as "#3322" so the reader takes exactly that many bytes as data.
    const std::string data = "VERSION=A.01.00;\x13\n\x11" + std::string(300, '\x13') + "end";
    client.write(":MMEM:DATA \"/SYS/VESKAR2.BIN\",#3" + std::to_string(data.size()) + data + "\n*IDN?\n");
    EXPECT_EQ(client.read("\n"), "Morvane Technologies, E7710C, US00012345, C.01.20\n");
    // Outside a block they still hold and release the instrument's output.
    client.write("\x13*IDN?\n");
    EXPECT_EQ(client.read("\n", 200ms), "");
    client.write("\x11");
    EXPECT_EQ(client.read("\n"), "Morvane Technologies, E7710C, US00012345, C.01.20\n");
    bool stored = false;
    // A File entry whose hash matches the sent data shows that no flow-control byte inside the
    // block was dropped or acted on.
    for (const auto& entry : simulator.record()) {
        stored = stored || (entry.kind == RecordEntry::Kind::File && entry.text == "/SYS/VESKAR2.BIN" &&
                            entry.sha256 == sha256Hex(data));
    }
    EXPECT_TRUE(stored);
}

TEST(SimulatorSerial, OlderBootRomLoadsRecordsAfterTheHandshake) {
    Simulator simulator(serialOptions(Series::B));
    simulator.start();
    TerminalClient client(simulator.endpoints().serial);
    client.write(":SYST:FWLD\n");
    // :SYST:FWLD sends the instrument into its boot ROM, which prints a banner ending in ENQ.
    std::string banner = client.read(std::string(1, kEnq));
    EXPECT_NE(banner.find("VO KVR Series Bootrom Rev: A.02.02"), std::string::npos) << banner;
    ASSERT_FALSE(banner.empty());
    EXPECT_EQ(banner.back(), kEnq);
    // ACK within the window keeps the loader running, and "->" is its prompt.
    client.write(std::string(1, kAck) + "\n");
    EXPECT_NE(client.read("->").find("->"), std::string::npos);

    // Two records whose data hold line feeds and XON/XOFF bytes: all of it is data.
    const std::string first = "SEG1 REVISION=B.04.10;\n\x13\x11" + std::string(3000, '\n');
    const std::string second(5000, '\x13');
    std::uint32_t address = 0x00100000;
    for (const std::string* record : {&first, &second}) {
        client.write("hm RS232BINARY\n");
        // The short pause lets the loader switch to binary input before the WL header and the data
        // arrive.
        std::this_thread::sleep_for(20ms);
        // WL takes a start and an inclusive end address: the first record is 3025 bytes, so
        // 0x00100000 to 0x00100BD0.
        client.write("WL" + bigEndian(address) + bigEndian(address + static_cast<std::uint32_t>(record->size()) - 1));
        client.write(*record);
        EXPECT_NE(client.read("->").find("->"), std::string::npos);
        // Records are contiguous: the second starts at 0x00100BD1, just past the last byte of the
        // first.
        address += static_cast<std::uint32_t>(record->size());
    }
    // gu starts the loaded image.
    client.write("gu\n");
    // After the restart the new firmware answers on the same line.
    std::string reply;
    // Retries for up to 40 reads of 100 ms each while the instrument restarts, until the new
    // revision answers.
    for (int attempt = 0; attempt < 40 && reply.find("B.04.10") == std::string::npos; ++attempt) {
        client.write("*IDN?\n");
        reply = client.read("\n", 100ms);
    }
    EXPECT_EQ(reply, "Vantrell-Ossory, E7720B, US00012345, B.04.10\n");

    std::vector<std::string> records;
    std::string image;
    for (const auto& entry : simulator.record()) {
        // Each record gives a BootRecord entry in order, and the whole load gives one BootImage
        // entry hashed over both records joined.
        if (entry.kind == RecordEntry::Kind::BootRecord) {
            records.push_back(entry.sha256);
        } else if (entry.kind == RecordEntry::Kind::BootImage) {
            image = entry.sha256;
        }
    }
    EXPECT_EQ(records, (std::vector<std::string>{sha256Hex(first), sha256Hex(second)}));
    EXPECT_EQ(image, sha256Hex(first + second));
}

TEST(SimulatorSerial, OlderBootRomWithoutAckLetsTheFirmwareComeBack) {
    Simulator simulator(serialOptions(Series::B));
    simulator.start();
    TerminalClient client(simulator.endpoints().serial);
    client.write(":SYST:FWLD\n");
    EXPECT_EQ(client.read(std::string(1, kEnq)).back(), kEnq);
    // 300 ms window, then the 200 ms restart.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(withTimeout(client, "*IDN?\n", "\n"), "Vantrell-Ossory, E7720B, US00012345, B.03.80\n");
}

TEST(SimulatorSerial, OlderSeriesWithoutFirmwareRepeatsItsBanner) {
    Options options = serialOptions(Series::B);
    options.corruptFirmware = true;
    Simulator simulator(options);
    simulator.start();
    TerminalClient client(simulator.endpoints().serial);
    // "never" does not occur in the output, so this gathers everything printed in one second.
    std::string text = client.read("never", 1000ms);
    std::size_t banners = 0;
    // Counts each banner by searching again from one past the previous hit.
    for (std::size_t at = text.find("Bootrom Rev:"); at != std::string::npos; at = text.find("Bootrom Rev:", at + 1)) {
        ++banners;
    }
    // With corrupt firmware the boot ROM keeps repeating its banner, each ending in ENQ, and
    // nothing answers *IDN? as firmware.
    EXPECT_GE(banners, 2u) << text;
    EXPECT_EQ(text.back(), kEnq);
    client.write("*IDN?\n");
    EXPECT_EQ(client.read("\n", 300ms).find("Vantrell-Ossory, E"), std::string::npos);
}

TEST(SimulatorSerial, PowerCycleShowsTheBannerThenTheFirmwareAnswers) {
    Simulator simulator(serialOptions(Series::C));
    simulator.start();
    TerminalClient client(simulator.endpoints().serial);
    // powerCycle(false) here ends with the firmware answering, as the retry loop below expects,
    // after the banner shows.
    simulator.powerCycle(false);
    std::string banner = client.read(std::string(1, kEnq), 500ms);
    EXPECT_NE(banner.find("Bootrom Rev: A.02.10"), std::string::npos) << banner;
    std::string reply;
    for (int attempt = 0; attempt < 40 && reply.empty(); ++attempt) {
        client.write("*IDN?\n");
        reply = client.read("\n", 100ms);
    }
    EXPECT_EQ(reply, "Morvane Technologies, E7710C, US00012345, C.01.20\n");
}

TEST(SimulatorSerial, NewerBootRomTakesTheLoadHeaderImageAndStart) {
    Simulator simulator(serialOptions(Series::C));
    simulator.start();
    TerminalClient client(simulator.endpoints().serial);
    client.write(":SYST:FWLD\n");
    client.read(std::string(1, kEnq), 500ms); // the banner, printed once
    const std::string image = "IMG REVISION=C.03.00;" + std::string(10000, '\n');
    // The newer loader takes WL without an "hm" line: the image is 10021 bytes at 0x00060000, so
    // the end address is 0x00062724.
    client.write("WL" + bigEndian(0x00060000) + bigEndian(0x00060000 + static_cast<std::uint32_t>(image.size()) - 1));
    client.write(image);
    // GU is followed by a four-byte start address, not by a line feed.
    client.write("GU");
    client.write(bigEndian(0x00060000));
    std::string reply;
    for (int attempt = 0; attempt < 40 && reply.find("C.03.00") == std::string::npos; ++attempt) {
        client.write("*IDN?\n");
        reply = client.read("\n", 100ms);
    }
    EXPECT_EQ(reply, "Morvane Technologies, E7710C, US00012345, C.03.00\n");
}

} // namespace
} // namespace tmwkvr::sim

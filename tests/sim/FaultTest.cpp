/*
 * Drives a Simulator with one injected fault per test and checks what a client sees: an instrument
 * that stays away after a restart until it is power-cycled, a LAN block upload cut short that
 * leaves no file, and a slowed flash write that holds back the boot ROM's prompt on the serial
 * port. Every test runs at time scale 0.01, so simulated seconds pass as hundredths.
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

// Builds options for one series with one parsed fault, with the ports this file does not use set
// to -1; at scale 0.01 the restart takes 200 ms.
Options fastOptions(Series series, const std::string& fault) {
    Options options;
    options.series = series;
    options.timeScale = 0.01;
    options.tftpPort = options.ftpPort = options.gpibPort = -1;
    options.faults = {parseFault(fault)};
    return options;
}

TEST(SimulatorFaults, NoReturnKeepsTheInstrumentAwayUntilPowerCycled) {
    Simulator simulator(fastOptions(Series::C, "no-return"));
    simulator.start();
    const int port = simulator.endpoints().lan;
    ASSERT_TRUE(test::lanSend(port, ":SERV:PUP\n"));
    std::this_thread::sleep_for(500ms); // more than twice the 200 ms restart
    EXPECT_FALSE(test::lanQuery(port, "*IDN?\n").has_value());
    simulator.powerCycle(false);
    EXPECT_TRUE(test::waitUntilAccepting(port, 2s));
}

TEST(SimulatorFaults, DroppedLanTransferStoresNothing) {
    // "#45000" announces a 4-digit length of 5000 bytes, well past the fault's 1000, so the block
    // never completes and the file must be absent.
    Simulator simulator(fastOptions(Series::C, "drop-after=1000@lan"));
    simulator.start();
    const int port = simulator.endpoints().lan;
    ASSERT_TRUE(test::lanSend(port, ":MMEM:DATA \"/SYS/CONFIG_INFO.TXT\", #45000" + std::string(5000, 'x') + "\n"));
    EXPECT_FALSE(simulator.instrument().file("/SYS/CONFIG_INFO.TXT").has_value());
    // Short exchanges still work.
    EXPECT_EQ(test::lanQuery(port, "*IDN?\n"), "Morvane Technologies, E7710C, US00012345, C.01.20\n");
}

TEST(SimulatorFaults, SlowFlashDelaysTheOlderBootRomsPrompt) {
    Options options = fastOptions(Series::B, "slow-flash=60"); // 600 ms at this scale
    options.serial = true;
    options.lanPort = -1;
    Simulator simulator(options);
    simulator.start();
    // Raw mode keeps the terminal driver from translating the binary bytes sent below.
    int fd = ::open(simulator.endpoints().serial.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios modes{};
    ::tcgetattr(fd, &modes);
    ::cfmakeraw(&modes);
    ::tcsetattr(fd, TCSANOW, &modes);
    // :SYST:FWLD drops the instrument into its boot ROM, which sends a 0x05 byte and waits for the
    // 0x06 answer before showing its "->" prompt.
    test::sendAll(fd, ":SYST:FWLD\n");
    ASSERT_EQ(test::readUntil(fd, "\x05", 1s).back(), '\x05');
    test::sendAll(fd, "\x06\n");
    ASSERT_NE(test::readUntil(fd, "->", 1s).find("->"), std::string::npos);
    test::sendAll(fd, "hm RS232BINARY\n");
    // The length 10 is given because the header holds NUL bytes; four data bytes follow.
    test::sendAll(fd, std::string("WL\0\x10\0\0\0\x10\0\x03", 10) + "abcd");
    auto written = std::chrono::steady_clock::now();
    // No prompt may appear in the first 300 ms, and the whole wait, measured from the write, must
    // reach 550 ms, a margin under the 600 ms delay.
    EXPECT_EQ(test::readUntil(fd, "->", 300ms), "");
    EXPECT_NE(test::readUntil(fd, "->", 2s).find("->"), std::string::npos);
    EXPECT_GE(std::chrono::steady_clock::now() - written, 550ms);
    ::close(fd);
}

} // namespace
} // namespace tmwkvr::sim

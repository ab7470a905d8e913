// An abort in the middle of a data block over RS-232: the instrument is left counting bytes that
// never come, so the abort's closing message says to power-cycle it, and the next session on the
// same serial device names that as the cause of the silence.

#include "ProgramRunner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <random>

namespace tmwkvr::test {
namespace {

TEST(InterruptedBlockProgramTest, AbortMidBlockOverRs232IsNamedNowAndInTheNextSession) {
    ScratchDir dir("interrupted-block");
    std::string image = "VERSION=2.1.0;";
    std::mt19937 generator(7);
    image.resize(400000);
    for (std::size_t i = 14; i < image.size(); ++i) {
        image[i] = static_cast<char>(generator() & 0xff);
    }
    dir.write("arb.bin", image);
    const std::string release =
        dir.write("release.kvr", "E7710C | C.02.10 - 2026-12-01\nARB_DSP VERSION 2.1.0\narb.bin\n").string();
    SimulatorProcess sim(
        {"--series", "C", "--firmware", "C.02.10", "--reset-seconds", "2", "--flash-seconds", "0.2", "--serial"},
        dir.path() / "record.json");
    ASSERT_TRUE(sim.started());
    const std::vector<std::string> arguments{
        "run", "--serial", sim.serialDevice(), "--release", release, "--components", "ARB_DSP", "--yes", "--json"};

    bool sawComponent = false;
    bool interrupted = false;
    ProgramResult aborted = runUpgrade(arguments, std::chrono::seconds(120), [&](const std::string& line, pid_t pid) {
        sawComponent = sawComponent || line.find("Upgrading ARB DSP") != std::string::npos;
        // The block's header is out once the transfer is in progress.
        if (sawComponent && !interrupted && line.find("Upgrade in progress") != std::string::npos) {
            interrupted = true;
            ::kill(pid, SIGINT);
        }
    });
    ASSERT_TRUE(interrupted) << aborted.err;
    EXPECT_EQ(aborted.exitCode, 3) << aborted.err;
    EXPECT_NE(aborted.err.find("Upgrade Aborted"), std::string::npos) << aborted.err;
    EXPECT_NE(aborted.err.find("stops a data block in the middle"), std::string::npos) << aborted.err;

    // The instrument still counts the block's bytes: the next session hears nothing and says why.
    ProgramResult next = runUpgrade(arguments, std::chrono::seconds(120));
    sim.stop();
    EXPECT_EQ(next.exitCode, 4) << next.err;
    EXPECT_NE(next.err.find("The signal generator is not responding."), std::string::npos) << next.err;
    EXPECT_NE(next.err.find("bytes of a data block unsent"), std::string::npos) << next.err;
    EXPECT_NE(next.err.find(sim.serialDevice()), std::string::npos) << next.err;
}

} // namespace
} // namespace tmwkvr::test

// One session per instrument, and Ctrl-C that ends a command at once: tmwkvr-upgrade against
// tmwkvr-sim, both as programs.

#include "ProgramRunner.h"

#include "platform/TargetLock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tmwkvr::test {
namespace {

using namespace std::chrono_literals;

class SessionControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The programs and this test share one runtime folder of the test's own.
        ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
        sim = std::make_unique<SimulatorProcess>(
            std::vector<std::string>{"--series", "C", "--reset-seconds", "2", "--flash-seconds", "0.2"},
            dir.path() / "record.json");
        ASSERT_TRUE(sim->started());
        arbImage = dir.write("arb.bin", "VERSION=2.1.0;" + std::string(20000, 'a')).string();
        release = dir.write("release.kvr", "E7710C | C.02.10 - 2026-12-01\nARB_DSP VERSION 2.1.0\narb.bin\n").string();
    }
    void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }

    std::string lanTarget(int port) const { return "127.0.0.1:" + std::to_string(port); }
    std::string lockKey(int port) const { return "lan:" + lanTarget(port); }
    std::filesystem::path locks() const { return dir.path() / "tmwkvr-upgrade"; }

    ProgramResult check() {
        return runUpgrade({"check", "--lan", lanTarget(sim->port("lan")), "--release", release, "--json"});
    }

    ScratchDir dir{"session"};
    std::unique_ptr<SimulatorProcess> sim;
    std::string arbImage, release;
};

TEST_F(SessionControlTest, SecondSessionOnTheSameInstrumentIsRefusedWithTheOtherProcessId) {
    TargetLock otherSession;
    ASSERT_EQ(otherSession.acquire(locks(), lockKey(sim->port("lan"))), TargetLock::Outcome::Acquired)
        << otherSession.error();
    const std::string pid = "(process " + std::to_string(::getpid()) + ")";

    ProgramResult refused = check();
    EXPECT_EQ(refused.exitCode, 4) << refused.err;
    EXPECT_NE(refused.err.find(pid), std::string::npos) << refused.err;
    EXPECT_EQ(refused.json()["message"]["title"], "Error: Signal Generator In Use");

    ProgramResult load = runUpgrade(
        {"load-component", "--lan", lanTarget(sim->port("lan")), "--kind", "2", "--file", arbImage});
    EXPECT_EQ(load.exitCode, 4) << load.err;
    EXPECT_NE(load.err.find(pid), std::string::npos) << load.err;

    // Another instrument's session does not block this one.
    ASSERT_EQ(otherSession.acquire(locks(), lockKey(sim->port("lan") + 1)), TargetLock::Outcome::Acquired);
    ProgramResult beside = check();
    EXPECT_EQ(beside.exitCode, 0) << beside.err;
}

TEST_F(SessionControlTest, ALockLeftByAnEndedSessionDoesNotBlock) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TargetLock ended;
        ::_exit(ended.acquire(locks(), lockKey(sim->port("lan"))) == TargetLock::Outcome::Acquired ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ProgramResult run = check();
    EXPECT_EQ(run.exitCode, 0) << run.err;
}

// A serial port another program holds is refused before the session takes the instrument's lock or
// opens the port, with the wizard's message; once the other program lets go the same command runs.
TEST(SerialPortInUseTest, APortHeldByAnotherProgramIsRefusedUntilItIsFree) {
    ScratchDir dir("port-in-use");
    const std::string release =
        dir.write("release.kvr", "E7710C | C.02.10 - 2026-12-01\nARB_DSP VERSION 2.1.0\narb.bin\n").string();
    dir.write("arb.bin", "VERSION=2.1.0;" + std::string(2000, 'a'));
    SimulatorProcess sim({"--series", "C", "--firmware", "C.02.10", "--serial"}, dir.path() / "record.json");
    ASSERT_TRUE(sim.started());
    const std::vector<std::string> arguments{"check", "--serial", sim.serialDevice(), "--release", release, "--json"};

    const int other = ::open(sim.serialDevice().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ProgramResult held = runUpgrade(arguments);
    ::close(other);
    EXPECT_EQ(held.exitCode, 2) << held.err;
    EXPECT_EQ(held.json()["result"], "Not started") << held.out;
    EXPECT_EQ(held.json()["message"]["title"], "Error: Communications Test Failure");
    EXPECT_EQ(held.json()["message"]["text"],
              "The serial port you selected appears to be in use by another application.\nYou must either close the "
              "COM port in the other application,\nor select another port for this application to use.");

    ProgramResult free = runUpgrade(arguments);
    EXPECT_EQ(free.exitCode, 0) << free.err;
}

// At real speed the component's settle lasts four seconds: an interrupt inside it ends the command
// at once, with exit code 3, instead of after the settle and the version read.
TEST_F(SessionControlTest, InterruptEndsLoadComponentAtOnce) {
    runAtRealSpeed(true);
    interruptNextProgramAfter(2000ms);
    ProgramResult load = runUpgrade(
        {"load-component", "--lan", lanTarget(sim->port("lan")), "--kind", "2", "--file", arbImage, "--json"});
    runAtRealSpeed(false);
    ASSERT_GT(load.interruptedAt.count(), 0);
    EXPECT_EQ(load.exitCode, 3) << load.err;
    EXPECT_EQ(load.json()["result"], "Aborted") << load.out;
    EXPECT_LT(load.ranFor - load.interruptedAt, 1s) << load.err;
}

} // namespace
} // namespace tmwkvr::test

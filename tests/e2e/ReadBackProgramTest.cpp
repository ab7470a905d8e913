// The read-back of a stored file over LAN against an instrument whose read-back misbehaves:
// tmwkvr-upgrade and tmwkvr-sim as programs, with the time scale of the tests.

#include "ProgramRunner.h"

#include <gtest/gtest.h>

#include <csignal>

namespace tmwkvr::test {
namespace {

class ReadBackProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("config.txt", std::string(800, 'c') + "\n");
        release = dir.write("release.kvr", "E7710C | C.02.10 - 2026-12-01\nCONFIG_FILE\nconfig.txt\n").string();
    }
    void startSimulator(const std::string& fault) {
        sim = std::make_unique<SimulatorProcess>(std::vector<std::string>{"--series", "C", "--firmware", "C.02.10",
                                                                          "--reset-seconds", "2", "--flash-seconds",
                                                                          "0.2", "--fault", fault},
                                                 dir.path() / "record.json");
        ASSERT_TRUE(sim->started());
    }
    std::vector<std::string> runArguments() const {
        return {"run",
                "--lan",
                "127.0.0.1:" + std::to_string(sim->port("lan")),
                "--tftp-port",
                std::to_string(sim->port("tftp")),
                "--ftp-port",
                std::to_string(sim->port("ftp")),
                "--release",
                release,
                "--components",
                "CONFIG_FILE",
                "--yes",
                "--json"};
    }
    std::string configResult(const ProgramResult& run) const {
        const nlohmann::json summary = run.json();
        return summary.contains("components") && summary["components"].size() == 1
                   ? summary["components"][0]["result"].get<std::string>()
                   : std::string("no summary");
    }

    ScratchDir dir{"readback"};
    std::string release;
    std::unique_ptr<SimulatorProcess> sim;
};

// A copy that declares 600 MB more than the file it is compared with is refused at its header,
// each of the four validation attempts, instead of filling the disk.
TEST_F(ReadBackProgramTest, OversizedReadBackIsRefusedAtItsHeader) {
    startSimulator("oversize-readback");
    ProgramResult run = runUpgrade(runArguments(), std::chrono::seconds(60));
    sim->stop();
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(configResult(run), "Not Validated") << run.out;
    EXPECT_LT(run.ranFor, std::chrono::seconds(30));
    // The summary names why: the header's length against the file's.
    const nlohmann::json summary = run.json();
    ASSERT_TRUE(summary.contains("components") && summary["components"].size() == 1) << run.out;
    EXPECT_EQ(summary["components"][0].value("cause", ""), "the read-back declares " +
                                                               std::to_string(600LL * 1024 * 1024 + 801) +
                                                               " bytes, the file compared with has 801");
}

// Over GPIB too the header alone refuses the block: a device clear stops the instrument talking,
// and no attempt waits out the reply timeout.
TEST_F(ReadBackProgramTest, OversizedReadBackOverGpibIsRefusedAtItsHeader) {
    startSimulator("oversize-readback=1000000");
    const std::string table = dir.write("gpib-boards.ini", "[gpib0]\nbackend = prologix\nhost = 127.0.0.1\nport = " +
                                                               std::to_string(sim->port("gpib")) + "\n")
                                  .string();
    const auto started = std::chrono::steady_clock::now();
    ProgramResult run = runUpgrade({"run", "--gpib", "0:19", "--gpib-boards", table, "--release", release,
                                    "--components", "CONFIG_FILE", "--yes", "--json"},
                                   std::chrono::seconds(90));
    sim->stop();
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(configResult(run), "Not Validated") << run.out;
    const nlohmann::json summary = run.json();
    ASSERT_TRUE(summary.contains("components") && summary["components"].size() == 1) << run.out;
    EXPECT_NE(summary["components"][0].value("cause", "").find("declares a block of 1000801 bytes, more than the 801"),
              std::string::npos)
        << summary.dump();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

// One byte every 300 ms (under the five-second pause limit) would take four minutes a copy; the
// block's own deadline ends each attempt instead.
TEST_F(ReadBackProgramTest, TrickledReadBackEndsAtTheBlocksDeadline) {
    startSimulator("trickle-readback=300");
    ProgramResult run = runUpgrade(runArguments(), std::chrono::seconds(90));
    sim->stop();
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(configResult(run), "Not Validated") << run.out;
    EXPECT_LT(run.ranFor, std::chrono::seconds(45));
}

// Ctrl-C while the file trickles back ends the session at once, though the rest of the
// validation cannot be interrupted.
TEST_F(ReadBackProgramTest, InterruptEndsATrickledReadBack) {
    startSimulator("trickle-readback=300");
    bool interrupted = false;
    ProgramResult run = runUpgrade(runArguments(), std::chrono::seconds(90), [&](const std::string& line, pid_t pid) {
        if (!interrupted && line.find("Verifying") != std::string::npos) {
            interrupted = true;
            ::kill(pid, SIGINT);
        }
    });
    sim->stop();
    EXPECT_TRUE(interrupted) << run.err;
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_EQ(run.json()["result"], "Upgrade Aborted.");
}

} // namespace
} // namespace tmwkvr::test

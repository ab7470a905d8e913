// Upgrade scripts under tmwkvr-upgrade run against tmwkvr-sim: what a script loads follows the
// series, a component is successful only with all its files, and a script that never ends still
// stops on Ctrl-C and SIGTERM.

#include "ProgramRunner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace tmwkvr::test {
namespace {

// The three ports of a started simulator, all on loopback, become the --lan, --tftp-port and
// --ftp-port arguments.
std::vector<std::string> lanArguments(const SimulatorProcess& sim) {
    return {"--lan",       "127.0.0.1:" + std::to_string(sim.port("lan")),
            "--tftp-port", std::to_string(sim.port("tftp")),
            "--ftp-port",  std::to_string(sim.port("ftp"))};
}

// base is taken by value and returned with more appended, so the callers' vectors are untouched.
// Nested calls give "run", then the connection, then the remaining words in that order.
std::vector<std::string> with(std::vector<std::string> base, const std::vector<std::string>& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

// Counts entries of one kind whose text contains the given piece. An entry without "text" counts
// as empty text. For example, every command entry holding "*CLS" is counted.
std::size_t countEntries(const nlohmann::json& record, const std::string& kind, const std::string& text) {
    std::size_t count = 0;
    for (const auto& entry : record["entries"]) {
        if (entry["kind"] == kind && entry.value("text", std::string()).find(text) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

// The pointer refers into record, so it is valid only while that JSON lives unchanged. nullptr
// means no stored file has exactly that path.
const nlohmann::json* storedFile(const nlohmann::json& record, const std::string& path) {
    for (const auto& file : record["state"]["files"]) {
        if (file["path"] == path) {
            return &file;
        }
    }
    return nullptr;
}

class ScriptProgramTest : public ::testing::Test {
protected:
    void startSimulator(const std::string& series) {
        // Resetting first destroys the earlier simulator object before make_unique builds the next
        // one, so the two never exist at once.
        sim.reset();
        // Each series writes its own record file, so the second run does not overwrite the first
        // one's record.
        sim = std::make_unique<SimulatorProcess>(
            std::vector<std::string>{"--series", series, "--reset-seconds", "2", "--flash-seconds", "0.2"},
            dir.path() / ("record-" + series + ".json"));
        ASSERT_TRUE(sim->started());
    }

    ScratchDir dir{"script"};
    std::unique_ptr<SimulatorProcess> sim;
};

TEST_F(ScriptProgramTest, SetupFilesFollowTheSeriesAndAComponentMissingOneIsNotSuccessful) {
    // The sizes of 3001 and 1001 bytes give different hashes, showing which file the instrument
    // kept.
    const std::string setupA = std::string(3000, 'a') + "\n";
    const std::string setupB = std::string(1000, 'b') + "\n";
    dir.write("setup_a.sta", setupA);
    dir.write("setup_b.sta", setupB);

    // The newer series takes every file of the list under its own name.
    startSimulator("C");
    std::string release =
        dir.write("newer.kvr", "E7710C | C.02.10 - 2026-12-01\nSETUP_FILE\nsetup_a.sta|setup_b.sta|\n").string();
    ProgramResult newer = runUpgrade(
        with({"run"}, with(lanArguments(*sim), {"--release", release, "--yes", "--json"})));
    nlohmann::json record = sim->stop();
    ASSERT_TRUE(record.is_object()) << newer.err;
    EXPECT_EQ(newer.exitCode, 0) << newer.err;
    EXPECT_EQ(newer.json()["components"][0]["result"], "Successful");
    // ASSERT stops here, before the null pointer that a missing file would give is dereferenced
    // below.
    ASSERT_TRUE(storedFile(record, "/USER/setup_a.sta") && storedFile(record, "/USER/setup_b.sta"))
        << record["state"].dump();
    EXPECT_EQ((*storedFile(record, "/USER/setup_b.sta"))["sha256"], sha256Hex(setupB));

    // The older series holds one setup file: the second never reaches it, so the component fails.
    startSimulator("B");
    // The GPIB board table points a prologix backend at the simulator's gpib port. It can only be
    // written after startSimulator, once that port is known.
    const std::string table = dir.write("gpib-boards.ini", "[gpib0]\nbackend = prologix\nhost = 127.0.0.1\nport = " +
                                                               std::to_string(sim->port("gpib")) + "\n")
                                  .string();
    release = dir.write("older.kvr", "E7720B | B.03.83 - 2026-12-01\nSETUP_FILE\nsetup_a.sta|setup_b.sta|\n").string();
    ProgramResult older = runUpgrade(
        {"run", "--gpib", "0:19", "--gpib-boards", table, "--release", release, "--yes", "--json"});
    record = sim->stop();
    ASSERT_TRUE(record.is_object()) << older.err;
    // A run in which a component failed ends with exit code 1.
    EXPECT_EQ(older.exitCode, 1) << older.err;
    nlohmann::json component = older.json()["components"][0];
    EXPECT_EQ(component["result"], "Failed");
    EXPECT_EQ(component["cause"], "1 of the 2 files of the component reached the signal generator");
    ASSERT_NE(storedFile(record, "/USER/SETUP.STA"), nullptr) << record["state"].dump();
    // The one setup slot SETUP.STA holds the bytes of setup_a, the first file of the list.
    EXPECT_EQ((*storedFile(record, "/USER/SETUP.STA"))["sha256"], sha256Hex(setupA));
}

// The shipped configuration with the ARB DSP's script replaced by one that never ends.
std::string endlessConfiguration(const ScratchDir& dir) {
    // Reads the shipped map from the source tree as plain text, so the edit below is a string
    // search and not an XML parse.
    std::string text = readAll(std::filesystem::path(TMWKVR_SOURCE_DIR) / "config" / "ReleaseDSPMap2.xml");
    const std::string item = "<UpgradeItem ID=\"ARB_DSP\"";
    // The search for <UpgradeCommands> starts from the ARB_DSP item. If that item is absent, find
    // gets npos and returns npos, so the function returns an empty string.
    const std::size_t start = text.find("<UpgradeCommands>", text.find(item));
    const std::size_t end = text.find("</UpgradeCommands>", start);
    if (start == std::string::npos || end == std::string::npos) {
        return {};
    }
    // The replaced range stops just before "</UpgradeCommands>", so the closing tag stays. The
    // body becomes a text line followed by a WHILE loop that only sends *CLS.
    text.replace(start, end - start,
                 "<UpgradeCommands><SetDownloadItemText>Upgrading ARB DSP...</SetDownloadItemText>"
                 "<WHILE><Command>*CLS</Command></WHILE>");
    // Installed configurations are enciphered.
    const std::string plain = dir.write("endless.xml", text).string();
    const std::string enciphered = (dir.path() / "endless.rdm").string();
    // An empty string is returned when encryption fails, and the test asserts it is not empty.
    return runUpgrade({"config", "encrypt", plain, enciphered}).exitCode == 0 ? enciphered : std::string();
}

class EndlessScriptTest : public ScriptProgramTest, public ::testing::WithParamInterface<int> {};

// The parameter is the signal number sent to the running program.
TEST_P(EndlessScriptTest, SignalAbortsTheScriptAtTheNextCommand) {
    startSimulator("C");
    const std::string config = endlessConfiguration(dir);
    ASSERT_FALSE(config.empty());
    dir.write("arb.bin", "VERSION=2.1.0;" + std::string(2000, 'a'));
    const std::string release =
        dir.write("release.kvr", "E7710C | C.02.10 - 2026-12-01\nARB_DSP VERSION 2.1.0\narb.bin\n").string();

    bool signalled = false;
    ProgramResult run = runUpgrade(
        with({"run"}, with(lanArguments(*sim), {"--release", release, "--config", config, "--yes", "--json"})),
        std::chrono::seconds(120), [&](const std::string& line, pid_t pid) {
            // The signal goes on the first output line showing the ARB DSP text, so the endless
            // loop has begun. The flag keeps a later line from sending a second signal.
            if (!signalled && line.find("Upgrading ARB DSP") != std::string::npos) {
                signalled = true;
                ::kill(pid, GetParam());
            }
        });
    nlohmann::json record = sim->stop();
    ASSERT_TRUE(signalled) << run.err;
    // An aborted run ends with exit code 3 and "Upgrade Aborted.".
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_EQ(run.json()["result"], "Upgrade Aborted.");
    // Stopped by the signal, well before the bound on a script's commands.
    EXPECT_LT(countEntries(record, "command", "*CLS"), 5000u);
}

// The endless-script test runs once per signal, named Interrupt for SIGINT and Terminate for
// SIGTERM.
INSTANTIATE_TEST_SUITE_P(Signals, EndlessScriptTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT ? "Interrupt" : "Terminate");
                         });

} // namespace
} // namespace tmwkvr::test

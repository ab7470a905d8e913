// tmwkvr-upgrade against tmwkvr-sim, both as programs, with the time scale of the tests.

#include "ProgramRunner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <random>

namespace tmwkvr::test {
namespace {

// Deterministic filler: the same seed gives the same bytes on every run, and each byte is the low
// eight bits of one generator draw, so zero bytes and every other value can occur inside an image.
std::string randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator() & 0xff);
    }
    return bytes;
}

// A release of the newer series with main firmware, the ARB DSP and the configuration file.
struct Release {
    // Writes the three component files and a release file that lists them into the scratch
    // directory. The first line and revision can be overridden to build an older-series release,
    // as the refusal test does with B.03.83.
    explicit Release(const ScratchDir& dir, const std::string& firstLine = "E7710C | C.02.10 - 2026-12-01",
                     const std::string& revision = "C.02.10") {
        // With the default revision the main image is "REVISION=C.02.10;" (17 bytes) plus 120000
        // random bytes, so 120017 bytes. The tests compare that size with the bytes the summary
        // reports.
        mainImage = "REVISION=" + revision + ";" + randomBytes(120000, 1);
        arbImage = "VERSION=2.1.0;" + randomBytes(20000, 2);
        configFile = std::string(800, 'c') + "\n";
        // The bare names written here are the ones the release text below names under each
        // component.
        dir.write("main.bin", mainImage);
        dir.write("arb.bin", arbImage);
        dir.write("config.txt", configFile);
        // Each component line is followed by the line naming its file. The returned path is what
        // the tests pass to --release.
        path = dir.write("release.kvr",
                         firstLine + "\nMAINFW\nmain.bin\nARB_DSP VERSION 2.1.0\narb.bin\nCONFIG_FILE\nconfig.txt\n")
                   .string();
    }
    // The exact contents are kept so the tests can compare them, by hash and size, with what the
    // simulator recorded.
    std::string mainImage, arbImage, configFile, path;
};

// What the instrument received, by kind of record entry.
std::vector<nlohmann::json> entriesOf(const nlohmann::json& record, const std::string& kind) {
    // A record that is not an object, or has no entries array, yields an empty list, so it reads
    // as "nothing received".
    std::vector<nlohmann::json> found;
    if (record.is_object() && record["entries"].is_array()) {
        for (const auto& entry : record["entries"]) {
            if (entry["kind"] == kind) {
                found.push_back(entry);
            }
        }
    }
    return found;
}

// True as soon as any entry of that kind has both the same SHA-256 hex digest and the same size.
// Other transfers of the same kind, such as the CAL.DAT block seeded by startSimulator, therefore
// do not disturb the check.
bool receivedBytes(const nlohmann::json& record, const std::string& kind, const std::string& bytes) {
    for (const auto& entry : entriesOf(record, kind)) {
        if (entry["sha256"] == sha256Hex(bytes) && entry["size"] == bytes.size()) {
            return true;
        }
    }
    return false;
}

// Every port is read from the running simulator, so this can only be called after startSimulator.
// The upgrader reaches the instrument on loopback, with the TFTP and FTP ports given explicitly.
std::vector<std::string> lanArguments(const SimulatorProcess& sim) {
    return {"--lan",       "127.0.0.1:" + std::to_string(sim.port("lan")),
            "--tftp-port", std::to_string(sim.port("tftp")),
            "--ftp-port",  std::to_string(sim.port("ftp"))};
}

// Takes base by value and appends more to it. Nested calls therefore build argv from left to
// right: with({"run"}, with(lan, rest)) gives run, then the LAN options, then rest.
std::vector<std::string> with(std::vector<std::string> base, const std::vector<std::string>& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

// Each test gets a fresh scratch directory. sim is created by startSimulator (or directly by a
// test), and sim->stop() returns the JSON record of what the instrument received and its final
// state.
class UpgradeProgramTest : public ::testing::Test {
protected:
    // A newer-series instrument on LAN with a file in its /SYS, as instruments come (one in its
    // boot ROM cannot take it).
    void startSimulator(const std::vector<std::string>& options = {}, bool seed = true) {
        // --reset-seconds 2 and --flash-seconds 0.2 set the tests' time scale. Options from the
        // test are appended after them, and the record is written to record.json in the scratch
        // directory.
        sim = std::make_unique<SimulatorProcess>(
            with({"--series", "C", "--reset-seconds", "2", "--flash-seconds", "0.2"}, options),
            dir.path() / "record.json");
        // An ASSERT inside this void helper only leaves the helper. The test goes on with the
        // failure recorded.
        ASSERT_TRUE(sim->started());
        if (seed) {
            // seed is false for the corrupt-firmware instruments, which cannot take the file.
            ASSERT_TRUE(seedInstrumentFile(sim->port("lan"), "CAL.DAT", "calibration\n"));
        }
    }

    ScratchDir dir{"upgrade"};
    std::unique_ptr<SimulatorProcess> sim;
};

TEST_F(UpgradeProgramTest, FullNewerSeriesUpgradeOverLan) {
    Release release(dir);
    startSimulator();
    // --yes answers every question, and --json makes standard output carry only the JSON summary
    // that run.json() parses.
    ProgramResult run = runUpgrade(
        with({"run"}, with(lanArguments(*sim), {"--release", release.path, "--yes", "--json"})));
    nlohmann::json summary = run.json();
    // The simulator is stopped before the ASSERT below, so it is stopped even when that assertion
    // ends the test early.
    nlohmann::json record = sim->stop();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(summary["result"], "Upgrade Successful.");
    EXPECT_EQ(summary["release"]["version"], "C.02.10");
    EXPECT_EQ(summary["target"], "Morvane Technologies, E7710C, US00012345, C.02.10");
    ASSERT_EQ(summary["components"].size(), 3u);
    for (const auto& component : summary["components"]) {
        EXPECT_EQ(component["result"], "Successful") << component.dump();
    }
    // The main firmware's byte count must equal the whole image, 120017 bytes with the default
    // release.
    EXPECT_EQ(summary["components"][0]["bytes"], release.mainImage.size());
    // Each component arrives by its own kind of entry: the main image as a boot image, the ARB DSP
    // as a block, the configuration as a file.
    EXPECT_TRUE(receivedBytes(record, "boot-image", release.mainImage));
    EXPECT_TRUE(receivedBytes(record, "block", release.arbImage));
    EXPECT_TRUE(receivedBytes(record, "file", release.configFile));
    // The instrument starts at C.01.20, as the check test reads, so this proves the new firmware
    // took effect.
    EXPECT_EQ(record["state"]["firmware"], "C.02.10");
    // Messages and progress go to standard error, the summary alone to standard output.
    EXPECT_NE(run.err.find("Upgrade Cannot be Aborted"), std::string::npos);
}

// The release names an older-series model and revision. Over LAN the run must stop with exit code
// 2 and "Not started", titled "Upgrade via LAN".
TEST_F(UpgradeProgramTest, OlderSeriesReleaseOverLanIsRefusedBeforeAnyConnection) {
    Release release(dir, "E7720B | B.03.83 - 2026-12-01", "B.03.83");
    startSimulator();
    ProgramResult run = runUpgrade(
        with({"run"}, with(lanArguments(*sim), {"--release", release.path, "--yes", "--json"})));
    nlohmann::json record = sim->stop();
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.json()["result"], "Not started");
    EXPECT_EQ(run.json()["message"]["title"], "Upgrade via LAN");
    // No command the simulator logged may be the identification query, which shows the refusal
    // comes before the program talks to the instrument.
    for (const auto& command : entriesOf(record, "command")) {
        EXPECT_NE(command["text"], "*IDN?") << "the instrument was asked for its identification";
    }
}

// The simulator reports model E9910C while the release is for E7710C, so the run must end with
// exit code 4 and no boot image sent.
TEST_F(UpgradeProgramTest, ReleaseForAnotherModelIsIncompatible) {
    Release release(dir);
    startSimulator({"--model", "E9910C"});
    ProgramResult run = runUpgrade(
        with({"run"}, with(lanArguments(*sim), {"--release", release.path, "--yes", "--json"})));
    EXPECT_EQ(run.exitCode, 4) << run.err;
    EXPECT_EQ(run.json()["result"], "Not started");
    EXPECT_EQ(run.json()["message"]["title"], "Error: Incompatible Release File");
    // The message must contain a newline and a tab followed by 9910C, the simulated model without
    // its first letter, and then the closing request.
    EXPECT_NE(run.json()["message"]["text"].get<std::string>().find("\n\t9910C. Please correct this conflict."),
              std::string::npos);
    EXPECT_TRUE(entriesOf(sim->stop(), "boot-image").empty());
}

// A corrupt-firmware instrument that answers nothing, without --recover: the communications test
// fails with exit code 4 before anything starts. No file is seeded because the instrument cannot
// take it.
TEST_F(UpgradeProgramTest, SilentInstrumentWithoutRecovery) {
    Release release(dir);
    startSimulator({"--corrupt-firmware"}, false);
    ProgramResult run = runUpgrade(
        with({"run"}, with(lanArguments(*sim), {"--release", release.path, "--yes", "--json"})));
    EXPECT_EQ(run.exitCode, 4) << run.err;
    EXPECT_EQ(run.json()["message"]["title"], "Error: Communications Test Failure");
    EXPECT_EQ(run.json()["result"], "Not started");
}

// The same silent instrument with --recover: only MAINFW is loaded, as a boot image, and the
// recovery prompt appears on standard error.
TEST_F(UpgradeProgramTest, SilentInstrumentRecoveredOverLan) {
    Release release(dir);
    startSimulator({"--corrupt-firmware"}, false);
    ProgramResult run = runUpgrade(
        with({"run"}, with(lanArguments(*sim), {"--release", release.path, "--yes", "--json", "--recover"})));
    nlohmann::json summary = run.json();
    nlohmann::json record = sim->stop();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("Recover Failed Upgrade"), std::string::npos);
    ASSERT_EQ(summary["components"].size(), 1u);
    EXPECT_EQ(summary["components"][0]["id"], "MAINFW");
    EXPECT_EQ(summary["components"][0]["result"], "Successful");
    EXPECT_TRUE(receivedBytes(record, "boot-image", release.mainImage));
    EXPECT_EQ(record["state"]["firmware"], "C.02.10");
}

// Both runs use check against one running secured simulator. The wrong password exits with 2 and
// prints the retry text; the right one exits with 0 and reports secured true.
TEST_F(UpgradeProgramTest, SecuredInstrumentWithRightAndWrongPassword) {
    Release release(dir);
    startSimulator({"--secured"});
    std::vector<std::string> base = with({"check"}, with(lanArguments(*sim), {"--release", release.path, "--json"}));
    ProgramResult wrong = runUpgrade(with(base, {"--password", "glacier12"}));
    EXPECT_EQ(wrong.exitCode, 2) << wrong.err;
    EXPECT_NE(wrong.err.find("Incorrect password.  Please try again."), std::string::npos);
    ProgramResult right = runUpgrade(with(base, {"--password", "tundra71"}));
    EXPECT_EQ(right.exitCode, 0) << right.err;
    EXPECT_EQ(right.json()["secured"], true);
    // The firmware the simulator starts with, since check transfers nothing.
    EXPECT_EQ(right.json()["firmware_revision"], "C.01.20");
}

// check reports the boot ROM revision, the installed versions and the offered components with
// their sizes, and never sends a boot image.
TEST_F(UpgradeProgramTest, CheckReportsWithoutTransferringFirmware) {
    Release release(dir);
    startSimulator();
    ProgramResult check = runUpgrade(with({"check"}, with(lanArguments(*sim), {"--release", release.path, "--json"})));
    nlohmann::json record = sim->stop();
    ASSERT_EQ(check.exitCode, 0) << check.err;
    nlohmann::json report = check.json();
    EXPECT_EQ(report["boot_rom_revision"], "A.02.10");
    EXPECT_EQ(report["installed_versions"]["MAINFW"], "C.01.20");
    ASSERT_EQ(report["offered_components"].size(), 3u);
    // Components are offered in release order, so index 1 is the ARB DSP.
    EXPECT_EQ(report["offered_components"][1]["id"], "ARB_DSP");
    EXPECT_EQ(report["offered_components"][1]["bytes"], release.arbImage.size());
    EXPECT_TRUE(entriesOf(record, "boot-image").empty());
    // The one block entry is the CAL.DAT seeded by startSimulator.
    EXPECT_EQ(entriesOf(record, "block").size(), 1u); // only the file the test put there
}

// Without --yes or --no and with no terminal to ask, the first question ends the run with exit
// code 2. Standard error names the question in quotes and tells which options answer it.
TEST_F(UpgradeProgramTest, WithoutTerminalTheFirstQuestionStops) {
    Release release(dir);
    startSimulator();
    ProgramResult run = runUpgrade(with({"run"}, with(lanArguments(*sim), {"--release", release.path, "--json"})));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("\"Upgrade Cannot be Aborted\""), std::string::npos);
    EXPECT_NE(run.err.find("--yes or --no"), std::string::npos);
    EXPECT_TRUE(entriesOf(sim->stop(), "boot-image").empty());
}

// slow-flash=2 slows programming enough to interrupt, and --components limits the run to the ARB
// DSP. The callback sees each output line and sends SIGINT to the upgrader once, when the ARB DSP
// upgrade is announced.
TEST_F(UpgradeProgramTest, InterruptDuringAComponentAborts) {
    Release release(dir);
    startSimulator({"--fault", "slow-flash=2"});
    bool interrupted = false;
    ProgramResult run = runUpgrade(with({"run"}, with(lanArguments(*sim), {"--release", release.path, "--yes", "--json",
                                                                           "--components", "ARB_DSP"})),
                                   std::chrono::seconds(120), [&](const std::string& line, pid_t pid) {
                                       // The flag keeps a second matching line from sending
                                       // another signal.
                                       if (!interrupted && line.find("Upgrading ARB DSP") != std::string::npos) {
                                           interrupted = true;
                                           ::kill(pid, SIGINT);
                                       }
                                   });
    EXPECT_TRUE(interrupted);
    // Exit code 3 with "Upgrade Aborted." is how an interrupted run must end.
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_EQ(run.json()["result"], "Upgrade Aborted.");
}

} // namespace
} // namespace tmwkvr::test

namespace tmwkvr::test {
namespace {

// Adds a GPIB connection through a board table whose board 0 is a prologix backend on the
// simulator's GPIB port.
class GpibProgramTest : public UpgradeProgramTest {
protected:
    // Reads sim's port, so it must come after the simulator is started. Each call rewrites
    // gpib-boards.ini, and the address goes after board 0 as "0:address".
    std::vector<std::string> gpibArguments(int address) {
        std::string table = dir.write("gpib-boards.ini", "[gpib0]\nbackend = prologix\nhost = 127.0.0.1\nport = " +
                                                             std::to_string(sim->port("gpib")) + "\n")
                                .string();
        return {"--gpib", "0:" + std::to_string(address), "--gpib-boards", table};
    }
};

TEST_F(GpibProgramTest, FullNewerSeriesUpgradeOverGpib) {
    Release release(dir);
    startSimulator();
    ProgramResult run = runUpgrade(
        with({"run"}, with(gpibArguments(19), {"--release", release.path, "--yes", "--json"})));
    nlohmann::json summary = run.json();
    nlohmann::json record = sim->stop();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The exact text the summary uses for a GPIB connection, with two spaces before "Address".
    EXPECT_EQ(summary["connection"], "GPIB (Port: 0,  Address: 19)");
    for (const auto& component : summary["components"]) {
        EXPECT_EQ(component["result"], "Successful") << component.dump();
    }
    EXPECT_TRUE(receivedBytes(record, "block", release.arbImage));
    EXPECT_EQ(record["state"]["firmware"], "C.02.10");
}

// The simulator listens at address 18 as well, so both sides agree on it. The main firmware
// upgrade must still be refused with exit code 2 before any boot image is sent.
TEST_F(GpibProgramTest, Address18RefusesMainFirmware) {
    Release release(dir);
    startSimulator({"--gpib-address", "18"});
    ProgramResult run = runUpgrade(
        with({"run"}, with(gpibArguments(18), {"--release", release.path, "--yes", "--json"})));
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_EQ(run.json()["result"], "Not started");
    EXPECT_EQ(run.json()["message"]["title"], "Error: Invalid GPIB address for Main Firmware Upgrade");
    EXPECT_TRUE(entriesOf(sim->stop(), "boot-image").empty());
}

} // namespace
} // namespace tmwkvr::test

namespace tmwkvr::test {
namespace {

// The sample older-series release installed in the build tree, located through the build-time
// TMWKVR_BINARY_DIR.
std::filesystem::path olderSampleRelease() {
    return std::filesystem::path(TMWKVR_BINARY_DIR) / "share/tmwkvr-upgrade/examples/E7720B-B.03.83";
}

class SerialProgramTest : public UpgradeProgramTest {};

// Same full upgrade as over LAN, through the simulator's serial device at 57600 baud.
TEST_F(SerialProgramTest, FullNewerSeriesUpgradeOverRs232) {
    Release release(dir);
    startSimulator({"--serial"});
    ProgramResult run = runUpgrade(
        {"run", "--serial", sim->serialDevice(), "--baud", "57600", "--release", release.path, "--yes", "--json"});
    nlohmann::json summary = run.json();
    nlohmann::json record = sim->stop();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(summary["result"], "Upgrade Successful.");
    for (const auto& component : summary["components"]) {
        EXPECT_EQ(component["result"], "Successful") << component.dump();
    }
    EXPECT_TRUE(receivedBytes(record, "block", release.arbImage));
    EXPECT_EQ(record["state"]["firmware"], "C.02.10");
}

// The older series' sample release (its main firmware image holds the load records).
void expectOlderSeriesUpgrade(const ProgramResult& run, const nlohmann::json& record) {
    ASSERT_EQ(run.exitCode, 0) << run.err;
    nlohmann::json summary = run.json();
    EXPECT_EQ(summary["result"], "Upgrade Successful.");
    ASSERT_EQ(summary["components"].size(), 5u);
    for (const auto& component : summary["components"]) {
        EXPECT_EQ(component["result"], "Successful") << component.dump();
    }
    for (const char* image : {"arb_dsp.bin", "dg3_dsp.bin", "bert_dsp.bin"}) {
        EXPECT_TRUE(receivedBytes(record, "block", readAll(olderSampleRelease() / image))) << image;
    }
    EXPECT_EQ(record["state"]["firmware"], "B.03.83");
    EXPECT_FALSE(entriesOf(record, "boot-record").empty());
}

// Builds the simulator directly because it is series B and needs no seeded file. Runs at 19200
// baud with the sample release.
TEST_F(SerialProgramTest, FullOlderSeriesUpgradeOverRs232) {
    sim = std::make_unique<SimulatorProcess>(
        std::vector<std::string>{"--series", "B", "--serial", "--reset-seconds", "2", "--flash-seconds", "0.2"},
        dir.path() / "record.json");
    ASSERT_TRUE(sim->started());
    ProgramResult run = runUpgrade({"run", "--serial", sim->serialDevice(), "--baud", "19200", "--release",
                                    (olderSampleRelease() / "E7720B_B0383.kvr").string(), "--yes", "--json"});
    expectOlderSeriesUpgrade(run, sim->stop());
}

// Same older-series sample through the GPIB board table at address 19.
TEST_F(GpibProgramTest, FullOlderSeriesUpgradeOverGpib) {
    sim = std::make_unique<SimulatorProcess>(
        std::vector<std::string>{"--series", "B", "--reset-seconds", "2", "--flash-seconds", "0.2"},
        dir.path() / "record.json");
    ASSERT_TRUE(sim->started());
    ProgramResult run = runUpgrade(
        with({"run"}, with(gpibArguments(19),
                           {"--release", (olderSampleRelease() / "E7720B_B0383.kvr").string(), "--yes", "--json"})));
    expectOlderSeriesUpgrade(run, sim->stop());
}

} // namespace
} // namespace tmwkvr::test

namespace tmwkvr::test {
namespace {

// The ARB DSP's version query is never answered. The main firmware must still succeed, the run
// ends with exit code 1 and "Upgrade not successful.", and two notes are given.
TEST_F(UpgradeProgramTest, FailedValidationIsReportedWithTheNotes) {
    Release release(dir);
    // The ARB DSP never tells its version, so it cannot be validated.
    startSimulator({"--fault", "no-reply=:DIAG:ARB:FMWR:REV?"});
    ProgramResult run = runUpgrade(
        with({"run"}, with(lanArguments(*sim), {"--release", release.path, "--yes", "--json"})));
    nlohmann::json summary = run.json();
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(summary["result"], "Upgrade not successful.");
    ASSERT_EQ(summary["components"].size(), 3u);
    EXPECT_EQ(summary["components"][0]["result"], "Successful");
    std::string arb = summary["components"][1]["result"];
    // Either of these results is accepted for the unvalidated ARB DSP; only success is ruled out.
    EXPECT_TRUE(arb == "Failed" || arb == "Not Validated") << arb;
    ASSERT_EQ(summary["notes"].size(), 2u);
    // rfind starting at position 0 only finds a match at the very start, so this checks that the
    // second note begins with the instructions.
    EXPECT_EQ(summary["notes"][1].get<std::string>().rfind("Please do the following:\n    1. Power-cycle", 0), 0u);
}

} // namespace
} // namespace tmwkvr::test

namespace tmwkvr::test {
namespace {

// Recovery of a silent instrument over RS-232 with --direct-serial-upload: only the main firmware,
// all 120017 bytes, is loaded, and a note explains how to recover the other firmware.
TEST_F(SerialProgramTest, SilentInstrumentRecoveredThroughTheSerialBootUpload) {
    Release release(dir);
    startSimulator({"--serial", "--corrupt-firmware"}, false);
    ProgramResult run = runUpgrade({"run", "--serial", sim->serialDevice(), "--baud", "57600", "--release",
                                    release.path, "--recover", "--direct-serial-upload", "--yes", "--json"});
    nlohmann::json summary = run.json();
    nlohmann::json record = sim->stop();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(summary["components"].size(), 1u);
    EXPECT_EQ(summary["components"][0]["result"], "Successful");
    EXPECT_EQ(summary["components"][0]["bytes"], release.mainImage.size());
    EXPECT_EQ(record["state"]["firmware"], "C.02.10");
    EXPECT_NE(summary["notes"].dump().find("Please do the following to recover all other firmware"), std::string::npos);
}

} // namespace
} // namespace tmwkvr::test

namespace tmwkvr::test {
namespace {

TEST_F(UpgradeProgramTest, RefusedTransferNamesTheServersTextAsTheComponentsCause) {
    Release release(dir);
    // The TFTP fault answers every transfer with error code 3 and that text. The expected cause
    // quotes the simulator's TFTP port and the server's text.
    startSimulator({"--fault", "tftp-error=3:Disk full or allocation exceeded"});
    const std::string cause = "the TFTP server at 127.0.0.1:" + std::to_string(sim->port("tftp")) +
                              " answered: Disk full or allocation exceeded";
    ProgramResult json = runUpgrade(
        with({"run"}, with(lanArguments(*sim), {"--release", release.path, "--yes", "--json"})));
    // A second run without --json against the same simulator gives the terminal form of the
    // summary.
    ProgramResult plain = runUpgrade(with({"run"}, with(lanArguments(*sim), {"--release", release.path, "--yes"})));
    sim->stop();
    EXPECT_EQ(json.exitCode, 1) << json.err;
    nlohmann::json summary = json.json();
    ASSERT_EQ(summary["components"].size(), 3u) << json.out;
    EXPECT_EQ(summary["components"][0]["result"], "Failed");
    EXPECT_EQ(summary["components"][0]["cause"], cause);
    // Only the component that failed carries a cause key.
    EXPECT_FALSE(summary["components"][1].contains("cause")) << summary["components"][1].dump();
    // The terminal summary prints it under the component's line.
    EXPECT_EQ(plain.exitCode, 1) << plain.err;
    // The seconds depend on the machine's load; the cause follows the component's line.
    const std::size_t line = plain.out.find("Failed  (0 bytes, ");
    // The elapsed seconds after "bytes, " vary, so the main firmware's line is found by its fixed
    // beginning.
    ASSERT_NE(line, std::string::npos) << plain.out;
    const std::size_t lineEnd = plain.out.find('\n', line);
    // From the newline ending that line, the output must read the indented cause and then the ARB
    // DSP's line. This places the cause directly under the failed component.
    const std::string expected = "\n    Cause: " + cause + "\n  ARB DSP";
    EXPECT_EQ(plain.out.substr(lineEnd, expected.size()), expected) << plain.out;
}

// Two connections that cannot open: a host under the reserved .invalid name, and a board table
// with an unknown backend. Each must fail within 30 seconds with exit code 4 and give its cause on
// the line right after the message box's last sentence.
TEST_F(UpgradeProgramTest, ConnectionThatCannotOpenPrintsItsCauseUnderTheMessage) {
    Release release(dir);
    std::string table = dir.write("gpib-boards.ini", "[gpib0]\nbackend = prologics\nhost = 127.0.0.1\n").string();
    struct Case {
        std::vector<std::string> connection;
        std::string cause;
    };
    const Case cases[] = {
        // Whether the resolver says so at once or keeps us waiting, the host is named.
        {{"--lan", "no-such-instrument.invalid"}, "  Cause: the host name \"no-such-instrument.invalid\" "},
        {{"--gpib", "0:19", "--gpib-boards", table},
         "  Cause: GPIB board table " + table + ": [gpib0] has the unknown backend \"prologics\""},
    };
    for (const Case& c : cases) {
        auto started = std::chrono::steady_clock::now();
        ProgramResult run = runUpgrade(
            with({"run"}, with(c.connection, {"--release", release.path, "--yes", "--json"})));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
        EXPECT_EQ(run.exitCode, 4) << run.err;
        EXPECT_EQ(run.json()["result"], "Not started");
        EXPECT_EQ(run.json()["message"]["title"], "Error: Communications Test Failure");
        auto box = run.err.find("If none of these correct this problem, try cycling power on the signal generator.\n");
        ASSERT_NE(box, std::string::npos) << run.err;
        // The first occurrence of the cause after the box sentence must start exactly one past the
        // newline that ends that sentence, so the cause is the very next line.
        EXPECT_EQ(run.err.find(c.cause, box), run.err.find('\n', box) + 1) << run.err;
    }
}

// load-component sends one file of kind 8 over FTP. A refused login must give exit code 1 and name
// the server's reply, in both plain and JSON output.
TEST_F(UpgradeProgramTest, ServiceLoadNamesTheCauseOfItsFailure) {
    std::string image = dir.write("config.txt", "setting=1\n").string();
    startSimulator({"--fault", "ftp-login-refused"});
    ProgramResult refused = runUpgrade(
        with({"load-component"}, with(lanArguments(*sim), {"--kind", "8", "--file", image})));
    ProgramResult json = runUpgrade(
        with({"load-component"}, with(lanArguments(*sim), {"--kind", "8", "--file", image, "--json"})));
    // The LAN port is kept before stopping, so the last run can target a port that no longer
    // listens.
    const int lanPort = sim->port("lan");
    sim->stop();
    const std::string cause = "the FTP server at 127.0.0.1:" + std::to_string(sim->port("ftp")) +
                              " answered: 530 Login incorrect";
    EXPECT_EQ(refused.exitCode, 1) << refused.err;
    EXPECT_EQ(refused.out, "Failed (0 bytes)\n    Cause: " + cause + "\n");
    EXPECT_EQ(json.json()["cause"], cause);
    // Nobody listens any more: the connection names host and port.
    ProgramResult unreachable = runUpgrade(
        {"load-component", "--lan", "127.0.0.1:" + std::to_string(lanPort), "--kind", "8", "--file", image});
    // An unreachable instrument is a communications failure, exit code 4. The cause names host and
    // port.
    EXPECT_EQ(unreachable.exitCode, 4);
    EXPECT_NE(unreachable.err.find("the signal generator is not responding\n  Cause: 127.0.0.1:" +
                                   std::to_string(lanPort) + " refused the connection\n"),
              std::string::npos)
        << unreachable.err;
}

} // namespace
} // namespace tmwkvr::test

namespace tmwkvr::test {
namespace {

// Options the instrument did not tell are unknown, not "none": null in the JSON, said in the text.
TEST_F(UpgradeProgramTest, CheckTellsUnknownOptionsFromNone) {
    Release release(dir);
    // The simulator reports one card, so the first check must list exactly the option A10.
    startSimulator({"--cards", R"("ARB,A.02.01")"});
    ProgramResult told = runUpgrade(with({"check"}, with(lanArguments(*sim), {"--release", release.path, "--json"})));
    sim->stop();
    ASSERT_EQ(told.exitCode, 0) << told.err;
    EXPECT_EQ(told.json()["options"], nlohmann::json::array({"A10"}));

    // A new simulator replaces the stopped one. Its options query is never answered, so check must
    // report the options as JSON null and as "unknown" in text.
    startSimulator({"--fault", "no-reply=:DIAG:INFO:OPT:DET?"});
    ProgramResult json = runUpgrade(with({"check"}, with(lanArguments(*sim), {"--release", release.path, "--json"})));
    ProgramResult text = runUpgrade(with({"check"}, with(lanArguments(*sim), {"--release", release.path})));
    sim->stop();
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_TRUE(json.json().contains("options"));
    EXPECT_TRUE(json.json()["options"].is_null()) << json.out;
    EXPECT_NE(text.out.find("Options:           unknown"), std::string::npos) << text.out;
}

} // namespace
} // namespace tmwkvr::test

namespace tmwkvr::test {
namespace {

// An abort after the main firmware's transfer leaves the new firmware in the instrument: the
// summary says so, and the texts shown after the abort announce nothing that was not sent.
TEST_F(UpgradeProgramTest, AbortAfterTheMainFirmwareReportsItLoaded) {
    // Interrupts the full upgrade when the ARB DSP is announced, after the main firmware was sent.
    Release release(dir);
    startSimulator({"--fault", "slow-flash=2"});
    bool interrupted = false;
    std::string afterAbort;
    ProgramResult run = runUpgrade(
        with({"run"}, with(lanArguments(*sim), {"--release", release.path, "--yes", "--json"})),
        std::chrono::seconds(120), [&](const std::string& line, pid_t pid) {
            // Only lines after the signal are collected; the line that triggered it is not.
            if (interrupted) {
                afterAbort += line + "\n";
            } else if (line.find("Upgrading ARB DSP") != std::string::npos) {
                interrupted = true;
                ::kill(pid, SIGINT);
            }
        });
    nlohmann::json summary = run.json();
    nlohmann::json record = sim->stop();
    ASSERT_TRUE(interrupted);
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_EQ(summary["result"], "Upgrade Aborted.");
    // The new firmware is in the instrument, so the summary must give the main firmware a result
    // and its full byte count.
    EXPECT_EQ(record["state"]["firmware"], "C.02.10");
    ASSERT_FALSE(summary["components"].empty()) << run.out;
    EXPECT_EQ(summary["components"][0]["id"], "MAINFW");
    EXPECT_FALSE(summary["components"][0]["result"].get<std::string>().empty()) << summary.dump(2);
    EXPECT_EQ(summary["components"][0]["bytes"], release.mainImage.size());
    // None of the later steps may be announced after the abort.
    for (const char* announcement : {"Upgrading Configuration File", "Correcting the upgrade", "Validating"}) {
        EXPECT_EQ(afterAbort.find(announcement), std::string::npos) << afterAbort;
    }
}

} // namespace
} // namespace tmwkvr::test

namespace tmwkvr::test {
namespace {

// A version query that is never answered over GPIB, where every read waits out its timeout: the
// component's whole validation, corrections included, stays within its bound.
TEST_F(GpibProgramTest, UnansweredVersionQueryEndsWithinTheValidationBound) {
    Release release(dir);
    // The ARB DSP version query is never answered over GPIB, where each read waits out its
    // timeout.
    startSimulator({"--fault", "no-reply=:DIAG:ARB:FMWR:REV?"});
    std::chrono::steady_clock::time_point validating{};
    ProgramResult run = runUpgrade(with({"run"}, with(gpibArguments(19), {"--release", release.path, "--yes", "--json",
                                                                          "--components", "ARB_DSP"})),
                                   std::chrono::seconds(240), [&](const std::string& line, pid_t) {
                                       // Keeps the time of the last validation announcement. The
                                       // measurement runs from there to the end of the run.
                                       if (line.find("Validating the upgrade") != std::string::npos) {
                                           validating = std::chrono::steady_clock::now();
                                       }
                                   });
    // If no validation line was ever printed, validating stays at the clock's epoch, the
    // difference is huge and the bound below fails.
    const auto validation = std::chrono::steady_clock::now() - validating;
    nlohmann::json summary = run.json();
    EXPECT_EQ(run.exitCode, 1) << run.err;
    ASSERT_EQ(summary["components"].size(), 1u) << run.out;
    EXPECT_NE(summary["components"][0]["result"], "Successful");
    // Each unanswered query waits out its five-second GPIB timeout: the first comparison and at
    // most one correction fit the bound (six seconds at this time scale), not three of them.
    EXPECT_LT(validation, std::chrono::seconds(30)) << run.err;
}

} // namespace
} // namespace tmwkvr::test

namespace tmwkvr::test {
namespace {

// Stopped while the instrument programs the main firmware it received whole: the firmware is
// loaded, not validated, and the summary says so rather than leaving its result empty.
TEST_F(SerialProgramTest, AbortWhileTheMainFirmwareIsProgrammedReportsItLoaded) {
    // Interrupts a serial upgrade when the instrument starts resetting, after the whole main image
    // was received and while it is being programmed.
    Release release(dir);
    startSimulator({"--serial"});
    bool interrupted = false;
    ProgramResult run = runUpgrade(
        {"run", "--serial", sim->serialDevice(), "--baud", "57600", "--release", release.path, "--yes", "--json"},
        std::chrono::seconds(120), [&](const std::string& line, pid_t pid) {
            if (!interrupted && line.find("Signal generator is resetting") != std::string::npos) {
                interrupted = true;
                ::kill(pid, SIGINT);
            }
        });
    nlohmann::json summary = run.json();
    nlohmann::json record = sim->stop();
    ASSERT_TRUE(interrupted) << run.err;
    EXPECT_EQ(run.exitCode, 3) << run.err;
    // The boot image did arrive before the signal.
    EXPECT_FALSE(entriesOf(record, "boot-image").empty());
    ASSERT_FALSE(summary["components"].empty()) << run.out;
    EXPECT_EQ(summary["components"][0]["id"], "MAINFW");
    // The main firmware is reported as loaded but not validated, and the next component, never
    // started, has an empty result.
    EXPECT_EQ(summary["components"][0]["result"], "Not Validated") << summary.dump(2);
    EXPECT_EQ(summary["components"][1]["result"], "");
}

} // namespace
} // namespace tmwkvr::test

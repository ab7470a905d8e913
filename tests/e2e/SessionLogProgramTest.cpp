// The session log and the trace of tmwkvr-upgrade against tmwkvr-sim, and what the program makes of
// instrument text that is not text.

#include "ProgramRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include <sys/stat.h>

namespace tmwkvr::test {
namespace {

namespace fs = std::filesystem;

fs::path sampleRelease() {
    return fs::path(TMWKVR_BINARY_DIR) / "share/tmwkvr-upgrade/examples/E7710C-C.02.10/E7710C_C0210.kvr";
}

// The log files in the programs' log folder, oldest first (their names begin with the UTC time).
std::vector<fs::path> sessionLogs() {
    // Because the iterator is built with an error code, a log folder that does not exist yields an
    // empty list instead of throwing.
    std::vector<fs::path> logs;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(stateHome() / "tmwkvr-upgrade" / "logs", ec)) {
        logs.push_back(entry.path());
    }
    // All paths share one folder, so sorting orders them by file name. Names begin with the UTC
    // time, so back() is the newest log.
    std::sort(logs.begin(), logs.end());
    return logs;
}

// The log that the last line of standard error names; empty when it names none.
fs::path namedLog(const std::string& err) {
    std::smatch match;
    // ECMAScript $ matches only at the end of the input, so the named log must be the very last
    // line, ending in a newline. The path is one run without whitespace. For example
    // "tmwkvr-upgrade: session log: /a/b.log\n" gives /a/b.log.
    static const std::regex lastLine(R"(tmwkvr-upgrade: session log: (\S+)\n$)");
    // With no match the result is an empty path, which the tests check with empty().
    return std::regex_search(err, match, lastLine) ? fs::path(match[1].str()) : fs::path();
}

unsigned modeOf(const fs::path& path) {
    // Zero-initialised, so a failed stat gives mode 0 and fails the 0600 checks instead of reading
    // garbage.
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Keeps only the permission bits. 0600 is read and write for the owner alone.
    return info.st_mode & 0777;
}

class SessionLogProgramTest : public ::testing::Test {
protected:
    void startSimulator(const std::vector<std::string>& options) {
        // Caller options go after the series and the short reset and flash times, so --secured or
        // --fault adds to them.
        std::vector<std::string> all{"--series", "C", "--reset-seconds", "2", "--flash-seconds", "0.2"};
        all.insert(all.end(), options.begin(), options.end());
        sim = std::make_unique<SimulatorProcess>(all, dir.path() / "record.json");
        ASSERT_TRUE(sim->started());
    }
    // command is taken by value. The LAN connection words follow the subcommand, then the
    // remaining words.
    std::vector<std::string> lan(std::vector<std::string> command, const std::vector<std::string>& more) const {
        for (const std::string& word : std::vector<std::string>{
                 "--lan", "127.0.0.1:" + std::to_string(sim->port("lan")), "--tftp-port",
                 std::to_string(sim->port("tftp")), "--ftp-port", std::to_string(sim->port("ftp"))}) {
            command.push_back(word);
        }
        command.insert(command.end(), more.begin(), more.end());
        return command;
    }

    ScratchDir dir{"log"};
    std::unique_ptr<SimulatorProcess> sim;
};

TEST_F(SessionLogProgramTest, TraceGoesToStandardErrorAndTheLogWhileTheJsonStaysWhole) {
    startSimulator({"--secured"});
    ProgramResult check = runUpgrade(
        lan({"check"}, {"--release", sampleRelease().string(), "--json", "--trace", "--password", "tundra71"}));
    ASSERT_EQ(check.exitCode, 0) << check.err;
    // Parsing all of standard output as one JSON document fails if any trace line landed there.
    nlohmann::json report = nlohmann::json::parse(check.out); // throws when the trace got in
    EXPECT_EQ(report["firmware_revision"], "C.01.20");
    EXPECT_NE(check.err.find("[trace] "), std::string::npos);
    // The trace shows each query escaped with its byte count. "*IDN?\n" is 6 bytes.
    EXPECT_NE(check.err.find("> query \"*IDN?\\n\" (6 bytes)"), std::string::npos) << check.err;
    // A session that ended well does not point at its log, but it has one, named after the serial number.
    EXPECT_TRUE(namedLog(check.err).empty());
    ASSERT_FALSE(sessionLogs().empty());
    const fs::path log = sessionLogs().back();
    // The pattern is eight date digits, T, six time digits, milliseconds, Z, a dash and the serial
    // number.
    EXPECT_TRUE(std::regex_match(log.filename().string(), std::regex(R"(\d{8}T\d{6}\.\d{3}Z-US00012345\.log)"))) << log;
    EXPECT_EQ(modeOf(log), 0600u);
    const std::string text = readAll(log);
    EXPECT_NE(text.find("< query \"Morvane Technologies, E7710C, US00012345, C.01.20\\n\""), std::string::npos);
    EXPECT_NE(text.find("close (connection ends)"), std::string::npos);
    // The password given with --password must not appear anywhere in the log text.
    EXPECT_EQ(text.find("tundra71"), std::string::npos) << "the upgrade password is in the log";
}

TEST_F(SessionLogProgramTest, FailedSessionNamesItsLogWhichShowsTheWireWithoutThePassword) {
    // The fault refuses the FTP login, so the load fails and the session ends with exit 1.
    startSimulator({"--fault", "ftp-login-refused"});
    const fs::path file = dir.write("config.txt", std::string(600, 'c') + "\n");
    // The load uses kind 8 with a 601-byte file (600 'c' plus a newline), the size the STOR line
    // of the log must show.
    ProgramResult load = runUpgrade(lan({"load-component"}, {"--kind", "8", "--file", file.string()}));
    EXPECT_EQ(load.exitCode, 1) << load.err;
    const fs::path log = namedLog(load.err);
    ASSERT_FALSE(log.empty()) << load.err;
    EXPECT_EQ(log.parent_path(), stateHome() / "tmwkvr-upgrade" / "logs");
    EXPECT_NE(log.filename().string().find("-US00012345.log"), std::string::npos);
    EXPECT_EQ(modeOf(log), 0600u);
    const std::string text = readAll(log);
    EXPECT_NE(text.find("> query \"*IDN?\\n\""), std::string::npos) << text;
    EXPECT_NE(text.find("> FTP STOR file \"" + file.string() + "\" 601 bytes sha256 "), std::string::npos) << text;
    EXPECT_NE(text.find("FTP STOR in "), std::string::npos);
    EXPECT_NE(text.find("session ended with exit code 1"), std::string::npos);
    // The file server's password must stay out of the log as well.
    EXPECT_EQ(text.find("vapid"), std::string::npos) << "the file server's password is in the log";
    // Without --trace, standard error gets no trace lines, though the log still records the wire.
    EXPECT_EQ(load.err.find("[trace]"), std::string::npos) << "no trace on standard error without --trace";
}

TEST_F(SessionLogProgramTest, ChosenLogFile) {
    startSimulator({});
    const fs::path chosen = dir.path() / "session.log";
    // --log picks the log path; the run must write the *IDN? query there.
    ProgramResult check = runUpgrade(lan({"check"}, {"--release", sampleRelease().string(), "--log", chosen.string()}));
    ASSERT_EQ(check.exitCode, 0) << check.err;
    EXPECT_NE(readAll(chosen).find("*IDN?"), std::string::npos);
    ProgramResult refused = runUpgrade(
        lan({"check"}, {"--release", sampleRelease().string(), "--log", (dir.path() / "no/such/folder.log").string()}));
    // A log path in a folder that does not exist is refused with exit 2, and the error names the
    // path.
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("no/such/folder.log"), std::string::npos);
}

// An identification full of bytes that are not text: the session ends as for any identification
// of another model (exit 4, the incompatible-release message), with JSON that parses and text that
// cannot drive the terminal.
void expectBinaryIdentificationRefused(const ProgramResult& run) {
    EXPECT_EQ(run.exitCode, 4) << run.err;
    // nlohmann's parser rejects invalid UTF-8, so any raw byte left in the output fails here.
    nlohmann::json out = nlohmann::json::parse(run.out); // strict UTF-8: throws on invalid text
    EXPECT_EQ(out["result"], "Not started");
    EXPECT_EQ(out["message"]["title"], "Error: Incompatible Release File");
    const std::string target = out["target"];
    // Control bytes stay in the target as visible escapes: ESC is written as \x1b and BEL as \x07.
    EXPECT_NE(target.find("E7710C\\x1b[2J\\x07"), std::string::npos) << target;
    // After the serial number, invalid bytes appear as two U+FFFD replacement characters, encoded
    // EF BF BD in UTF-8.
    EXPECT_NE(target.find("US00012345\xef\xbf\xbd\xef\xbf\xbd"), std::string::npos) << target;
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << "an escape sequence reached the terminal";
    // In the log file name the two replaced characters become two underscores after the serial
    // number.
    EXPECT_NE(namedLog(run.err).filename().string().find("-US00012345__.log"), std::string::npos) << run.err;
}

TEST_F(SessionLogProgramTest, BinaryIdentificationOverLan) {
    // The same refusal must hold for both run and check over LAN.
    startSimulator({"--fault", "binary-idn"});
    expectBinaryIdentificationRefused(
        runUpgrade(lan({"run"}, {"--release", sampleRelease().string(), "--yes", "--json"})));
    expectBinaryIdentificationRefused(runUpgrade(lan({"check"}, {"--release", sampleRelease().string(), "--json"})));
}

TEST_F(SessionLogProgramTest, BinaryIdentificationOverRs232) {
    // The serial simulator takes the same fault, so the refusal is checked over RS-232 as well.
    startSimulator({"--serial", "--fault", "binary-idn"});
    expectBinaryIdentificationRefused(
        runUpgrade({"run", "--serial", sim->serialDevice(), "--release", sampleRelease().string(), "--yes", "--json"}));
}

TEST_F(SessionLogProgramTest, BinaryOptionReplyStaysInTheReportAsSafeText) {
    startSimulator({"--fault", "binary-options"});
    ProgramResult check = runUpgrade(lan({"check"}, {"--release", sampleRelease().string(), "--json"}));
    ASSERT_EQ(check.exitCode, 0) << check.err;
    nlohmann::json report = nlohmann::json::parse(check.out);
    ASSERT_TRUE(report["options"].is_array());
    // Despite the fault, the first option is kept as the text "001".
    EXPECT_EQ(report["options"][0], "001");
    // No ESC byte may reach standard output.
    EXPECT_EQ(check.out.find('\x1b'), std::string::npos);
}

} // namespace
} // namespace tmwkvr::test

// The session log and the safe text that every log line, JSON text and terminal message goes through.

#include "app/SessionLog.h"
#include "platform/DisplayText.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>

#include <sys/stat.h>
#include <unistd.h>

namespace tmwkvr {
namespace {

namespace fs = std::filesystem;

// Each case is checked three ways: displayText gives the expected output, that output passes
// isDisplayText, and the input passes isDisplayText only when it needed no change. A rejected byte
// becomes its own three-byte replacement sequence, so "\x80\xff" gives two of them and the
// four-byte sequence above the Unicode range gives four.
TEST(DisplayText, InvalidBytesAreReplacedAndControlsEscaped) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"E7710C, US00012345\n", "E7710C, US00012345\n"}, // plain text, line feed kept
        {"a\tb", "a\tb"},                                 // tab kept
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa1", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa1"}, // 2, 3, 4 bytes
        {"x\xc3", "x\xef\xbf\xbd"},                                               // sequence cut at the end
        {"\x80\xff", "\xef\xbf\xbd\xef\xbf\xbd"},                                 // stray continuation, invalid byte
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                                 // overlong "/"
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},                 // surrogate
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}, // above U+10FFFF
        {"\x1b[2J\r\x7f", "\\x1b[2J\\x0d\\x7f"},                                  // C0 and DEL
        {std::string("a\0b", 3), "a\\x00b"},                                      // NUL
        {"\xc2\x9b"
         "1m",
         "\\u009b1m"}, // C1 control (CSI)
    };
    for (const auto& c : cases) {
        EXPECT_EQ(displayText(c.in), c.out) << c.in;
        // The output is checked again so that displayText never produces text that would itself
        // need changing on a second pass.
        EXPECT_TRUE(isDisplayText(displayText(c.in))) << c.in;
        // Only the plain text, tab and valid multi-byte cases come out unchanged, so only they may
        // pass isDisplayText as given.
        EXPECT_EQ(isDisplayText(c.in), c.in == c.out) << c.in;
    }
}

// serialOf takes the third comma-separated field of an identification reply. Spaces are dropped
// and "/" and each undecodable byte become "_", so "KR 12/34" gives "KR12_34". A field made of
// dots and slashes, an empty field and a reply with no third field all give an empty name.
TEST(SessionLog, SerialNumberOfAnIdentificationAsAFileNameMayCarryIt) {
    EXPECT_EQ(SessionLog::serialOf("Morvane Technologies, E7710C, US00012345, C.02.10\n"), "US00012345");
    EXPECT_EQ(SessionLog::serialOf("Morvane, E7720B, KR 12/34, B.03.83"), "KR12_34");
    EXPECT_EQ(SessionLog::serialOf("M, E7710C, US00012345\x80\xff, C.01.20"), "US00012345__");
    EXPECT_EQ(SessionLog::serialOf("M, E7710C, ../.., C.01.20"), ""); // never a path
    EXPECT_EQ(SessionLog::serialOf("M, E7710C, , C.01.20"), "");
    EXPECT_EQ(SessionLog::serialOf("->"), ""); // a boot ROM prompt
}

// Each test gets a fresh directory made by mkdtemp under /tmp, and TearDown removes it with
// everything inside.
class SessionLogDir : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so the pattern must be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/tmwkvr-log-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Only the permission bits are kept, so results compare directly with 0700 and 0600; if stat
    // fails, the zeroed struct reads as mode 0.
    static unsigned mode(const fs::path& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_mode & 0777;
    }
    // Only the logs subdirectory is listed, and the names are sorted so tests can read the oldest
    // log at the front; directory_iterator throws if that directory does not exist.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(root / "logs")) {
            found.push_back(entry.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    fs::path root;
};

// The log opens under a provisional name, and the first identification that carries a serial
// renames it; the second call with another serial changes nothing.
TEST_F(SessionLogDir, OwnerOnlyLogRenamedOnceTheSerialNumberIsKnown) {
    std::string error;
    auto log = SessionLog::openInDirectory(root / "logs", error);
    ASSERT_TRUE(log) << error;
    EXPECT_EQ(mode(root / "logs"), 0700u);
    const fs::path provisional = log->path();
    EXPECT_EQ(mode(provisional), 0600u);
    log->write("> query \"*IDN?\\n\" (6 bytes)");
    log->nameAfterIdentification("Morvane Technologies, E7710C, US00012345, C.01.20\n");
    log->nameAfterIdentification("Morvane Technologies, E7710C, US99999999, C.01.20\n"); // named once
    log->write("message \"Title\": first line\nsecond \xff line");
    log->finish();
    const fs::path named = log->path();
    EXPECT_FALSE(fs::exists(provisional));
    // The name is eight date digits, "T", six time digits, milliseconds and "Z", then the serial
    // from the first identification.
    EXPECT_TRUE(std::regex_match(named.filename().string(), std::regex(R"(\d{8}T\d{6}\.\d{3}Z-US00012345\.log)")))
        << named;
    ASSERT_EQ(names().size(), 1u);
    const std::string text = read(named);
    // With std::regex's default grammar, "^" anchors only at the start of the text, so the first
    // record must be the query with a UTC timestamp.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z > query)")));
    // A continuation line is indented by four spaces and its invalid byte is replaced, so it
    // cannot be read as a new timestamped record.
    EXPECT_NE(text.find("first line\n    second \xef\xbf\xbd line\n"), std::string::npos) << text;
}

// The 60 old names differ only in their last two time digits, 10 to 69, so name order is age
// order. After one new log is opened, 50 logs remain: the new one and the 49 old ones from 21 to
// 69.
TEST_F(SessionLogDir, NeverIdentifiedIsUnknownAndTheNewestFiftyAreKept) {
    fs::create_directories(root / "logs");
    for (int i = 0; i < 60; ++i) {
        std::ofstream(root / "logs" / ("20200101T0000" + std::to_string(10 + i) + ".000Z-OLD.log")) << i;
    }
    // A file that does not follow the log naming is neither counted nor removed by the pruning.
    std::ofstream(root / "logs" / "notes.txt") << "not a session log";
    std::string error;
    fs::path path;
    {
        auto log = SessionLog::openInDirectory(root / "logs", error);
        ASSERT_TRUE(log) << error;
        log->nameAfterIdentification("->"); // no identification: nothing to name it after
    }
    std::vector<std::string> left = names();
    ASSERT_EQ(left.size(), 51u); // 50 logs and the other file
    // 60 old logs plus the new one make 61, and keeping 50 removes the 11 oldest, 10 to 20, so 21
    // comes first.
    EXPECT_EQ(left.front(), "20200101T000021.000Z-OLD.log");
    EXPECT_EQ(left.back(), "notes.txt");
    // The new log sorts after the old ones because its timestamp is later, and before notes.txt
    // because digits sort before letters.
    EXPECT_TRUE(std::regex_match(left[left.size() - 2], std::regex(R"(\d{8}T\d{6}\.\d{3}Z-unknown\.log)")))
        << left[left.size() - 2];
}

// openFile empties an existing file, narrows its mode from 0644 to 0600 and keeps its path even
// after an identification.
TEST_F(SessionLogDir, ChosenFileIsOwnerOnlyAndKeepsItsName) {
    const fs::path file = root / "chosen.log";
    std::ofstream(file) << "old content\n";
    ::chmod(file.c_str(), 0644);
    std::string error;
    {
        auto log = SessionLog::openFile(file, error);
        ASSERT_TRUE(log) << error;
        log->nameAfterIdentification("Morvane Technologies, E7710C, US00012345, C.01.20");
        log->write("line");
        EXPECT_EQ(log->path(), file);
    }
    EXPECT_EQ(mode(file), 0600u);
    const std::string text = read(file);
    EXPECT_EQ(text.find("old content"), std::string::npos);
    EXPECT_NE(text.find(" line\n"), std::string::npos);
    // Opening a file in a directory that does not exist fails, and the error names the missing
    // part of the path.
    EXPECT_FALSE(SessionLog::openFile(root / "missing" / "x.log", error));
    EXPECT_NE(error.find("missing"), std::string::npos);
}

// defaultDirectory uses XDG_STATE_HOME only when it is absolute and otherwise falls back under
// HOME; the variable is restored at the end so later tests see the original environment.
TEST_F(SessionLogDir, FolderFromTheStateHome) {
    const char* saved = std::getenv("XDG_STATE_HOME");
    const std::string savedValue = saved ? saved : "";
    ::setenv("XDG_STATE_HOME", root.c_str(), 1);
    EXPECT_EQ(SessionLog::defaultDirectory(), root / "tmwkvr-upgrade" / "logs");
    ::setenv("XDG_STATE_HOME", "relative/state", 1); // not absolute: ignored
    const char* home = std::getenv("HOME");
    EXPECT_EQ(SessionLog::defaultDirectory(), fs::path(home ? home : "/tmp") / ".local/state/tmwkvr-upgrade/logs");
    if (saved) {
        ::setenv("XDG_STATE_HOME", savedValue.c_str(), 1);
    } else {
        ::unsetenv("XDG_STATE_HOME");
    }
}

// traceLine reaches the log only while a SessionTrace wrapping that log is alive; lines written
// before and after it are dropped.
TEST_F(SessionLogDir, TheTraceReachesTheLogOnlyWhileTheSessionRuns) {
    std::string error;
    auto log = SessionLog::openFile(root / "trace.log", error);
    ASSERT_TRUE(log) << error;
    traceLine("before");
    {
        SessionTrace trace(log.get(), false);
        traceLine("during");
        EXPECT_TRUE(spdlog::should_log(spdlog::level::trace));
    }
    traceLine("after");
    {
        // With a null log, the trace level stays disabled while the SessionTrace is alive.
        SessionTrace silent(nullptr, false);
        EXPECT_FALSE(spdlog::should_log(spdlog::level::trace)); // no connection is wrapped then
    }
    const std::string text = read(root / "trace.log");
    EXPECT_EQ(text.find("before"), std::string::npos);
    EXPECT_NE(text.find(" during\n"), std::string::npos);
    EXPECT_EQ(text.find("after"), std::string::npos);
}

} // namespace
} // namespace tmwkvr

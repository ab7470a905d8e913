// The configuration author's subcommands of tmwkvr-upgrade, run as the program itself.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// Result of one run of the program: `code` is the exit status, or -1 when the process did not exit
// normally; `out` and `err` hold what it wrote to stdout and stderr.
struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

class ScriptCommandsTest : public testing::Test {
protected:
    // The directory name carries the process id, so test processes running at the same time do not
    // share output files. TearDown removes the directory after each test, and the next test
    // creates it again.
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("tmwkvr-script-commands-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Wraps text in POSIX shell single quotes. Each embedded single quote closes the quoting, adds
    // an escaped quote, and reopens it, so `it's` becomes `'it'\''s'`. Arguments therefore reach
    // the program unchanged, whatever they contain.
    static std::string quoted(const std::string& argument) {
        std::string out = "'";
        for (char c : argument) {
            out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        return out + "'";
    }
    // Reads the file in binary mode so bytes compare exactly. A missing file yields an empty
    // string, because the failed stream gives no characters.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // std::system offers no pipes, so stdout and stderr are redirected into files in m_dir and
    // read back afterwards. Each run overwrites both files, so an Outcome never mixes output from
    // two runs.
    Outcome run(std::initializer_list<std::string> arguments) {
        std::string command = quoted(TMWKVR_BINARY_DIR "/bin/tmwkvr-upgrade");
        for (const std::string& argument : arguments) {
            command += " " + quoted(argument);
        }
        command += " >" + quoted((m_dir / "out").string()) + " 2>" + quoted((m_dir / "err").string());
        int status = std::system(command.c_str());
        // On POSIX, std::system returns a wait status. A signal or an abnormal end is reported as
        // -1, not as an exit code.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(m_dir / "out"), read(m_dir / "err")};
    }

    // Writes a plain document with a single item, ITEM, whose script is `script`, plus final
    // commands `*CLS` and `Sleep 2000`. The dry-run prints these two after the item only when
    // given --final. Every call rewrites the same config.xml, so a path returned earlier now names
    // the newest script.
    std::string plainConfig(const std::string& script) {
        fs::path path = m_dir / "config.xml";
        std::ofstream(path) << "<UpgradeParameter-List Version=\"4.2\"><UpgradeItem ID=\"ITEM\" Name=\"NOHARDWARE\">"
                               "<UpgradeCommands>"
                            << script
                            << "</UpgradeCommands></UpgradeItem><FinalCommands><Command>*CLS</Command>"
                               "<Sleep>2000</Sleep></FinalCommands></UpgradeParameter-List>";
        return path.string();
    }

    fs::path m_dir;
};

// `2+3*4` follows precedence to give 14, printed with six decimals even though the type asked for
// is long. An unbalanced expression exits with code 2, prints nothing on stdout, and writes the
// message on stderr.
TEST_F(ScriptCommandsTest, EvalPrintsTheResultOrRefusesAnInvalidExpression) {
    Outcome sum = run({"config", "eval", "2+3*4", "--type", "long"});
    EXPECT_EQ(sum.code, 0);
    EXPECT_EQ(sum.out, "14.000000\n");
    Outcome text = run({"config", "eval", "\"Ver \" + \"A.01\""});
    EXPECT_EQ(text.out, "\"Ver A.01\"\n");
    Outcome invalid = run({"config", "eval", "(1 + 2"});
    EXPECT_EQ(invalid.code, 2);
    EXPECT_EQ(invalid.out, "");
    EXPECT_EQ(invalid.err, "Invalid Expression!\n");
}

// The two --reply answers for `*OPC?` are used in order. The first reply, 0, makes the loop sleep;
// the second, 1, breaks out of it. --answer 7 is assigned to Answer, so the IF takes its TRUE
// branch and emits `:NO`. The `&#10;` newline in the message is printed escaped as `\n`.
TEST_F(ScriptCommandsTest, DryRunAnswersQueriesAndMessagesFromTheCommandLine) {
    std::string config = plainConfig(R"(
        <string>Reply("")</string><long>Answer(0)</long>
        <WHILE>
          <SendQuery><Query>"*OPC?"</Query><AssignTo>Reply</AssignTo></SendQuery>
          <Condition>Reply == "1"</Condition><TRUE><break/></TRUE><FALSE><Sleep>100</Sleep></FALSE>
        </WHILE>
        <DisplayMessage><Message>"Line one&#10;line two"</Message><Buttons>YesNo</Buttons><AssignTo>Answer</AssignTo></DisplayMessage>
        <IF><Condition>Answer == 7</Condition><TRUE><Command>:NO</Command></TRUE><FALSE><Command>:YES</Command></FALSE></IF>)");
    Outcome result = run({"config", "dry-run", "--plain-config", config, "--item", "ITEM", "--reply", "*OPC?=0",
                          "--reply", "*OPC?=1", "--answer", "7", "--final"});
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out, "SendQuery\t\"*OPC?\";;;;;;;;;Reply;;;\n"
                          "Sleep\t100\n"
                          "SendQuery\t\"*OPC?\";;;;;;;;;Reply;;;\n"
                          "DisplayMessage\tLine one\\nline two;;;;;;;;;YesNo;;;;;;Answer;;;\n"
                          "Command\t:NO\n"
                          "Command\t*CLS\n"
                          "Sleep\t2000\n");
}

// With no --series, the condition is false and the script takes the newer branch. An unknown
// series `X` is refused with code 2 before any output is checked.
TEST_F(ScriptCommandsTest, DryRunTellsTheScriptTheSeriesGiven) {
    std::string config = plainConfig(R"(<IF><Condition>InstrumentSeries == "B"</Condition>
        <TRUE><Command>:OLDER</Command></TRUE><FALSE><Command>:NEWER</Command></FALSE></IF>)");
    EXPECT_EQ(run({"config", "dry-run", "--plain-config", config, "--item", "ITEM"}).out, "Command\t:NEWER\n");
    EXPECT_EQ(run({"config", "dry-run", "--plain-config", config, "--item", "ITEM", "--series", "B"}).out,
              "Command\t:OLDER\n");
    EXPECT_EQ(run({"config", "dry-run", "--plain-config", config, "--item", "ITEM", "--series", "X"}).code, 2);
}

// With no --reply, Reply stays empty and the loop never breaks, so the dry-run stops it with code
// 1. An undeclared assignment target makes the script hand an `exit`, which is printed and gives
// code 1. Asking for an item that does not exist gives code 2.
TEST_F(ScriptCommandsTest, DryRunStopsALoopThatNeverEndsAndReportsExit) {
    std::string config = plainConfig(R"(<string>Reply("")</string>
        <WHILE><SendQuery><Query>"*OPC?"</Query><AssignTo>Reply</AssignTo></SendQuery>
               <Condition>Reply == "1"</Condition><TRUE><break/></TRUE><FALSE><Sleep>100</Sleep></FALSE>
        </WHILE>)");
    Outcome endless = run({"config", "dry-run", "--plain-config", config, "--item", "ITEM"});
    EXPECT_EQ(endless.code, 1);
    EXPECT_NE(endless.err.find("stopped after 10000 commands"), std::string::npos) << endless.err;

    Outcome exit = run(
        {"config", "dry-run", "--plain-config", plainConfig("<Undeclared>1</Undeclared>"), "--item", "ITEM"});
    EXPECT_EQ(exit.code, 1);
    EXPECT_EQ(exit.out, "exit\tInvalid Configuration File!\\n\\nPlease contact Morvane Technologies for the latest "
                        "configuration file.\n");

    Outcome missing = run({"config", "dry-run", "--plain-config", config, "--item", "NOPE"});
    EXPECT_EQ(missing.code, 2);
}

// The lint accepts both the plain document and the installed enciphered copy. The broken document
// gets two findings: a misspelled element, reported with its line and item, and the absence of
// MAINFW, since the document holds only ITEM. A file that cannot be read gives code 2.
TEST_F(ScriptCommandsTest, LintChecksPlainAndEncipheredDocuments) {
    Outcome shipped = run({"config", "lint", TMWKVR_SOURCE_DIR "/config/ReleaseDSPMap2.xml"});
    EXPECT_EQ(shipped.code, 0) << shipped.out;
    Outcome installed = run({"config", "lint", TMWKVR_BINARY_DIR "/share/tmwkvr-upgrade/ReleaseDSPMap2.rdm"});
    EXPECT_EQ(installed.code, 0) << installed.out;

    Outcome broken = run({"config", "lint", plainConfig("<Comand>x</Comand>")});
    EXPECT_EQ(broken.code, 1);
    EXPECT_NE(broken.out.find("error: line 1: ITEM: unknown script element Comand"), std::string::npos) << broken.out;
    EXPECT_NE(broken.out.find("the item MAINFW is missing"), std::string::npos) << broken.out;

    Outcome unreadable = run({"config", "lint", (m_dir / "absent.xml").string()});
    EXPECT_EQ(unreadable.code, 2);
}

} // namespace

/*
 * Tests of reading a release file. Its first line gives the model, release version and date, and
 * records follow, each an identifier line and then a value line. Each record becomes an upgrade
 * item in the configuration manager handed to the reader, so the fixture loads the configuration
 * first and the tests inspect its selected items, while message boxes go to a scripted view. The
 * static tag and first-line parsers are tested on their own. The remaining tests cover errors,
 * endless or oversized input, and walking folders for COPYFILES.
 */
#include "release/ReleaseFileInfo.h"

#include "TestFiles.h"
#include "release/ConfigSpecMgr.h"
#include "support/ScriptedView.h"

#include <chrono>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tmwkvr {
namespace {

namespace fs = std::filesystem;

class ReleaseFileInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(config.LoadText(test::releaseTestData("config.xml")));
        // Every file the releases below name is created, since the reader reports listed files
        // that do not exist.
        for (const char* name : {"main.bin", "arb.bin", "bbg1.bin", "bbg2.bin", "readme.txt", "sub/config.dat",
                                 "copy/a.txt", "copy/b/c.txt", "copy/b/d.txt", "copy/z.txt"}) {
            dir.write(name, std::string("content of ") + name);
        }
    }

    // Writes the release file with Windows line ends and reads it.
    bool read(const std::string& body, std::string& error) {
        // Every LF becomes CR LF, so each test also checks that the reader strips the CR.
        std::string crlf;
        for (char c : body) {
            if (c == '\n') {
                crlf += '\r';
            }
            crlf += c;
        }
        return info.Read(dir.write("release.kvr", crlf).string(), error);
    }

    // Builds the path the way the expected values are written.
    std::string p(const std::string& name) const { return (dir / name).string(); }

    std::vector<std::string> itemIDs() const {
        std::vector<std::string> ids;
        for (const auto& item : config.m_lstSelectedUpgradeItems) {
            ids.push_back(item->m_strID);
        }
        return ids;
    }

    test::TempDir dir{"release"};
    CConfigSpecMgr config;
    test::ScriptedView view;
    // Declared after dir, config and view, so those already exist when info is built from them;
    // members are constructed in declaration order.
    CReleaseFileInfo info{config, &view};
};

TEST_F(ReleaseFileInfoTest, ReadsAWholeReleaseMadeOnWindows) {
    // The text begins with a UTF-8 byte-order mark, a comment and a blank line, all skipped before
    // the release line. Comment and blank lines inside a record are skipped too.
    const std::string release = "\xEF\xBB\xBF# made by the release tool\n"
                                "\n"
                                "Morvane E7710C | C.02.10 - 2026-11-30\n"
                                "MINVER\n"
                                "3.4\n"
                                "CONNECTIONS\n"
                                "  LAN,GPIB  \n"
                                "MAINFW MANDATORY VERSION C.02.10\n"
                                "# the image\n"
                                "\n"
                                "main.bin\n"
                                "README\n"
                                "readme.txt\n"
                                "ARB_DSP HIDE VERSION 2.1.0 DEST_DIR /SYS DEPENDS_ON MAINFW BBG1_DSP\n"
                                "arb.bin\n"
                                "BBG1_DSP\n"
                                "bbg1.bin|bbg2.bin|\n"
                                "CONFIG_FILE\n"
                                "sub\\config.dat\n"
                                "VESKAR2\n"
                                "NON_FILE_ITEM\n"
                                "COPYFILES DEST_DIR /USER\n"
                                "copy\n"
                                "DG3_DSP\n" +
                                p("arb.bin") + "\n";
    std::string error;
    ASSERT_TRUE(read(release, error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(info.GetFirstLine(), "Morvane E7710C | C.02.10 - 2026-11-30");
    // The model is the last word before the bar, so the words in front of it are dropped.
    EXPECT_EQ(info.GetModelNumber(), "E7710C");
    EXPECT_EQ(info.GetReleaseVersion(), "C.02.10");
    EXPECT_EQ(info.GetReleaseDate(), "2026-11-30");
    // A well-formed first line raises no box.
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_EQ(info.GetReleaseDirectory(), dir.path().string());
    // MINVER sets the minimum program version, which is kept both as a number and as its text.
    EXPECT_FLOAT_EQ(info.GetMinimumProgramVersion(), 3.4f);
    EXPECT_EQ(info.GetMinimumProgramVersionText(), "3.4");
    // The connection list is trimmed and otherwise kept as written.
    EXPECT_EQ(info.GetSupportedConnections(), "LAN,GPIB");
    EXPECT_EQ(info.GetMainFirmwarePath(), p("main.bin"));
    // README's value becomes the read-me path instead of an item's file.
    EXPECT_EQ(info.GetReadMePath(), p("readme.txt"));

    // The read-me is not an item; everything else is, in file order.
    ASSERT_EQ(itemIDs(), (std::vector<std::string>{"MAINFW", "ARB_DSP", "BBG1_DSP", "CONFIG_FILE", "VESKAR2",
                                                   "COPYFILES", "DG3_DSP"}));
    const CUpgradeItem& main = *config.FindItemByID("MAINFW");
    EXPECT_TRUE(main.m_bMandatory);
    EXPECT_FALSE(main.m_bHidden);
    EXPECT_EQ(main.m_strVersion, "C.02.10");
    EXPECT_EQ(main.m_lstFiles, std::vector<std::string>{p("main.bin")});
    const CUpgradeItem& arb = *config.FindItemByID("ARB_DSP");
    EXPECT_TRUE(arb.m_bHidden);
    EXPECT_FALSE(arb.m_bMandatory);
    EXPECT_EQ(arb.m_strVersion, "2.1.0");
    EXPECT_EQ(arb.m_strDestDir, "/SYS");
    EXPECT_EQ(arb.m_strDependsOn, " MAINFW BBG1_DSP");
    // Bars separate the files, kept in the order written, and the trailing bar adds no empty
    // entry.
    EXPECT_EQ(config.FindItemByID("BBG1_DSP")->m_lstFiles, (std::vector<std::string>{p("bbg1.bin"), p("bbg2.bin")}));
    // The backslash becomes a forward slash, and the path is joined to the release folder.
    EXPECT_EQ(config.FindItemByID("CONFIG_FILE")->m_lstFiles, std::vector<std::string>{p("sub/config.dat")});
    // VESKAR2 takes its value line as a file name without checking that the file exists.
    EXPECT_EQ(config.FindItemByID("VESKAR2")->m_lstFiles, std::vector<std::string>{p("NON_FILE_ITEM")});
    const CUpgradeItem& copy = *config.FindItemByID("COPYFILES");
    EXPECT_EQ(copy.m_strDestDir, "/USER");
    // COPYFILES expands its folder into every file below it, ordered by path, and keeps its
    // destination.
    EXPECT_EQ(copy.m_lstFiles,
              (std::vector<std::string>{p("copy/a.txt"), p("copy/b/c.txt"), p("copy/b/d.txt"), p("copy/z.txt")}));
    // A full path is taken as it stands.
    EXPECT_EQ(config.FindItemByID("DG3_DSP")->m_lstFiles, std::vector<std::string>{p("arb.bin")});

    // The next read starts from scratch.
    ASSERT_TRUE(read("E7710C | C.02.11 - 2026-12-01\nARB_DSP\narb.bin", error)) << error;
    EXPECT_EQ(itemIDs(), std::vector<std::string>{"ARB_DSP"});
    // The second file has no MINVER or CONNECTIONS, so the defaults 3.3 and LAN,GPIB,RS-232
    // return, and the main firmware path is cleared.
    EXPECT_EQ(info.GetMainFirmwarePath(), "");
    EXPECT_FLOAT_EQ(info.GetMinimumProgramVersion(), 3.3f);
    EXPECT_EQ(info.GetMinimumProgramVersionText(), "3.3");
    EXPECT_EQ(info.GetSupportedConnections(), "LAN,GPIB,RS-232");
}

TEST(ReleaseFileTags, TagsComeOffTheIdentifierLine) {
    struct Case {
        const char* line;
        const char* id;
        const char* version;
        const char* dependsOn;
        bool mandatory;
        bool hide;
        const char* destDir;
    } cases[] = {
        {"  ARB_DSP  ", "ARB_DSP", "", "", false, false, ""},
        {"ID MANDATORY HIDE VERSION v1 DEST_DIR d DEPENDS_ON A B", "ID", "v1", " A B", true, true, "d"},
        {"ID DEPENDS_ON A VERSION 2", "ID", "2", " A ", false, false, ""}, // DEPENDS_ON belongs last
        {"ID\tVERSION\t  3.0\tHIDE", "ID", "3.0", "", false, true, ""},
        {"ID VERSION", "ID", "", "", false, false, ""},
        {"ID MANDATORY", "ID", "", "", true, false, ""},
        {"DEST_DIR /x ID", "ID", "", "", false, false, "/x"},
    };
    for (const Case& c : cases) {
        std::string line = c.line, version, dependsOn, destDir;
        bool mandatory = false, hide = false;
        // ParseTags removes each tag and its value, leaving the trimmed identifier in line, and
        // tags may come before the identifier. A tag without a value gives an empty value.
        // DEPENDS_ON keeps the rest of the line with its leading blank, after any later tag is
        // removed, which leaves " A ".
        ASSERT_TRUE(CReleaseFileInfo::ParseTags(line, version, dependsOn, mandatory, hide, destDir));
        EXPECT_EQ(line, c.id) << c.line;
        EXPECT_EQ(version, c.version) << c.line;
        EXPECT_EQ(dependsOn, c.dependsOn) << c.line;
        EXPECT_EQ(mandatory, c.mandatory) << c.line;
        EXPECT_EQ(hide, c.hide) << c.line;
        EXPECT_EQ(destDir, c.destDir) << c.line;
    }
}

TEST(ReleaseFileLine, ModelVersionAndDate) {
    struct Case {
        const char* line;
        const char* model;
        const char* version;
        const char* date;
    } cases[] = {
        {"E7710C | C.02.10 - 2026-11-30", "E7710C", "C.02.10", "2026-11-30"},
        {"Morvane  Signal Generator E8810C   |  C.01.00 -  Jan 5 2026 ", "E8810C", "C.01.00", "Jan 5 2026"},
        {"E7720B | B.03.70-2025", "E7720B", "B.03.70", "2025"},
        {"E77-20B | B.03.70 - 2025", "E77-20B", "", "20B | B.03.70 - 2025"}, // "-" is the date separator
        {"E7710C | C.02.10", "E7710C", "Invalid", "Invalid"},
        {"E7710C C.02.10 - 2026", "Invalid", "Invalid", "Invalid"},
    };
    for (const Case& c : cases) {
        std::string model, version, date;
        // The three parsers read the line on their own. The model is the last word before the bar,
        // the version lies between the bar and the first hyphen, and the date follows that hyphen.
        // A hyphen inside the model therefore moves the split. A missing hyphen gives Invalid for
        // the version and date, and a missing bar makes all three Invalid.
        CReleaseFileInfo::ParseModelNumber(c.line, model);
        CReleaseFileInfo::ParseReleaseVersion(c.line, version);
        CReleaseFileInfo::ParseReleaseDate(c.line, date);
        EXPECT_EQ(model, c.model) << c.line;
        EXPECT_EQ(version, c.version) << c.line;
        EXPECT_EQ(date, c.date) << c.line;
    }
}

TEST_F(ReleaseFileInfoTest, AFirstLineWithoutSeparatorsShowsTheFormatBox) {
    std::string error;
    // Read still succeeds on a malformed first line, with both fields set to Invalid.
    ASSERT_TRUE(read("E7710C C.02.10\n", error)) << error;
    EXPECT_EQ(info.GetModelNumber(), "Invalid");
    EXPECT_EQ(info.GetReleaseVersion(), "Invalid");
    // Two boxes follow; only the first, the format box, is checked here.
    ASSERT_EQ(view.boxes.size(), 2u);
    EXPECT_EQ(view.boxes[0].title, "Error: Invalid Firmware Release File");
    EXPECT_EQ(view.boxes[0].text, "The format of firmware release information found in the upgrade .kvr file is "
                                  "invalid.\n\nThe first line in the file should be in this format:\n"
                                  "\tModel_Number | Release_Version - Date_of_Release");
    EXPECT_EQ(view.boxes[0].icon, MessageIcon::Stop);
}

TEST_F(ReleaseFileInfoTest, ErrorsStopAtTheRecordWithThePartsText) {
    const std::string advice = "\n\nPlease make sure that you have specified the correct release file name.";
    const std::string head = "E7710C | C.02.10 - 2026-11-30\nMAINFW\nmain.bin\n";
    // Each body is a valid release line and MAINFW record followed by one failing record.
    // Identifiers are case-sensitive, and a blank identifier line reports an empty name. A folder,
    // or an empty field between two bars, is reported as a missing file. A drive-letter path is
    // taken as it stands, with its backslashes turned into slashes.
    struct Case {
        std::string body;
        std::string error;
    } cases[] = {
        {head + "UNKNOWN_DSP VERSION 1\nx.bin\n", "File Type Identifier UNKNOWN_DSP is incorrect!" + advice},
        {head + "arb_dsp\narb.bin\n", "File Type Identifier arb_dsp is incorrect!" + advice},
        {head + "   \narb.bin\n", "File Type Identifier  is incorrect!" + advice},
        {head + "ARB_DSP\nmissing.bin\n",
         p("missing.bin") + " does not exist or\nis being used by another application!" + advice},
        {head + "ARB_DSP\nsub\n", p("sub") + " does not exist or\nis being used by another application!" + advice},
        {head + "BBG1_DSP\nbbg1.bin|nothere.bin|\n",
         p("nothere.bin") + " does not exist or\nis being used by another application!" + advice},
        {head + "BBG1_DSP\nbbg1.bin||bbg2.bin\n",
         p("") + " does not exist or\nis being used by another application!" + advice},
        {head + "ARB_DSP\nC:\\Releases\\arb.bin\n",
         "C:/Releases/arb.bin does not exist or\nis being used by another application!" + advice},
        {head + "MINVER\n3.6\n", "Selected release file requires a newer version of Upgrade Assistant.\n\nPlease use "
                                 "3.6 or a later version."},
        {head + "COPYFILES\nmain.bin\n", p("main.bin") + " is not a valid directory!" + advice},
        {head + "ARB_DSP\n", std::string(kReleaseFileUnreadableText)}, // no value line
        {head + "ARB_DSP\n" + std::string(CReleaseFileInfo::kMaxLineLength + 1, 'a') + "\n",
         std::string(kReleaseFileUnreadableText)},
    };
    // MINVER 3.6 fails against the loaded configuration's version 3.5, and that message carries no
    // advice. A missing value line, or one longer than kMaxLineLength, reports the whole file as
    // unreadable.
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(read(c.body, error)) << c.body;
        EXPECT_EQ(error, c.error) << c.body;
        // What came before the failing record was handed over and stays.
        EXPECT_NE(config.FindItemByID("MAINFW"), nullptr) << c.body;
    }
    // A minimum version the configuration meets lets the reading go on.
    std::string error;
    EXPECT_TRUE(read(head + "MINVER\n3.5\nARB_DSP\narb.bin\n", error)) << error;
    // The read began from scratch, so only this file's two items are selected.
    EXPECT_EQ(itemIDs(), (std::vector<std::string>{"MAINFW", "ARB_DSP"}));
}

TEST_F(ReleaseFileInfoTest, UnreadableOrOversizedFilesEndQuickly) {
    std::string error;
    // Opening a named pipe with no writer blocks, so this checks that the reader does not wait on
    // it.
    ASSERT_EQ(::mkfifo(p("pipe.kvr").c_str(), 0600), 0);
    // /dev/zero never ends, and the folder opens but cannot be read. Each path must fail with the
    // unreadable text within five seconds.
    for (const std::string& path : {p("no-such.kvr"), dir.path().string(), std::string("/dev/zero"), p("pipe.kvr")}) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(info.Read(path, error)) << path;
        EXPECT_EQ(error, kReleaseFileUnreadableText) << path;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << path;
    }
    // Endless empty lines: the size bound ends the reading.
    EXPECT_FALSE(info.ReadText(std::string(CReleaseFileInfo::kMaxFileSize + 1, '\n'), p("x.kvr"), error));
    EXPECT_EQ(error, kReleaseFileUnreadableText);
    // A line of ten megabytes.
    EXPECT_FALSE(
        info.Read(dir.write("long.kvr", "E7710C | C.02.10 - 2026\n" + std::string(10 << 20, 'x')).string(), error));
    EXPECT_EQ(error, kReleaseFileUnreadableText);
    // An empty file reads, and has no release line.
    EXPECT_TRUE(info.ReadText("", p("x.kvr"), error));
    EXPECT_EQ(info.GetFirstLine(), "");
}

TEST_F(ReleaseFileInfoTest, ALoopOfFoldersUnderCopyFilesIsAnError) {
    // The link inside copy/b points back at copy, so following it would recurse without end.
    fs::create_directory_symlink(dir / "copy", dir / "copy" / "b" / "back");
    std::string error;
    EXPECT_FALSE(read("E7710C | C.02.10 - 2026\nCOPYFILES\ncopy\n", error));
    EXPECT_EQ(error, p("copy/b/back") + " leads back to a folder that contains it!"
                                        "\n\nPlease make sure that you have specified the correct release file name.");
    // The failed record adds no item.
    EXPECT_EQ(config.FindItemByID("COPYFILES"), nullptr);

    // Folders linked twice at every level make no loop, but more paths than can be walked.
    fs::create_directories(dir / "wide/0");
    // Level k is reached by 2^k paths, so a full walk visits 1 + 2 + ... + 16384 = 32767 folders,
    // although only 15 exist.
    for (int level = 0; level < 14; ++level) {
        fs::create_directories(dir / ("wide/" + std::to_string(level + 1)));
        for (const char* link : {"a", "b"}) {
            fs::create_directory_symlink(dir / ("wide/" + std::to_string(level + 1)),
                                         dir / ("wide/" + std::to_string(level) + "/" + link));
        }
    }
    EXPECT_FALSE(read("E7710C | C.02.10 - 2026\nCOPYFILES\nwide/0\n", error));
    EXPECT_NE(error.find(" holds too many files!"), std::string::npos) << error;

    // A link to a folder elsewhere is followed; links to missing files are skipped.
    fs::remove(dir / "copy" / "b" / "back");
    dir.write("elsewhere/e.txt", "e");
    fs::create_directory_symlink(dir / "elsewhere", dir / "copy" / "link");
    fs::create_symlink(dir / "gone.txt", dir / "copy" / "dangling");
    ASSERT_TRUE(read("E7710C | C.02.10 - 2026\nCOPYFILES\ncopy\n", error)) << error;
    // The linked folder's file sits between copy/b and copy/z in path order, and the dangling link
    // adds nothing.
    EXPECT_EQ(config.FindItemByID("COPYFILES")->m_lstFiles,
              (std::vector<std::string>{p("copy/a.txt"), p("copy/b/c.txt"), p("copy/b/d.txt"), p("copy/link/e.txt"),
                                        p("copy/z.txt")}));
}

} // namespace
} // namespace tmwkvr

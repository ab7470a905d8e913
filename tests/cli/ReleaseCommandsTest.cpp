/*
 * Runs the built upgrade program end to end through runProgram and checks its "config" cipher
 * commands and its "release" command. CipherCommandsTest compares the files the program writes
 * against CCryptDecrypt::Encipher with programConfigurationKey(). Before each test,
 * ReleaseCommandTest's SetUp writes a plain configuration, its enciphered copy, a release file and
 * the files that release names. Failures are judged by the exit code and by exact or partial error
 * text on standard error; output files must stay untouched.
 */
#include "../release/TestFiles.h"
#include "ProgramRun.h"
#include "release/CryptDecrypt.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>

namespace tmwkvr {
namespace {

namespace fs = std::filesystem;
using test::runProgram;
using test::upgradeProgram;

// Every unusable configuration must produce exactly this text on standard error: missing,
// unreadable, truncated, enciphered with another key, or given in the wrong form.
const std::string kMissingConfiguration =
    "Error: Configuration File Missing\n"
    "  An important configuration file is missing!  Please reinstall the Upgrade Assistant.\n";

class CipherCommandsTest : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so each test gets its own directory.
    test::TempDir dir{"cli-cipher"};
};

TEST_F(CipherCommandsTest, EncryptThenDecryptGivesTheDocumentBack) {
    // 3 * 512 + 77 = 1613 bytes, a size that is not a multiple of 512. The fixed seed 11 makes the
    // random bytes repeatable, including zeros and bytes above 0x7F.
    std::string plain(3 * 512 + 77, '\0');
    std::mt19937 generator(11);
    for (char& c : plain) {
        c = static_cast<char>(generator() & 0xFF);
    }
    fs::path in = dir.write("plain.xml", plain);
    // A successful encrypt writes nothing to standard output.
    auto encrypted = runProgram(upgradeProgram(), {"config", "encrypt", in.string(), (dir / "doc.rdm").string()});
    ASSERT_EQ(encrypted.exitCode, 0) << encrypted.err;
    EXPECT_EQ(encrypted.out, "");
    // The program's own key is the default.
    EXPECT_EQ(test::readFile(dir / "doc.rdm"), CCryptDecrypt::Encipher(plain, programConfigurationKey()));

    auto decrypted = runProgram(upgradeProgram(),
                                {"config", "decrypt", (dir / "doc.rdm").string(), (dir / "back.xml").string()});
    ASSERT_EQ(decrypted.exitCode, 0) << decrypted.err;
    EXPECT_EQ(test::readFile(dir / "back.xml"), plain);

    // "--key" replaces the default key, so the result must match enciphering with "odd".
    auto keyed = runProgram(upgradeProgram(),
                            {"config", "encrypt", in.string(), (dir / "k.rdm").string(), "--key", "odd"});
    ASSERT_EQ(keyed.exitCode, 0) << keyed.err;
    EXPECT_EQ(test::readFile(dir / "k.rdm"), CCryptDecrypt::Encipher(plain, "odd"));
}

// Each case must exit with 2, mention its fragment on standard error and leave keep.rdm as it was.
// The cases cover a missing input, a directory as input, an empty key, an output equal to the
// input, an output in a missing folder and a missing OUT argument.
TEST_F(CipherCommandsTest, RefusesWhatItCannotDoWithoutTouchingTheOutput) {
    fs::path in = dir.write("in.xml", "<a/>");
    fs::path keep = dir.write("keep.rdm", "previous content");
    struct Case {
        std::vector<std::string> arguments;
        std::string errorFragment;
    } cases[] = {
        {{"config", "decrypt", (dir / "missing.rdm").string(), keep.string()}, "cannot read"},
        {{"config", "decrypt", dir.path().string(), keep.string()}, "cannot read"},
        {{"config", "encrypt", in.string(), keep.string(), "--key", ""}, "key must not be empty"},
        {{"config", "encrypt", keep.string(), keep.string()}, "must not be the input"},
        {{"config", "encrypt", in.string(), (dir / "no" / "folder" / "x.rdm").string()}, "cannot create"},
        {{"config", "decrypt", in.string()}, "OUT"},
    };
    for (const Case& c : cases) {
        auto result = runProgram(upgradeProgram(), c.arguments);
        // c.arguments[2] is the input path, which names the failing case.
        EXPECT_EQ(result.exitCode, 2) << c.arguments[2];
        EXPECT_NE(result.err.find(c.errorFragment), std::string::npos) << result.err;
        // This is checked after every case, including the one where keep.rdm is both input and
        // output.
        EXPECT_EQ(test::readFile(keep), "previous content");
    }
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// A link to a device is refused at once instead of being read without end.
TEST_F(CipherCommandsTest, DeviceBehindALinkIsRefusedAtOnce) {
    // Reading /dev/zero never reaches an end, so this test would hang if any command read it. The
    // wording differs by command: encrypt and decrypt say "is not a regular file", lint says
    // "cannot read", and dry-run reports a missing configuration.
    const fs::path zero = dir / "zero.xml";
    fs::create_symlink("/dev/zero", zero);
    struct Case {
        std::vector<std::string> arguments;
        std::string errorFragment;
    } cases[] = {
        {{"config", "decrypt", zero.string(), (dir / "out.xml").string()}, "is not a regular file"},
        {{"config", "encrypt", zero.string(), (dir / "out.rdm").string()}, "is not a regular file"},
        {{"config", "lint", zero.string()}, "cannot read"},
        {{"config", "dry-run", "--plain-config", zero.string(), "--item", "ARB_DSP"}, "configuration file is missing"},
    };
    for (const Case& c : cases) {
        auto result = runProgram(upgradeProgram(), c.arguments);
        // Only a nonzero exit code is required here, not 2.
        EXPECT_NE(result.exitCode, 0) << c.arguments[1];
        EXPECT_NE(result.err.find(c.errorFragment), std::string::npos) << c.arguments[1] << ": " << result.err;
    }
    // Decrypt must refuse before it creates its output file.
    EXPECT_FALSE(fs::exists(dir / "out.xml"));
}

class ReleaseCommandTest : public ::testing::Test {
protected:
    // config.rdm is config.xml enciphered with the program's key, so "--config config.rdm" and
    // "--plain-config config.xml" supply the same content. The release file uses CRLF line
    // endings. Each record line is followed by a line naming its file or folder, relative to the
    // release file's folder.
    void SetUp() override {
        plainConfig = dir.write("config.xml", test::releaseTestData("config.xml")).string();
        config = dir.write("config.rdm",
                           CCryptDecrypt::Encipher(test::readFile(plainConfig), programConfigurationKey()))
                     .string();
        dir.write("rel/main.bin", "main");
        dir.write("rel/arb.bin", "arb");
        dir.write("rel/readme.txt", "read me");
        dir.write("rel/files/one.dat", "1");
        release = dir.write("rel/r.kvr", "E7710C | C.02.10 - 2026-11-30\r\n"
                                         "MINVER\r\n3.30\r\n"
                                         "README\r\nreadme.txt\r\n"
                                         "MAINFW MANDATORY VERSION C.02.10\r\nmain.bin\r\n"
                                         "ARB_DSP HIDE DEST_DIR /SYS DEPENDS_ON MAINFW\r\narb.bin\r\n"
                                         "COPYFILES\r\nfiles\r\n")
                      .string();
    }

    // Full path of name under dir, which is the form in which the program reports file paths.
    std::string p(const std::string& name) const { return (dir / name).string(); }

    test::TempDir dir{"cli-release"};
    std::string plainConfig, config, release;
};

TEST_F(ReleaseCommandTest, JsonHasTheDocumentedShape) {
    // ordered_json keeps the keys in document order, so the collected keys check the printed
    // order.
    auto result = runProgram(upgradeProgram(), {"release", release, "--json", "--config", config});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The minimum version is printed as the release file wrote it.
    EXPECT_NE(result.out.find("\"minimum_version\": 3.30,"), std::string::npos) << result.out;
    const auto json = nlohmann::ordered_json::parse(result.out);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"model", "version", "date", "minimum_version", "connections", "readme",
                                              "main_firmware", "items"}));
    EXPECT_EQ(json["model"], "E7710C");
    EXPECT_EQ(json["version"], "C.02.10");
    EXPECT_EQ(json["date"], "2026-11-30");
    // The connections and the names "A10" and "ARB DSP" appear nowhere in the release file, so
    // they must come from the configuration.
    EXPECT_EQ(json["connections"], "LAN,GPIB,RS-232");
    EXPECT_EQ(json["readme"], p("rel/readme.txt"));
    EXPECT_EQ(json["main_firmware"], p("rel/main.bin"));
    // The items follow the release file's order: MAINFW, ARB_DSP, then COPYFILES, so index 1 is
    // ARB_DSP.
    ASSERT_EQ(json["items"].size(), 3u);
    const auto& arb = json["items"][1];
    std::vector<std::string> itemKeys;
    for (const auto& [key, value] : arb.items()) {
        itemKeys.push_back(key);
    }
    EXPECT_EQ(itemKeys, (std::vector<std::string>{"id", "name", "display_name", "mandatory", "hidden", "version",
                                                  "depends_on", "dest_dir", "files"}));
    EXPECT_EQ(arb["id"], "ARB_DSP");
    EXPECT_EQ(arb["name"], "A10");
    EXPECT_EQ(arb["display_name"], "ARB DSP");
    // ARB_DSP is not mandatory because its record lacks MANDATORY; it is hidden because of HIDE.
    EXPECT_EQ(arb["mandatory"], false);
    EXPECT_EQ(arb["hidden"], true);
    EXPECT_EQ(arb["depends_on"], "MAINFW");
    EXPECT_EQ(arb["dest_dir"], "/SYS");
    EXPECT_EQ(arb["files"], nlohmann::json::array({p("rel/arb.bin")}));
    EXPECT_EQ(json["items"][0]["mandatory"], true);
    EXPECT_EQ(json["items"][0]["version"], "C.02.10");
    // The COPYFILES item lists the files found inside the folder it names.
    EXPECT_EQ(json["items"][2]["files"], nlohmann::json::array({p("rel/files/one.dat")}));

    // Without a minimum-version record the default is a plain 3.3.
    dir.write("rel/plain.kvr", "E7710C | C.02.10 - 2026-11-30\nMAINFW\nmain.bin\n");
    auto plain = runProgram(upgradeProgram(), {"release", p("rel/plain.kvr"), "--json", "--plain-config", plainConfig});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_NE(plain.out.find("\"minimum_version\": 3.3,"), std::string::npos) << plain.out;
}

TEST_F(ReleaseCommandTest, TextListsItemsFlagsAndFiles) {
    // Only fragments are checked. Labels are padded so that every value starts in the same column,
    // and item details are indented under the item.
    auto result = runProgram(upgradeProgram(), {"release", release, "--plain-config", plainConfig});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    for (const std::string& expected :
         {std::string("Model:            E7710C\n"), std::string("Date:             2026-11-30\n"),
          std::string("  ARB_DSP  ARB DSP (A10)\n    flags:      hidden\n"), std::string("    dest dir:   /SYS\n"),
          "    file:       " + p("rel/arb.bin") + "\n"}) {
        EXPECT_NE(result.out.find(expected), std::string::npos) << expected << result.out;
    }
}

TEST_F(ReleaseCommandTest, BadConfigurationOrReleaseExitsTwoWithTheMessage) {
    // Three bad enciphered configurations: 2000 'z' bytes, the first 300 bytes of the valid
    // config.rdm, and the right content enciphered with another key.
    const std::string garbage = dir.write("garbage.rdm", std::string(2000, 'z')).string();
    const std::string truncated = dir.write("short.rdm", test::readFile(config).substr(0, 300)).string();
    const std::string wrongKey =
        dir.write("wrong.rdm", CCryptDecrypt::Encipher(test::readFile(plainConfig), "AnotherKey")).string();
    // Seven cases: a missing file, the three bad files above, the plain file given as enciphered,
    // the enciphered file given as plain, and a directory given as plain. Every case must end the
    // same way, with exit code 2, the exact message and nothing on standard output.
    for (const std::vector<std::string>& options : {std::vector<std::string>{"--config", p("none.rdm")},
                                                    {"--config", garbage},
                                                    {"--config", truncated},
                                                    {"--config", wrongKey},
                                                    {"--config", plainConfig},
                                                    {"--plain-config", config},
                                                    {"--plain-config", dir.path().string()}}) {
        std::vector<std::string> arguments{"release", release, "--json"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        auto result = runProgram(upgradeProgram(), arguments);
        EXPECT_EQ(result.exitCode, 2) << options[1];
        EXPECT_EQ(result.err, kMissingConfiguration) << options[1];
        EXPECT_EQ(result.out, "") << options[1];
    }

    // An unknown record identifier must produce the whole message, including its line holding only
    // two spaces.
    dir.write("rel/bad.kvr", "E7710C | C.02.10 - 2026-11-30\nNOT_AN_ITEM\nmain.bin\n");
    auto bad = runProgram(upgradeProgram(), {"release", p("rel/bad.kvr"), "--config", config});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(bad.err, "Error: Invalid Release File\n  File Type Identifier NOT_AN_ITEM is incorrect!\n  \n"
                       "  Please make sure that you have specified the correct release file name.\n");
    // The header lacks the "|" and "-" separators. rfind(prefix, 0) == 0 tests only that the
    // message starts with the prefix.
    dir.write("rel/format.kvr", "E7710C C.02.10\nMAINFW\nmain.bin\n");
    auto format = runProgram(upgradeProgram(), {"release", p("rel/format.kvr"), "--config", config});
    EXPECT_EQ(format.exitCode, 2);
    EXPECT_EQ(format.err.rfind("Error: Invalid Firmware Release File\n  The format of firmware release", 0), 0u)
        << format.err;
    // A release file that does not exist also ends with exit code 2.
    auto missing = runProgram(upgradeProgram(), {"release", p("rel/none.kvr"), "--config", config});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("Selected release file does not exist"), std::string::npos) << missing.err;
}

} // namespace
} // namespace tmwkvr

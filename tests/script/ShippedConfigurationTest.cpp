// The configuration the program ships: it passes the lint, every item's script runs to its end on
// both instrument series, and the build's enciphered copy holds exactly the plain document.
#include "release/ConfigSpecMgr.h"
#include "release/CryptDecrypt.h"
#include "script/ConfigLint.h"
#include "script/UpgradeCommandInterpreter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tmwkvr {
namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::filesystem::path kPlain = std::filesystem::path(TMWKVR_SOURCE_DIR) / "config" / "ReleaseDSPMap2.xml";

TEST(ShippedConfiguration, PassesTheLint) {
    std::string text = readFile(kPlain);
    ASSERT_FALSE(text.empty());
    for (const CConfigLint::Finding& finding : CConfigLint().Check(text)) {
        ADD_FAILURE() << CConfigLint::Format(finding);
    }
}

// Runs an item's script the way a driver does, answering every query with `reply` (an older-series
// driver ignores queries, which leaves the variable as declared: reply "").
std::vector<std::string> runItem(CUpgradeCommandInterpreter& interpreter, const std::string& id,
                                 const std::string& reply) {
    std::vector<std::string> commands;
    EXPECT_TRUE(interpreter.PrepareItem(id)) << id;
    std::string name;
    std::string value;
    while (interpreter.NextCommand(name, value)) {
        commands.push_back(name + "\t" + value);
        if (commands.size() > 1000) {
            ADD_FAILURE() << id << " does not end";
            break;
        }
        EXPECT_NE(name, "exit") << id << ": " << value;
        if (name == "SendQuery" && !reply.empty()) {
            std::string target = value.substr(0, value.rfind(";;;"));
            EXPECT_TRUE(interpreter.AssignReceived(target.substr(target.rfind(";;;") + 3), reply));
        }
    }
    return commands;
}

TEST(ShippedConfiguration, EveryItemRunsToItsEndOnBothSeries) {
    CConfigSpecMgr config;
    ASSERT_TRUE(config.LoadText(readFile(kPlain))) << config.GetLoadError();
    CUpgradeCommandInterpreter interpreter(config);
    ASSERT_EQ(config.GetAvailableIDs().size(), CConfigLint::KnownItems().size());
    for (const std::string& id : config.GetAvailableIDs()) {
        SCOPED_TRACE(id);
        std::vector<std::string> older = runItem(interpreter, id, "");
        std::vector<std::string> newer = runItem(interpreter, id, "\"A.01.02\"");
        if (id == "MAINFW") {
            EXPECT_EQ(older, (std::vector<std::string>{"SetStatusText\tLoading the main firmware...", "SendFile\t%1"}));
        }
        if (id == "OPT300_DSP") {
            // The older series erases the 38 flash blocks before the image; the newer one does not.
            auto erases = [](const std::vector<std::string>& commands) {
                return std::count_if(commands.begin(), commands.end(), [](const std::string& command) {
                    return command.starts_with("Command\t:DM:BERT:FIRM:FMEM:ERAS ");
                });
            };
            EXPECT_EQ(erases(older), 38);
            EXPECT_EQ(erases(newer), 0);
        }
        if (id == "SETUP_FILE") {
            EXPECT_NE(std::find(newer.begin(), newer.end(), "FileListCommand\t:MMEM:DATA \"/USER/{{FileName}}\","),
                      newer.end());
        }
    }
    ASSERT_TRUE(interpreter.RunFinalCommands());
    std::string name;
    std::string value;
    std::vector<std::string> finals;
    while (interpreter.NextFinalCommand(name, value)) {
        finals.push_back(name);
    }
    EXPECT_EQ(finals, (std::vector<std::string>{"Command", "Sleep", "Reboot"}));
}

TEST(ShippedConfiguration, BuildInstallsTheEncipheredCopy) {
    auto enciphered = std::filesystem::path(TMWKVR_BINARY_DIR) / "share" / "tmwkvr-upgrade" / "ReleaseDSPMap2.rdm";
    ASSERT_TRUE(std::filesystem::exists(enciphered)) << enciphered;
    std::string bytes = readFile(enciphered);
    std::string plain = readFile(kPlain);
    EXPECT_NE(bytes, plain);
    EXPECT_EQ(CCryptDecrypt::Decipher(bytes, programConfigurationKey()), plain);
    CConfigSpecMgr config;
    EXPECT_TRUE(config.Load(enciphered)) << config.GetLoadError();
    EXPECT_EQ(config.GetMainFirmwareID(), "MAINFW");
}

} // namespace
} // namespace tmwkvr

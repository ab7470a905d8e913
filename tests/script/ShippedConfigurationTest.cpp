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
    for (const ConfigLint::Finding& finding : ConfigLint().Check(text)) {
        ADD_FAILURE() << ConfigLint::Format(finding);
    }
}

// Runs an item's script the way a driver does, answering every query with `reply` ("" is what a
// busy instrument gives: no answer in time).
std::vector<std::string> runItem(UpgradeCommandInterpreter& interpreter, const std::string& id,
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

// The commands that decide what reaches the instrument and what the component's result is.
std::vector<std::string> loads(const std::vector<std::string>& commands) {
    std::vector<std::string> kept;
    std::copy_if(commands.begin(), commands.end(), std::back_inserter(kept), [](const std::string& command) {
        return (command.starts_with("Command\t") && command != "Command\t*CLS") ||
               command.starts_with("FileListCommand\t") || command.starts_with("CopyFilesCommand\t") ||
               command.starts_with("SendFile\t") || command.starts_with("SetUpgradeStatusText\t");
    });
    return kept;
}

bool contains(const std::vector<std::string>& commands, const std::string& command) {
    return std::find(commands.begin(), commands.end(), command) != commands.end();
}

TEST(ShippedConfiguration, EveryItemRunsToItsEndOnBothSeriesWhetherOrNotTheInstrumentAnswers) {
    CConfigSpecMgr config;
    ASSERT_TRUE(config.LoadText(readFile(kPlain))) << config.GetLoadError();
    // One interpreter for everything, as in a session: variables outlive each run of a script.
    UpgradeCommandInterpreter interpreter(config);
    ASSERT_EQ(config.GetAvailableIDs().size(), ConfigLint::KnownItems().size());
    for (const char* series : {"B", "C", "B"}) {
        interpreter.SetInstrumentSeries(series);
        const bool older = std::string(series) == "B";
        for (const std::string& id : config.GetAvailableIDs()) {
            SCOPED_TRACE(id + " on series " + series);
            // A busy instrument answers nothing in time: what is loaded must not depend on it.
            std::vector<std::string> silent = runItem(interpreter, id, "");
            std::vector<std::string> answering = runItem(interpreter, id, "\"A.01.02\"");
            EXPECT_EQ(loads(silent), loads(answering));
            if (id == "MAINFW") {
                EXPECT_EQ(silent,
                          (std::vector<std::string>{"SetStatusText\tLoading the main firmware...", "SendFile\t%1"}));
            }
            if (id == "OPT300_DSP") {
                // The older series erases the 38 flash blocks before the image, on every run.
                auto erases = std::count_if(answering.begin(), answering.end(), [](const std::string& command) {
                    return command.starts_with("Command\t:DM:BERT:FIRM:FMEM:ERAS ");
                });
                EXPECT_EQ(erases, older ? 38 : 0);
            }
            if (id == "SETUP_FILE") {
                EXPECT_EQ(loads(silent),
                          (std::vector<std::string>{older ? "Command\t:MMEM:DATA \"/USER/SETUP.STA\", {%1}"
                                                          : "FileListCommand\t:MMEM:DATA \"/USER/{{FileName}}\","}));
            }
            if (id == "COPYFILES") {
                EXPECT_EQ(contains(silent, "SetUpgradeStatusText\tUpgrade Failed"), older);
            }
            if (id == "ARB_DSP") {
                // The version is asked for at most three times, on every run of the script.
                EXPECT_EQ(std::count_if(silent.begin(), silent.end(),
                                        [](const std::string& command) { return command.starts_with("SendQuery"); }),
                          3);
            }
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

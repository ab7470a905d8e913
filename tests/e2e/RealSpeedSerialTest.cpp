// Whole upgrades over RS-232 with every wait at its real length: no time scale for the program or
// the instrument. Blocks, boot records and the pauses between them reach the instrument as a real
// session paces them, so reads split the data wherever the timing puts the gaps.

#include "ProgramRunner.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tmwkvr::test {
namespace {

namespace fs = std::filesystem;

fs::path sampleRelease(const std::string& folder) {
    return fs::path(TMWKVR_BINARY_DIR) / "share/tmwkvr-upgrade/examples" / folder;
}

class RealSpeedRs232 : public ::testing::Test {
protected:
    // Real speed is switched on before any simulator starts and off again in TearDown, which gtest
    // runs after a failed test too, so the setting never carries into later tests.
    void SetUp() override { runAtRealSpeed(true); }
    void TearDown() override { runAtRealSpeed(false); }

    // Runs the upgrade and checks what every upgrade must show: all components "Successful", the
    // new firmware running, and no data taken for commands.
    nlohmann::json upgrade(const std::vector<std::string>& simOptions, const std::string& baud, const fs::path& release,
                           const std::string& firmware) {
        // The simulator is given record.json in the scratch folder, and stop() later hands back
        // the record as JSON; a simulator that failed to start makes upgrade() return an empty
        // JSON value.
        sim = std::make_unique<SimulatorProcess>(simOptions, dir.path() / "record.json");
        EXPECT_TRUE(sim->started());
        if (!sim->started()) {
            return {};
        }
        // The record is seeded with CAL.DAT over the LAN port only when the option list holds the
        // word "C" on its own. For example "--series", "C" matches, while "B" does not.
        if (std::find(simOptions.begin(), simOptions.end(), "C") != simOptions.end()) {
            EXPECT_TRUE(seedInstrumentFile(sim->port("lan"), "CAL.DAT", "calibration\n"));
        }
        // The 12-minute bound covers whole upgrades in which every wait runs at its real length
        // over RS-232 at 19200 or 57600 baud.
        ProgramResult run = runUpgrade(
            {"run", "--serial", sim->serialDevice(), "--baud", baud, "--release", release.string(), "--yes", "--json"},
            std::chrono::minutes(12));
        // The simulator is stopped before any check. EXPECT rather than ASSERT lets every later
        // check report and still return the record.
        nlohmann::json record = sim->stop();
        nlohmann::json summary = run.json();
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(summary["result"], "Upgrade Successful.") << run.out;
        for (const auto& component : summary["components"]) {
            EXPECT_EQ(component["result"], "Successful") << component.dump();
        }
        EXPECT_EQ(record["state"]["firmware"], firmware);
        // Any byte of a command entry outside space to 0x7e means block or file data was read as a
        // command. For example a tab or a byte 0x80 fails the check.
        for (const auto& entry : record["entries"]) {
            if (entry["kind"] != "command") {
                continue;
            }
            const std::string text = entry["text"];
            EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c < 0x7f; }))
                << "data taken for a command: " << nlohmann::json(text).dump();
        }
        return record;
    }

    ScratchDir dir{"real-speed"};
    std::unique_ptr<SimulatorProcess> sim;
};

// An entry counts only when its name, its SHA-256 and its size all match the local file. False
// means no entry matched all three.
bool receivedFile(const nlohmann::json& record, const std::string& name, const fs::path& file) {
    const std::string bytes = readAll(file);
    for (const auto& entry : record["entries"]) {
        if (entry["kind"] == "file" && entry["text"] == name && entry["sha256"] == sha256Hex(bytes) &&
            entry["size"] == bytes.size()) {
            return true;
        }
    }
    return false;
}

TEST_F(RealSpeedRs232, NewerSeriesWholeSampleRelease) {
    const fs::path folder = sampleRelease("E7710C-C.02.10");
    // Options and cards each go as one argument of comma-separated quoted groups.
    nlohmann::json record = upgrade({"--series", "C", "--serial", "--reset-seconds", "8", "--options",
                                     R"("A10,A.02.01,ARB","B70,A.01.00,BERT","D30,A.01.00,DG3")", "--cards",
                                     R"("ARB,A.02.01","BERT,A.01.00","DG3,A.01.00")"},
                                    "57600", folder / "E7710C_C0210.kvr", "C.02.10");
    EXPECT_TRUE(receivedFile(record, "/SYS/VESKAR2.BIN", folder / "veskar2.bin"));
    EXPECT_TRUE(receivedFile(record, "/USER/setup_b.sta", folder / "setup_b.sta"));
    EXPECT_TRUE(receivedFile(record, "/USER/SAMPLES/waveforms/sine.wfm", folder / "userfiles/waveforms/sine.wfm"));
}

TEST_F(RealSpeedRs232, OlderSeriesWholeSampleRelease) {
    const fs::path folder = sampleRelease("E7720B-B.03.83");
    nlohmann::json record = upgrade({"--series", "B", "--serial", "--reset-seconds", "8"}, "19200",
                                    folder / "E7720B_B0383.kvr", "B.03.83");
    // A boolean compared per entry adds 1 or 0, so this counts boot-record entries. The older
    // series must show at least one.
    std::size_t bootRecords = 0;
    for (const auto& entry : record["entries"]) {
        bootRecords += entry["kind"] == "boot-record" ? 1 : 0;
    }
    EXPECT_GT(bootRecords, 0u);
}

} // namespace
} // namespace tmwkvr::test

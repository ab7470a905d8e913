// tmwkvr-upgrade against tmwkvr-sim: a file the instrument refuses is never reported "Successful",
// a copied tree lands in the folders the instrument makes for it, and the boot ROM revision is
// read while the firmware still answers.

#include "ProgramRunner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace tmwkvr::test {
namespace {

// Selects both the simulator's interface and the connection arguments the program gets.
enum class Link { Lan, Gpib, Serial };

// base is taken by value and returned with more appended, so nested calls keep the word order.
std::vector<std::string> with(std::vector<std::string> base, const std::vector<std::string>& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

// The pointer refers into record and is nullptr when no stored file has that exact path.
const nlohmann::json* storedFile(const nlohmann::json& record, const std::string& path) {
    for (const auto& file : record["state"]["files"]) {
        if (file["path"] == path) {
            return &file;
        }
    }
    return nullptr;
}

// Looks up a component of the summary by its id, returning nullptr when none has it.
const nlohmann::json* component(const nlohmann::json& summary, const std::string& id) {
    for (const auto& entry : summary["components"]) {
        if (entry["id"] == id) {
            return &entry;
        }
    }
    return nullptr;
}

class StoredFilesProgramTest : public ::testing::Test {
protected:
    // Only the serial link adds --serial. Extra options follow the base, such as a fault or a boot
    // ROM revision.
    void startSimulator(Link link, const std::vector<std::string>& options = {}) {
        std::vector<std::string> base{"--series", "C", "--reset-seconds", "2", "--flash-seconds", "0.2"};
        if (link == Link::Serial) {
            base.push_back("--serial");
        }
        sim = std::make_unique<SimulatorProcess>(with(base, options), dir.path() / "record.json");
        ASSERT_TRUE(sim->started());
    }
    // baud is used only for the serial link and defaults to 19200. GPIB and LAN ignore it.
    std::vector<std::string> connection(Link link, const std::string& baud = "19200") {
        switch (link) {
        case Link::Lan:
            return {"--lan",       "127.0.0.1:" + std::to_string(sim->port("lan")),
                    "--tftp-port", std::to_string(sim->port("tftp")),
                    "--ftp-port",  std::to_string(sim->port("ftp"))};
        case Link::Gpib: {
            // The board table is rewritten on each call, overwriting the last one, with the port
            // of the simulator now running.
            const std::string table = dir.write("gpib-boards.ini", "[gpib0]\nbackend = prologix\nhost = 127.0.0.1\n"
                                                                   "port = " +
                                                                       std::to_string(sim->port("gpib")) + "\n")
                                          .string();
            return {"--gpib", "0:19", "--gpib-boards", table};
        }
        case Link::Serial: return {"--serial", sim->serialDevice(), "--baud", baud};
        }
        // Reached only for a value outside the three enumerators, giving no connection arguments.
        return {};
    }

    // Two setup files and a tree of user files to copy below /USER/SAMPLES.
    std::string userFilesRelease() {
        // 3001 and 1001 bytes for the setup files. The tree holds a 4096-byte waveform and a
        // 1024-byte list in two folders.
        dir.write("setup_a.sta", std::string(3000, 'a') + "\n");
        dir.write("setup_b.sta", std::string(1000, 'b') + "\n");
        std::filesystem::create_directories(dir.path() / "userfiles" / "waveforms");
        std::filesystem::create_directories(dir.path() / "userfiles" / "lists");
        dir.write("userfiles/waveforms/ramp.wfm", std::string(4096, 'r'));
        dir.write("userfiles/lists/sweep.lst", std::string(1024, 's'));
        // The release has a SETUP_FILE component, then a COPYFILES component that copies the
        // userfiles tree below /USER/SAMPLES.
        return dir
            .write("release.kvr", "E7710C | C.02.10 - 2026-12-01\nSETUP_FILE\nsetup_a.sta|setup_b.sta|\n"
                                  "COPYFILES DEST_DIR /USER/SAMPLES\nuserfiles\n")
            .string();
    }

    ScratchDir dir{"stored"};
    std::unique_ptr<SimulatorProcess> sim;
};

TEST_F(StoredFilesProgramTest, ARefusedFileFailsItsComponentWithTheInstrumentsError) {
    struct Case {
        Link link;
        const char* refused;     // path text the instrument refuses
        const char* failing;     // the component that fails
        const char* succeeding;  // "" or a component that ran before it
        const char* neverStored; // a file the record must not hold
    };
    // For each link, one case refuses setup_b, so SETUP_FILE fails. The other refuses the lists
    // folder, so COPYFILES fails after SETUP_FILE succeeded.
    const Case cases[] = {
        {Link::Lan, "setup_b", "SETUP_FILE", "", "/USER/setup_b.sta"},
        {Link::Lan, "/USER/SAMPLES/lists", "COPYFILES", "SETUP_FILE", "/USER/SAMPLES/lists/sweep.lst"},
        {Link::Gpib, "setup_b", "SETUP_FILE", "", "/USER/setup_b.sta"},
        {Link::Gpib, "/USER/SAMPLES/lists", "COPYFILES", "SETUP_FILE", "/USER/SAMPLES/lists/sweep.lst"},
    };
    // The release is written once and reused, while each case starts a fresh simulator with its
    // own refusal.
    const std::string release = userFilesRelease();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.failing) + " over " + (c.link == Link::Lan ? "LAN" : "GPIB"));
        // The fault text is "refuse-store=" followed by the path text to refuse.
        startSimulator(c.link, {"--fault", std::string("refuse-store=") + c.refused});
        ProgramResult run = runUpgrade(
            with({"run"}, with(connection(c.link), {"--release", release, "--yes", "--json"})));
        nlohmann::json summary = run.json();
        nlohmann::json record = sim->stop();
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_EQ(summary["result"], "Upgrade not successful.");
        const nlohmann::json* failed = component(summary, c.failing);
        ASSERT_NE(failed, nullptr) << summary.dump(2);
        EXPECT_EQ((*failed)["result"], "Failed");
        EXPECT_EQ((*failed)["status"], "Upgrade Failed");
        const std::string cause = failed->value("cause", std::string());
        // The cause must carry the instrument's -250 mass storage error and the refused path text.
        EXPECT_NE(cause.find("-250,\"Mass storage error;medium write failed\""), std::string::npos) << cause;
        EXPECT_NE(cause.find(c.refused), std::string::npos) << cause;
        // An empty succeeding field, tested by its first character, skips the check.
        if (*c.succeeding != '\0') {
            ASSERT_NE(component(summary, c.succeeding), nullptr);
            EXPECT_EQ((*component(summary, c.succeeding))["result"], "Successful");
        }
        EXPECT_EQ(storedFile(record, c.neverStored), nullptr);
    }
}

TEST_F(StoredFilesProgramTest, CopiedTreeLandsInTheFoldersTheInstrumentMakes) {
    const std::string release = userFilesRelease();
    startSimulator(Link::Lan);
    ProgramResult run = runUpgrade(
        with({"run"}, with(connection(Link::Lan), {"--release", release, "--yes", "--json"})));
    nlohmann::json summary = run.json();
    nlohmann::json record = sim->stop();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const auto& entry : summary["components"]) {
        EXPECT_EQ(entry["result"], "Successful") << entry.dump();
    }
    for (const char* path : {"/USER/setup_a.sta", "/USER/setup_b.sta", "/USER/SAMPLES/waveforms/ramp.wfm",
                             "/USER/SAMPLES/lists/sweep.lst"}) {
        EXPECT_NE(storedFile(record, path), nullptr) << path;
    }
    // Compared as a JSON array, so the folders must be exactly these three in this order.
    EXPECT_EQ(record["state"]["folders"],
              nlohmann::json::array({"/USER/SAMPLES", "/USER/SAMPLES/lists", "/USER/SAMPLES/waveforms"}));
}

TEST_F(StoredFilesProgramTest, ServiceLoadOfARefusedFileFailsWithTheInstrumentsError) {
    const std::string file = dir.write("config.txt", "setting=1\n").string();
    // Refusing CONFIG_INFO makes the store of the kind 8 file fail as /SYS/CONFIG_INFO.TXT.
    startSimulator(Link::Gpib, {"--fault", "refuse-store=CONFIG_INFO"});
    ProgramResult run = runUpgrade(
        with({"load-component"}, with(connection(Link::Gpib), {"--kind", "8", "--file", file, "--json"})));
    nlohmann::json record = sim->stop();
    EXPECT_EQ(run.exitCode, 1) << run.err;
    nlohmann::json report = run.json();
    EXPECT_EQ(report["result"], "Failed");
    // The cause is the instrument's error followed by "after" and the command with its path.
    EXPECT_EQ(report.value("cause", std::string()),
              "-250,\"Mass storage error;medium write failed\" after :MMEM:DATA \"/SYS/CONFIG_INFO.TXT\"");
    EXPECT_EQ(storedFile(record, "/SYS/CONFIG_INFO.TXT"), nullptr);
}

// A newer-series main firmware over RS-232 and GPIB: the boot ROM answers nothing in upload mode,
// so only a boot ROM that is really too old is reported.
TEST_F(StoredFilesProgramTest, OldBootRomIsReportedOnlyWhenItIsOld) {
    // Seed 7 makes the 16000 bytes after the REVISION header the same on every run.
    std::mt19937 generator(7);
    std::string image = "REVISION=C.02.10;";
    for (int i = 0; i < 16000; ++i) {
        // Masking with 0xff keeps one byte of each 32-bit draw.
        image.push_back(static_cast<char>(generator() & 0xff));
    }
    dir.write("main.bin", image);
    const std::string release = dir.write("main.kvr", "E7710C | C.02.10 - 2026-12-01\nMAINFW\nmain.bin\n").string();
    struct Case {
        Link link;
        const char* bootRom;
        bool reported;
    };
    // Each link runs with a boot ROM at A.02.10, which must not be reported, and at A.01.90, which
    // must be.
    const Case cases[] = {
        {Link::Serial, "A.02.10", false},
        {Link::Gpib, "A.02.10", false},
        {Link::Serial, "A.01.90", true},
        {Link::Gpib, "A.01.90", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bootRom) + " over " + (c.link == Link::Serial ? "RS-232" : "GPIB"));
        startSimulator(c.link, {"--bootrom", c.bootRom});
        ProgramResult run = runUpgrade(
            with({"run"}, with(connection(c.link, "57600"), {"--release", release, "--yes", "--json"})));
        nlohmann::json record = sim->stop();
        // The old boot ROM message must appear on standard error exactly when the case expects it,
        // neither missing nor extra.
        EXPECT_EQ(run.err.find("Old Boot ROM Found!") != std::string::npos, c.reported) << run.err;
        // Answered Yes, the old boot ROM's box lets the load go on, as a new one does.
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // Whether or not the message was shown, every case must end running C.02.10.
        EXPECT_EQ(record["state"]["firmware"], "C.02.10");
    }
}

} // namespace
} // namespace tmwkvr::test

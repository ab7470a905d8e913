/*
 * Runs CConnection_GPIB against a simulated instrument, once for each Route: a Prologix controller
 * over TCP, the same over a pseudo-terminal, and linux-gpib through the library named by
 * TMWKVR_GPIB_STANDIN, pointed at the simulator's GPIB port. start() launches the simulator at
 * address 7 with a time scale of 0.01, writes a matching board table to a temporary file and opens
 * the connection with it. TearDown removes the file and the environment variable. The tests check
 * the replies and the simulator's record: the controller commands it saw, and the boot records
 * with their size and SHA-256.
 */
#include "connection/gpib/Connection_GPIB.h"
#include "connection/support/TestOwner.h"
#include "sim/Simulator.h"
#include "support/ScriptedView.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace tmwkvr {
namespace {

using namespace std::chrono_literals;

// How the host reaches the simulated instrument's GPIB controller.
enum class Route { PrologixTcp, PrologixTerminal, LinuxGpib };

// Gives each instantiation a readable name; "Unknown" is returned only for a value outside the
// enum.
std::string routeName(const ::testing::TestParamInfo<Route>& info) {
    switch (info.param) {
    case Route::PrologixTcp: return "PrologixTcp";
    case Route::PrologixTerminal: return "PrologixTerminal";
    case Route::LinuxGpib: return "LinuxGpib";
    }
    return "Unknown";
}

class GpibSimulatorTest : public ::testing::TestWithParam<Route> {
protected:
    void start(sim::Series series) {
        sim::Options options;
        options.series = series;
        options.gpibAddress = 7;
        // Only the terminal route asks the simulator for a serial endpoint, which the table below
        // names as its device.
        options.gpibSerial = GetParam() == Route::PrologixTerminal;
        options.timeScale = 0.01;
        simulator = std::make_unique<sim::Simulator>(options);
        simulator->start();
        const auto endpoints = simulator->endpoints();

        std::string table;
        switch (GetParam()) {
        case Route::PrologixTcp:
            table = "[gpib1]\nbackend = prologix\nhost = 127.0.0.1\nport = " + std::to_string(endpoints.gpib) + "\n";
            break;
        case Route::PrologixTerminal:
            table = "[gpib1]\nbackend = prologix\ndevice = " + endpoints.gpibSerial + "\n";
            break;
        case Route::LinuxGpib:
            ::setenv("TMWKVR_GPIB_STANDIN_CONTROLLER", ("127.0.0.1:" + std::to_string(endpoints.gpib)).c_str(), 1);
            table = std::string("[gpib1]\nbackend = linux-gpib\nminor = 0\nlibrary = ") + TMWKVR_GPIB_STANDIN + "\n";
            break;
        }
        // The process id keeps this file apart from those of test processes running at the same
        // time.
        tablePath =
            (std::filesystem::temp_directory_path() / ("gpib-sim-" + std::to_string(::getpid()) + ".ini")).string();
        // The temporary stream closes at the end of the statement, so the table is on disk before
        // openConnection reads it.
        std::ofstream(tablePath) << table;

        ConnectionInfo info;
        info.port = 1;
        info.address = 7;
        info.gpibBoardTable = tablePath;
        // The connection takes the board table from this path and addresses 7, the address the
        // simulator was given.
        ASSERT_TRUE(gpib.openConnection(info)) << gpib.lastComError().info.description;
    }

    void TearDown() override {
        ::unsetenv("TMWKVR_GPIB_STANDIN_CONTROLLER");
        // Only a table that start() named is removed.
        if (!tablePath.empty()) {
            std::filesystem::remove(tablePath);
        }
    }

    // A failed read records the command and the last error, and the text of whatever the reply
    // holds is returned.
    std::string query(const std::string& command) {
        EXPECT_TRUE(gpib.writeString(command));
        ConnectionVariant reply;
        EXPECT_TRUE(gpib.readResponse(reply)) << command << ": " << gpib.lastComError().info.description;
        return reply.toText();
    }

    // Keeps the record entries of one kind, in record order.
    std::vector<sim::RecordEntry> entries(sim::RecordEntry::Kind kind) const {
        std::vector<sim::RecordEntry> out;
        for (const auto& entry : simulator->record()) {
            if (entry.kind == kind) {
                out.push_back(entry);
            }
        }
        return out;
    }

    // Short sleeps and deadlines of the connection stay real; its one-second pauses shrink.
    RealClock clock{0.01};
    test::ScriptedView view;
    test::TestOwner owner;
    CConnection_GPIB gpib{&owner, view, clock};
    std::unique_ptr<sim::Simulator> simulator;
    std::string tablePath;
};

TEST_P(GpibSimulatorTest, QueriesAndBinaryBlocksTravelWhole) {
    start(sim::Series::C);
    EXPECT_EQ(query("*IDN?"), "Morvane Technologies, E7710C, US00012345, C.01.20\n");

    // A file whose bytes include every character the controller would otherwise interpret.
    const std::string data = std::string("line\nfeed\r\x1b+++\0end\n", 19);
    const std::string block = ":MMEM:DATA \"/USER/gpib.bin\",#2" + std::to_string(data.size()) + data;
    ASSERT_TRUE(gpib.writeVariant(ConnectionVariant(Bytes(block.begin(), block.end()))));
    // The file comes back as the same definite-length block, followed by a closing line feed.
    EXPECT_EQ(query(":MMEM:DATA? \"/USER/gpib.bin\""), "#219" + data + "\n");
    EXPECT_EQ(query("syst:err?"), "+0,\"No error\"\n");
    EXPECT_TRUE(view.boxes.empty());

    // Controller commands are looked for only on the two Prologix routes.
    if (GetParam() != Route::LinuxGpib) {
        const auto controller = entries(sim::RecordEntry::Kind::Controller);
        auto has = [&](const std::string& text) {
            return std::any_of(controller.begin(), controller.end(),
                               [&](const sim::RecordEntry& entry) { return entry.text == text; });
        };
        EXPECT_TRUE(has("++addr 7"));
        EXPECT_TRUE(has("++eoi 1"));
        EXPECT_TRUE(has("++eos 3"));
        EXPECT_FALSE(has("++savecfg"));
    }
}

TEST_P(GpibSimulatorTest, OlderSeriesMainFirmwareLoadsThroughTheBootRom) {
    start(sim::Series::B);
    // A 17-character revision prefix, then 70000 bytes.
    std::string image = "REVISION=B.04.00;";
    for (int i = 0; i < 70000; ++i) {
        image.push_back(static_cast<char>(i * 13 % 256)); // every byte value, line feeds and "+" included
    }
    ASSERT_TRUE(gpib.enterUpgradeMode(true));
    ASSERT_TRUE(gpib.prepareBootTransfer());
    // The record spans kBootLoadAddress through the image's last byte, so its end address is start
    // + size - 1.
    auto record = BootBlockRecord::make('W', 'L', kBootLoadAddress,
                                        kBootLoadAddress + static_cast<std::uint32_t>(image.size()) - 1);
    ASSERT_TRUE(gpib.sendBlockHeader(record));
    ASSERT_TRUE(gpib.writeBytes(Bytes(image.begin(), image.end())));
    // An empty write still succeeds.
    EXPECT_TRUE(gpib.writeBytes(Bytes{}));
    ASSERT_TRUE(gpib.finishBootTransfer());
    EXPECT_EQ(owner.blockSeconds, std::vector<int>{0});

    auto loaded = entries(sim::RecordEntry::Kind::BootRecord);
    ASSERT_EQ(loaded.size(), 1u);
    // One boot record with the image's size and SHA-256 shows that every byte arrived intact.
    EXPECT_EQ(loaded[0].size, image.size());
    EXPECT_EQ(loaded[0].sha256, sim::sha256Hex(image));
    // The revision changes after the transfer, so the test polls for up to five real seconds.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (simulator->instrument().firmwareRevision() != "B.04.00" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(simulator->instrument().firmwareRevision(), "B.04.00");
    EXPECT_TRUE(view.boxes.empty());
}

TEST_P(GpibSimulatorTest, AbortedBootTransferLeavesTheInstrumentInItsBootRom) {
    start(sim::Series::B);
    ASSERT_TRUE(gpib.enterUpgradeMode(true));
    ASSERT_TRUE(gpib.prepareBootTransfer());
    const std::string part = "REVISION=B.04.00;partial";
    auto record = BootBlockRecord::make('W', 'L', kBootLoadAddress,
                                        kBootLoadAddress + static_cast<std::uint32_t>(part.size()) - 1);
    ASSERT_TRUE(gpib.sendBlockHeader(record));
    ASSERT_TRUE(gpib.writeBytes(Bytes(part.begin(), part.end())));
    // Set before finishBootTransfer, which still returns true.
    owner.aborted = true;
    ASSERT_TRUE(gpib.finishBootTransfer());
    // Gives the simulator real time to act before checking that the instrument stayed in its boot
    // ROM without the new revision.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(simulator->instrument().power(), sim::Instrument::Power::BootRom);
    EXPECT_NE(simulator->instrument().firmwareRevision(), "B.04.00");
}

// Every test runs once per route, named by routeName.
INSTANTIATE_TEST_SUITE_P(Routes, GpibSimulatorTest,
                         ::testing::Values(Route::PrologixTcp, Route::PrologixTerminal, Route::LinuxGpib), routeName);

} // namespace
} // namespace tmwkvr

/*
 * Drives the RS-232 connection class against a simulator reached through its serial endpoint. It
 * checks plain queries, the boot-ROM upgrade handshake across revisions, a boot record sent after
 * the handshake, and the serial boot-image upload. start builds and starts a simulator, opens the
 * connection at 19200 baud and installs the settle callback, which uses the same ask helper as the
 * tests. Results are checked from replies on the line and from the simulator's record of what it
 * received.
 */
#include "connection/SerialBootUpload.h"
#include "connection/serial/Connection_RS232.h"
#include "connection/support/TestOwner.h"
#include "connection/support/TestStatus.h"
#include "sim/Simulator.h"
#include "support/ScriptedView.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace tmwkvr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Rs232SimulatorTest : ::testing::Test {
    // Options arrive by value, so the serial endpoint, time scale and acknowledgement window are
    // forced whatever the caller set. A failed ASSERT_TRUE here returns only from start, with the
    // failure still recorded on the test.
    void start(sim::Options options) {
        options.serial = true;
        options.timeScale = 0.01;
        options.ackWindow = 500ms;
        simulator = std::make_unique<sim::Simulator>(options);
        simulator->start();
        ConnectionInfo info;
        info.serialDevice = simulator->endpoints().serial;
        info.baud_rate = 19200;
        ASSERT_TRUE(serial.openConnection(info));
        // The driver's settle wait: the instrument answers an identification again.
        owner.onSettle = [this] { return !ask("*IDN?").empty(); };
    }

    // A query as the drivers compose it over RS-232, waiting up to five seconds for the line.
    std::string ask(const std::string& command) {
        // Each round flushes stale input, sends the command again, then polls every 10 ms for up
        // to 300 ms until a line feed arrives. An empty result means no line came within five
        // seconds, which makes the settle callback report failure.
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            serial.flushInputBuffer();
            EXPECT_TRUE(serial.writeString(command));
            std::string reply;
            auto attempt = std::chrono::steady_clock::now() + 300ms;
            while (std::chrono::steady_clock::now() < attempt && reply.find('\n') == std::string::npos) {
                std::this_thread::sleep_for(10ms);
                ConnectionVariant chunk;
                serial.readResponse(chunk);
                reply += chunk.toText();
            }
            if (reply.find('\n') != std::string::npos) {
                return reply;
            }
        }
        return {};
    }

    RealClock clock{1.0};
    test::ScriptedView view;
    test::TestOwner owner;
    // Members are built in declaration order, so clock, view and owner exist before serial takes
    // them. simulator is declared last and so is destroyed first.
    CConnection_RS232 serial{&owner, view, clock};
    std::unique_ptr<sim::Simulator> simulator;
};

TEST_F(Rs232SimulatorTest, CommandsAndQueries) {
    start({});
    EXPECT_EQ(ask("*IDN?"), "Morvane Technologies, E7710C, US00012345, C.01.20\n");
    EXPECT_EQ(ask("syst:err?"), "+0,\"No error\"\n");
}

TEST_F(Rs232SimulatorTest, OlderBootRomHandshakeAndRevisionCheck) {
    struct Case {
        const char* bootRom;
        int answer;
        bool oldBox;
        bool entered;
    };
    // answer is the scripted reply to a message box, and 0 scripts none. Only A.02.01 should show
    // the too-old box and be refused; the later revisions enter with no box at all.
    const Case cases[] = {
        {"A.02.01", IDCANCEL, true, false},
        {"A.02.02", 0, false, true},
        {"B.01.00", 0, false, true},
    };
    for (const Case& c : cases) {
        sim::Options options;
        options.series = sim::Series::B;
        options.bootRom = c.bootRom;
        // view is shared across cases, so earlier boxes are cleared first.
        view.boxes.clear();
        if (c.answer != 0) {
            view.answer(c.answer);
        }
        start(options);
        EXPECT_EQ(serial.enterUpgradeMode(true), c.entered) << c.bootRom;
        EXPECT_EQ(view.findBox("Boot ROM version is too old") != nullptr, c.oldBox) << c.bootRom;
        if (c.entered) {
            EXPECT_EQ(view.boxes.size(), 0u);
        }
        // Destroying the simulator lets the next start build one with that case's boot ROM.
        simulator.reset();
    }
}

TEST_F(Rs232SimulatorTest, OlderBootRomTakesARecordAfterTheHandshake) {
    sim::Options options;
    options.series = sim::Series::B;
    start(options);
    ASSERT_TRUE(serial.enterUpgradeMode(true));
    // 0x000600FF − 0x00060000 + 1 = 256 bytes, matching the block written next and the record size
    // looked for below.
    auto record = BootBlockRecord::make('W', 'L', 0x00060000, 0x000600FF);
    ASSERT_TRUE(serial.beginBinaryBlock(record));
    ASSERT_TRUE(serial.writeBytes(Bytes(256, 0x5A)));
    EXPECT_TRUE(serial.waitForBootPrompt(3));
    bool recorded = false;
    for (const auto& entry : simulator->record()) {
        recorded = recorded || (entry.kind == sim::RecordEntry::Kind::BootRecord && entry.size == 256);
    }
    EXPECT_TRUE(recorded);
}

TEST_F(Rs232SimulatorTest, NewerSeriesTakesTheSerialBootUpload) {
    start({});
    ASSERT_TRUE(serial.writeString(":SYST:FWLD"));
    // The boot ROM announces itself once, ending in ENQ, and then listens for the load record.
    std::string banner;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while ((banner.empty() || banner.back() != '\x05') && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        ConnectionVariant chunk;
        serial.readResponse(chunk);
        banner += chunk.toText();
    }
    ASSERT_FALSE(banner.empty());
    EXPECT_EQ(banner.back(), '\x05');
    // The port is closed because uploadBootImage opens the device itself from target.devicePath.
    ASSERT_TRUE(serial.closePort());

    fs::path image = fs::temp_directory_path() / ("sim-boot-" + std::to_string(::getpid()) + ".bin");
    std::string content = "REVISION=C.01.30;";
    // 20000 bytes in pieces of at most 4096 give four full pieces and one of 3616, hence five
    // progress updates.
    content.resize(20000, '\x33');
    std::ofstream(image, std::ios::binary) << content;
    test::TestStatus status;
    SerialBootTarget target;
    target.devicePath = simulator->endpoints().serial;
    target.baudRate = 19200;
    ::testing::internal::CaptureStderr();
    bool uploaded = uploadBootImage(status, image.string(), target, clock);
    ::testing::internal::GetCapturedStderr();
    fs::remove(image);
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(status.progressUpdates, 5);

    bool started = false;
    // Polled for up to five seconds, since the entry may appear after the upload returns. It must
    // match the content's length and SHA-256.
    auto until = std::chrono::steady_clock::now() + 5s;
    while (!started && std::chrono::steady_clock::now() < until) {
        for (const auto& entry : simulator->record()) {
            started = started || (entry.kind == sim::RecordEntry::Kind::BootImage && entry.size == content.size() &&
                                  entry.sha256 == sim::sha256Hex(content));
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(started);
}

} // namespace
} // namespace tmwkvr

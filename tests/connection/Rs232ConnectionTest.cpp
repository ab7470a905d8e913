/*
 * Checks the serial connection against a pseudo-terminal pair whose other end the test reads and
 * writes, with a manual clock for timing and a scripted view that records message boxes and gives
 * queued answers. Clock callbacks or the owner's pump hook write the instrument's side while the
 * connection waits, so timeouts of seconds or minutes pass at once. playBootRom turns the pump
 * hook into a boot ROM for the upgrade handshake. The last tests cover failures to open a port and
 * the listing of serial devices from a sysfs-like tree.
 */
#include "connection/serial/Connection_RS232.h"
#include "connection/support/PtyPair.h"
#include "connection/support/TestOwner.h"
#include "support/ManualClock.h"
#include "support/ScriptedView.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tmwkvr {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kEnq = 0x05;

struct Rs232Test : ::testing::Test {
    // Every test starts with the port open without hardware flow control.
    void SetUp() override { ASSERT_TRUE(open()); }

    bool open(bool rtsCts = false) {
        ConnectionInfo info;
        info.serialDevice = pty.terminalPath();
        info.baud_rate = 19200;
        // Set before openConnection, which applies it; reopening with true switches the line to
        // RTS/CTS.
        serial.setHANDSHAKERTSCTS(rtsCts);
        return serial.openConnection(info);
    }

    // A boot ROM on the other end of the line: it answers ":SYST:FWLD" with its banner and ENQ
    // and the acknowledgement with its prompt, each time the connection services the user interface.
    void playBootRom(const std::string& revision) {
        owner.onPump = [this, revision] {
            std::string heard = pty.readAvailable();
            received += heard;
            if (heard.find(":SYST:FWLD\n") != std::string::npos) {
                pty.write("\r\nVO KVR Series Bootrom Rev: " + revision + "\r\nCopyright\r\n" + std::string(1, kEnq));
            }
            // The line feed after the acknowledgement byte is how the connection sends it; the
            // prompt answers it.
            if (heard.find("\x06\n") != std::string::npos) {
                pty.write("\r\n->");
            }
        };
    }

    test::PtyPair pty;
    test::ManualClock clock;
    test::ScriptedView view;
    test::TestOwner owner;
    CConnection_RS232 serial{&owner, view, clock};
    std::string received;
};

TEST_F(Rs232Test, WritesLinesAndReadsWhatArrived) {
    ASSERT_TRUE(serial.writeString("*IDN?"));
    EXPECT_EQ(pty.readAvailable(), "*IDN?\n");
    // With nothing waiting flushInputBuffer returns false; after "stale" arrives it returns true
    // and discards it, so the next read is empty.
    EXPECT_FALSE(serial.flushInputBuffer());
    pty.write("Morvane Technologies, E7710C, US1, C.01.20\n");
    ConnectionVariant reply;
    ASSERT_TRUE(serial.readResponse(reply));
    EXPECT_EQ(reply.toText(), "Morvane Technologies, E7710C, US1, C.01.20\n");
    pty.write("stale");
    EXPECT_TRUE(serial.flushInputBuffer());
    ASSERT_TRUE(serial.readResponse(reply));
    EXPECT_EQ(reply.toText(), "");
}

// A reply is read whole: one that starts late or arrives in pieces, and a block that holds line
// feeds; a reply that stops short ends after a quiet second, and silence after the first second.
TEST_F(Rs232Test, RepliesAreReadWhole) {
    struct Case {
        const char* name;
        std::vector<std::pair<Milliseconds, std::string>> pieces;
        std::string expected;
        Milliseconds took;
    };
    // (XON and XOFF could not be in it: a line with software flow control takes them for itself.)
    const std::string block = "#215line\nfeeds\n\r\tx\n\n";
    // Timings: late ends at its line feed at 700 ms; in pieces ends at 1300 ms, since its 900 ms
    // gap is under a second; the block ends at 300 ms because "#215" declares 15 bytes; cut short
    // and silent each end after 1 s of quiet.
    const std::vector<Case> cases{
        {"late", {{700ms, "+0,\"No error\"\n"}}, "+0,\"No error\"\n", 700ms},
        {"in pieces", {{0ms, "\"A10,A.02"}, {400ms, ".01,ARB\""}, {1300ms, "\n"}}, "\"A10,A.02.01,ARB\"\n", 1300ms},
        {"block", {{0ms, block.substr(0, 6)}, {300ms, block.substr(6)}}, block, 300ms},
        {"cut short", {{0ms, "\"A.02"}}, "\"A.02", 1000ms},
        {"silent", {}, "", 1000ms},
    };
    for (const Case& c : cases) {
        for (const auto& [after, text] : c.pieces) {
            // The init-capture copies the piece, since the lambda runs later and a structured
            // binding cannot be captured directly before C++20.
            clock.schedule(after, [this, text = text] { pty.write(text); });
        }
        const auto started = clock.elapsed();
        ConnectionVariant reply;
        ASSERT_TRUE(serial.readResponse(reply));
        EXPECT_EQ(reply.toText(), c.expected) << c.name;
        EXPECT_EQ(clock.elapsed() - started, c.took) << c.name;
    }
    // "#10\n" declares one digit, length 0, then a line feed, so it is whole; "#3" still lacks its
    // length digits.
    EXPECT_TRUE(CConnection_RS232::isWholeReply("#10\n"));
    EXPECT_FALSE(CConnection_RS232::isWholeReply("#3"));
}

TEST_F(Rs232Test, ReopenWithRtsCtsSwitchesFlowControl) {
    EXPECT_FALSE(serial.hardwareFlowControl());
    ASSERT_TRUE(open(true));
    EXPECT_TRUE(serial.hardwareFlowControl());
    EXPECT_TRUE(view.boxes.empty());
}

TEST_F(Rs232Test, PortHeldByAnotherProgramIsInUse) {
    ASSERT_TRUE(serial.closePort());
    // The second close returns false because the port is already closed.
    EXPECT_FALSE(serial.closePort());
    int other = ::open(pty.terminalPath().c_str(), O_RDWR | O_NOCTTY);
    // An exclusive, non-blocking flock on the terminal stands for another program holding it; the
    // connection's open sees the lock and reports the port as in use.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(open());
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].title, "Error: Communications Test Failure");
    EXPECT_EQ(view.boxes[0].text, "The serial port you selected appears to be in use by another application.\n"
                                  "You must either close the COM port in the other application,\n"
                                  "or select another port for this application to use.");
    EXPECT_EQ(view.boxes[0].detail, pty.terminalPath() + ": another program holds a lock on it");
    ::close(other);
    // Once the lock is released, opening succeeds and lastCause is cleared.
    EXPECT_TRUE(open());
    EXPECT_EQ(serial.lastCause(), "");
}

TEST_F(Rs232Test, BootBlockHeaderFollowsTheBinaryModeCommand) {
    auto record = BootBlockRecord::make('W', 'L', 0x00060000, 0x0007FFFF);
    ASSERT_TRUE(serial.beginBinaryBlock(record));
    // Explicit length 25 because the expected bytes hold zeros: the 15-byte command line, "WL",
    // then both addresses as four bytes each, most significant first.
    EXPECT_EQ(pty.readAvailable(), std::string("hm RS232BINARY\nWL\x00\x06\x00\x00\x00\x07\xff\xff", 25));
    ASSERT_TRUE(serial.finishBootTransfer());
    EXPECT_EQ(pty.readAvailable(), "gu\n");
}

TEST_F(Rs232Test, OldBootRomNeedsConsentToEraseUserFiles) {
    struct Case {
        const char* revision;
        bool box;
        int answer;
        bool entered;
    };
    // Revision A.02.01 asks consent: OK prepares the file system once and enters, Cancel stops
    // after the first handshake; A.02.02 and B.01.00 enter without asking.
    const Case cases[] = {
        {"A.02.01", true, IDOK, true},
        {"A.02.01", true, IDCANCEL, false},
        {"A.02.02", false, 0, true},
        {"B.01.00", false, 0, true},
    };
    for (const Case& c : cases) {
        view.boxes.clear();
        received.clear();
        owner.fileSystemPreparations = 0;
        owner.settleCalls.clear();
        if (c.answer != 0) {
            // Queues the answer the view gives to the next box.
            view.answer(c.answer);
        }
        playBootRom(c.revision);
        EXPECT_EQ(serial.enterUpgradeMode(true), c.entered) << c.revision;
        const auto* box = view.findBox("Boot ROM version is too old");
        EXPECT_EQ(box != nullptr, c.box) << c.revision;
        if (box != nullptr) {
            EXPECT_EQ(box->title, "Old Boot ROM Version Found");
            EXPECT_EQ(box->buttons, MessageButtons::OKCancel);
        }
        EXPECT_EQ(owner.fileSystemPreparations, c.answer == IDOK ? 1 : 0);
        // Each case settles once, with true.
        EXPECT_EQ(owner.settleCalls, std::vector<bool>{true});
        // The load command goes out twice; only the second handshake is acknowledged.
        EXPECT_EQ(received, c.entered ? ":SYST:FWLD\n:SYST:FWLD\n\x06\n" : ":SYST:FWLD\n") << c.revision;
        EXPECT_EQ(view.boxes.size(), c.box ? 1u : 0u);
        EXPECT_EQ(owner.statuses.back(), c.entered ? "" : "Checking the boot ROM version number");
    }
}

TEST_F(Rs232Test, EnqNotLastIsNoHandshake) {
    // The ENQ is followed by more text, so it is no handshake and both waits run out.
    clock.schedule(1s, [this] { pty.write("Bootrom\x05 then more text"); });
    auto start = clock.now();
    EXPECT_FALSE(serial.enterUpgradeMode(false));
    // Two power-cycle prompts, the timeout, then the urgent prompts and a second timeout.
    ASSERT_EQ(view.boxes.size(), 6u);
    EXPECT_EQ(view.boxes[0].title, "User Attention Required");
    EXPECT_EQ(view.boxes[1].text, "Turn ON the signal generator and IMMEDIATELY click OK.");
    EXPECT_EQ(view.boxes[2].title, "Error: Timeout");
    EXPECT_EQ(view.boxes[2].text.rfind("No handshake was seen from the signal generator during its boot-up.", 0), 0u);
    EXPECT_EQ(view.boxes[3].title, "Important: User Attention Required");
    EXPECT_EQ(view.boxes[3].icon, MessageIcon::Stop);
    EXPECT_EQ(view.boxes[5].title, "Error: Timeout");
    auto waited = clock.now() - start;
    // The two waits together take 180 s to 183 s.
    EXPECT_GE(waited, 180s);
    EXPECT_LE(waited, 183s);
    // The operator can abort at any time: the wait services the user interface every second.
    EXPECT_GE(owner.pumps, 178);
}

TEST_F(Rs232Test, AbortDuringHandshakeEndsQuietly) {
    // The owner reports an abort after the third pump, so only the first two prompts appear and
    // the wait ends by 3 s.
    owner.abortAfterPumps = 3;
    EXPECT_FALSE(serial.enterUpgradeMode(false));
    EXPECT_EQ(view.boxes.size(), 2u); // only the first two prompts
    EXPECT_LE(clock.elapsed(), 3s);
}

TEST_F(Rs232Test, FlashWritePromptWaitsFortySeconds) {
    struct Case {
        Milliseconds promptAt;
        bool seen;
    };
    // A prompt at 39 s is inside the 40 s wait; one at 41 s misses it.
    for (const Case& c : {Case{39s, true}, Case{41s, false}}) {
        view.boxes.clear();
        clock.schedule(c.promptAt, [this] { pty.write("\r\n->"); });
        auto start = clock.now();
        EXPECT_EQ(serial.waitForBootPrompt(3), c.seen);
        EXPECT_EQ(owner.statuses.front(), "Signal generator is writing a block to Flash memory");
        EXPECT_EQ(owner.statuses.back(), "");
        if (!c.seen) {
            EXPECT_LE(clock.now() - start, 41s);
            ASSERT_EQ(view.boxes.size(), 1u);
            EXPECT_EQ(view.boxes[0].text, "The program encountered a timeout while waiting for the signal generator "
                                          "to write a firmware block into Flash memory.\nTry the upgrade again.");
        }
        // Advancing fires a prompt that came too late, and the flush discards it so the next case
        // starts clean.
        clock.advance(5s);
        serial.flushInputBuffer();
    }
}

TEST_F(Rs232Test, WriteThatTheLineNeverTakesIsBounded) {
    // Nobody reads the other end: the terminal's buffers fill and the write must give up.
    std::string large(1 << 20, 'x');
    EXPECT_FALSE(serial.writeVariant(ConnectionVariant(large)));
    // Bound: 10 s, plus the time for the data at 19200 baud and 10 bits a byte (1048576 bytes give
    // 546133 ms), plus 1 s.
    EXPECT_LE(clock.elapsed(), 10s + Milliseconds(large.size() * 10 * 1000 / 19200) + 1s);
}

TEST(SerialPortOpen, MissingPortsAreNotAvailable) {
    test::ManualClock clock;
    test::ScriptedView view;
    // A null owner is accepted here.
    CConnection_RS232 serial(nullptr, view, clock);
    fs::path empty = fs::temp_directory_path() / ("no-serial-" + std::to_string(::getpid()));
    fs::create_directories(empty);
    // The sysfs root is an empty directory, so the system lists no serial ports and port 3 cannot
    // be found.
    serial.setSysfsRoot(empty.string(), "/dev");
    ConnectionInfo info;
    info.port = 3;
    EXPECT_FALSE(serial.openConnection(info));
    info.serialDevice = "/dev/no-such-serial-port";
    EXPECT_FALSE(serial.openConnection(info));
    ASSERT_EQ(view.boxes.size(), 2u);
    for (const auto& box : view.boxes) {
        EXPECT_EQ(box.text, "The serial port you selected is not available on this PC.\n"
                            "You need to select another COM port.");
        EXPECT_EQ(box.icon, MessageIcon::Stop);
    }
    // Beside the text: the system's own word on the port.
    EXPECT_EQ(view.boxes[0].detail, "the system lists no serial port 3");
    EXPECT_EQ(view.boxes[1].detail, "/dev/no-such-serial-port: No such file or directory");
    fs::remove_all(empty);
}

TEST(SerialDeviceList, HardwarePortsInNaturalOrder) {
    fs::path root = fs::temp_directory_path() / ("sysfs-tty-" + std::to_string(::getpid()));
    // Makes a fake sysfs entry: a directory, an optional device subdirectory and an optional type
    // file.
    auto port = [&](const std::string& name, bool device, int type) {
        fs::create_directories(root / name);
        if (device) {
            fs::create_directories(root / name / "device");
        }
        if (type >= 0) {
            std::ofstream(root / name / "type") << type << "\n";
        }
    };
    port("ttyS10", true, 4);
    port("ttyS2", true, 4);
    port("ttyS1", true, 0); // a legacy address with no UART
    port("ttyS0", true, 4);
    port("ttyUSB0", true, -1);
    port("tty0", false, -1); // a virtual console
    port("ptmx", false, -1);
    // Kept: entries with a device directory and a type other than 0, or no type file at all;
    // ordered with numbers compared as numbers, so ttyS2 comes before ttyS10.
    EXPECT_EQ(listSerialDevices(root.string(), "/dev"),
              (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS10", "/dev/ttyUSB0"}));
    // Port numbers count from 1 through the list: 3 gives the third entry, while 0 and 5 (beyond
    // four entries) give empty.
    EXPECT_EQ(serialDeviceForPort(3, root.string(), "/dev"), "/dev/ttyS10");
    EXPECT_EQ(serialDeviceForPort(0, root.string(), "/dev"), "");
    EXPECT_EQ(serialDeviceForPort(5, root.string(), "/dev"), "");
    fs::remove_all(root);
}

} // namespace
} // namespace tmwkvr

/*
 * Tests the GPIB connection against a fake controller on a loopback TCP port, with all timing
 * driven by a manual clock. The fixture writes a board table pointing board 1 at that port, and it
 * puts the board number into ConnectionInfo's port field and the instrument address into its
 * address field. Its responder answers only *IDN? and ADDR?. Checks read the controller's recorded
 * data messages and ++ commands, the view's message boxes and the connection's last error. They
 * cover opening and device clears, raw writes and block headers, transfer-array faults, the boot
 * transfer's timeouts and ending, and fixed figures.
 */
#include "connection/GpibFakeController.h"
#include "connection/gpib/Connection_GPIB.h"
#include "connection/support/TestOwner.h"
#include "support/ManualClock.h"
#include "support/ScriptedView.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace tmwkvr {
namespace {

using test::GpibFakeController;

// Expected body of the box shown for every open failure. The actual cause travels separately, in
// the box detail.
const std::string kOpenFailureText = "The program failed to open the GPIB port for an unspecified reason.\n"
                                     "You should re-check that you have specified the correct\n"
                                     "GPIB port number and signal generator address.";

class TempBoardTable {
public:
    explicit TempBoardTable(const std::string& text) {
        static int counter = 0;
        // The static counter plus the process id keeps two tables in one test, and parallel test
        // processes, from sharing a file.
        m_path = (std::filesystem::temp_directory_path() /
                  ("gpib-boards-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".ini"))
                     .string();
        std::ofstream(m_path) << text;
    }
    ~TempBoardTable() { std::filesystem::remove(m_path); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

class GpibConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        controller.attach(clock);
        controller.setResponder([](int address, const std::string& message) -> std::optional<std::string> {
            if (message == "*IDN?\n") {
                return "Vantrell-Ossory, E7720B, US40000003, B.03.40\n";
            }
            if (message == "ADDR?\n") {
                return std::to_string(address) + "\n";
            }
            return std::nullopt;
        });
    }

    // The board number travels in the port field, and the board table path comes from the
    // fixture's temporary file.
    ConnectionInfo info(int board = 1, int address = 7) {
        ConnectionInfo result;
        result.port = board;
        result.address = address;
        result.gpibBoardTable = table.path();
        return result;
    }

    // Data messages that reached the instrument, in order.
    std::vector<std::string> sent() {
        // Two milliseconds of clock time let the controller's one-millisecond service callback,
        // scheduled on this clock by attach, read what was sent before the messages are collected.
        clock.sleepFor(Milliseconds(2));
        std::vector<std::string> bytes;
        for (const auto& message : controller.messages()) {
            bytes.push_back(message.bytes);
        }
        return bytes;
    }

    // How long a read without a reply takes to give up: the session timeout in force.
    Milliseconds timeoutInForce(CConnection_GPIB& connection) {
        // With no reply queued, the read fails only when the timeout ends, so the clock time it
        // used is the timeout in force.
        const auto start = clock.now();
        ConnectionVariant reply;
        EXPECT_FALSE(connection.readResponse(reply));
        return std::chrono::duration_cast<Milliseconds>(clock.now() - start);
    }

    // Members are built in declaration order: the controller before the table that embeds its
    // port, and the view and owner before the connection that refers to them.
    test::ManualClock clock;
    GpibFakeController controller{clock};
    TempBoardTable table{"[gpib1]\nbackend = prologix\nhost = 127.0.0.1\nport = " + std::to_string(controller.port()) +
                         "\n"};
    test::ScriptedView view;
    test::TestOwner owner;
    CConnection_GPIB connection{&owner, view, clock};
};

TEST_F(GpibConnectionTest, OpensTheBoardAndAddressClearsAndSetsFiveSeconds) {
    // Opening must address the instrument and send exactly one device clear.
    ASSERT_TRUE(connection.openConnection(info(1, 7)));
    sent();
    EXPECT_EQ(connection.port(), 1);
    EXPECT_EQ(connection.address(), 7);
    EXPECT_EQ(controller.commandCount("++addr 7"), 1);
    EXPECT_EQ(controller.commandCount("++clr"), 1);
    // The count is taken before the timed-out read, so the clear that follows the read can be
    // counted on its own.
    const int clears = controller.commandCount("++clr");
    EXPECT_EQ(timeoutInForce(connection), Milliseconds(5000));
    // A read that gave up is followed by a device clear, so a late reply is not the next query's.
    sent();
    EXPECT_EQ(controller.commandCount("++clr"), clears + 1);

    ASSERT_TRUE(connection.writeString("ADDR?"));
    ConnectionVariant reply;
    ASSERT_TRUE(connection.readResponse(reply));
    EXPECT_EQ(reply.toText(), "7\n");
    ASSERT_TRUE(connection.writeString("*IDN?"));
    ASSERT_TRUE(connection.readResponse(reply));
    EXPECT_EQ(reply.toText(), "Vantrell-Ossory, E7720B, US40000003, B.03.40\n");
    // ++ commands are not data messages, so only the two queries appear, each with its line end.
    EXPECT_EQ(sent(), (std::vector<std::string>{"ADDR?\n", "*IDN?\n"}));
    EXPECT_TRUE(view.boxes.empty());

    // Reopening replaces the session.
    ASSERT_TRUE(connection.openConnection(info(1, 9)));
    sent();
    // A second accepted client shows that reopening made a new TCP connection. ADDR? answers 9
    // because the new session addressed 9.
    EXPECT_EQ(controller.clientsAccepted(), 2);
    ASSERT_TRUE(connection.writeString("ADDR?"));
    ASSERT_TRUE(connection.readResponse(reply));
    EXPECT_EQ(reply.toText(), "9\n");
}

TEST_F(GpibConnectionTest, SessionFailuresReturnFalseWithoutABox) {
    ASSERT_TRUE(connection.openConnection(info()));
    // The responder gives no reply to *RST, so the read times out. The failure is recorded as a
    // timeout code and shows no box.
    ASSERT_TRUE(connection.writeString("*RST"));
    ConnectionVariant reply;
    EXPECT_FALSE(connection.readResponse(reply));
    EXPECT_EQ(connection.lastComError().code, kGpibErrorTimeout);
    EXPECT_TRUE(view.boxes.empty());

    // Without a session every call fails as an invalid pointer, still without a box.
    CConnection_GPIB unopened(&owner, view, clock);
    EXPECT_FALSE(unopened.writeString("*IDN?"));
    EXPECT_FALSE(unopened.flushInputBuffer());
    EXPECT_FALSE(unopened.readResponse(reply));
    EXPECT_FALSE(unopened.finishBootTransfer());
    EXPECT_EQ(unopened.lastComError().code, kGpibErrorInvalidPointer);
    EXPECT_TRUE(view.boxes.empty());
}

TEST_F(GpibConnectionTest, OpenFailuresShowTheOpenFailureBox) {
    TempBoardTable unknownBackend("[gpib1]\nbackend = usbtmc\n");
    TempBoardTable noLibrary("[gpib1]\nbackend = linux-gpib\nlibrary = /nonexistent/libgpib.so.0\n");
    struct Case {
        std::string tablePath;
        int board;
        std::string diagnostic;
    };
    // Failure at each of the three stages (table content, table file, backend library) must give
    // the same box while carrying its own diagnostic.
    const Case cases[] = {
        {unknownBackend.path(), 1, "unknown backend \"usbtmc\""},
        {"/nonexistent/gpib-boards.ini", 1, "/nonexistent/gpib-boards.ini"},
        {noLibrary.path(), 1, "/nonexistent/libgpib.so.0"},
    };
    for (const auto& c : cases) {
        view.boxes.clear();
        ConnectionInfo parameters = info(c.board, 7);
        parameters.gpibBoardTable = c.tablePath;
        // Each case uses a fresh connection, so one case's error cannot carry into the next.
        CConnection_GPIB gpib(&owner, view, clock);
        EXPECT_FALSE(gpib.openConnection(parameters)) << c.tablePath;
        ASSERT_EQ(view.boxes.size(), 1u) << c.tablePath;
        EXPECT_EQ(view.boxes[0].title, "Error: Communications Test Failure");
        EXPECT_EQ(view.boxes[0].text, kOpenFailureText);
        EXPECT_EQ(view.boxes[0].icon, MessageIcon::Stop);
        EXPECT_NE(gpib.lastComError().info.description.find(c.diagnostic), std::string::npos)
            << gpib.lastComError().info.description;
        // The reason travels beside the unchanged text, and stays the connection's cause.
        EXPECT_NE(view.boxes[0].detail.find(c.diagnostic), std::string::npos) << view.boxes[0].detail;
        EXPECT_EQ(gpib.lastCause(), view.boxes[0].detail);
    }
}

TEST_F(GpibConnectionTest, BytesAndBlockHeadersGoOutAsRawWrites) {
    ASSERT_TRUE(connection.openConnection(info()));
    // An empty write succeeds and sends nothing.
    EXPECT_TRUE(connection.writeBytes(Bytes{}));
    EXPECT_TRUE(sent().empty());

    // The controller would read these bytes as line ends, escapes and a command prefix. The
    // message arrives whole only if the connection escapes each of them.
    Bytes data = {'\n', '\r', 0x1B, '+', '+', 0x00, 0xFF, '\n'};
    ASSERT_TRUE(connection.writeBytes(data));
    // 160000 bytes from 0x00060000 end at 0x000870FF. The header goes out as W and L, then the
    // start and end addresses as four big-endian bytes each, which the second message checks.
    auto record = BootBlockRecord::make('W', 'L', 0x00060000, 0x00060000 + 160000 - 1);
    ASSERT_TRUE(connection.sendBlockHeader(record));
    EXPECT_EQ(record.startAddress, 0x00060000u);
    EXPECT_EQ(record.endAddress, 0x00060000u + 159999u);
    EXPECT_EQ(owner.blockSeconds, std::vector<int>{2});

    auto messages = sent();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], std::string(data.begin(), data.end()));
    EXPECT_EQ(messages[1], std::string("WL\x00\x06\x00\x00\x00\x08\x70\xFF", 10));
    EXPECT_TRUE(view.boxes.empty());
}

// A transfer array that cannot be made, or made but not reached.
class FaultyArrayConnection final : public CConnection_GPIB {
public:
    using CConnection_GPIB::CConnection_GPIB;
    bool failCreate = false;

protected:
    // Refusing creation makes the first write fail at allocation. Otherwise the base class
    // allocates, and the null from access makes the second write fail.
    bool createTransferArray(std::size_t length, Bytes& array) override {
        return !failCreate && CConnection_GPIB::createTransferArray(length, array);
    }
    std::uint8_t* accessTransferArray(Bytes&) override { return nullptr; }
};

TEST_F(GpibConnectionTest, TransferArrayFaultsShowTheirBoxAndSendNothing) {
    FaultyArrayConnection faulty(&owner, view, clock);
    ASSERT_TRUE(faulty.openConnection(info()));
    faulty.failCreate = true;
    // The two faults give two different boxes, and neither write sends a byte.
    EXPECT_FALSE(faulty.writeBytes(Bytes{'W', 'L'}));
    faulty.failCreate = false;
    EXPECT_FALSE(faulty.writeBytes(Bytes{'W', 'L'}));
    EXPECT_TRUE(sent().empty());
    ASSERT_EQ(view.boxes.size(), 2u);
    EXPECT_EQ(view.boxes[0].title, "Error: GPIB Upgrade Failed");
    EXPECT_EQ(view.boxes[0].text,
              "The program was unable to allocate a large block of memory it needed.\n"
              "It may help if you close other running applications to free memory, then try again.");
    EXPECT_EQ(view.boxes[1].title, "Error: GPIB Upgrade Failed");
    EXPECT_EQ(view.boxes[1].text, "The program was unable to access a block of memory previously allocated.\n"
                                  "Contact your local Customer Support office.");
    EXPECT_EQ(view.boxes[1].icon, MessageIcon::Stop);
}

TEST_F(GpibConnectionTest, BootTransferRunsUnderFiftySecondsAndEndsWithEf) {
    ASSERT_TRUE(connection.openConnection(info()));
    // Both upgrade steps end with a one-second wait on the clock.
    ASSERT_TRUE(connection.enterUpgradeMode(true));
    EXPECT_EQ(clock.sleeps().back(), Milliseconds(1000));
    ASSERT_TRUE(connection.prepareBootTransfer());
    EXPECT_EQ(clock.sleeps().back(), Milliseconds(1000));
    sent();
    EXPECT_EQ(controller.commandCount("++clr"), 2);
    // During the boot transfer the session timeout is 50 seconds instead of the normal five.
    EXPECT_EQ(timeoutInForce(connection), Milliseconds(50000));

    ASSERT_TRUE(connection.writeBytes(Bytes{'W', 'L', 0, 6, 0, 0, 0, 6, 0, 3, 'a', 'b', 'c', 'd'}));
    ASSERT_TRUE(connection.finishBootTransfer());
    auto messages = sent();
    // Two clears around the transfer, and one after the timed-out read that measured the timeout.
    EXPECT_EQ(controller.commandCount("++clr"), 5);
    // Finishing the transfer restores the five-second timeout.
    EXPECT_EQ(timeoutInForce(connection), Milliseconds(5000));
    // The three messages are the load command, the block and EF; the middle one is not compared
    // here.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], ":SYST:FWLD\n");
    EXPECT_EQ(messages[2], "EF\n");
}

TEST_F(GpibConnectionTest, AbortedBootTransferDoesNotStartTheImage) {
    ASSERT_TRUE(connection.openConnection(info()));
    ASSERT_TRUE(connection.prepareBootTransfer());
    ASSERT_TRUE(connection.writeBytes(Bytes{'W', 'L'}));
    // With the owner marked aborted, finishing still succeeds but sends no EF, so only the block
    // is recorded.
    owner.aborted = true;
    ASSERT_TRUE(connection.finishBootTransfer());
    EXPECT_EQ(sent(), std::vector<std::string>{"WL"});
    // The abort path still clears the device and restores the five-second timeout.
    EXPECT_EQ(controller.commandCount("++clr"), 3);
    EXPECT_EQ(timeoutInForce(connection), Milliseconds(5000));
}

TEST_F(GpibConnectionTest, FixedFiguresAndTheSettingsWarning) {
    for (int index = 0; index <= 4; ++index) {
        // Indexes 0 to 4 share one factor; index 5 is outside them and gives 0.
        EXPECT_DOUBLE_EQ(connection.getTransferFactor(index), 0.183) << index;
    }
    EXPECT_DOUBLE_EQ(connection.getTransferFactor(5), 0.0);
    EXPECT_EQ(connection.getResetDelay(), 75000);
    EXPECT_EQ(connection.getPendingOutput(), 0);
    // These answers are fixed on GPIB: both succeed before any session is open, and even with an
    // output path that does not exist.
    EXPECT_TRUE(connection.waitForBootPrompt(2));
    EXPECT_TRUE(connection.queryToFile(":MMEM:DATA? \"/USER/x\"", "/nonexistent/out"));

    ASSERT_TRUE(connection.openConnection(info(1, 11)));
    // The warning quotes the address of the open connection, 11 here.
    connection.showSettingsWarning();
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].title, "Confirm GPIB Parameters");
    EXPECT_EQ(view.boxes[0].text,
              "WARNING: The following GPIB settings should be verified on the signal generator before attempting an "
              "upgrade:\n\nGPIB Address (11)\n\nA mis-set value will prevent the application from establishing "
              "communication with the signal generator.");
    EXPECT_EQ(view.boxes[0].icon, MessageIcon::Warning);
}

} // namespace
} // namespace tmwkvr

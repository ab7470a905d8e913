/*
 * Tests the Prologix backend, first through two pure framing functions: the escape applied to
 * outgoing bytes, and the search for the end of one reply in buffered input. Then sessions talk to
 * a GpibFakeController over loopback TCP or a pseudo-terminal. The fixture attaches the controller
 * to a ManualClock, so the session and the controller share the test thread and virtual time, and
 * the waits below are exact virtual milliseconds. Each test opens a session through
 * GpibResourceManager with a board table built for the controller's port, writes and reads. It
 * then checks what the controller recorded: its ++ commands, the unescaped messages handed to
 * instruments, and how often a read was requested. The responder answers an identification query,
 * a binary file query and ADDR? with the address, and stays silent for anything else.
 */
#include "connection/GpibFakeController.h"
#include "connection/gpib/GpibResourceManager.h"
#include "connection/gpib/PrologixSession.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

namespace tmwkvr {
namespace {

using State = PrologixReplyFrame::State;
using test::GpibFakeController;

TEST(PrologixFraming, EscapesEveryByteTheControllerWouldInterpret) {
    // An ESC byte goes before each CR, LF, ESC and '+', and before nothing else.
    EXPECT_EQ(prologixEscape("*IDN?\n"), "*IDN?\x1b\n");
    // Nine input bytes, four of them special, come out as thirteen.
    EXPECT_EQ(prologixEscape(std::string("a\rb\nc\x1b"
                                         "d+e",
                                         9)),
              std::string("a\x1b\rb\x1b\nc\x1b\x1b"
                          "d\x1b+e",
                          13));
    // Escaping each '+' keeps a ++ line inside the data from being read by the controller as a
    // command.
    EXPECT_EQ(prologixEscape("++savecfg"), "\x1b+\x1b+savecfg");
    // NUL and 0xFF pass through unchanged.
    EXPECT_EQ(prologixEscape(std::string("\0\xff", 2)), std::string("\0\xff", 2));
}

TEST(PrologixFraming, FindsTheEndOfOneReply) {
    struct Case {
        std::string buffered;
        State state;
        std::size_t length;
    };
    // Length counts the first reply through its closing line feed and leaves what follows. In
    // "#210abcdefghij\nnext", "#2" announces two length digits and "10" ten data bytes, so 4 + 10
    // bytes plus the line feed give 15, and "next" stays buffered. Every Incomplete case here has
    // length 0.
    const Case cases[] = {
        {"+0,\"No error\"\n", State::Complete, 14},
        {"+0,\"No err", State::Incomplete, 0},
        {"A\nB\n", State::Complete, 2},
        {"#15ab\ncd\n", State::Complete, 9},          // a line feed inside the block is data
        {"#15ab\ncd", State::BlockWithoutTrailer, 8}, // whole, the closing line feed not yet seen
        {"#15ab\n", State::Incomplete, 0},
        {"#1", State::Incomplete, 0},
        {"#210abcdefghij\nnext", State::Complete, 15},
        {"#15abcdeX", State::Complete, 8}, // no line feed after the block: it ends at its length
        {"#0abc\n", State::Complete, 6},   // indefinite length ends at the line feed
        {"#x\n", State::Complete, 3},      // not a header: plain text
    };
    for (const auto& c : cases) {
        auto frame = prologixReplyFrame(c.buffered);
        EXPECT_EQ(frame.state, c.state) << c.buffered;
        EXPECT_EQ(frame.length, c.length) << c.buffered;
    }
}

class PrologixSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Attached before anything else, so every sleep on the session's clock also serves the
        // controller, and replies arrive during the session's own waits.
        controller.attach(clock);
        controller.setResponder([](int address, const std::string& message) -> std::optional<std::string> {
            if (message == "*IDN?\n") {
                return "Morvane Technologies, E7710C, US40000001, C.01.20\n";
            }
            if (message == ":MMEM:DATA? \"/USER/cal.bin\"\n") {
                // A block of 11 data bytes ("#2", then "11") holding a line feed, CR, ESC, '+',
                // NUL and 0xFF. Its last data byte is itself a line feed and nothing follows the
                // block, so the reader must stop at the block length.
                return std::string("#211\n\r\x1b+\0\xffline\n", 15);
            }
            if (message == "ADDR?\n") {
                return std::to_string(address) + "\n";
            }
            return std::nullopt;
        });
    }

    // Each call parses a new board table for the controller's port. A failed open leaves a
    // recorded failure and returns a null session.
    std::unique_ptr<IGpibSession> open(const std::string& resource = "GPIB1::7") {
        GpibBoardTable table;
        std::string error;
        EXPECT_TRUE(GpibBoardTable::parse(
            "[gpib1]\nbackend = prologix\nhost = 127.0.0.1\nport = " + std::to_string(controller.port()) + "\n",
            "table", table, error))
            << error;
        GpibResourceManager manager(table, clock);
        std::unique_ptr<IGpibSession> session;
        GpibResult rc = manager.open(resource, session);
        EXPECT_EQ(rc, kGpibSuccess) << manager.errorInfo().description;
        return session;
    }

    std::string read(IGpibSession& session) {
        ConnectionVariant reply;
        GpibResult rc = session.readFormatted(reply, "K");
        EXPECT_EQ(rc, kGpibSuccess) << session.errorInfo().description;
        return reply.toText();
    }

    // Declared before the controller, which is built with it, so the clock exists first.
    test::ManualClock clock;
    GpibFakeController controller{clock};
};

TEST_F(PrologixSessionTest, OpenSetsTheControllerUpForTheAddressAndNeverSavesIt) {
    auto session = open("GPIB1::7");
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(session->writeFormatted(ConnectionVariant("ADDR?\n")), kGpibSuccess);
    EXPECT_EQ(read(*session), "7\n");
    // The seven set-up commands come first and in this order, before the ADDR? exchange adds its
    // own.
    const std::vector<std::string> setUp = {"++mode 1", "++addr 7",       "++auto 0",          "++eoi 1",
                                            "++eos 3",  "++eot_enable 0", "++read_tmo_ms 3000"};
    auto commands = controller.commands();
    ASSERT_GE(commands.size(), setUp.size());
    EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 7), setUp);
    // Neither the bare form nor the argument form of ++savecfg is ever sent.
    EXPECT_EQ(controller.commandCount("++savecfg"), 0);
    EXPECT_EQ(controller.commandCount("++savecfg 0"), 0);
}

TEST_F(PrologixSessionTest, CommandsReachTheInstrumentWithEoiAndWholeRepliesComeBack) {
    auto session = open();
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(session->writeFormatted(ConnectionVariant("*IDN?\n")), kGpibSuccess);
    EXPECT_EQ(read(*session), "Morvane Technologies, E7710C, US40000001, C.01.20\n");

    ASSERT_EQ(session->writeFormatted(ConnectionVariant(":MMEM:DATA? \"/USER/cal.bin\"\n")), kGpibSuccess);
    EXPECT_EQ(read(*session), std::string("#211\n\r\x1b+\0\xffline\n", 15));

    auto messages = controller.messages();
    // Two instrument messages, unescaped and with EOI. Each read asked the controller once, hence
    // two ++read eoi.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].address, 7);
    EXPECT_EQ(messages[0].bytes, "*IDN?\n");
    EXPECT_TRUE(messages[0].eoi);
    EXPECT_EQ(controller.commandCount("++read eoi"), 2);
}

TEST_F(PrologixSessionTest, RawBlocksArriveWithEverySpecialByteIntact) {
    auto session = open();
    ASSERT_NE(session, nullptr);
    std::vector<std::uint8_t> block;
    for (int i = 0; i < 256; ++i) {
        block.push_back(static_cast<std::uint8_t>(i));
    }
    // Command text, line ends, escapes and '+' are appended after all 256 byte values, so every
    // special byte must survive escaping.
    const std::string tricky = "++addr 3\r\n++savecfg\n\x1b\x1b+";
    block.insert(block.end(), tricky.begin(), tricky.end());
    block.push_back('\n');

    ASSERT_EQ(session->writeRaw(static_cast<std::int32_t>(block.size()), block), kGpibSuccess);
    // A count shorter than the array sends only that many bytes; nothing is sent for zero.
    ASSERT_EQ(session->writeRaw(2, block), kGpibSuccess);
    ASSERT_EQ(session->writeRaw(0, block), kGpibSuccess);
    // A count one past the array is rejected and sends nothing, so five messages remain below.
    EXPECT_EQ(session->writeRaw(static_cast<std::int32_t>(block.size()) + 1, block), kGpibErrorInvalidArgument);
    // An image longer than one controller line arrives whole, in several messages.
    std::vector<std::uint8_t> image(PrologixSession::kLongestMessage * 2 + 10);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i * 31 % 251);
    }
    ASSERT_EQ(session->writeRaw(static_cast<std::int32_t>(image.size()), image), kGpibSuccess);
    // Pausing lets the controller take everything in.
    clock.sleepFor(Milliseconds(5));

    auto messages = controller.messages();
    // The five messages are the full block, its first two bytes, and the image split into three,
    // the first of them the longest allowed.
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[0].bytes, std::string(block.begin(), block.end()));
    EXPECT_EQ(messages[1].bytes, std::string("\0\x01", 2));
    EXPECT_EQ(messages[2].bytes.size(), PrologixSession::kLongestMessage);
    EXPECT_EQ(messages[2].bytes + messages[3].bytes + messages[4].bytes, std::string(image.begin(), image.end()));
    EXPECT_EQ(controller.commandCount("++savecfg"), 0);
    // The ++addr 3 inside the data never reached the controller as a command.
    EXPECT_EQ(controller.commandCount("++addr 3"), 0);
}

TEST_F(PrologixSessionTest, WriteToAStuckControllerFailsAfterTheTimeoutWithoutProgress) {
    auto session = open();
    ASSERT_NE(session, nullptr);
    controller.setStuck(true);
    std::vector<std::uint8_t> image(32u * 1024u * 1024u, 0x5A);
    const auto start = clock.now();
    EXPECT_EQ(session->writeRaw(static_cast<std::int32_t>(image.size()), image), kGpibErrorIo);
    // With no setTimeout call, the write gives up exactly 5000 virtual ms after it began. The
    // description says the controller took no data.
    EXPECT_EQ(clock.now() - start, Milliseconds(5000));
    EXPECT_NE(session->errorInfo().description.find("took no data"), std::string::npos)
        << session->errorInfo().description;
}

TEST_F(PrologixSessionTest, ReadTimesOutOnTheHostAfterTheSessionTimeout) {
    auto session = open();
    ASSERT_NE(session, nullptr);
    // The responder gives no reply to *RST.
    ASSERT_EQ(session->writeFormatted(ConnectionVariant("*RST\n")), kGpibSuccess);
    const auto start = clock.now();
    ConnectionVariant reply;
    EXPECT_EQ(session->readFormatted(reply, "K"), kGpibErrorTimeout);
    EXPECT_EQ(clock.now() - start, Milliseconds(5000));
    // The controller gives up after three seconds, so the read was asked for again.
    EXPECT_EQ(controller.commandCount("++read eoi"), 2);
    // The description names the timeout in milliseconds, and the source names the resource.
    EXPECT_NE(session->errorInfo().description.find("5000 ms"), std::string::npos);
    EXPECT_NE(session->errorInfo().source.find("GPIB1::7"), std::string::npos);
}

TEST_F(PrologixSessionTest, SlowAndPiecewiseRepliesAreCollectedWithinTheTimeout) {
    auto session = open();
    ASSERT_NE(session, nullptr);
    // Ready only after the controller has forgotten the first read request.
    controller.setReplyDelay(Milliseconds(4200));
    // The reply is ready at 4200 ms. The first ++read eoi lapses at 3000 ms, and a second request
    // collects the reply inside the 5000 ms timeout.
    ASSERT_EQ(session->writeFormatted(ConnectionVariant("*IDN?\n")), kGpibSuccess);
    EXPECT_EQ(read(*session), "Morvane Technologies, E7710C, US40000001, C.01.20\n");

    // During a boot transfer the timeout is 50 seconds; the reply may take most of it.
    controller.setReplyDelay(Milliseconds(41000));
    ASSERT_EQ(session->setTimeout(50000), kGpibSuccess);
    ASSERT_EQ(session->writeFormatted(ConnectionVariant("*IDN?\n")), kGpibSuccess);
    EXPECT_EQ(read(*session), "Morvane Technologies, E7710C, US40000001, C.01.20\n");

    // The rest of a binary reply comes after a pause longer than the controller's own read timeout.
    controller.setReplyDelay(Milliseconds(0));
    // The first six bytes, "#211" then a line feed and a CR, come at once. The other nine come
    // 3800 ms later, after the controller has dropped the request, so the session must ask again
    // and join the two pieces.
    controller.splitReplies(6, Milliseconds(3800));
    // Dropping back from 50000 ms still leaves room for the 3800 ms gap inside 5000 ms.
    ASSERT_EQ(session->setTimeout(5000), kGpibSuccess);
    ASSERT_EQ(session->writeFormatted(ConnectionVariant(":MMEM:DATA? \"/USER/cal.bin\"\n")), kGpibSuccess);
    EXPECT_EQ(read(*session), std::string("#211\n\r\x1b+\0\xffline\n", 15));
}

TEST_F(PrologixSessionTest, ClearResetsTheDeviceAndDropsAStaleReply) {
    auto session = open();
    ASSERT_NE(session, nullptr);
    // The reply comes after the read gave up, while the controller still reads.
    controller.setReplyDelay(Milliseconds(6000));
    ASSERT_EQ(session->writeFormatted(ConnectionVariant("*IDN?\n")), kGpibSuccess);
    ConnectionVariant late;
    // The read gives up at 5000 ms; the reply is only ready at 6000 ms.
    EXPECT_EQ(session->readFormatted(late, "K"), kGpibErrorTimeout);
    // This pause lets the late reply reach the controller before clear().
    clock.sleepFor(Milliseconds(2000));

    ASSERT_EQ(session->clear(), kGpibSuccess);
    clock.sleepFor(Milliseconds(5));
    // Five milliseconds let the controller take in ++clr before it is counted.
    EXPECT_EQ(controller.commandCount("++clr"), 1);
    controller.setReplyDelay(Milliseconds(0));
    ASSERT_EQ(session->writeFormatted(ConnectionVariant("ADDR?\n")), kGpibSuccess);
    // The answer is the address and not the stale identification reply, so the clear dropped it.
    EXPECT_EQ(read(*session), "7\n");

    EXPECT_EQ(session->setTimeout(0), kGpibErrorInvalidArgument);
    ConnectionVariant reply;
    // "%s" is a format the session does not support.
    EXPECT_EQ(session->readFormatted(reply, "%s"), kGpibErrorUnsupportedFormat);
    ASSERT_NE(session->gpibInterface(), nullptr);
    // controlBus is reached through gpibInterface() and reports success.
    EXPECT_EQ(session->gpibInterface()->controlBus(2, 0), kGpibSuccess);
}

TEST_F(PrologixSessionTest, SerialControllerOnAPseudoTerminal) {
    // A second controller, on a pseudo-terminal, served on the fixture's manual clock.
    GpibFakeController serial(clock, GpibFakeController::Transport::PseudoTerminal);
    serial.attach(clock);
    serial.setResponder([](int address, const std::string& message) -> std::optional<std::string> {
        return message == "ADDR?\n" ? std::optional<std::string>(std::to_string(address) + "\n") : std::nullopt;
    });
    GpibBoardTable table;
    std::string error;
    ASSERT_TRUE(
        GpibBoardTable::parse("[gpib0]\nbackend = prologix\ndevice = " + serial.devicePath() + "\n", "t", table, error))
        << error;
    GpibResourceManager manager(table, clock);
    std::unique_ptr<IGpibSession> session;
    // Board 0 reaches address 19 through the serial device path.
    ASSERT_EQ(manager.open("GPIB0::19", session), kGpibSuccess) << manager.errorInfo().description;
    ASSERT_EQ(session->writeFormatted(ConnectionVariant("ADDR?\n")), kGpibSuccess);
    EXPECT_EQ(read(*session), "19\n");

    // The device is held exclusively while the session lasts.
    std::unique_ptr<IGpibSession> second;
    // While the first session holds the device, a second open of the same resource fails with a
    // description saying it is in use.
    EXPECT_EQ(manager.open("GPIB0::19", second), kGpibErrorResourceNotFound);
    EXPECT_NE(manager.errorInfo().description.find("in use"), std::string::npos) << manager.errorInfo().description;
}

TEST_F(PrologixSessionTest, UnreachableControllerFailsTheOpen) {
    int closedPort = 0;
    {
        // Building and destroying a controller in this scope gives a port that was just bound and
        // is now closed.
        GpibFakeController gone(clock);
        closedPort = gone.port();
    }
    GpibBoardTable table;
    std::string error;
    ASSERT_TRUE(GpibBoardTable::parse(
        "[gpib0]\nbackend = prologix\nhost = 127.0.0.1\nport = " + std::to_string(closedPort) + "\n", "t", table,
        error));
    GpibResourceManager manager(table, clock);
    std::unique_ptr<IGpibSession> session;
    // The connection is refused, so the open fails, leaves no session and says "refused".
    EXPECT_TRUE(gpibFailed(manager.open("GPIB0::19", session)));
    EXPECT_EQ(session, nullptr);
    EXPECT_NE(manager.errorInfo().description.find("refused"), std::string::npos) << manager.errorInfo().description;
}

} // namespace
} // namespace tmwkvr

namespace tmwkvr {
namespace {

// A short reply window (a settle poll into a restarting instrument) is the controller's too:
// otherwise it would keep reading its own three seconds and hold the next poll back.
TEST_F(PrologixSessionTest, AShortTimeoutIsToldToTheControllerAndEndsASilentReadEarly) {
    // 1000 ms is below the controller's own read timeout, so the session sends ++read_tmo_ms 1000.
    // The silent read then ends within 1100 ms instead of running the controller's three seconds.
    auto session = open();
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(session->setTimeout(1000), kGpibSuccess);
    ASSERT_EQ(session->writeFormatted(ConnectionVariant("SILENT?\n")), kGpibSuccess);
    const auto start = clock.now();
    ConnectionVariant reply;
    EXPECT_EQ(session->readFormatted(reply, "K"), kGpibErrorTimeout);
    EXPECT_LE(clock.now() - start, Milliseconds(1100));

    // Both values exceed kControllerReadTimeoutMs. The first moves the controller off 1000, and
    // the second, still above the controller's longest, adds no further ++read_tmo_ms command.
    ASSERT_EQ(session->setTimeout(PrologixSession::kControllerReadTimeoutMs + 2000), kGpibSuccess);
    ASSERT_EQ(session->setTimeout(50000), kGpibSuccess);
    // Lets the controller take in the commands before they are counted.
    clock.sleepFor(Milliseconds(5));
    EXPECT_EQ(controller.commandCount("++read_tmo_ms 1000"), 1);
    // Back to the controller's longest once, however long the host then waits.
    EXPECT_EQ(controller.commandCount("++read_tmo_ms 3000"), 2);
}

} // namespace
} // namespace tmwkvr

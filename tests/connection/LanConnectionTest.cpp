/*
 * Exercises the LAN connection against a loopback listener that plays the instrument, with a
 * manual clock so deadlines of tens of seconds pass at once. Callbacks scheduled on that clock run
 * while the connection's own waits advance it; they accept the pending socket, record what was
 * sent and answer. The fixture opens the connection, then accepts and drops the extra connection
 * the open makes, so each later accept in a test gets a command's or query's own socket. The last
 * tests use the real clock instead: a receiving thread takes file blocks, an injected lookup
 * stands in for name resolution in TcpSocket, and silent loopback servers face the FTP and TFTP
 * uploaders.
 */
#include "connection/BlockReceiver.h"
#include "connection/lan/Connection_LAN.h"
#include "connection/lan/CurlUpload.h"
#include "connection/lan/TcpSocket.h"
#include "connection/support/LoopbackListener.h"
#include "connection/support/TestOwner.h"
#include "platform/ScratchFile.h"
#include "support/ManualClock.h"
#include "support/ScriptedView.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>

namespace tmwkvr {
namespace {

using test::LoopbackListener;
using namespace std::chrono_literals;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string, which the
// read-back tests compare against.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct LanConnectionTest : ::testing::Test {
    void SetUp() override {
        ConnectionInfo info;
        info.hostName = "127.0.0.1";
        info.port = listener.port();
        ASSERT_TRUE(lan.openConnection(info));
        ::close(listener.accept()); // the open's test connection
        // A directory named by process and test keeps tests and parallel runs from sharing files;
        // TearDown removes it with everything in it.
        directory = std::filesystem::temp_directory_path() /
                    ("lan-test-" + std::to_string(::getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(directory);
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    // At `after`, the instrument takes the pending connection, keeps what was sent and answers.
    void replyAt(Milliseconds after, std::string reply, bool close = true) {
        // The reply and close flag are captured by value because the callback runs later, from
        // inside whichever connection call advances the clock.
        clock.schedule(after, [this, reply, close] {
            peer = listener.accept();
            // Only what has already arrived is read, so a call that sends nothing first, such as
            // readResponse, leaves received empty.
            received += LoopbackListener::readAvailable(peer);
            LoopbackListener::writeAll(peer, reply);
            if (close) {
                ::close(peer);
            }
        });
    }

    test::ManualClock clock;
    test::ScriptedView view;
    test::TestOwner owner;
    LoopbackListener listener;
    // Declared after owner, view and clock so those members are built before the connection that
    // refers to them.
    CConnection_LAN lan{&owner, view, clock};
    std::filesystem::path directory;
    std::string received;
    // Stays -1 until a callback accepts; tests that leave the socket open close it themselves.
    int peer = -1;
};

TEST_F(LanConnectionTest, ReplyDeadlineIsThirtySeconds) {
    struct Case {
        Milliseconds delay;
        bool answered;
    };
    // Each case gets its own clock and connection so elapsed time starts at zero: 29 s answers
    // inside the 30 s deadline, 31 s arrives after it.
    for (const Case& c : {Case{29s, true}, Case{31s, false}}) {
        test::ManualClock caseClock;
        CConnection_LAN connection(&owner, view, caseClock);
        ConnectionInfo info;
        info.hostName = "127.0.0.1";
        info.port = listener.port();
        ASSERT_TRUE(connection.openConnection(info));
        ::close(listener.accept());
        std::string seen;
        // Captured by reference; the callback fires either inside query or during the advance
        // below, while seen still lives.
        caseClock.schedule(c.delay, [&] {
            int fd = listener.accept();
            seen = LoopbackListener::readAvailable(fd);
            LoopbackListener::writeAll(fd, "Morvane Technologies, E7710C, US1, C.01.20\n");
            ::close(fd);
        });
        int pumpsBefore = owner.pumps;
        ConnectionVariant reply;
        EXPECT_EQ(connection.query(ConnectionVariant("*IDN?"), reply, true), c.answered) << c.delay.count();
        // Taken before advancing so it measures the query alone.
        auto waited = caseClock.elapsed();
        // In the 31 s case the query gave up at 30 s; advancing to 35 s fires the late callback,
        // so the pending connection is accepted and the command it carried can still be checked.
        caseClock.advance(5s);
        EXPECT_EQ(seen, "*IDN?\n");
        if (c.answered) {
            EXPECT_EQ(reply.toText(), "Morvane Technologies, E7710C, US1, C.01.20\n");
        } else {
            EXPECT_EQ(waited, 30s);
        }
        // The user interface is serviced at least once a second while the reply is awaited.
        EXPECT_GE(owner.pumps - pumpsBefore, 28);
        EXPECT_TRUE(view.boxes.empty());
    }
}

// The peer closes at 1 s without answering, and the query must return false right then rather than
// waiting out the 30 s deadline.
TEST_F(LanConnectionTest, InstrumentClosingBeforeReplyFailsAtOnce) {
    clock.schedule(1s, [this] { ::close(listener.accept()); });
    ConnectionVariant reply;
    EXPECT_FALSE(lan.query(ConnectionVariant("syst:err?"), reply, false));
    EXPECT_EQ(clock.elapsed(), 1s);
    EXPECT_TRUE(view.boxes.empty());
}

TEST_F(LanConnectionTest, LongReplyArrivingInPiecesIsReadWhole) {
    // 1499 bytes plus a line feed make a 1500-byte reply, sent as 700 bytes at 1 s and the
    // remaining 800 at 2 s.
    std::string reply(1499, 'x');
    reply += '\n';
    clock.schedule(1s, [this, reply] {
        peer = listener.accept();
        LoopbackListener::writeAll(peer, reply.substr(0, 700));
    });
    clock.schedule(2s, [this, reply] {
        // Text after the first line feed is not part of the reply.
        LoopbackListener::writeAll(peer, reply.substr(700) + "trailing noise\n");
        ::close(peer);
    });
    ConnectionVariant out;
    ASSERT_TRUE(lan.query(ConnectionVariant(":MMEM:CAT? \"/SYS\""), out, false));
    EXPECT_EQ(out.toText(), reply);
}

// readResponse sends no command, so there is nothing to end the reply but the peer closing at 3 s.
TEST_F(LanConnectionTest, ReplyWithoutLineFeedEndsWhenTheInstrumentCloses) {
    replyAt(3s, "+0,\"No error\"");
    ConnectionVariant out;
    ASSERT_TRUE(lan.readResponse(out));
    EXPECT_EQ(out.toText(), "+0,\"No error\"");
    EXPECT_EQ(received, "");
}

TEST_F(LanConnectionTest, CommandsTravelOnTheirOwnConnectionWithOneLineFeed) {
    // Each command opens its own connection, accepted below in the order sent, and carries its
    // text plus exactly one line feed.
    ASSERT_TRUE(lan.writeString(":SYST:FWLD"));
    ASSERT_TRUE(lan.writeVariant(ConnectionVariant("*CLS")));
    int first = listener.accept();
    int second = listener.accept();
    EXPECT_EQ(LoopbackListener::readToEnd(first), ":SYST:FWLD\n");
    EXPECT_EQ(LoopbackListener::readToEnd(second), "*CLS\n");
    ::close(first);
    ::close(second);
    // Across both writes the clock recorded exactly one sleep, of 50 ms.
    EXPECT_EQ(clock.sleeps(), std::vector<Milliseconds>{50ms});
}

TEST_F(LanConnectionTest, OpenFailsQuietlyForUnknownHostOrClosedPort) {
    ConnectionInfo info;
    // The .invalid top-level domain is reserved and never resolves.
    info.hostName = "no-such-instrument.invalid";
    info.port = 7777;
    EXPECT_FALSE(lan.openConnection(info));
    LoopbackListener other;
    info.hostName = "127.0.0.1";
    info.port = other.port();
    {
        // The listener is destroyed at the end of this block, so its port is closed and connecting
        // to it is refused.
        LoopbackListener closed;
        info.port = closed.port();
    }
    EXPECT_FALSE(lan.openConnection(info));
    EXPECT_TRUE(view.boxes.empty());
    ConnectionVariant out;
    // After a failed open, writes and queries fail instead of reaching the fixture's listener.
    EXPECT_FALSE(lan.writeString("*RST"));
    EXPECT_FALSE(lan.query(ConnectionVariant("*IDN?"), out, false));
}

// Each failure leaves lastCause naming what happened, with host:port; a success clears it.
TEST_F(LanConnectionTest, FailuresNameTheirCauseWithHostAndPort) {
    const std::string here = "127.0.0.1:" + std::to_string(listener.port());
    ConnectionVariant reply;

    // Reading what was sent before closing gives an orderly close, reported differently from the
    // reset below.
    clock.schedule(1s, [this] {
        int fd = listener.accept();
        received = LoopbackListener::readAvailable(fd);
        ::close(fd);
    });
    EXPECT_FALSE(lan.query(ConnectionVariant("*IDN?"), reply, false));
    EXPECT_EQ(lan.lastCause(), here + " closed the connection without a reply");
    // Closed without reading what was sent: the system resets the connection.
    clock.schedule(1s, [this] { ::close(listener.accept()); });
    EXPECT_FALSE(lan.query(ConnectionVariant("*IDN?"), reply, false));
    EXPECT_EQ(lan.lastCause(), here + " reset the connection");

    // Accepting and never answering makes the query run its full 30 s deadline.
    clock.schedule(1s, [this] { peer = listener.accept(); });
    EXPECT_FALSE(lan.query(ConnectionVariant("*IDN?"), reply, false));
    EXPECT_EQ(lan.lastCause(), "no reply from " + here + " within 30 s");
    ::close(peer);

    // A successful query resets lastCause to empty.
    replyAt(1s, "+0,\"No error\"\n");
    ASSERT_TRUE(lan.query(ConnectionVariant("syst:err?"), reply, false));
    EXPECT_EQ(lan.lastCause(), "");

    ConnectionInfo info;
    info.hostName = "127.0.0.1";
    {
        LoopbackListener closed;
        info.port = closed.port();
    }
    EXPECT_FALSE(lan.openConnection(info));
    EXPECT_EQ(lan.lastCause(), "127.0.0.1:" + std::to_string(info.port) + " refused the connection");
    EXPECT_TRUE(view.boxes.empty());
}

TEST_F(LanConnectionTest, RawBytesAreRefusedOverTheSocket) {
    EXPECT_FALSE(lan.writeBytes(Bytes{'W', 'L'}));
    EXPECT_FALSE(lan.sendBootGo());
    long status = 0;
    EXPECT_FALSE(lan.writeRawBlock(2, Bytes{1, 2}, status));
}

TEST_F(LanConnectionTest, ReadBackStoresExactlyTheDeclaredBytes) {
    // The data holds "#" characters and arrives in pieces that split the header.
    clock.schedule(1s, [this] {
        peer = listener.accept();
        received = LoopbackListener::readAvailable(peer);
        LoopbackListener::writeAll(peer, "#2");
    });
    // The header's digit count 2 arrives at 1 s and its digits 12 at 3 s, so the block is 12
    // bytes: "ab#cd" (5) now and "#4#ef#g" (7) at 7 s, a 4 s pause; the final line feed is not
    // stored.
    clock.schedule(3s, [this] { LoopbackListener::writeAll(peer, "12ab#cd"); });
    clock.schedule(7s, [this] {
        LoopbackListener::writeAll(peer, "#4#ef#g\n");
        ::close(peer);
    });
    auto path = directory / "catalog.bin";
    ASSERT_TRUE(lan.queryToFile(":MMEM:DATA? \"/USER/cfg\"", path.string()));
    EXPECT_EQ(received, ":MMEM:DATA? \"/USER/cfg\"\n");
    EXPECT_EQ(readFile(path), "ab#cd#4#ef#g");
}

TEST_F(LanConnectionTest, ReadBackFailsWhenDataStopsShortOrStalls) {
    struct Case {
        const char* name;
        Milliseconds secondPieceAt;
        const char* secondPiece;
    };
    // The header "#19" declares 9 bytes but only 5 come at 1 s; the rest either never comes or
    // comes at 7 s, 6 s after the last data.
    for (const Case& c : {Case{"closed early", 1s, ""}, Case{"six second gap", 7s, "6789"}}) {
        clock.schedule(1s, [this] {
            peer = listener.accept();
            LoopbackListener::writeAll(peer, "#1912345");
        });
        std::string piece = c.secondPiece;
        clock.schedule(c.secondPieceAt, [this, piece] {
            LoopbackListener::writeAll(peer, piece);
            ::close(peer);
        });
        EXPECT_FALSE(lan.queryToFile("q", (directory / "short.bin").string())) << c.name;
        // Advancing fires a second piece the failed read did not wait for, so it cannot land in
        // the next case.
        clock.advance(10s);
    }
}

// The reply is valid, but the target's parent directory does not exist, so creating the file fails
// and a single Stop box is shown.
TEST_F(LanConnectionTest, ReadBackIntoUnwritablePlaceShowsTheDiskBox) {
    replyAt(1s, "#15hello\n");
    EXPECT_FALSE(lan.queryToFile("q", (directory / "missing" / "x.bin").string()));
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].title, "Could Not Create Temporary File");
    EXPECT_EQ(view.boxes[0].icon, MessageIcon::Stop);
}

TEST_F(LanConnectionTest, ReadBackStopsOnAbort) {
    clock.schedule(1s, [this] {
        peer = listener.accept();
        LoopbackListener::writeAll(peer, "#3100abc");
    });
    // The owner reports an abort from the first pump at or after 2 s; the header declares 100
    // bytes and only "abc" comes, so only the abort can end the read.
    owner.onPump = [this] { owner.aborted = clock.elapsed() >= 2s; };
    clock.schedule(3s, [] {});
    EXPECT_FALSE(lan.queryToFile("q", (directory / "aborted.bin").string()));
    EXPECT_LE(clock.elapsed(), 3s);
    ::close(peer);
}

// A copy to compare with a 100-byte file: the header must declare 100 bytes, checked before a
// byte is stored, so a block that announces gigabytes fills nothing.
TEST_F(LanConnectionTest, ReadBackTakesOnlyTheLengthOfTheFileItIsComparedWith) {
    const std::string data(100, 'd');
    struct Case {
        const char* name;
        std::string reply;
        bool taken;
    };
    // Declared lengths: "#3100" is 3 digits for 100 bytes; "#9999999999" is 9 digits for 999999999
    // bytes; "#250" is 50; "#3101" is 101. Only 100 matches the file.
    const Case cases[] = {
        {"exact", "#3100" + data + "\n", true},
        {"huge declared length", "#9999999999" + data + data, false},
        {"shorter declared length", "#250" + data.substr(0, 50) + "\n", false},
        {"one byte more", "#3101" + data + "x\n", false},
    };
    for (const Case& c : cases) {
        test::ManualClock caseClock;
        // A fresh clock per case lets the 1 s bound below apply from zero.
        CConnection_LAN connection(&owner, view, caseClock);
        ConnectionInfo info;
        info.hostName = "127.0.0.1";
        info.port = listener.port();
        ASSERT_TRUE(connection.openConnection(info));
        ::close(listener.accept());
        // The instrument keeps the connection open: only the header can end the read at once.
        caseClock.schedule(1s, [&] {
            peer = listener.accept();
            LoopbackListener::readAvailable(peer);
            LoopbackListener::writeAll(peer, c.reply);
        });
        ScratchFile copy("lan-test");
        ASSERT_TRUE(copy.valid());
        // readBackToFile writes into an open descriptor and takes the length the block must
        // declare.
        EXPECT_EQ(connection.readBackToFile(":MMEM:DATA? \"/SYS/X\"", copy.fd(), data.size()), c.taken) << c.name;
        // Since the peer never closes, ending by 1 s, when the reply lands, shows the header alone
        // decided each case.
        EXPECT_LE(caseClock.elapsed(), 1s) << c.name;
        // A refused block leaves the file empty.
        EXPECT_EQ(readFile(copy.path()), c.taken ? data : std::string()) << c.name;
        if (!c.taken) {
            EXPECT_NE(connection.lastCause(), "") << c.name;
        }
        ::close(peer);
    }
}

// One byte every four seconds never meets the five-second pause limit; the whole block's
// deadline (the reply deadline plus the file's length at the slowest rate served) ends it.
TEST_F(LanConnectionTest, TrickledReadBackEndsAtTheBlocksDeadline) {
    clock.schedule(1s, [this] {
        peer = listener.accept();
        LoopbackListener::readAvailable(peer);
        LoopbackListener::writeAll(peer, "#3100");
    });
    // One byte each at 5 s, 9 s, ... 401 s, always 4 s after the one before.
    for (int i = 1; i <= 100; ++i) {
        clock.schedule(1s + 4s * i, [this] { LoopbackListener::writeAll(peer, "t"); });
    }
    ScratchFile copy("lan-test");
    EXPECT_FALSE(lan.readBackToFile("q", copy.fd(), 100));
    // readBackAllowance gives the block's whole deadline for 100 bytes, and the read must stop
    // within 2 s of it.
    const auto allowance = readBackAllowance(100, CConnection_LAN::kReplyDeadline);
    EXPECT_GE(clock.elapsed(), allowance);
    EXPECT_LE(clock.elapsed(), allowance + 2s);
    EXPECT_LT(readFile(copy.path()).size(), 10u);
    ::close(peer);
}

// Nothing ever reads the 32 MiB sent here, so after the socket buffers fill the send blocks;
// sendFileBlock must give up between 29 s and 31 s and pump the owner about once a second
// meanwhile.
TEST_F(LanConnectionTest, FileBlockToAnInstrumentThatStopsReadingIsBoundedAndKeepsTheUiAlive) {
    auto path = directory / "large.bin";
    std::ofstream(path, std::ios::binary) << std::string(32u << 20, 'z');
    int pumpsBefore = owner.pumps;
    EXPECT_FALSE(lan.sendFileBlock("#", path.string()));
    EXPECT_LE(clock.elapsed(), 31s);
    EXPECT_GE(clock.elapsed(), 29s);
    EXPECT_GE(owner.pumps - pumpsBefore, 29);
    ::close(listener.accept());
}

// The file block tests stream real data to a receiving thread, on the real clock.
struct LanFileBlockTest : ::testing::Test {
    void SetUp() override {
        ConnectionInfo info;
        info.hostName = "127.0.0.1";
        info.port = listener.port();
        ASSERT_TRUE(lan.openConnection(info));
        ::close(listener.accept());
        path = std::filesystem::temp_directory_path() / ("lan-block-" + std::to_string(::getpid()) + ".bin");
        // A fixed seed gives the same bytes on every run; three whole chunks plus 1234 bytes leave
        // the last chunk partial.
        std::mt19937 random(7);
        content.resize(3 * CConnection_LAN::kFileChunk + 1234);
        for (auto& c : content) {
            c = static_cast<char>(random());
        }
        std::ofstream(path, std::ios::binary) << content;
        // Started after the open's own connection was accepted, so this accept gets the block's
        // connection; it reads until the sender closes.
        receiver = std::thread([this] {
            int fd = listener.accept();
            received = LoopbackListener::readToEnd(fd);
            ::close(fd);
        });
    }
    void TearDown() override {
        // Joined before the file is removed so no test ends with the thread running.
        if (receiver.joinable()) {
            receiver.join();
        }
        std::filesystem::remove(path);
    }

    RealClock clock{1.0};
    test::ScriptedView view;
    test::TestOwner owner;
    LoopbackListener listener;
    CConnection_LAN lan{&owner, view, clock};
    std::filesystem::path path;
    std::string content;
    std::string received;
    std::thread receiver;
};

TEST_F(LanFileBlockTest, StreamsHeaderFileAndLineFeed) {
    std::string header = ":MEM:DATA \"/USER/fw\",#6" + std::to_string(content.size());
    ASSERT_TRUE(lan.sendFileBlock(header, path.string()));
    receiver.join();
    // Comparing sizes first gives a readable failure; the byte comparison uses EXPECT_TRUE so
    // binary strings are not printed.
    EXPECT_EQ(received.size(), header.size() + content.size() + 1);
    EXPECT_TRUE(received == header + content + "\n");
    // bytesDone counts file bytes only, not the header or line feed; the file spans four chunks
    // and the owner is pumped at least that often.
    EXPECT_EQ(owner.bytesDone, content.size());
    EXPECT_GE(owner.pumps, 4);
}

TEST_F(LanFileBlockTest, AbortStopsAfterTheCurrentChunkWithoutLineFeed) {
    // The owner reports an abort after its first pump, so exactly the header and first chunk go
    // out and no line feed follows.
    owner.abortAfterPumps = 1;
    ASSERT_FALSE(lan.sendFileBlock("#", path.string()));
    receiver.join();
    EXPECT_TRUE(received == "#" + content.substr(0, CConnection_LAN::kFileChunk));
}

// An instrument sending 4096 bytes more than kLongestReply with no line feed gets the query
// refused rather than read without end.
TEST(LanReplyLimit, EndlessReplyWithoutLineFeedIsRefused) {
    RealClock clock(1.0);
    test::ScriptedView view;
    test::TestOwner owner;
    LoopbackListener listener;
    CConnection_LAN lan(&owner, view, clock);
    ConnectionInfo info;
    info.hostName = "127.0.0.1";
    info.port = listener.port();
    ASSERT_TRUE(lan.openConnection(info));
    ::close(listener.accept());
    std::thread instrument([&listener] {
        int fd = listener.accept();
        LoopbackListener::writeAll(fd, std::string(CConnection_LAN::kLongestReply + 4096, 'q'));
        ::close(fd);
    });
    ConnectionVariant reply;
    EXPECT_FALSE(lan.query(ConnectionVariant(":MMEM:CAT?"), reply, false));
    instrument.join();
}

TEST(LanCommandLine, RunsProgramsWithoutShellAndBoundsThem) {
    RealClock clock(1.0);
    test::ScriptedView view;
    test::TestOwner owner;
    CConnection_LAN lan(&owner, view, clock);
    // runCommandLine takes a program and its arguments plus a time limit; it returns true only
    // when the program runs and exits with status 0.
    EXPECT_TRUE(lan.runCommandLine({"true"}, 5s));
    // What the program prints is diagnostics: it must not reach our standard output.
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(lan.runCommandLine({"echo", "progress text"}, 5s));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(lan.runCommandLine({"false"}, 5s));
    EXPECT_FALSE(lan.runCommandLine({"no-such-program-here"}, 5s));
    // A shell would expand this; without one it is a plain argument that test(1) finds non-empty.
    EXPECT_TRUE(lan.runCommandLine({"test", "-n", "$(exit 1)"}, 5s));
    auto start = clock.now();
    // The 300 ms limit ends sleep 10 long before the 3 s bound.
    EXPECT_FALSE(lan.runCommandLine({"sleep", "10"}, 300ms));
    EXPECT_LT(clock.now() - start, 3s);
    // With the owner already aborted, the 10 s limit is not waited out.
    owner.aborted = true;
    start = clock.now();
    EXPECT_FALSE(lan.runCommandLine({"sleep", "10"}, 10s));
    EXPECT_LT(clock.now() - start, 3s);
}

// A name lookup that answers only when the test lets it (or never, for this test's purposes).
struct HeldLookup {
    // Shared so each lookup callable and this holder refer to the same promise; the destructor
    // sets it, releasing any thread still blocked in a lookup.
    std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
    // The returned lookup blocks until release and then fails with EAI_NONAME.
    HostLookup lookup() const {
        std::shared_future<void> released = release->get_future().share();
        return [released](const std::string&, const std::string&, const addrinfo&, addrinfo**) {
            released.wait();
            return EAI_NONAME;
        };
    }
    ~HeldLookup() { release->set_value(); }
};

TEST(HostNameLookup, SlowNameEndsWithinTheConnectLimit) {
    struct Case {
        Milliseconds deadline;
        Milliseconds ended;
    };
    // The name wait ends at the earlier of 5 s and the deadline: a 30 s deadline ends at 5 s, a 2
    // s deadline at 2 s.
    for (const Case& c : {Case{30s, 5s}, Case{2s, 2s}}) {
        test::ManualClock clock;
        HeldLookup held;
        int pumps = 0;
        TcpSocket socket(
            clock, [&pumps] { return ++pumps > 0; }, held.lookup());
        EXPECT_FALSE(socket.connect("slow-instrument", 7777, clock.now() + c.deadline));
        EXPECT_EQ(clock.elapsed(), c.ended);
        // Seconds in the message are ended / 1000: 5000 ms gives "5 s".
        EXPECT_EQ(socket.lastError(), "the host name \"slow-instrument\" did not resolve within " +
                                          std::to_string(c.ended.count() / 1000) + " s");
        // The user interface is serviced while the name is awaited.
        EXPECT_GE(pumps, c.ended.count() / 1000 - 1);
    }
}

TEST(HostNameLookup, NamesAreResolvedAwayFromTheWaitingThread) {
    RealClock clock(1.0);
    LoopbackListener listener;
    struct Case {
        std::string host;
        int rc;
        std::string error;
    };
    const Case cases[] = {
        {"sg-bench-3.lab", 0, ""},
        {"no-such-instrument.lab", EAI_NONAME,
         std::string("the host name \"no-such-instrument.lab\" cannot be resolved (") + ::gai_strerror(EAI_NONAME) +
             ")"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> asked;
        TcpSocket socket(
            clock, {},
            [&c, &asked](const std::string& host, const std::string& service, const addrinfo& hints, addrinfo** found) {
                asked.push_back(host + ":" + service);
                return c.rc != 0 ? c.rc : ::getaddrinfo("127.0.0.1", service.c_str(), &hints, found);
            });
        auto started = clock.now();
        EXPECT_EQ(socket.connect(c.host, listener.port(), clock.now() + 5s), c.rc == 0) << c.host;
        // Under 1 s, whether the name resolves or not.
        EXPECT_LT(clock.now() - started, 1s);
        EXPECT_EQ(socket.lastError(), c.error);
        // Exactly one lookup per connect, with the port given as the service string.
        EXPECT_EQ(asked, std::vector<std::string>{c.host + ":" + std::to_string(listener.port())});
        if (c.rc == 0) {
            ::close(listener.accept());
        }
    }
    // An address written as numbers is never looked up.
    TcpSocket numeric(clock, {}, [](const std::string&, const std::string&, const addrinfo&, addrinfo**) {
        // Any call here means a numeric host went through the lookup.
        ADD_FAILURE() << "looked up a numeric address";
        return EAI_FAIL;
    });
    EXPECT_TRUE(numeric.connect("127.0.0.1", listener.port(), clock.now() + 5s));
    ::close(listener.accept());
}

} // namespace
} // namespace tmwkvr

namespace tmwkvr {
namespace {

// A file server that never greets: an abort on its way (the clock's wake) asks the transfer's
// progress at once and ends it, instead of at curl's next step of a second.
TEST(UploadWake, AWakeEndsAStalledUploadAtOnce) {
    test::LoopbackListener silent;
    RealClock clock(1.0);
    // mkstemp needs a writable array ending in XXXXXX, which it replaces with the file's unique
    // name; the file holds one byte.
    char name[] = "/tmp/tmwkvr-upload-XXXXXX";
    int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
    UploadTarget target;
    target.host = "127.0.0.1";
    target.port = silent.port();
    target.localPath = name;
    target.user = "unlock";
    target.password = "vapid";
    // The upload watches this descriptor beside its socket, so a wake reaches it while it waits
    // for the server.
    target.wakeFd = clock.wakeDescriptor();

    std::thread waker([&] {
        std::this_thread::sleep_for(250ms);
        clock.wake();
    });
    const auto start = std::chrono::steady_clock::now();
    // The progress callback returns false once a wake is pending, which the upload reports as
    // aborted.
    UploadResult result = ftpUpload(target, [&](std::uint64_t, std::uint64_t) { return !clock.wakePending(); });
    const auto took = std::chrono::steady_clock::now() - start;
    waker.join();
    ::unlink(name);
    EXPECT_TRUE(result.aborted) << result.error;
    // curl by itself asks the progress every 200 ms while it waits for the server's greeting.
    EXPECT_LT(took, 350ms);
}

} // namespace
} // namespace tmwkvr

namespace tmwkvr {
namespace {

// A TFTP server that takes the write request and never answers: the cause says what curl saw,
// not the unrelated "getpeername() failed" line curl leaves in its error buffer.
TEST(UploadCause, ASilentTftpServerIsATimeoutNotAPeerNameFailure) {
    // A UDP socket bound to port 0 on loopback gets a free port from the system, read back by
    // getsockname; nothing ever answers on it.
    const int server = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
    char name[] = "/tmp/tmwkvr-upload-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
    UploadTarget target;
    target.host = "127.0.0.1";
    target.port = ntohs(address.sin_port);
    target.localPath = name;
    // Both limits at 400 ms keep the failure quick.
    target.timeout = 400ms;
    target.stallTimeout = 400ms;
    const UploadResult result = tftpPut(target, [](std::uint64_t, std::uint64_t) { return true; });
    ::unlink(name);
    ::close(server);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.serverError);
    // The error must be non-empty yet carry no getpeername text.
    EXPECT_EQ(result.error.find("getpeername"), std::string::npos) << result.error;
    EXPECT_FALSE(result.error.empty());
}

} // namespace
} // namespace tmwkvr

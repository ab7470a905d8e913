/*
 * Checks that TracingConnection passes each call through to the wrapped RS-232 connection and
 * writes one timestamped line per event to the supplied sink. The first test follows a short
 * session over a pseudo-terminal line by line, with times from a manual clock. The second checks
 * how long replies, file blocks and transfers are logged, and that a closing line is written when
 * the wrapper is destroyed.
 */
#include "connection/TracingConnection.h"
#include "connection/serial/Connection_RS232.h"
#include "connection/support/PtyPair.h"
#include "support/ManualClock.h"
#include "support/ScriptedView.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace tmwkvr {
namespace {

TEST(TracingConnection, RecordsWhatGoesOutAndComesInWithTimes) {
    test::PtyPair pty;
    test::ManualClock clock;
    test::ScriptedView view;
    std::vector<std::string> lines;
    // The inner connection gets no owner; the lambda collects log lines in order.
    TracingConnection traced(std::make_unique<CConnection_RS232>(nullptr, view, clock),
                             [&lines](const std::string& line) { lines.push_back(line); });
    ConnectionInfo info;
    info.serialDevice = pty.terminalPath();
    ASSERT_TRUE(traced.openConnection(info));
    ASSERT_TRUE(traced.writeString("*IDN?"));
    // The connection appends the line feed, while the log's count below covers only the five
    // command bytes.
    EXPECT_EQ(pty.readAvailable(), "*IDN?\n");
    pty.write("E7720B \"x\"\x05\n");
    ConnectionVariant reply;
    ASSERT_TRUE(traced.readResponse(reply));
    EXPECT_EQ(reply.toText(), "E7720B \"x\"\x05\n");
    ASSERT_TRUE(traced.writeBytes(Bytes{'W', 'L', 0x00, 0x06}));
    EXPECT_FALSE(traced.sendFileByTftp("/tmp/image.bin", "image.bin"));

    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0].substr(0, 30), "[     0.000]   open (openConne");
    EXPECT_EQ(lines[2], "[     0.000] > writeString \"*IDN?\" (5 bytes)");
    EXPECT_EQ(lines[3], "[     0.050] writeString -> ok");
    // Quotes and control bytes are escaped in the log, but the count is of raw bytes: 6 + 1 + 3 +
    // 1 + 1 = 12.
    EXPECT_EQ(lines[4], "[     0.050] < readResponse \"E7720B \\\"x\\\"\\x05\\n\" (12 bytes)");
    EXPECT_EQ(lines[5], "[     0.050] > writeBytes 4 bytes sha256 "
                        "e6e9480eff2e67314d071bc6076456323d4f65333f7c9bcaa9fa4440dd5a6003 \"WL\\x00\\x06\"");
    // The log marks the file as unreadable, and the next line records the transfer as failed in 0
    // ms.
    EXPECT_EQ(lines[7], "[     0.100] > TFTP PUT file \"/tmp/image.bin\" (cannot be read) as \"image.bin\"");
    EXPECT_EQ(lines[8], "[     0.100] TFTP PUT in 0 ms -> FAILED");
}

// What a session log must hold and must not: long replies cut to their first 200 bytes with their
// length, blocks by size and digest, transfers with file, size, protocol and time, the end of the
// connection, and never the file server's password.
TEST(TracingConnection, LongDataIsCutBlocksAreDigestedAndNoPasswordIsWritten) {
    test::PtyPair pty;
    test::ManualClock clock;
    test::ScriptedView view;
    std::vector<std::string> lines;
    char name[] = "/tmp/tmwkvr-trace-XXXXXX";
    // mkstemp fills in the X's and creates the file; its 70000 bytes let the log's size and digest
    // be checked.
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    const std::string image(70000, 'i');
    ASSERT_EQ(::write(fd, image.data(), image.size()), static_cast<ssize_t>(image.size()));
    ::close(fd);
    {
        // The wrapper lives only in this block, so its closing line is written before the log is
        // read below.
        TracingConnection traced(std::make_unique<CConnection_RS232>(nullptr, view, clock),
                                 [&lines](const std::string& line) { lines.push_back(line); });
        ConnectionInfo info;
        info.serialDevice = pty.terminalPath();
        ASSERT_TRUE(traced.openConnection(info));
        // For a serial connection the transport is the inner connection itself.
        EXPECT_EQ(&traced.transport(), &traced.inner());
        const std::string reply(300, 'r');
        // 300 bytes plus the line feed make 301; at most 200 may appear in the log.
        pty.write(reply + "\n");
        ConnectionVariant answer;
        ASSERT_TRUE(traced.readResponse(answer));
        // The block's bytes that reach the terminal are drained next and ignored.
        ASSERT_TRUE(traced.sendFileBlock("#570000", name));
        (void)pty.readAvailable();
        FtpUploadRequest request{name, "/USER", "image.bin", "upgrader", "s3cret-word"};
        // The FTP upload fails, but its log line must still name file, size and digest, and never
        // the password.
        EXPECT_FALSE(traced.sendFileByFtp(request));
    }
    std::string all;
    for (const auto& line : lines) {
        all += line + "\n";
    }
    EXPECT_NE(all.find("< readResponse \"" + std::string(200, 'r') + "\"... (301 bytes)"), std::string::npos) << all;
    EXPECT_EQ(all.find(std::string(201, 'r')), std::string::npos);
    const std::string file = std::string("file \"") + name + "\" 70000 bytes sha256 " +
                             TracingConnection::sha256Hex(image);
    EXPECT_NE(all.find("> sendFileBlock \"#570000\" (7 bytes) + " + file), std::string::npos) << all;
    EXPECT_NE(all.find("> FTP STOR " + file + " into \"/USER\" as \"image.bin\" user \"upgrader\""), std::string::npos)
        << all;
    EXPECT_NE(all.find("FTP STOR in 0 ms -> FAILED"), std::string::npos);
    EXPECT_EQ(all.find("s3cret-word"), std::string::npos);
    EXPECT_NE(lines.back().find("close (connection ends)"), std::string::npos);
    ::unlink(name);
}

} // namespace
} // namespace tmwkvr

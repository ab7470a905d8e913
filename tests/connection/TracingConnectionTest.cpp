#include "connection/Connection_RS232.h"
#include "connection/TracingConnection.h"
#include "connection/support/PtyPair.h"
#include "support/ManualClock.h"
#include "support/ScriptedView.h"

#include <gtest/gtest.h>

namespace tmwkvr {
namespace {

TEST(TracingConnection, RecordsWhatGoesOutAndComesInWithTimes) {
    test::PtyPair pty;
    test::ManualClock clock;
    test::ScriptedView view;
    std::vector<std::string> lines;
    CTracingConnection traced(std::make_unique<CConnection_RS232>(nullptr, view, clock),
                              [&lines](const std::string& line) { lines.push_back(line); });
    ConnectionInfo info;
    info.serialDevice = pty.terminalPath();
    ASSERT_TRUE(traced.openConnection(info));
    ASSERT_TRUE(traced.writeString("*IDN?"));
    EXPECT_EQ(pty.readAvailable(), "*IDN?\n");
    pty.write("E7720B \"x\"\x05\n");
    ConnectionVariant reply;
    ASSERT_TRUE(traced.readResponse(reply));
    EXPECT_EQ(reply.toText(), "E7720B \"x\"\x05\n");
    ASSERT_TRUE(traced.writeBytes(Bytes{'W', 'L', 0x00, 0x06}));
    EXPECT_FALSE(traced.sendFileByTftp("/tmp/image.bin", "image.bin"));

    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[2], "[     0.000] > writeString \"*IDN?\"");
    EXPECT_EQ(lines[3], "[     0.050] writeString -> ok");
    EXPECT_EQ(lines[4], "[     0.050] < readResponse \"E7720B \\\"x\\\"\\x05\\n\"");
    EXPECT_EQ(lines[5], "[     0.050] > writeBytes 4 bytes \"WL\\x00\\x06\"");
    EXPECT_EQ(lines[8], "[     0.100] TFTP PUT -> FAILED");
}

} // namespace
} // namespace tmwkvr

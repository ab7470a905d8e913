/*
 * Tests CConnectionBase's own logic through RecordingConnection. Every transport override there is
 * a no-op except writeBytes, which records each buffer and the manual clock's time. The tests
 * check the boot command bytes and the pauses between them, the stop at a failed write, command
 * text termination, the connection type names, BootBlockRecord's byte layout and
 * compareFirmwareVersions' ordering.
 */
#include "connection/ConnectionBase.h"
#include "connection/SessionStatus.h"
#include "support/ManualClock.h"
#include "support/ScriptedView.h"

#include <gtest/gtest.h>

namespace tmwkvr {
namespace {

// A transport that keeps every raw write, to look at what the base puts on the wire.
class RecordingConnection final : public CConnectionBase {
public:
    using CConnectionBase::CConnectionBase;

    double getTransferFactor(int) override { return 0; }
    long getResetDelay() override { return 0; }
    bool finishBootTransfer() override { return true; }
    bool enterUpgradeMode(bool) override { return true; }
    // writesLeft counts down. A write succeeds only while the value before the decrement is
    // positive, and a failing write is still recorded.
    bool writeBytes(const Bytes& bytes) override {
        writes.push_back(bytes);
        writeTimes.push_back(clock().now());
        return writesLeft-- > 0;
    }
    bool releasePort() override { return true; }
    bool closePort() override { return true; }
    bool writeString(const std::string&) override { return true; }
    bool writeRawBlock(long, const Bytes&, long&) override { return false; }
    bool isReady() override { return true; }
    long getPendingOutput() override { return 0; }
    bool flushInputBuffer() override { return false; }
    bool readResponse(ConnectionVariant&) override { return false; }
    bool openConnection(ConnectionInfo) override { return true; }
    void showSettingsWarning() override {}
    bool openPort() override { return true; }
    bool writeVariant(const ConnectionVariant&) override { return true; }
    bool waitMs(long) override { return true; }
    bool queryToFile(const std::string&, const std::string&) override { return true; }

    std::vector<Bytes> writes;
    std::vector<IClock::TimePoint> writeTimes;
    int writesLeft = 100;
};

struct ConnectionBaseTest : ::testing::Test {
    test::ManualClock clock;
    test::ScriptedView view;
    RecordingConnection connection{nullptr, view, clock};
};

TEST(ConnectionTypeNames, KnownAndUnknownValues) {
    EXPECT_STREQ(connectionTypeName(0), "RS-232");
    EXPECT_STREQ(connectionTypeName(1), "GPIB");
    EXPECT_STREQ(connectionTypeName(2), "LAN");
    EXPECT_STREQ(connectionTypeName(3), "Unknown");
    // Any value outside 0–2, negative ones included, gives "Unknown".
    EXPECT_STREQ(connectionTypeName(-1), "Unknown");
}

// After "WL" come the start and last address in big-endian order. For a 1-byte image both are
// 0x00060000, so the last address is start + size - 1.
TEST_F(ConnectionBaseTest, WriteLoadHeaderOfOneByteImage) {
    ASSERT_TRUE(connection.sendBootWriteLoad(1));
    ASSERT_EQ(connection.writes.size(), 2u);
    EXPECT_EQ(connection.writes[0], (Bytes{'W', 'L'}));
    EXPECT_EQ(connection.writes[1], (Bytes{0x00, 0x06, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00}));
}

TEST_F(ConnectionBaseTest, WriteLoadHeaderCarriesLastAddressOfLargeImage) {
    // 0x00060000 + 0x123456 - 1 = 0x00183455, sent as 00 18 34 55.
    ASSERT_TRUE(connection.sendBootWriteLoad(0x00123456));
    EXPECT_EQ(connection.writes[1], (Bytes{0x00, 0x06, 0x00, 0x00, 0x00, 0x18, 0x34, 0x55}));
}

// The manual clock advances 1000 ms before each write, so the two writes land at 1000 ms and 2000
// ms.
TEST_F(ConnectionBaseTest, GoCommandPausesASecondBeforeEachPart) {
    auto start = clock.now();
    ASSERT_TRUE(connection.sendBootGo());
    ASSERT_EQ(connection.writes.size(), 2u);
    EXPECT_EQ(connection.writes[0], (Bytes{'G', 'U'}));
    EXPECT_EQ(connection.writes[1], (Bytes{0x00, 0x06, 0x00, 0x00}));
    EXPECT_EQ(connection.writeTimes[0] - start, Milliseconds(1000));
    EXPECT_EQ(connection.writeTimes[1] - start, Milliseconds(2000));
}

// With writesLeft at 0, each command's first write fails and nothing more is sent, giving one
// recorded write per command.
TEST_F(ConnectionBaseTest, BootCommandsStopAtTheFirstFailedWrite) {
    connection.writesLeft = 0;
    EXPECT_FALSE(connection.sendBootWriteLoad(10));
    EXPECT_FALSE(connection.sendBootGo());
    EXPECT_EQ(connection.writes.size(), 2u);
}

TEST_F(ConnectionBaseTest, CommandVariantEndsInOneLineFeed) {
    ConnectionVariant out;
    // The command gains exactly one line feed and stays text.
    connection.makeCommandVariant("*IDN?", out);
    EXPECT_TRUE(out.isText());
    EXPECT_EQ(out.toText(), "*IDN?\n");
}

TEST(BootBlockRecord, KeepsAddressesBigEndian) {
    // The checked indices place the start address big-endian at bytes 4–7 and the end address at
    // bytes 8–11.
    auto record = BootBlockRecord::make('W', 'L', 0x00060000, 0x0007FFFF);
    EXPECT_EQ(record.bytes[0], 'W');
    EXPECT_EQ(record.bytes[4], 0x00);
    EXPECT_EQ(record.bytes[5], 0x06);
    EXPECT_EQ(record.bytes[9], 0x07);
    EXPECT_EQ(record.bigEndianStart(), 0x00060000u);
    EXPECT_EQ(record.bigEndianEnd(), 0x0007FFFFu);
}

// The letter compares without regard to case and decides first; the numbers decide after it. A
// version with fewer parts, or an empty one, sorts lower. The result is -1, 0 or 1.
TEST(CompareFirmwareVersions, OrdersByLetterThenNumbers) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"C.01.20", "c.01.20", 0}, {"C.01.20", "C.01.19", 1}, {"C.01.20", "C.02.00", -1}, {"B.09.99", "C.01.00", -1},
        {"C.01.00", "B.09.99", 1}, {"C.01", "C.01.01", -1},   {"", "A.00.00", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareFirmwareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    }
}

} // namespace
} // namespace tmwkvr

/*
 * Checks uploadBootImage over a pseudo-terminal pair used in place of a serial port, with a manual
 * clock and a status object that counts progress. Each test writes a patterned image to a
 * per-process temporary file, runs the upload and compares the bytes that reached the terminal's
 * other end: the load record with its start and end addresses, the image, and GU with the load
 * address. Failure cases check the stderr diagnostics and that no descriptor on the terminal is
 * left open.
 */
#include "connection/SerialBootUpload.h"
#include "connection/support/PtyPair.h"
#include "connection/support/TestStatus.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tmwkvr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Counts this process's descriptors whose /proc/self/fd link resolves to path. Links that cannot
// be read give an empty path and are skipped.
int descriptorsOpenOn(const std::string& path) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) == path) {
            ++count;
        }
    }
    return count;
}

struct SerialBootUploadTest : ::testing::Test {
    void SetUp() override {
        image = fs::temp_directory_path() / ("boot-image-" + std::to_string(::getpid()) + ".bin");
        target.devicePath = pty.terminalPath();
        target.baudRate = 115200;
        // The instrument's side takes what arrives as the upload goes on.
        status.onProgress = [this] { received += pty.readAvailable(); };
    }
    void TearDown() override { fs::remove(image); }

    std::string makeImage(std::size_t size) {
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            // Neighbouring bytes differ, so a dropped or reordered piece changes the received
            // string. Byte 0 is NUL, so embedded zeros are compared too.
            content[i] = static_cast<char>((i * 131) ^ (i >> 8));
        }
        std::ofstream(image, std::ios::binary) << content;
        return content;
    }

    test::PtyPair pty;
    test::ManualClock clock;
    test::TestStatus status;
    SerialBootTarget target;
    fs::path image;
    std::string received;
};

// Big-endian 0x00060000. It is the start address in the load record and follows the start command.
const std::string kLoadAddress("\x00\x06\x00\x00", 4);

TEST_F(SerialBootUploadTest, OneByteImage) {
    makeImage(1);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(uploadBootImage(status, image.string(), target, clock));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "image size = 1\n");
    received += pty.readAvailable();
    // For one byte the end address equals the start, so the load record repeats kLoadAddress
    // before the byte.
    EXPECT_EQ(received, "WL" + kLoadAddress + kLoadAddress + std::string(1, '\0') + "GU" + kLoadAddress);
    EXPECT_EQ(status.components, std::vector<std::string>{"Upgrading Main Firmware..."});
    EXPECT_EQ(status.statuses, (std::vector<std::string>{"Upgrade in progress...", "Upgrade in progress..."}));
    // The upload's waits are taken on the clock argument and add up to at least two seconds.
    EXPECT_GE(clock.elapsed(), 2s);
}

TEST_F(SerialBootUploadTest, ImageGoesOutInPiecesOfAtMost4096Bytes) {
    std::string content = makeImage(10000);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(uploadBootImage(status, image.string(), target, clock));
    ::testing::internal::GetCapturedStderr();
    received += pty.readAvailable();
    EXPECT_EQ(status.progressUpdates, 3);
    // The end address is the last byte's: 0x00060000 + 10000 − 1 = 0x0006270F. Pieces of 4096,
    // 4096 and 1808 give three progress updates.
    std::string header = "WL" + kLoadAddress + std::string("\x00\x06\x27\x0f", 4);
    // The 6 is GU plus four address bytes.
    ASSERT_EQ(received.size(), header.size() + content.size() + 6);
    EXPECT_EQ(received.substr(0, header.size()), header);
    EXPECT_TRUE(received.substr(header.size(), content.size()) == content);
    EXPECT_EQ(received.substr(header.size() + content.size()), "GU" + kLoadAddress);
}

TEST_F(SerialBootUploadTest, AbortWritesNoStartCommandAndClosesTheDevice) {
    makeImage(10000);
    // Aborting at the first progress call leaves the 10-byte load record and one 4096-byte piece
    // on the line.
    status.onProgress = [this] {
        received += pty.readAvailable();
        status.aborted = true;
    };
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(uploadBootImage(status, image.string(), target, clock));
    ::testing::internal::GetCapturedStderr();
    received += pty.readAvailable();
    EXPECT_EQ(received.size(), 10u + 4096u);
    EXPECT_EQ(received.find("GU"), std::string::npos);
    EXPECT_EQ(descriptorsOpenOn(pty.terminalPath()), 1); // only the test's own
}

TEST_F(SerialBootUploadTest, PortThatCannotBeOpenedLeavesTheImageAlone) {
    target.devicePath = "/dev/no-such-serial-port";
    ::testing::internal::CaptureStderr();
    // The image path does not exist, yet the only message is about the port, so the port is opened
    // before the image is read.
    EXPECT_FALSE(uploadBootImage(status, (image.parent_path() / "never-read.bin").string(), target, clock));
    std::string diagnostics = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(diagnostics, "Unable to open /dev/no-such-serial-port, errno=2\n");
    EXPECT_TRUE(status.components.empty());
}

TEST_F(SerialBootUploadTest, MissingImageIsReported) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(uploadBootImage(status, (image.parent_path() / "no-image-here.bin").string(), target, clock));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Cannot open "), std::string::npos);
    // The port was opened, nothing was written to it, and it was closed again.
    EXPECT_EQ(pty.readAvailable(), "");
    EXPECT_EQ(descriptorsOpenOn(pty.terminalPath()), 1);
}

} // namespace
} // namespace tmwkvr

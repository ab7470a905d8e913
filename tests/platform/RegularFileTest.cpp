/*
 * Checks the file helpers. readRegularFile and isRegularFileWithin accept only regular files,
 * followed through symlinks, up to a size limit. ScratchFile is an owner-only temporary file
 * removed on destruction, and InterruptedBlockNote keeps one owner-only note per device path in a
 * folder.
 */
#include "platform/RegularFile.h"
#include "platform/InterruptedBlockNote.h"
#include "platform/ScratchFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tmwkvr {
namespace {

namespace fs = std::filesystem;

class RegularFileTest : public ::testing::Test {
protected:
    // The directory is named by process id. It holds a 10-byte file, links to it and to /dev/zero,
    // a FIFO and a folder.
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("tmwkvr-regular-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
        std::ofstream(m_dir / "small.txt") << "0123456789";
        fs::create_symlink("/dev/zero", m_dir / "zero-link");
        fs::create_symlink(m_dir / "small.txt", m_dir / "small-link");
        ASSERT_EQ(::mkfifo((m_dir / "pipe").c_str(), 0600), 0);
        fs::create_directory(m_dir / "folder");
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

TEST_F(RegularFileTest, OnlyRegularFilesWithinTheLimitAreRead) {
    struct Case {
        const char* name;
        std::uint64_t limit;
        FileOpenStatus expected;
        const char* contents;
    };
    const Case cases[] = {
        {"small.txt", 10, FileOpenStatus::Ok, "0123456789"},
        {"small-link", 100, FileOpenStatus::Ok, "0123456789"},
        {"small.txt", 9, FileOpenStatus::TooLarge, ""},
        {"zero-link", kLargestImage, FileOpenStatus::NotRegular, ""},
        {"pipe", kLargestImage, FileOpenStatus::NotRegular, ""}, // must not wait for a writer
        {"folder", kLargestImage, FileOpenStatus::NotRegular, ""},
        {"missing", kLargestImage, FileOpenStatus::OpenFailed, ""},
    };
    // A link to a regular file is followed, and 10 bytes against a limit of 9 is TooLarge. The
    // device, the FIFO and the folder are NotRegular, the FIFO without blocking for a writer. On
    // any failure the output string is emptied.
    for (const Case& c : cases) {
        std::string contents = "left over";
        EXPECT_EQ(readRegularFile(m_dir / c.name, c.limit, contents), c.expected) << c.name;
        EXPECT_EQ(contents, c.contents) << c.name;
        // isRegularFileWithin returns true exactly when readRegularFile gives Ok.
        EXPECT_EQ(isRegularFileWithin(m_dir / c.name, c.limit), c.expected == FileOpenStatus::Ok) << c.name;
    }
    EXPECT_FALSE(openRegularFile("/dev/zero", kLargestImage));
    EXPECT_EQ(describe(FileOpenStatus::NotRegular, 1), "is not a regular file");
}

TEST(ScratchFileTest, OwnerOnlyUsedThroughItsDescriptorAndRemovedAtTheEnd) {
    std::string path;
    {
        ScratchFile scratch("tmwkvr-test");
        ASSERT_TRUE(scratch.valid());
        path = scratch.path();
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // The scratch file is created with mode 0600.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(::write(scratch.fd(), "abc", 3), 3);
        // truncate also returns the offset to the start: the 'z' lands at offset 0, so the read
        // after rewind gets one byte.
        ASSERT_TRUE(scratch.truncate());
        ASSERT_EQ(::write(scratch.fd(), "z", 1), 1);
        ASSERT_TRUE(scratch.rewind());
        char bytes[4] = {};
        ASSERT_EQ(::read(scratch.fd(), bytes, sizeof bytes), 1);
        EXPECT_EQ(bytes[0], 'z');
    }
    // The file is gone once the object leaves scope.
    EXPECT_FALSE(fs::exists(path));
}

TEST(InterruptedBlockNoteTest, OneOwnerOnlyNotePerDeviceUntilForgotten) {
    const fs::path folder = fs::temp_directory_path() / ("tmwkvr-notes-" + std::to_string(::getpid())) / "notes";
    ASSERT_TRUE(InterruptedBlockNote::record(folder, "/dev/ttyUSB0", "first"));
    // A second record for the same device replaces the first.
    ASSERT_TRUE(InterruptedBlockNote::record(folder, "/dev/ttyUSB0", "second"));
    // A device path with more slashes gets its own note.
    ASSERT_TRUE(InterruptedBlockNote::record(folder, "/dev/pts/7", "other"));
    EXPECT_EQ(InterruptedBlockNote::read(folder, "/dev/ttyUSB0"), "second");
    EXPECT_EQ(InterruptedBlockNote::read(folder, "/dev/pts/7"), "other");
    EXPECT_FALSE(InterruptedBlockNote::read(folder, "/dev/ttyS0").has_value());
    // The folder is 0700 and each note is 0600.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_EQ(entry.status().permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << entry.path();
    }
    // forget removes one device's note and leaves the others.
    InterruptedBlockNote::forget(folder, "/dev/ttyUSB0");
    EXPECT_FALSE(InterruptedBlockNote::read(folder, "/dev/ttyUSB0").has_value());
    EXPECT_EQ(InterruptedBlockNote::read(folder, "/dev/pts/7"), "other");
    // Removes the per-process parent folder as well.
    fs::remove_all(folder.parent_path());
}

} // namespace
} // namespace tmwkvr

// One session per instrument: the lock file per target and the session's refusal.

#include "SessionFixture.h"

#include "platform/TargetLock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tmwkvr::test {
namespace {

using Outcome = TargetLock::Outcome;
using Stop = SessionStop;

// Both lockers run in this process, so the Busy holder's pid is getpid(). A different port makes a
// different key and acquires freely.
TEST(TargetLock, OneHolderPerTargetAndItsProcessIdForTheOthers) {
    ReleaseFolder folder;
    const auto locks = folder.path() / "locks";
    TargetLock first, second, other;
    ASSERT_EQ(first.acquire(locks, "lan:sg-bench-3:7777"), Outcome::Acquired) << first.error();
    EXPECT_EQ(second.acquire(locks, "lan:sg-bench-3:7777"), Outcome::Busy);
    EXPECT_EQ(second.holderPid(), ::getpid());
    EXPECT_EQ(other.acquire(locks, "lan:sg-bench-3:7778"), Outcome::Acquired);

    // A holder that is done removes its file; one that ended otherwise leaves it, unlocked.
    const auto file = first.path();
    // Releasing removes the lock file, and the same key can then be acquired again.
    EXPECT_TRUE(std::filesystem::exists(file));
    first.release();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(second.acquire(locks, "lan:sg-bench-3:7777"), Outcome::Acquired);

    struct stat info {};
    // Acquiring created the lock folder with owner-only permissions (0700).
    ASSERT_EQ(::stat(locks.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // File names escape their keys so that different keys never collide: ':' becomes %3A, and
    // "/dev/a_b" and "/dev/a/b" stay apart.
    EXPECT_NE(TargetLock::fileNameFor("serial:/dev/a_b"), TargetLock::fileNameFor("serial:/dev/a/b"));
    EXPECT_EQ(TargetLock::fileNameFor("gpib:0:19"), "gpib%3A0%3A19.lock");
}

TEST(TargetLock, AHolderThatEndedHoldsNothing) {
    ReleaseFolder folder;
    const auto locks = folder.path() / "locks";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The child acquires the lock, reports through the pipe and then waits in pause() without
    // releasing, until it is killed.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TargetLock held;
        char outcome = held.acquire(locks, "gpib:0:19") == Outcome::Acquired ? 'y' : 'n';
        (void)::write(ready[1], &outcome, 1);
        ::pause();
        ::_exit(0);
    }
    char outcome = 0;
    // The read blocks until the child has written, so the parent checks only after the child's
    // attempt.
    ASSERT_EQ(::read(ready[0], &outcome, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(outcome, 'y');

    TargetLock mine;
    EXPECT_EQ(mine.acquire(locks, "gpib:0:19"), Outcome::Busy);
    // Before the kill the lock is Busy and names the child's pid; once the child is killed and
    // reaped, its file may remain, but acquire succeeds.
    EXPECT_EQ(mine.holderPid(), child);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(mine.acquire(locks, "gpib:0:19"), Outcome::Acquired);
}

TEST(TargetLock, RefusesAFolderThatOthersMayWriteInto) {
    ReleaseFolder folder;
    const auto shared = folder.path() / "shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    // chmod after mkdir sets 0777 exactly, since the umask may strip bits at mkdir.
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    TargetLock lock;
    EXPECT_EQ(lock.acquire(shared, "lan:sg-bench-3:7777"), Outcome::Failed);
    // The error text names the refused folder.
    EXPECT_NE(lock.error().find(shared.string()), std::string::npos) << lock.error();
    EXPECT_FALSE(lock.held());
}

TEST_F(SessionTest, SecondSessionOnTheSameInstrumentIsRefusedWithTheOtherProcessId) {
    const auto locks = folder.path() / "locks";
    session->setTargetLockFolder(locks);
    std::string release = folder.release("E7710C | C.02.10 - 2026-10-01", kFullRecords);
    SetupPageValues values = lanValues(release);
    values.parameters.port = 7777;

    TargetLock otherSession;
    // Another holder in this process takes the key for sg-bench-3:7777 first.
    ASSERT_EQ(otherSession.acquire(locks, CWizDlg::targetLockKey(kConnectionLAN, values.parameters)),
              Outcome::Acquired);
    // The host name is the same instrument whatever its case.
    values.parameters.hostName = "SG-Bench-3";
    // The upper-case host name maps to the same key, so the session stops as Unreachable with a
    // single box; the message shows the host as typed.
    EXPECT_FALSE(session->OnNextFromSetup(values));
    EXPECT_EQ(session->lastStop(), Stop::Unreachable);
    ASSERT_EQ(titles(), std::vector<std::string>{CWizDlg::kTargetInUseTitle});
    EXPECT_EQ(view.boxes[0].text, "Another upgrade session (process " + std::to_string(::getpid()) +
                                      ") is using the signal generator at LAN SG-Bench-3:7777.\n\nWait until that "
                                      "session has ended, then try again.");

    // Another instrument is not blocked, and this session now holds its lock.
    values.parameters.hostName = "sg-bench-4";
    // A different host succeeds, and the session keeps that lock: a third locker finds it Busy,
    // held by this process.
    EXPECT_TRUE(session->OnNextFromSetup(values));
    TargetLock third;
    EXPECT_EQ(third.acquire(locks, CWizDlg::targetLockKey(kConnectionLAN, values.parameters)), Outcome::Busy);
    EXPECT_EQ(third.holderPid(), ::getpid());
}

} // namespace
} // namespace tmwkvr::test

namespace tmwkvr::test {
namespace {

// A GPIB instrument is known by the bus behind the board number, not by the number alone.
TEST(SessionLockKey, GpibNamesTheControllerBehindTheBoardNumber) {
    ReleaseFolder folder;
    // first and second name the same controller under board numbers 0 and 3; third differs only in
    // its port.
    const std::string first = folder.write("first.ini", "[gpib0]\nbackend = prologix\nhost = 127.0.0.1\nport = 4001\n");
    const std::string second = folder.write("second.ini",
                                            "[gpib3]\nbackend = prologix\nhost = 127.0.0.1\nport = 4001\n");
    const std::string third = folder.write("third.ini", "[gpib0]\nbackend = prologix\nhost = 127.0.0.1\nport = 4002\n");
    auto key = [](const std::string& table, int board) {
        ConnectionInfo info;
        info.port = board;
        info.address = 19;
        info.gpibBoardTable = table;
        return CWizDlg::targetLockKey(kConnectionGPIB, info);
    };
    EXPECT_EQ(key(first, 0), key(second, 3));
    EXPECT_NE(key(first, 0), key(third, 0));
    // The key is backend, host, port and address; the board number does not appear.
    EXPECT_EQ(key(first, 0), "gpib:prologix:127.0.0.1:4001:19");
    // Even with an empty ConnectionInfo, the display text begins with "GPIB".
    EXPECT_EQ(CWizDlg::targetLockText(kConnectionGPIB, ConnectionInfo{}).substr(0, 4), "GPIB");
}

} // namespace
} // namespace tmwkvr::test

/*
 * Checks the time scale that shortens long sleeps and deadlines, and how it is parsed from
 * TMWKVR_TIME_SCALE. Descriptor waits are exercised on a real socket pair, and a manual clock runs
 * scheduled actions as its time advances. A wake, which may be set from another thread, ends only
 * the OrWake waits and stays pending until cleared.
 */
#include "platform/Clock.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

using namespace std::chrono_literals;
using tmwkvr::Milliseconds;
using tmwkvr::RealClock;
using tmwkvr::WaitResult;
using tmwkvr::test::ManualClock;

namespace {
// A connected AF_UNIX stream pair: bytes written to fds[1] make fds[0] readable, and both ends
// close at destruction.
struct SocketPair {
    int fds[2]{-1, -1};
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    ~SocketPair() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
};
} // namespace

TEST(TimeScale, ShrinksOnlyLongSleepsAndDeadlines) {
    RealClock clock(0.05);
    // At scale 0.05, sleeps from 1000 ms up are scaled (95000 ms to 4750 ms) and shorter ones are
    // untouched. A 5000 ms deadline is untouched while 30000 ms becomes 1500 ms, and a tiny scale
    // still leaves 1 ms.
    EXPECT_EQ(clock.scaledSleep(999ms), 999ms);
    EXPECT_EQ(clock.scaledSleep(1000ms), 50ms);
    EXPECT_EQ(clock.scaledSleep(95000ms), 4750ms);
    EXPECT_EQ(clock.scaledDeadline(5000ms), 5000ms);
    EXPECT_EQ(clock.scaledDeadline(30000ms), 1500ms);
    EXPECT_EQ(RealClock(0.00001).scaledSleep(1000ms), 1ms);
}

TEST(TimeScale, EnvironmentValueMustBeAPositiveNumber) {
    struct Case {
        const char* text;
        double expected;
    };
    for (auto [text, expected] : {Case{"0.05", 0.05}, Case{"2", 2.0}, Case{"", 1.0}, Case{"-1", 1.0}, Case{"0", 1.0},
                                  Case{"fast", 1.0}, Case{"0.5x", 1.0}, Case{"nan", 1.0}}) {
        ::setenv("TMWKVR_TIME_SCALE", text, 1);
        // Only a positive number with nothing after it is taken. Empty, negative, zero, trailing
        // text and nan all fall back to 1.0, as does an unset variable.
        EXPECT_DOUBLE_EQ(tmwkvr::timeScaleFromEnvironment(), expected) << text;
    }
    ::unsetenv("TMWKVR_TIME_SCALE");
    EXPECT_DOUBLE_EQ(tmwkvr::timeScaleFromEnvironment(), 1.0);
}

TEST(RealClock, WaitsOnADescriptorUntilDataOrDeadline) {
    RealClock clock(1.0);
    SocketPair pair;
    // With no data the wait runs to its 20 ms deadline.
    EXPECT_EQ(clock.waitReadable(pair.fds[0], clock.now() + 20ms), WaitResult::Timeout);
    ASSERT_EQ(::write(pair.fds[1], "x", 1), 1);
    EXPECT_EQ(clock.waitReadable(pair.fds[0], clock.now() + 20ms), WaitResult::Ready);
    // Even with a deadline of now, a writable socket is reported Ready.
    EXPECT_EQ(clock.waitWritable(pair.fds[1], clock.now()), WaitResult::Ready);
}

TEST(ManualClock, RunsScheduledPeerActionsWhileWaiting) {
    ManualClock clock;
    SocketPair pair;
    // The action writes a reply when manual time reaches 29 s.
    clock.schedule(29s, [&] { ASSERT_EQ(::write(pair.fds[1], "reply\n", 6), 6); });

    // A 30-second deadline sees the 29-second reply; nothing real is waited for.
    auto start = clock.now();
    EXPECT_EQ(clock.waitReadable(pair.fds[0], clock.deadlineAfter(30s)), WaitResult::Ready);
    EXPECT_EQ(clock.now() - start, 29s);

    // Without a scheduled action the wait ends exactly at its deadline.
    char buffer[16];
    ASSERT_EQ(::read(pair.fds[0], buffer, sizeof buffer), 6);
    EXPECT_EQ(clock.waitReadable(pair.fds[0], clock.deadlineAfter(30s)), WaitResult::Timeout);
    // 29 s plus a full 30 s timeout gives 59 s.
    EXPECT_EQ(clock.now() - start, 59s);
}

TEST(ManualClock, SleepsAdvanceTimeAndRunActionsInOrder) {
    ManualClock clock;
    std::vector<int> order;
    clock.schedule(2s, [&] { order.push_back(2); });
    clock.schedule(1s, [&] { order.push_back(1); });
    clock.schedule(10s, [&] { order.push_back(10); });
    // Actions run in time order, not in scheduling order; the one at 10 s stays pending after a 5
    // s sleep.
    clock.sleepFor(5s);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(clock.elapsed(), 5s);
    // Fresh manual clocks start at the same wall time, so the difference is the 5 s advanced.
    EXPECT_EQ(clock.wallTime() - ManualClock().wallTime(), 5);
}

// A wake (an abort on its way, possibly from a signal handler on another stack) ends the abortable
// waits at once, however long their deadline, and leaves the plain ones alone.
TEST(RealClock, WakeEndsAbortableWaitsAtOnceAndOnlyThose) {
    RealClock clock(1.0);
    SocketPair pair;
    // Wakes from another thread after 30 ms, while the 5 s wait is blocked.
    std::thread waker([&] {
        std::this_thread::sleep_for(30ms);
        clock.wake();
    });
    auto start = clock.now();
    EXPECT_EQ(clock.waitReadableOrWake(pair.fds[0], start + 5s), WaitResult::Woken);
    waker.join();
    EXPECT_LT(clock.now() - start, 1s);

    // Pending until cleared: a sleep ends at once, a plain wait runs to its deadline.
    EXPECT_TRUE(clock.wakePending());
    start = clock.now();
    // false means the pending wake cut the sleep short.
    EXPECT_FALSE(clock.sleepUntilOrWake(start + 5s));
    EXPECT_EQ(clock.waitReadable(pair.fds[0], clock.now() + 20ms), WaitResult::Timeout);
    EXPECT_LT(clock.now() - start, 1s);

    clock.clearWake();
    EXPECT_FALSE(clock.wakePending());
    start = clock.now();
    // true means the full 20 ms passed; the writable wait is Ready since the pair has room.
    EXPECT_TRUE(clock.sleepUntilOrWake(start + 20ms));
    EXPECT_GE(clock.now() - start, 20ms);
    EXPECT_EQ(clock.waitWritableOrWake(pair.fds[1], clock.now() + 1s), WaitResult::Ready);
}

TEST(ManualClock, AbortableWaitsStopAtTheActionThatWakes) {
    ManualClock clock;
    SocketPair pair;
    // A scheduled action raises the wake at 300 ms of manual time.
    clock.schedule(300ms, [&] { clock.wake(); });
    auto start = clock.now();
    EXPECT_FALSE(clock.sleepUntilOrWake(start + 10s));
    EXPECT_EQ(clock.now() - start, 300ms);
    EXPECT_EQ(clock.waitReadableOrWake(pair.fds[0], start + 10s), WaitResult::Woken);
    clock.clearWake();
    // After clearing, the wait runs its full 2 s: 300 + 2000 = 2300 ms.
    EXPECT_EQ(clock.waitReadableOrWake(pair.fds[0], clock.now() + 2s), WaitResult::Timeout);
    EXPECT_EQ(clock.now() - start, 2300ms);
}

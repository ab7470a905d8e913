/*
 * Checks pumpedWait, which waits out a duration on the clock in steps of at most one second. It
 * calls pump after each step and ends early when the abort hook or the done hook says so. The
 * cases run on the manual clock, so elapsed time and pump counts are exact.
 */
#include "platform/PumpedWait.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;
using tmwkvr::Milliseconds;
using tmwkvr::pumpedWait;
using tmwkvr::WaitEnd;
using tmwkvr::WaitHooks;
using tmwkvr::test::ManualClock;

namespace {
// Hooks over shared counters: abort and done become true once the pump count reaches their
// thresholds.
struct Counting {
    int pumps = 0;
    int abortAfter = -1; // pumps after which the abort check says yes; -1: never
    int doneAfter = -1;  // pumps after which the condition is true; -1: never

    WaitHooks hooks() {
        WaitHooks hooks;
        hooks.pump = [this] { ++pumps; };
        hooks.aborted = [this] { return abortAfter >= 0 && pumps >= abortAfter; };
        hooks.done = [this] { return doneAfter >= 0 && pumps >= doneAfter; };
        return hooks;
    }
};
} // namespace

TEST(PumpedWait, EndsWhenTimeRunsOutAbortIsSeenOrConditionComesTrue) {
    struct Case {
        const char* name;
        Milliseconds duration;
        int abortAfter;
        int doneAfter;
        WaitEnd end;
        Milliseconds elapsed;
        int pumps;
    };
    const std::vector<Case> cases{
        {"whole seconds then the rest", 3500ms, -1, -1, WaitEnd::RanOut, 3500ms, 4},
        {"shorter than a step", 300ms, -1, -1, WaitEnd::RanOut, 300ms, 1},
        {"nothing to wait", 0ms, -1, -1, WaitEnd::RanOut, 0ms, 0},
        {"aborted before a zero wait", 0ms, 0, -1, WaitEnd::Aborted, 0ms, 0},
        {"aborted after the second step", 10s, 2, -1, WaitEnd::Aborted, 2000ms, 2},
        {"condition after the third step", 10s, -1, 3, WaitEnd::Done, 3000ms, 3},
        {"abort outranks the condition", 10s, 1, 1, WaitEnd::Aborted, 1000ms, 1},
    };
    // 3500 ms is three 1 s steps and a 500 ms rest, so four pumps. Abort is checked before the
    // first step, so a zero wait can still end Aborted. When abort and done become true together,
    // Aborted wins.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        Counting counting{0, c.abortAfter, c.doneAfter};
        EXPECT_EQ(pumpedWait(clock, c.duration, counting.hooks()), c.end);
        EXPECT_EQ(clock.elapsed(), c.elapsed);
        EXPECT_EQ(counting.pumps, c.pumps);
    }
}

TEST(PumpedWait, AbortWakesALongWaitAtOnce) {
    ManualClock clock;
    bool aborted = false;
    // At 2500 ms the abort flag is set and the clock woken, so the current one-second step ends at
    // once.
    clock.schedule(2500ms, [&] {
        aborted = true;
        clock.wake();
    });
    WaitHooks hooks;
    hooks.aborted = [&] { return aborted; };
    EXPECT_EQ(pumpedWait(clock, 95s, hooks), WaitEnd::Aborted);
    // The wait ends mid-step at 2500 ms, not at the next whole second.
    EXPECT_EQ(clock.elapsed(), 2500ms);
}

TEST(PumpedWait, WakeWithoutAbortNeitherShortensNorSpins) {
    struct Case {
        const char* name;
        bool heedWake;
        int mostPumps;
    };
    // A wake that stays pending ends every other step at once (at most two pumps per second);
    // a wait that does not heed the wake keeps its one pump per second.
    for (const Case& c : {Case{"heeds the wake", true, 10}, Case{"ignores the wake", false, 5}}) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        // The wake at 1500 ms is never cleared.
        clock.schedule(1500ms, [&] { clock.wake(); });
        int pumps = 0;
        WaitHooks hooks;
        hooks.pump = [&] { ++pumps; };
        hooks.aborted = [] { return false; };
        hooks.heedWake = c.heedWake;
        // The wait still runs all 5 s and ends RanOut, since no abort came.
        EXPECT_EQ(pumpedWait(clock, 5s, hooks), WaitEnd::RanOut);
        EXPECT_EQ(clock.elapsed(), 5000ms);
        EXPECT_LE(pumps, c.mostPumps);
    }
}

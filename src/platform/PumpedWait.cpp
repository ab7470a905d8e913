/*
 * Implements the stepped wait: the end is fixed once, and each step sleeps to at most a scaled
 * second, then runs pump, abort and done in that order.
 */
#include "platform/PumpedWait.h"

#include <algorithm>

namespace tmwkvr {

namespace {
constexpr Milliseconds kStep{1000};
} // namespace

WaitEnd pumpedWait(IClock& clock, Milliseconds duration, const WaitHooks& hooks) {
    const auto aborted = [&hooks] { return hooks.aborted && hooks.aborted(); };
    if (duration.count() <= 0) {
        return aborted() ? WaitEnd::Aborted : WaitEnd::RanOut;
    }
    // For example, 2500 ms becomes the clock's deadline for 2000 ms plus an unscaled 500 ms.
    const auto end = clock.sleepDeadline(duration / kStep * kStep) + duration % kStep;
    bool heedWake = hooks.heedWake;
    for (;;) {
        const auto now = clock.now();
        if (now >= end) {
            return WaitEnd::RanOut;
        }
        // The last step is cut to the end, so the wait never overruns it.
        const auto step = std::min(end, now + clock.scaledSleep(kStep));
        bool woken = false;
        if (heedWake) {
            woken = !clock.sleepUntilOrWake(step);
        } else {
            clock.sleepUntil(step);
        }
        if (hooks.pump) {
            hooks.pump();
        }
        if (aborted()) {
            return WaitEnd::Aborted;
        }
        if (hooks.done && hooks.done()) {
            return WaitEnd::Done;
        }
        // After a wake, the next step ignores wakes; once a step ends without one, wakes count
        // again.
        heedWake = hooks.heedWake && !woken;
    }
}

} // namespace tmwkvr

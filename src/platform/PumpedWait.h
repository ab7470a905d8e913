#pragma once

#include "platform/Clock.h"

#include <functional>

namespace tmwkvr {

// How a pumped wait ended: its time ran out, the abort check said so, or the condition came true.
enum class WaitEnd { RanOut, Aborted, Done };

// What a pumped wait does between its steps. Every hook is optional.
struct WaitHooks {
    // Runs after every step (keeps a window alive, advances a progress bar).
    std::function<void()> pump;
    // Asked after every pump; true ends the wait as Aborted.
    std::function<bool()> aborted;
    // Asked after the abort check; true ends the wait as Done.
    std::function<bool()> done;
    // Whether the clock's wake ends a step at once. Off for waits that must run their full time.
    bool heedWake = true;
};

// Waits up to `duration` in steps of a second through `clock`, with `hooks` run after each step.
// Whole seconds shrink with the clock's time scale and the rest does not, exactly as one sleepFor
// per second would. A wake that did not turn into an abort (an interrupt the caller may not heed
// yet) is not heeded again within the next step, so the wait cannot spin. A duration of zero or
// less takes no step: the wait ends at once, as Aborted when the abort check says so.
WaitEnd pumpedWait(IClock& clock, Milliseconds duration, const WaitHooks& hooks);

} // namespace tmwkvr

/*
 * Time moves only through sleeps, waits and advance, and each move runs the scheduled actions that
 * fall due, in time order and at their due times. A wait on a descriptor polls it without
 * blocking; when it is not ready, the clock jumps to the next action, runs it and polls again,
 * until the descriptor is ready, poll fails or the deadline passes.
 */
#include "support/ManualClock.h"

#include <poll.h>

namespace tmwkvr::test {

// now() starts 24 hours past the TimePoint zero, and elapsed() counts from there.
ManualClock::ManualClock() : m_start(TimePoint{} + std::chrono::hours(24)), m_now(m_start) {}

// A fixed base plus whole elapsed seconds, truncated: 1500 ms elapsed adds 1.
std::time_t ManualClock::wallTime() const {
    constexpr std::time_t kStartOfDay = 1'700'000'000;
    return kStartOfDay +
           static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(m_now - m_start).count());
}

// Keeps each requested sleep so tests can check the durations, then advances, running whatever
// falls due.
void ManualClock::sleepFor(Milliseconds duration) {
    m_sleeps.push_back(duration);
    advance(duration);
}

void ManualClock::schedule(Milliseconds after, std::function<void()> action) {
    // The multimap keeps actions sorted by due time, and actions due at the same time run in the
    // order they were scheduled.
    m_actions.emplace(m_now + after, std::move(action));
}

void ManualClock::advance(Milliseconds duration) {
    if (duration.count() > 0) {
        advanceTo(m_now + duration);
    }
}

void ManualClock::advanceTo(TimePoint target) {
    while (!m_actions.empty() && m_actions.begin()->first <= target) {
        // The action is removed before it runs, so it may schedule more, and any of those due by
        // the target run in this same loop.
        auto node = m_actions.extract(m_actions.begin());
        // An action due before the current time runs without moving the clock back.
        if (node.key() > m_now) {
            m_now = node.key();
        }
        node.mapped()();
    }
    // The clock ends at the target even when no action was due.
    if (target > m_now) {
        m_now = target;
    }
}

WaitResult ManualClock::waitReadable(int fd, TimePoint deadline) { return waitFor(fd, POLLIN, deadline); }

WaitResult ManualClock::waitWritable(int fd, TimePoint deadline) { return waitFor(fd, POLLOUT, deadline); }

WaitResult ManualClock::waitReadableOrWake(int fd, TimePoint deadline) { return waitFor(fd, POLLIN, deadline, true); }

WaitResult ManualClock::waitWritableOrWake(int fd, TimePoint deadline) { return waitFor(fd, POLLOUT, deadline, true); }

bool ManualClock::sleepUntilOrWake(TimePoint until) {
    if (until > m_now) {
        m_sleeps.push_back(std::chrono::duration_cast<Milliseconds>(until - m_now));
    }
    // With fd -1 the wait only runs actions up to `until`; true means the full time passed, false
    // that a wake came first.
    return waitFor(-1, 0, until, true) != WaitResult::Woken;
}

WaitResult ManualClock::waitFor(int fd, short events, TimePoint deadline, bool heedWake) {
    for (;;) {
        // A pending wake is checked before each step, including after each action runs, so an
        // action that wakes the clock stops the wait at that action's time.
        if (heedWake && wakePending()) {
            return WaitResult::Woken;
        }
        if (fd < 0) {
            if (m_actions.empty() || m_actions.begin()->first > deadline) {
                advanceTo(deadline);
                return WaitResult::Timeout;
            }
            advanceTo(m_actions.begin()->first);
            continue;
        }
        pollfd entry{fd, events, 0};
        // A zero timeout means poll never blocks; it checks the descriptor's real state.
        int rc = ::poll(&entry, 1, 0);
        if (rc > 0) {
            return WaitResult::Ready;
        }
        if (rc < 0) {
            return WaitResult::Error;
        }
        // No action is due before the deadline, so nothing can change the descriptor: the clock
        // jumps to the deadline and reports a timeout.
        if (m_actions.empty() || m_actions.begin()->first > deadline) {
            advanceTo(deadline);
            return WaitResult::Timeout;
        }
        advanceTo(m_actions.begin()->first);
    }
}

} // namespace tmwkvr::test

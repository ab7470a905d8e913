/*
 * Implements the scaling of long waits, the base clock's abortable waits and the production clock.
 * Scaling only touches sleeps of at least one second and deadlines of at least ten seconds, and
 * never yields less than one millisecond. The base abortable waits test the wake flag once before
 * waiting, so a wake that arrives mid-wait is not seen until that wait returns. RealClock instead
 * polls its eventfd beside the descriptor, so wake() ends the wait at once; when it has no eventfd
 * it falls back to the base atomic flag.
 */
#include "platform/Clock.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace tmwkvr {

namespace {
constexpr Milliseconds kShortestScaledSleep{1000};
constexpr Milliseconds kShortestScaledDeadline{10000};

Milliseconds scale(Milliseconds value, double factor) {
    auto scaled = static_cast<long long>(std::llround(static_cast<double>(value.count()) * factor));
    // The floor keeps a scaled wait from becoming zero: 1000 ms at scale 0.0001 rounds to 0 and
    // becomes 1 ms, while 95000 ms at 0.05 becomes 4750 ms.
    return Milliseconds{scaled < 1 ? 1 : scaled};
}
} // namespace

Milliseconds IClock::scaledDeadline(Milliseconds timeout) const {
    // 9999 ms stays as it is; 10000 ms at scale 0.05 becomes 500 ms.
    return timeout >= kShortestScaledDeadline ? scale(timeout, timeScale()) : timeout;
}

Milliseconds IClock::scaledSleep(Milliseconds duration) const {
    return duration >= kShortestScaledSleep ? scale(duration, timeScale()) : duration;
}

void IClock::sleepUntil(TimePoint until) {
    // Rounding up keeps a remainder of 0.4 ms from becoming a zero sleep that would return before
    // `until`.
    auto left = std::chrono::ceil<Milliseconds>(until - now());
    if (left.count() > 0) {
        sleepFor(left);
    }
}

WaitResult IClock::waitReadableOrWake(int fd, TimePoint deadline) {
    return wakePending() ? WaitResult::Woken : waitReadable(fd, deadline);
}

WaitResult IClock::waitWritableOrWake(int fd, TimePoint deadline) {
    return wakePending() ? WaitResult::Woken : waitWritable(fd, deadline);
}

bool IClock::sleepUntilOrWake(TimePoint until) {
    if (wakePending()) {
        return false;
    }
    sleepUntil(until);
    // A wake that came in during the sleep is reported only here, after the full sleep has run.
    return !wakePending();
}

double timeScaleFromEnvironment() {
    const char* text = std::getenv("TMWKVR_TIME_SCALE");
    if (text == nullptr || *text == '\0') {
        return 1.0;
    }
    char* end = nullptr;
    double value = std::strtod(text, &end);
    // strtod must use the whole text and give a finite positive number: "0.05" is accepted, while
    // "0.5x", "inf", "nan", "0" and "-1" all fall back to 1.
    if (end == text || *end != '\0' || !std::isfinite(value) || value <= 0.0) {
        return 1.0;
    }
    return value;
}

RealClock::RealClock() : RealClock(timeScaleFromEnvironment()) {}
// The eventfd is non-blocking so that clearWake() with nothing pending cannot block, and
// close-on-exec so child processes do not inherit it.
RealClock::RealClock(double scale)
    : m_scale(scale > 0.0 ? scale : 1.0), m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

IClock::TimePoint RealClock::now() const { return std::chrono::steady_clock::now(); }

std::time_t RealClock::wallTime() const { return std::time(nullptr); }

void RealClock::sleepFor(Milliseconds duration) {
    if (duration.count() > 0) {
        // Durations of zero or less return at once; longer ones are scaled as the base rules say.
        std::this_thread::sleep_for(scaledSleep(duration));
    }
}

WaitResult RealClock::waitReadable(int fd, TimePoint deadline) { return pollUntil(fd, POLLIN, deadline); }

WaitResult RealClock::waitWritable(int fd, TimePoint deadline) { return pollUntil(fd, POLLOUT, deadline); }

// Sleeps to the absolute point directly, without passing through sleepFor and its scaling.
void RealClock::sleepUntil(TimePoint until) { std::this_thread::sleep_until(until); }

// Only write() and the descriptor: safe in a signal handler.
void RealClock::wake() {
    if (!m_wakeFd) {
        IClock::wake();
        return;
    }
    const std::uint64_t one = 1;
    // Adds one to the eventfd counter; repeated wakes add up, and a single read in clearWake()
    // clears them all.
    [[maybe_unused]] ssize_t written = ::write(m_wakeFd.get(), &one, sizeof one);
}

void RealClock::clearWake() {
    if (!m_wakeFd) {
        IClock::clearWake();
        return;
    }
    std::uint64_t count = 0;
    // The read returns the counter and resets it to zero; with nothing pending it fails at once
    // because the descriptor is non-blocking.
    [[maybe_unused]] ssize_t got = ::read(m_wakeFd.get(), &count, sizeof count);
}

bool RealClock::wakePending() const {
    if (!m_wakeFd) {
        return IClock::wakePending();
    }
    pollfd entry{m_wakeFd.get(), POLLIN, 0};
    // A zero-timeout poll only looks at the counter and leaves it unchanged, so the wake stays
    // pending.
    return ::poll(&entry, 1, 0) > 0;
}

WaitResult RealClock::waitReadableOrWake(int fd, TimePoint deadline) { return pollWithWake(fd, POLLIN, deadline); }

WaitResult RealClock::waitWritableOrWake(int fd, TimePoint deadline) { return pollWithWake(fd, POLLOUT, deadline); }

// With no descriptor only the wake entry is polled; any result other than Woken, Error included,
// counts as a sleep that ran out.
bool RealClock::sleepUntilOrWake(TimePoint until) { return pollWithWake(-1, 0, until) != WaitResult::Woken; }

WaitResult RealClock::pollWithWake(int fd, short events, TimePoint deadline) {
    if (!m_wakeFd) {
        // Without an eventfd the flag is tested once, the same as the base class.
        if (IClock::wakePending()) {
            return WaitResult::Woken;
        }
        if (fd < 0) {
            sleepUntil(deadline);
            return WaitResult::Timeout;
        }
        return pollUntil(fd, events, deadline);
    }
    for (;;) {
        auto left = std::chrono::ceil<Milliseconds>(deadline - std::chrono::steady_clock::now());
        // Rounded up and capped at 2^30 ms so that the value fits poll()'s int timeout.
        int timeout = left.count() < 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
        // The wake comes first: an abort outranks data that is ready at the same moment.
        pollfd entries[2] = {{m_wakeFd.get(), POLLIN, 0}, {fd, events, 0}};
        // With fd < 0 only the wake entry is passed, so the second entry is never read.
        int rc = ::poll(entries, fd < 0 ? 1 : 2, timeout);
        if (rc > 0) {
            if ((entries[0].revents & POLLIN) != 0) {
                return WaitResult::Woken;
            }
            if (fd >= 0 && entries[1].revents != 0) {
                return WaitResult::Ready;
            }
            // An event on the wake entry other than POLLIN, with nothing on fd, is not counted as
            // a result, and the loop waits again.
            continue;
        }
        if (rc == 0) {
            if (std::chrono::steady_clock::now() < deadline) {
                continue; // poll() rounds to whole milliseconds
            }
            return WaitResult::Timeout;
        }
        // EINTR restarts the loop, which recomputes what is left of the deadline.
        if (errno != EINTR) {
            return WaitResult::Error;
        }
    }
}

IClock& systemClock() {
    // Created on the first call; later calls share the same instance and the same wake descriptor.
    static RealClock clock;
    return clock;
}

WaitResult pollUntil(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Truncating here means that under one millisecond left gives a zero timeout: poll only
        // checks, and Timeout comes back at once.
        auto left = std::chrono::duration_cast<Milliseconds>(deadline - std::chrono::steady_clock::now());
        int timeout = left.count() < 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
        pollfd entry{fd, events, 0};
        int rc = ::poll(&entry, 1, timeout);
        if (rc > 0) {
            // A hang-up or error is "ready" too: the following read or write reports it.
            return WaitResult::Ready;
        }
        if (rc == 0) {
            return WaitResult::Timeout;
        }
        // After EINTR the remaining time is computed again from the same deadline.
        if (errno != EINTR) {
            return WaitResult::Error;
        }
    }
}

} // namespace tmwkvr

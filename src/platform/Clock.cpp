#include "platform/Clock.h"

#include <poll.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace tmwkvr {

namespace {
constexpr Milliseconds kShortestScaledSleep{1000};
constexpr Milliseconds kShortestScaledDeadline{10000};

Milliseconds scale(Milliseconds value, double factor) {
    auto scaled = static_cast<long long>(std::llround(static_cast<double>(value.count()) * factor));
    return Milliseconds{scaled < 1 ? 1 : scaled};
}
} // namespace

Milliseconds IClock::scaledDeadline(Milliseconds timeout) const {
    return timeout >= kShortestScaledDeadline ? scale(timeout, timeScale()) : timeout;
}

Milliseconds IClock::scaledSleep(Milliseconds duration) const {
    return duration >= kShortestScaledSleep ? scale(duration, timeScale()) : duration;
}

double timeScaleFromEnvironment() {
    const char* text = std::getenv("TMWKVR_TIME_SCALE");
    if (text == nullptr || *text == '\0') {
        return 1.0;
    }
    char* end = nullptr;
    double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value) || value <= 0.0) {
        return 1.0;
    }
    return value;
}

RealClock::RealClock() : m_scale(timeScaleFromEnvironment()) {}
RealClock::RealClock(double scale) : m_scale(scale > 0.0 ? scale : 1.0) {}

IClock::TimePoint RealClock::now() const { return std::chrono::steady_clock::now(); }

std::time_t RealClock::wallTime() const { return std::time(nullptr); }

void RealClock::sleepFor(Milliseconds duration) {
    if (duration.count() > 0) {
        std::this_thread::sleep_for(scaledSleep(duration));
    }
}

WaitResult RealClock::waitReadable(int fd, TimePoint deadline) { return pollUntil(fd, POLLIN, deadline); }

WaitResult RealClock::waitWritable(int fd, TimePoint deadline) { return pollUntil(fd, POLLOUT, deadline); }

IClock& systemClock() {
    static RealClock clock;
    return clock;
}

WaitResult pollUntil(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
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
        if (errno != EINTR) {
            return WaitResult::Error;
        }
    }
}

} // namespace tmwkvr

#pragma once

#include <chrono>
#include <ctime>

namespace tmwkvr {

using Milliseconds = std::chrono::milliseconds;

enum class WaitResult { Ready, Timeout, Error };

// Every sleep, deadline and descriptor wait of the connections, drivers and session goes through
// one clock, so that unit tests can run a 95-second settle wait instantly and tests across
// processes can shrink the long waits with TMWKVR_TIME_SCALE.
class IClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~IClock() = default;

    virtual TimePoint now() const = 0;
    // Calendar time in whole seconds (the session's start time and its elapsed-time display).
    virtual std::time_t wallTime() const = 0;
    // Sleeps of a second or more are shortened by the time scale; shorter ones are not.
    virtual void sleepFor(Milliseconds duration) = 0;
    virtual WaitResult waitReadable(int fd, TimePoint deadline) = 0;
    virtual WaitResult waitWritable(int fd, TimePoint deadline) = 0;
    // The factor applied to long waits (1 unless TMWKVR_TIME_SCALE says otherwise).
    virtual double timeScale() const { return 1.0; }

    // A deadline `timeout` from now; deadlines of ten seconds or more are shortened by the scale,
    // shorter ones (reply windows, I/O timeouts) are not.
    TimePoint deadlineAfter(Milliseconds timeout) const { return now() + scaledDeadline(timeout); }
    Milliseconds scaledDeadline(Milliseconds timeout) const;
    Milliseconds scaledSleep(Milliseconds duration) const;
};

// Reads TMWKVR_TIME_SCALE once: a positive factor such as 0.05; anything else means 1.
double timeScaleFromEnvironment();

// The production clock: steady time, poll() on descriptors, real sleeps.
class RealClock final : public IClock {
public:
    RealClock();
    explicit RealClock(double scale);

    TimePoint now() const override;
    std::time_t wallTime() const override;
    void sleepFor(Milliseconds duration) override;
    WaitResult waitReadable(int fd, TimePoint deadline) override;
    WaitResult waitWritable(int fd, TimePoint deadline) override;
    double timeScale() const override { return m_scale; }

private:
    double m_scale;
};

// One process-wide real clock for code that has no clock injected (programs' main functions).
IClock& systemClock();

// poll() for one event until the deadline measured on the steady clock; EINTR is retried.
WaitResult pollUntil(int fd, short events, std::chrono::steady_clock::time_point deadline);

} // namespace tmwkvr

#pragma once

#include "platform/UniqueFd.h"

#include <atomic>
#include <chrono>
#include <ctime>

namespace tmwkvr {

using Milliseconds = std::chrono::milliseconds;

// Woken: an abortable wait ended early because a wake is pending (see IClock::wake).
enum class WaitResult { Ready, Timeout, Error, Woken };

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
    // Sleeps until `until` (a point in time, not scaled again).
    virtual void sleepUntil(TimePoint until);

    // The wake: how an abort reaches a wait at once instead of at its next step. wake() makes
    // every abortable wait below end at once, until clearWake(); the real clock's wake() may be
    // called from a signal handler. Plain waits and sleeps never look at it, so a wait that must
    // run its full time (a flash write, a restart) cannot be cut short.
    virtual void wake() { m_wakePending.store(true); }
    virtual void clearWake() { m_wakePending.store(false); }
    virtual bool wakePending() const { return m_wakePending.load(); }
    // Abortable waits: as their plain forms, but they return Woken while a wake is pending.
    virtual WaitResult waitReadableOrWake(int fd, TimePoint deadline);
    virtual WaitResult waitWritableOrWake(int fd, TimePoint deadline);
    // Sleeps until `until`; false when a wake ended the sleep first.
    virtual bool sleepUntilOrWake(TimePoint until);
    // A descriptor that is readable while a wake is pending, for waits that a library does
    // (-1: none, such a wait ends on its own steps).
    virtual int wakeDescriptor() const { return -1; }

    // A deadline `timeout` from now; deadlines of ten seconds or more are shortened by the scale,
    // shorter ones (reply windows, I/O timeouts) are not.
    TimePoint deadlineAfter(Milliseconds timeout) const { return now() + scaledDeadline(timeout); }
    Milliseconds scaledDeadline(Milliseconds timeout) const;
    Milliseconds scaledSleep(Milliseconds duration) const;
    // The end of a sleepFor(duration) started now.
    TimePoint sleepDeadline(Milliseconds duration) const { return now() + scaledSleep(duration); }

private:
    std::atomic<bool> m_wakePending{false};
};

// Reads TMWKVR_TIME_SCALE once: a positive factor such as 0.05; anything else means 1.
double timeScaleFromEnvironment();

// The production clock: steady time, poll() on descriptors, real sleeps; its wake is an eventfd
// that the abortable waits poll beside their descriptor.
class RealClock final : public IClock {
public:
    RealClock();
    explicit RealClock(double scale);
    RealClock(const RealClock&) = delete;
    RealClock& operator=(const RealClock&) = delete;

    TimePoint now() const override;
    std::time_t wallTime() const override;
    void sleepFor(Milliseconds duration) override;
    WaitResult waitReadable(int fd, TimePoint deadline) override;
    WaitResult waitWritable(int fd, TimePoint deadline) override;
    double timeScale() const override { return m_scale; }
    void sleepUntil(TimePoint until) override;

    void wake() override;
    void clearWake() override;
    bool wakePending() const override;
    WaitResult waitReadableOrWake(int fd, TimePoint deadline) override;
    WaitResult waitWritableOrWake(int fd, TimePoint deadline) override;
    bool sleepUntilOrWake(TimePoint until) override;
    int wakeDescriptor() const override { return m_wakeFd.get(); }

private:
    WaitResult pollWithWake(int fd, short events, TimePoint deadline);

    double m_scale;
    UniqueFd m_wakeFd;
};

// One process-wide real clock for code that has no clock injected (programs' main functions).
IClock& systemClock();

// poll() for one event until the deadline measured on the steady clock; EINTR is retried.
WaitResult pollUntil(int fd, short events, std::chrono::steady_clock::time_point deadline);

} // namespace tmwkvr

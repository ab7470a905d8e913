#pragma once

#include "platform/Clock.h"

#include <functional>
#include <map>
#include <vector>

namespace tmwkvr::test {

// A clock that only moves when the code under test sleeps or waits. Tests schedule what an
// in-process peer does at a given time (write a reply, close a socket); a wait on a descriptor
// runs the scheduled actions in time order until the descriptor is ready or the deadline passes,
// so a 29-second reply or a 95-second settle wait takes no real time.
class ManualClock final : public IClock {
public:
    ManualClock();

    TimePoint now() const override { return m_now; }
    std::time_t wallTime() const override;
    void sleepFor(Milliseconds duration) override;
    WaitResult waitReadable(int fd, TimePoint deadline) override;
    WaitResult waitWritable(int fd, TimePoint deadline) override;
    // The abortable waits stop at the scheduled action that wakes the clock.
    WaitResult waitReadableOrWake(int fd, TimePoint deadline) override;
    WaitResult waitWritableOrWake(int fd, TimePoint deadline) override;
    bool sleepUntilOrWake(TimePoint until) override;

    // Runs `action` when the clock reaches `after` from now.
    void schedule(Milliseconds after, std::function<void()> action);
    void advance(Milliseconds duration);

    Milliseconds elapsed() const { return std::chrono::duration_cast<Milliseconds>(m_now - m_start); }
    const std::vector<Milliseconds>& sleeps() const { return m_sleeps; }

private:
    WaitResult waitFor(int fd, short events, TimePoint deadline, bool heedWake = false);
    void advanceTo(TimePoint target);

    TimePoint m_start;
    TimePoint m_now;
    std::multimap<TimePoint, std::function<void()>> m_actions;
    std::vector<Milliseconds> m_sleeps;
};

} // namespace tmwkvr::test

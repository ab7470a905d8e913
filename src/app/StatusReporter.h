#pragma once

#include "platform/Clock.h"
#include "platform/FrontEnd.h"
#include "platform/ProgressEvent.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace tmwkvr {

// Turns what the drivers and the session controller report into progress events, keeps the time
// bookkeeping behind the bar, and hands every event to the front end's progress page and to any
// further sinks.
//
// The page gets the reports marked "active" only while it is the wizard's current page; the
// "anywhere" reports (busy texts, waits) reach it whether or not it is current. Further sinks get
// every event: they follow the session, not the page.
class StatusReporter {
public:
    StatusReporter(IFrontEnd& view, IClock& clock);

    StatusReporter(const StatusReporter&) = delete;
    StatusReporter& operator=(const StatusReporter&) = delete;

    // A consumer beside the progress page; it must outlive the reporter or be removed first.
    void addSink(IProgressSink& sink);
    void removeSink(IProgressSink& sink);

    // Active reports.
    void setHeading(std::string heading);
    void setEstimatedTimeText(std::string text);
    void setElapsedTimeText(std::string text);
    void setRemainingTimeText(std::string text);
    void setPercent(float percent);
    // Once the status line says "Abort", only another text that says "Abort" replaces it, so a
    // driver's late progress message cannot hide that an abort is under way.
    void setStatus(std::string text);
    void setComponentText(std::string text);
    void enableAbortButton(bool enable);

    // Anywhere reports: the status line, whatever page is current.
    void showStatusAnywhere(std::string text);

    // The controller starts on another upgrade component; the byte counts start again.
    void beginComponent(std::string id, std::string name);
    // The transfer under way has sent `done` of `total` bytes (total 0: size unknown).
    void reportBytes(std::uint64_t done, std::uint64_t total);

    // The time report: elapsed time, the bar and the time left against the estimate (while
    // `aborted`, only the time left, as nothing).
    void reportTime(bool aborted);
    // Shows the estimate as the total and as the time left.
    void showEstimate();
    void setAborting(bool aborting);

    void resetStartTime();
    std::time_t startTime() const { return m_startTime; }
    void setEstimatedSeconds(long long seconds) { m_event.estimatedSeconds = seconds; }
    long long estimatedSeconds() const { return m_event.estimatedSeconds; }
    long long elapsedSeconds() const { return m_event.elapsedSeconds; }
    const std::string& estimatedTimeText() const { return m_estimatedClock; }
    const std::string& elapsedTimeText() const { return m_elapsedClock; }

    // The picture after the last report.
    const ProgressEvent& current() const { return m_event; }

    // Words for a signed number of seconds: "1 hour 2 minutes 5 seconds", " 1 minute 5 seconds".
    static std::string formatDuration(long long seconds);
    // A time span as "%H:%M:%S" (hours within the day).
    static std::string formatClock(long long seconds);

private:
    enum class Reach { ActivePage, AnyPage };
    void publish(ProgressEvent::Change change, Reach reach = Reach::ActivePage);
    ProgressPhase runningPhase() const;

    IFrontEnd& m_view;
    IClock& m_clock;
    std::vector<IProgressSink*> m_sinks;
    ProgressEvent m_event;
    std::time_t m_startTime = 0;
    bool m_runStarted = false;
    bool m_aborting = false;
    // The clock texts the bookkeeping computed (the page may be told other texts).
    std::string m_estimatedClock;
    std::string m_elapsedClock;
};

} // namespace tmwkvr

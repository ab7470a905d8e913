/*
 * Gathers every progress report into one ProgressEvent and sends a copy to the progress page and
 * to each registered sink. Each setter stores its field in the event and then publishes it with a
 * Change tag naming what moved. The phase is worked out again on each publish from the abort flag,
 * the byte counts and whether a run has started. The time bookkeeping measures the wall clock from
 * the start time and compares it with the estimate, which setEstimatedSeconds must set before
 * showEstimate or reportTime.
 */
#include "app/StatusReporter.h"

#include "app/SessionLog.h"

#include <algorithm>
#include <cstdio>

namespace tmwkvr {

StatusReporter::StatusReporter(IFrontEnd& view, IClock& clock)
    : m_view(view), m_clock(clock), m_startTime(clock.wallTime()) {}

void StatusReporter::addSink(IProgressSink& sink) {
    // Adding the same sink twice keeps a single entry, so it never gets an event twice.
    if (std::find(m_sinks.begin(), m_sinks.end(), &sink) == m_sinks.end()) {
        m_sinks.push_back(&sink);
    }
}

// Removes every entry for the sink; a sink that was never added is ignored.
void StatusReporter::removeSink(IProgressSink& sink) { std::erase(m_sinks, &sink); }

void StatusReporter::publish(ProgressEvent::Change change, Reach reach) {
    m_event.change = change;
    m_event.phase = runningPhase();
    // Active reports go only to the current progress page; AnyPage reaches the page even when
    // another wizard page is showing. A null page is skipped, but the sinks still get the event.
    IProgressDisplay* page = reach == Reach::AnyPage ? m_view.progressPage() : m_view.activeProgressPage();
    if (page != nullptr) {
        page->onProgress(m_event);
    }
    for (IProgressSink* sink : m_sinks) {
        sink->onProgress(m_event);
    }
}

ProgressPhase StatusReporter::runningPhase() const {
    // Aborting outranks the rest. For example, 512 of 1024 bytes gives Transferring, 1024 of 1024
    // gives Running once resetStartTime has run, and Idle before that.
    if (m_aborting) {
        return ProgressPhase::Aborting;
    }
    if (m_event.bytesTotal > 0 && m_event.bytesDone < m_event.bytesTotal) {
        return ProgressPhase::Transferring;
    }
    return m_runStarted ? ProgressPhase::Running : ProgressPhase::Idle;
}

// --- reports --------------------------------------------------------------------------------

void StatusReporter::setHeading(std::string heading) {
    traceLine("heading: " + heading);
    m_event.heading = std::move(heading);
    publish(ProgressEvent::Change::Heading);
}

void StatusReporter::setEstimatedTimeText(std::string text) {
    m_event.estimatedText = std::move(text);
    publish(ProgressEvent::Change::Estimate);
}

void StatusReporter::setElapsedTimeText(std::string text) {
    m_event.elapsedText = std::move(text);
    publish(ProgressEvent::Change::Elapsed);
}

void StatusReporter::setRemainingTimeText(std::string text) {
    m_event.remainingText = std::move(text);
    publish(ProgressEvent::Change::Remaining);
}

void StatusReporter::setPercent(float percent) {
    m_event.percent = percent;
    publish(ProgressEvent::Change::Percent);
}

void StatusReporter::setStatus(std::string text) {
    // With no active progress page the text is dropped completely: neither the event nor the sinks
    // see it.
    IProgressDisplay* page = m_view.activeProgressPage();
    if (page == nullptr) {
        return;
    }
    const std::string shown = page->statusText();
    if (shown.find("Abort") != std::string::npos && text.find("Abort") == std::string::npos) {
        return;
    }
    // Only a changed text is traced, but the event is published either way.
    if (shown != text) {
        traceLine("status: " + text);
    }
    m_event.statusText = std::move(text);
    publish(ProgressEvent::Change::Status);
}

void StatusReporter::setComponentText(std::string text) {
    traceLine("component: " + text);
    m_event.componentText = std::move(text);
    publish(ProgressEvent::Change::ComponentText);
}

void StatusReporter::enableAbortButton(bool enable) {
    m_event.abortEnabled = enable;
    publish(ProgressEvent::Change::AbortButton);
}

void StatusReporter::showStatusAnywhere(std::string text) {
    m_event.statusText = std::move(text);
    publish(ProgressEvent::Change::Status, Reach::AnyPage);
}

void StatusReporter::beginComponent(std::string id, std::string name) {
    m_event.componentId = std::move(id);
    m_event.componentName = std::move(name);
    m_event.bytesDone = 0;
    m_event.bytesTotal = 0;
    publish(ProgressEvent::Change::Component);
}

void StatusReporter::reportBytes(std::uint64_t done, std::uint64_t total) {
    // An unchanged pair is not published again, so a transfer that repeats its count does not
    // flood the page and the sinks.
    if (done == m_event.bytesDone && total == m_event.bytesTotal) {
        return;
    }
    m_event.bytesDone = done;
    m_event.bytesTotal = total;
    publish(ProgressEvent::Change::BytesDone);
}

// --- time -----------------------------------------------------------------------------------

void StatusReporter::resetStartTime() {
    m_startTime = m_clock.wallTime();
    // Marks the run as started, which moves runningPhase from Idle to Running.
    m_runStarted = true;
}

void StatusReporter::setAborting(bool aborting) { m_aborting = aborting; }

void StatusReporter::reportTime(bool aborted) {
    if (aborted) {
        // An aborted run shows no time left and does not touch elapsed time or the bar.
        m_event.remainingSeconds = 0;
        setRemainingTimeText(formatDuration(0));
        return;
    }
    const long long estimated = m_event.estimatedSeconds;
    const long long elapsed = static_cast<long long>(m_clock.wallTime() - m_startTime);
    m_event.elapsedSeconds = elapsed;
    m_elapsedClock = formatClock(elapsed);
    setElapsedTimeText(m_elapsedClock);
    // Time against the estimate, not bytes: a run longer than estimated passes 100 and the bar
    // simply stays full.
    float percent = 100.0f;
    if (estimated != 0) {
        percent = static_cast<float>(elapsed) / static_cast<float>(estimated) * 100.0f;
    }
    setPercent(percent);
    // The number is clamped at 0, but the text gets the signed difference, which formatDuration
    // shows as "0 second" when it is zero or less. For example, an estimate of 600 with 150
    // elapsed gives 25 percent and "7 minutes 30 seconds".
    m_event.remainingSeconds = std::max(0LL, estimated - elapsed);
    setRemainingTimeText(formatDuration(estimated - elapsed));
}

void StatusReporter::showEstimate() {
    m_estimatedClock = formatClock(m_event.estimatedSeconds);
    setEstimatedTimeText(m_estimatedClock);
    m_event.remainingSeconds = std::max(0LL, m_event.estimatedSeconds);
    setRemainingTimeText(formatDuration(m_event.estimatedSeconds));
}

std::string StatusReporter::formatDuration(long long seconds) {
    // Zero and negative values give the same text, so an overrun reads as nothing left.
    if (seconds <= 0) {
        return "0 second";
    }
    // Whole days are subtracted from the hours. For example, 7260 gives hours 2, minutes 121 - 120
    // = 1 and seconds 0, which reads "2 hours 1 minute".
    const long long hours = seconds / 3600 - (seconds / 86400) * 24;
    const long long minutes = seconds / 60 - (seconds / 3600) * 60;
    const long long secs = seconds % 60;
    std::string text;
    if (hours > 0) {
        text += std::to_string(hours) + " hour" + (hours > 1 ? "s" : "");
    }
    if (minutes > 0) {
        text += " " + std::to_string(minutes) + " minute" + (minutes > 1 ? "s" : "");
    }
    if (secs > 0) {
        text += " " + std::to_string(secs) + " second" + (secs > 1 ? "s" : "");
    }
    return text;
}

std::string StatusReporter::formatClock(long long seconds) {
    // The sign is shown in front and the digits come from the absolute value. For example, -65
    // gives "-00:01:05" and 3725 gives "01:02:05".
    const bool negative = seconds < 0;
    if (negative) {
        seconds = -seconds;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s%02lld:%02lld:%02lld", negative ? "-" : "", (seconds / 3600) % 24,
                  (seconds / 60) % 60, seconds % 60);
    return buffer;
}

} // namespace tmwkvr

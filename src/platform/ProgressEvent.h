#pragma once

#include <cstdint>
#include <string>

namespace tmwkvr {

// Where the session stands, as its progress shows it.
enum class ProgressPhase {
    Idle,         // no run under way yet
    Running,      // a run has started its clock
    Transferring, // bytes of a file or data block are on their way
    Aborting,     // the operator aborted; the run is winding down
};

// One report of the session's progress: which part of the picture changed, and the whole picture
// after the change, so that a consumer can render from any single event.
struct ProgressEvent {
    enum class Change {
        Heading,       // the target the session upgrades (the progress page's title)
        Component,     // another upgrade component is under way
        ComponentText, // the line under the bar
        Status,        // the status line
        Estimate,      // the total estimate
        Elapsed,       // the time since the run started
        Remaining,     // the time still to go
        Percent,       // the bar
        BytesDone,     // the transfer under way moved on
        AbortButton,   // the Abort button was enabled or disabled
    };

    Change change = Change::Status;
    ProgressPhase phase = ProgressPhase::Idle;

    std::string heading;
    // The upgrade component under way (its identifier and its display name); empty between them.
    std::string componentId;
    std::string componentName;
    // The line under the bar as the session words it ("Upgrading Main Firmware...").
    std::string componentText;
    std::string statusText;

    // The transfer under way: bytes sent and the size of what is being sent (0 when unknown).
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;

    // Time against the estimate: may pass 100 when the run takes longer than estimated.
    float percent = 0.0f;
    long long estimatedSeconds = 0;
    long long elapsedSeconds = 0;
    long long remainingSeconds = 0;
    // The time texts as shown ("00:01:30", " 1 minute 5 seconds").
    std::string estimatedText;
    std::string elapsedText;
    std::string remainingText;

    bool abortEnabled = true;
};

// Anything that follows the session's progress: the progress page of a front end, a log, a
// machine-readable event stream.
class IProgressSink {
public:
    virtual ~IProgressSink() = default;
    virtual void onProgress(const ProgressEvent& event) = 0;
};

// Hands the part of the picture that `event` changed to a page's display operation of that part:
// SetUpgradeHeading, SetComponentText, SetStatusText, SetEstimatedTimeText, SetElapsedTimeText,
// SetRemainingTimeText, SetProgressPercent and EnableAbortButton. Changes a page does not show
// (the component under way, the byte counts) go nowhere.
template <class Page> void renderProgressChange(Page& page, const ProgressEvent& event) {
    using Change = ProgressEvent::Change;
    switch (event.change) {
    case Change::Heading: page.SetUpgradeHeading(event.heading); break;
    case Change::ComponentText: page.SetComponentText(event.componentText); break;
    case Change::Status: page.SetStatusText(event.statusText); break;
    case Change::Estimate: page.SetEstimatedTimeText(event.estimatedText); break;
    case Change::Elapsed: page.SetElapsedTimeText(event.elapsedText); break;
    case Change::Remaining: page.SetRemainingTimeText(event.remainingText); break;
    case Change::Percent: page.SetProgressPercent(event.percent); break;
    case Change::AbortButton: page.EnableAbortButton(event.abortEnabled); break;
    case Change::Component:
    case Change::BytesDone: break;
    }
}

// Names for a machine-readable stream.
constexpr const char* changeName(ProgressEvent::Change change) {
    switch (change) {
    case ProgressEvent::Change::Heading: return "heading";
    case ProgressEvent::Change::Component: return "component";
    case ProgressEvent::Change::ComponentText: return "component-text";
    case ProgressEvent::Change::Status: return "status";
    case ProgressEvent::Change::Estimate: return "estimate";
    case ProgressEvent::Change::Elapsed: return "elapsed";
    case ProgressEvent::Change::Remaining: return "remaining";
    case ProgressEvent::Change::Percent: return "percent";
    case ProgressEvent::Change::BytesDone: return "bytes";
    case ProgressEvent::Change::AbortButton: return "abort-button";
    }
    return "unknown";
}

constexpr const char* phaseName(ProgressPhase phase) {
    switch (phase) {
    case ProgressPhase::Idle: return "idle";
    case ProgressPhase::Running: return "running";
    case ProgressPhase::Transferring: return "transferring";
    case ProgressPhase::Aborting: return "aborting";
    }
    return "unknown";
}

} // namespace tmwkvr

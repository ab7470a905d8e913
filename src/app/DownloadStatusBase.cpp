/*
 * Implements the status object that drivers report to. Display calls forward to the StatusReporter
 * member and operator questions to the OperatorPrompts member. The class itself keeps the abort
 * flag, the transfer byte count and a few byte and path helpers. The prompts object receives a
 * callback reading m_bAbort, so it sees the flag's current value. Setting the abort flag wakes the
 * clock so that sleeps end early; clearing it clears that wake.
 */
#include "app/DownloadStatusBase.h"

#include "platform/Text.h"

namespace tmwkvr {

// Members are built in declaration order, so m_reporter exists before m_prompts takes a reference
// to it. Reordering the members would hand the prompts an unbuilt reporter.
CDownloadStatusBase::CDownloadStatusBase(IFrontEnd& view, IClock& clock)
    : m_view(view), m_clock(clock), m_reporter(view, clock),
      m_prompts(view, clock, m_reporter, [this] { return m_bAbort; }) {}

// --- display operations -------------------------------------------------------------------

void CDownloadStatusBase::SetUpgradeHeading(std::string componentName) {
    m_reporter.setHeading(std::move(componentName));
}
void CDownloadStatusBase::SetEstimatedTimeText(std::string text) { m_reporter.setEstimatedTimeText(std::move(text)); }
void CDownloadStatusBase::SetElapsedTimeText(std::string text) { m_reporter.setElapsedTimeText(std::move(text)); }
void CDownloadStatusBase::SetRemainingTimeText(std::string text) { m_reporter.setRemainingTimeText(std::move(text)); }
void CDownloadStatusBase::SetProgressPercent(float percent) { m_reporter.setPercent(percent); }
void CDownloadStatusBase::SetStatusText(std::string text) { m_reporter.setStatus(std::move(text)); }
void CDownloadStatusBase::SetComponentText(std::string text) { m_reporter.setComponentText(std::move(text)); }
void CDownloadStatusBase::EnableAbortButton(bool enable) { m_reporter.enableAbortButton(enable); }

void CDownloadStatusBase::setAborted(bool aborted) {
    // Every set wakes the clock. clearWake is called only when the flag was set before, so
    // clearing an already clear flag leaves the clock untouched.
    if (aborted) {
        m_clock.wake();
    } else if (m_bAbort) {
        m_clock.clearWake();
    }
    m_bAbort = aborted;
    m_reporter.setAborting(aborted);
}

void CDownloadStatusBase::ShowBusyStatus(std::string text) {
    m_view.setWaitCursor(true);
    m_reporter.showStatusAnywhere(std::move(text));
}

void CDownloadStatusBase::ClearBusyStatus() {
    // This blanks the status line first, mirroring ShowBusyStatus, and restores the normal cursor
    // last.
    m_reporter.showStatusAnywhere("");
    m_view.setWaitCursor(false);
}

void CDownloadStatusBase::ShowStatusAndWait(std::string text, Milliseconds duration, bool clear) {
    m_view.setWaitCursor(true);
    m_reporter.showStatusAnywhere(std::move(text));
    // A zero or negative duration skips the sleep. The text then only flashes when clear is true,
    // and stays when clear is false.
    if (duration.count() > 0) {
        m_clock.sleepFor(duration);
    }
    if (clear) {
        m_reporter.showStatusAnywhere("");
    }
    m_view.setWaitCursor(false);
}

// --- progress and time --------------------------------------------------------------------

void CDownloadStatusBase::updateProgress() {
    // Reports the time with the current abort flag, then handles one pending front-end event. That
    // event is where an Abort click can set the flag between driver steps.
    m_reporter.reportTime(m_bAbort);
    PumpOneMessage();
}

void CDownloadStatusBase::PumpOneMessage() { m_view.pumpOneEvent(); }

void CDownloadStatusBase::ShowEstimatedTime() { m_reporter.showEstimate(); }

void CDownloadStatusBase::SetEstimatedTimeFor(const std::string& connectionTypeText) {
    m_reporter.setEstimatedSeconds(computeEstimatedSeconds(connectionTypeText));
    ShowEstimatedTime();
}

// The base returns the figure already stored, so SetEstimatedTimeFor only redisplays it unless a
// subclass computes a new one.
long long CDownloadStatusBase::computeEstimatedSeconds(const std::string&) { return m_reporter.estimatedSeconds(); }

// --- prompts ------------------------------------------------------------------------------

void CDownloadStatusBase::EndApplication(const std::string& text, const std::string& title) {
    m_prompts.showEndingBox(text, title);
    // The exit code comes from the virtual endApplicationExitCode, which is 1 unless a subclass
    // overrides it.
    throw EndApplicationRequest(text, title, endApplicationExitCode());
}

void CDownloadStatusBase::WaitIfOldFirmwareUpgrade(const std::string& reference,
                                                   const std::string& instrumentRevision) {
    // A negative comparison means the instrument's revision sorts before reference. Equal or newer
    // revisions skip the wait.
    if (CompareFirmwareVersions(instrumentRevision, reference) < 0) {
        m_prompts.waitForOldFirmware();
    }
}

// --- utilities ----------------------------------------------------------------------------

void CDownloadStatusBase::CloseTransferFile(std::ifstream& file) {
    if (file.is_open()) {
        file.close();
    }
    // clear resets the fail and eof bits so the same stream object can be reopened for the next
    // transfer. The byte count is reset along with it.
    file.clear();
    m_transferBytes = 0;
}

bool CDownloadStatusBase::IsTransferComplete(std::istream& file) {
    // A transfer counts as complete only when the read position equals m_transferBytes exactly. A
    // failed stream or a position of -1 counts as not complete.
    const auto position = file.tellg();
    if (!file || position < 0) {
        return false;
    }
    return static_cast<std::uint64_t>(position) == m_transferBytes;
}

std::uint16_t CDownloadStatusBase::SwapBytes16(std::uint16_t value) const {
    // For example, 0x1234 becomes 0x3412.
    return static_cast<std::uint16_t>((value >> 8) | (value << 8));
}

std::uint32_t CDownloadStatusBase::SwapBytes32(std::uint32_t value) const {
    const auto low = SwapBytes16(static_cast<std::uint16_t>(value & 0xFFFFu));
    const auto high = SwapBytes16(static_cast<std::uint16_t>(value >> 16));
    // Each half is swapped and the halves exchange places. For 0x11223344, the low half 0x3344
    // becomes 0x4433 and the high half 0x1122 becomes 0x2211, giving 0x44332211.
    return (static_cast<std::uint32_t>(low) << 16) | high;
}

void CDownloadStatusBase::TrimText(std::string& value) const { value = text::trimmed(value); }

void CDownloadStatusBase::EnsureTrailingSeparator(std::string& path) const {
    TrimText(path);
    // A path containing any backslash gets '\\' appended; any other path gets '/'. An empty or
    // all-blank path becomes "/".
    const char separator = path.find('\\') == std::string::npos ? '/' : '\\';
    if (path.empty() || path.back() != separator) {
        path += separator;
    }
}

} // namespace tmwkvr

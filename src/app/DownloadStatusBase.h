#pragma once

#include "app/OperatorPrompts.h"
#include "app/StatusReporter.h"
#include "instrument/InstrumentStatus.h"
#include "platform/Clock.h"
#include "platform/FrontEnd.h"

#include <cstdint>
#include <ctime>
#include <fstream>
#include <istream>
#include <stdexcept>
#include <string>

namespace tmwkvr {

class CInstrument;

// Thrown by EndApplication: the "exit" script command and fatal errors unwind to the front end,
// which saves what it must and ends the program with `exitCode`. Nothing below the front end
// ends the process.
class EndApplicationRequest : public std::runtime_error {
public:
    EndApplicationRequest(std::string text, std::string title, int exitCode)
        : std::runtime_error(text.empty() ? std::string("application ended") : text), m_text(std::move(text)),
          m_title(std::move(title)), m_exitCode(exitCode) {}
    const std::string& text() const { return m_text; }
    const std::string& title() const { return m_title; }
    int exitCode() const { return m_exitCode; }

private:
    std::string m_text;
    std::string m_title;
    int m_exitCode;
};

// The part of the session controller that drivers report to. Progress reports become progress
// events through the status reporter, the operator's questions go through the operator prompts;
// this class keeps the abort flag, the message pump and a few small utilities. It knows no widget
// toolkit; the front end's view does the drawing.
class CDownloadStatusBase : public IInstrumentStatus {
public:
    CDownloadStatusBase(IFrontEnd& view, IClock& clock);
    ~CDownloadStatusBase() override = default;

    CDownloadStatusBase(const CDownloadStatusBase&) = delete;
    CDownloadStatusBase& operator=(const CDownloadStatusBase&) = delete;

    // Display operations. Those marked "active" reach the progress page only while it is the
    // wizard's current page.
    void SetUpgradeHeading(std::string componentName) override; // active
    void SetEstimatedTimeText(std::string text) override;       // active
    void SetElapsedTimeText(std::string text) override;         // active
    void SetRemainingTimeText(std::string text) override;       // active
    void SetProgressPercent(float percent) override;            // active
    // Once the status line says "Abort", only another text that says "Abort" replaces it, so a
    // driver's late progress message cannot hide that an abort is under way.
    void SetStatusText(std::string text) override;    // active
    void SetComponentText(std::string text) override; // active
    void EnableAbortButton(bool enable) override;     // active
    void ShowBusyStatus(std::string text) override;
    void ClearBusyStatus() override;
    void ShowStatusAndWait(std::string text, Milliseconds duration, bool clear) override;
    void reportBytes(std::uint64_t done, std::uint64_t total) override { m_reporter.reportBytes(done, total); }
    // The controller starts on an upgrade component.
    void beginComponent(std::string id, std::string name) { m_reporter.beginComponent(std::move(id), std::move(name)); }

    // Progress and time.
    void updateProgress() override;
    void PumpOneMessage() override;
    void ShowEstimatedTime() override;
    void SetEstimatedTimeFor(const std::string& connectionTypeText) override;
    // Words for a signed number of seconds: "1 hour 2 minutes 5 seconds", " 1 minute 5 seconds".
    static std::string FormatDuration(long long seconds) { return StatusReporter::formatDuration(seconds); }
    // A time span as "%H:%M:%S" (hours within the day).
    static std::string FormatClock(long long seconds) { return StatusReporter::formatClock(seconds); }

    // Time bookkeeping.
    void resetUpgradeStartTime() { m_reporter.resetStartTime(); }
    std::time_t upgradeStartTime() const { return m_reporter.startTime(); }
    void setEstimatedSeconds(long long seconds) { m_reporter.setEstimatedSeconds(seconds); }
    long long estimatedSeconds() const { return m_reporter.estimatedSeconds(); }
    long long elapsedSeconds() const { return m_reporter.elapsedSeconds(); }
    const std::string& estimatedTimeText() const { return m_reporter.estimatedTimeText(); }
    const std::string& elapsedTimeText() const { return m_reporter.elapsedTimeText(); }

    // The abort flag: set by the progress page's Abort button (from within a pump), polled by
    // the drivers after every step.
    // While the flag is set the clock stays woken, so that every abortable wait ends at once.
    bool isAborted() const override { return m_bAbort; }
    void setAborted(bool aborted) override;

    // Prompts.
    // The "DisplayMessage" box: "text;;;title;;;icon;;;buttons;;;default".
    void ShowScriptMessage(const std::string& message) override { ScriptMessageAnswer(message); }
    // The same box; returns the code of the button pressed (IDOK .. IDNO) so that a script can
    // assign it.
    int ScriptMessageAnswer(const std::string& message) override { return m_prompts.scriptMessage(message); }
    bool RebootInstrument() override { return m_prompts.rebootInstrument(statusInstrument()); }
    bool PowerCycleInstrument() override { return m_prompts.powerCycleInstrument(statusInstrument()); }
    bool PrepareRs232Settings() override { return m_prompts.prepareRs232Settings(statusInstrument()); }
    // A driver found the connection not ready in the middle of a transfer.
    void OnConnectionLost() override { m_prompts.connectionLost(); }
    void setInstrumentSecured(bool secured) override { m_bInstrumentSecured = secured; }
    bool instrumentSecured() const { return m_bInstrumentSecured; }
    // Shows the text (when it has any) and unwinds to the front end by throwing
    // EndApplicationRequest. Does not return.
    [[noreturn]] void EndApplication(const std::string& text, const std::string& title) override;
    // When the instrument's revision is older than `reference`, shows "Connecting to the signal
    // generator..." with the wait cursor for ten seconds.
    void WaitIfOldFirmwareUpgrade(const std::string& reference, const std::string& instrumentRevision) override;
    bool AskNewHardwareAdded() override { return m_prompts.askNewHardwareAdded(); }
    bool AskNewHardwareInstalled() override { return m_prompts.askNewHardwareInstalled(); }
    bool ConfirmAbort() override { return m_prompts.confirmAbort(); }
    void WarnPowerSave() override { m_prompts.warnPowerSave(); }

    // Utilities.
    virtual void CloseTransferFile(std::ifstream& file);
    virtual bool IsTransferComplete(std::istream& file);
    virtual std::uint16_t SwapBytes16(std::uint16_t value) const;
    virtual std::uint32_t SwapBytes32(std::uint32_t value) const;
    virtual void TrimText(std::string& text) const;
    virtual void EnsureTrailingSeparator(std::string& path) const;

    bool newHardwareAdded() const { return m_prompts.newHardwareAdded(); }
    std::uint32_t transferByteCount() const { return m_transferBytes; }
    void setTransferByteCount(std::uint32_t count) { m_transferBytes = count; }

    IFrontEnd& view() { return m_view; }
    IClock& clock() { return m_clock; }
    // Where progress events come from; further consumers register here.
    StatusReporter& progressReporter() { return m_reporter; }
    OperatorPrompts& prompts() { return m_prompts; }

    // The message texts a test or a front end may need to recognise.
    static constexpr const char* kConnectingText = OperatorPrompts::kConnectingText;
    static constexpr const char* kEndingTitle = OperatorPrompts::kEndingTitle;

protected:
    // The driver of the session (null when there is none).
    virtual CInstrument* statusInstrument() = 0;
    // The total estimate, in seconds, of the selected components for a connection type. The
    // session controller computes it; the base keeps the current figure.
    virtual long long computeEstimatedSeconds(const std::string& connectionTypeText);
    // Exit code that EndApplication hands to the front end (non-zero: the session did not end
    // through the operator's Close or Finish).
    virtual int endApplicationExitCode() const { return 1; }

    int showBox(std::string title, std::string text, MessageIcon icon, MessageButtons buttons = MessageButtons::OK,
                int defaultButton = 1, std::string detail = {}) {
        return m_prompts.showBox(std::move(title), std::move(text), icon, buttons, defaultButton, std::move(detail));
    }

private:
    IFrontEnd& m_view;
    IClock& m_clock;
    StatusReporter m_reporter;
    OperatorPrompts m_prompts;

    bool m_bAbort = false;
    bool m_bInstrumentSecured = false;
    std::uint32_t m_transferBytes = 0;
};

} // namespace tmwkvr

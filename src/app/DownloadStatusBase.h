#pragma once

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
        : std::runtime_error(text.empty() ? std::string("application ended") : text),
          m_text(std::move(text)), m_title(std::move(title)), m_exitCode(exitCode) {}
    const std::string& text() const { return m_text; }
    const std::string& title() const { return m_title; }
    int exitCode() const { return m_exitCode; }

private:
    std::string m_text;
    std::string m_title;
    int m_exitCode;
};

// The part of the session controller that drivers report to: the display operations forwarded to
// the progress page, the time bookkeeping behind the progress bar, the message pump, the abort
// flag, a few shared prompts and small utilities. It knows no widget toolkit; the front end's view
// does the drawing.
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
    void SetStatusText(std::string text) override;              // active
    void SetComponentText(std::string text) override;           // active
    void EnableAbortButton(bool enable) override;               // active
    void ShowBusyStatus(std::string text) override;
    void ClearBusyStatus() override;
    void ShowStatusAndWait(std::string text, Milliseconds duration, bool clear) override;

    // Progress and time.
    void updateProgress() override;
    void PumpOneMessage() override;
    void ShowEstimatedTime() override;
    void SetEstimatedTimeFor(const std::string& connectionTypeText) override;
    // Words for a signed number of seconds: "1 hour 2 minutes 5 seconds", " 1 minute 5 seconds".
    static std::string FormatDuration(long long seconds);
    // A time span as "%H:%M:%S" (hours within the day).
    static std::string FormatClock(long long seconds);

    // Time bookkeeping.
    void resetUpgradeStartTime() { m_startTime = m_clock.wallTime(); }
    std::time_t upgradeStartTime() const { return m_startTime; }
    void setEstimatedSeconds(long long seconds) { m_adtEstimated = seconds; }
    long long estimatedSeconds() const { return m_adtEstimated; }
    long long elapsedSeconds() const { return m_adtElapsed; }
    const std::string& estimatedTimeText() const { return m_strEstimatedTime; }
    const std::string& elapsedTimeText() const { return m_strElapsedTime; }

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
    int ScriptMessageAnswer(const std::string& message) override;
    // ":SERV:PUP", then the settle wait; the timeout box when the instrument does not come back.
    bool RebootInstrument() override;
    // The operator power-cycles the instrument, then the same wait.
    bool PowerCycleInstrument() override;
    // Clears errors and turns the serial echo off (and, for the older series, sets pacing and
    // RTS); tells the operator what to set by hand when the instrument refuses.
    bool PrepareRs232Settings() override;
    // A driver found the connection not ready in the middle of a transfer.
    void OnConnectionLost() override;
    void setInstrumentSecured(bool secured) override { m_bInstrumentSecured = secured; }
    bool instrumentSecured() const { return m_bInstrumentSecured; }
    // Shows the text (when it has any) and unwinds to the front end by throwing
    // EndApplicationRequest. Does not return.
    [[noreturn]] void EndApplication(const std::string& text, const std::string& title) override;
    // When the instrument's revision is older than `reference`, shows "Connecting to the signal
    // generator..." with the wait cursor for ten seconds.
    void WaitIfOldFirmwareUpgrade(const std::string& reference, const std::string& instrumentRevision) override;

    // Utilities.
    bool AskNewHardwareAdded() override;
    bool AskNewHardwareInstalled() override;
    virtual void CloseTransferFile(std::ifstream& file);
    bool ConfirmAbort() override;
    virtual bool IsTransferComplete(std::istream& file);
    virtual std::uint16_t SwapBytes16(std::uint16_t value) const;
    virtual std::uint32_t SwapBytes32(std::uint32_t value) const;
    virtual void TrimText(std::string& text) const;
    virtual void EnsureTrailingSeparator(std::string& path) const;
    void WarnPowerSave() override;

    bool newHardwareAdded() const { return m_bNewHardwareAdded; }
    std::uint32_t transferByteCount() const { return m_transferBytes; }
    void setTransferByteCount(std::uint32_t count) { m_transferBytes = count; }

    IFrontEnd& view() { return m_view; }
    IClock& clock() { return m_clock; }

    // The message texts a test or a front end may need to recognise.
    static constexpr const char* kConnectingText = "Connecting to the signal generator...";
    static constexpr const char* kEndingTitle = "Ending Application...";

protected:
    // The driver of the session (null when there is none).
    virtual CInstrument* statusInstrument() = 0;
    // The total estimate, in seconds, of the selected components for a connection type. The
    // session controller computes it; the base keeps the current figure.
    virtual long long computeEstimatedSeconds(const std::string& connectionTypeText);
    // Exit code that EndApplication hands to the front end (non-zero: the session did not end
    // through the operator's Close or Finish).
    virtual int endApplicationExitCode() const { return 1; }

    bool waitAfterRestart(CInstrument& driver);
    int showBox(std::string title, std::string text, MessageIcon icon,
                MessageButtons buttons = MessageButtons::OK, int defaultButton = 1, std::string detail = {});

private:
    IFrontEnd& m_view;
    IClock& m_clock;

    long long m_adtEstimated = 0;
    long long m_adtElapsed = 0;
    std::time_t m_startTime = 0;
    std::string m_strEstimatedTime;
    std::string m_strElapsedTime;
    bool m_bAbort = false;
    bool m_bNewHardwareAdded = false;
    bool m_bInstrumentSecured = false;
    std::uint32_t m_transferBytes = 0;
};

} // namespace tmwkvr

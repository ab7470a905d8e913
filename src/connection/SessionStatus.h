#pragma once

#include "connection/ConnectionInfo.h"
#include "platform/Clock.h"

#include <cstdint>
#include <string>

namespace tmwkvr {

// The status interface that drivers, the script interpreter and the serial boot upload report
// to while an upgrade runs. The session controller implements it; every display operation ends
// on the progress page, and the controller keeps the time bookkeeping and the abort flag.
class ISessionStatus {
public:
    virtual ~ISessionStatus() = default;

    // Display: the operations marked "active only" do nothing unless the progress page is current.
    virtual void SetUpgradeHeading(std::string componentName) = 0;
    virtual void SetEstimatedTimeText(std::string text) = 0;
    virtual void SetElapsedTimeText(std::string text) = 0;
    virtual void SetRemainingTimeText(std::string text) = 0;
    virtual void SetProgressPercent(float percent) = 0;
    // The status line; once it says "Abort", only another text with "Abort" replaces it.
    virtual void SetStatusText(std::string text) = 0;
    // The download-item line under the progress bar.
    virtual void SetComponentText(std::string text) = 0;
    virtual void EnableAbortButton(bool enable) = 0;
    virtual void ShowBusyStatus(std::string text) = 0;
    virtual void ClearBusyStatus() = 0;
    virtual void ShowStatusAndWait(std::string text, Milliseconds duration, bool clear) = 0;
    // The transfer under way (a file or a data block) has sent `done` of `total` bytes; total 0
    // when its size is not known. Reported as the bytes go, before the progress update.
    virtual void reportBytes(std::uint64_t /*done*/, std::uint64_t /*total*/) {}

    // Progress and time.
    virtual void updateProgress() = 0;
    virtual void PumpOneMessage() = 0;
    virtual void ShowEstimatedTime() = 0;
    virtual void SetEstimatedTimeFor(const std::string& connectionTypeName) = 0;

    // The abort flag, set by the progress page's Abort button.
    virtual bool isAborted() const = 0;
    virtual void setAborted(bool aborted) = 0;

    // Operator prompts.
    virtual void ShowScriptMessage(const std::string& fields) = 0;
    virtual bool RebootInstrument() = 0;
    virtual bool PowerCycleInstrument() = 0;
    virtual bool PrepareRs232Settings() = 0;
    // Ends the session: shows the text (if any) and unwinds to the front end, which saves the
    // settings and exits. It does not return normally.
    virtual void EndApplication(const std::string& text, const std::string& title) = 0;
    virtual bool AskNewHardwareAdded() = 0;
    virtual bool AskNewHardwareInstalled() = 0;
    virtual bool ConfirmAbort() = 0;
    virtual void WarnPowerSave() = 0;

    // 0 when equal (ignoring case), 1 when `a` is the newer revision, -1 when it is the older.
    virtual int CompareFirmwareVersions(const std::string& a, const std::string& b) const;

    // The session's values that drivers read.
    virtual std::int32_t connectionType() const = 0;
    virtual ConnectionInfo connectionParameters() const = 0;
    virtual std::string releaseDirectory() const = 0;
    virtual std::string releaseVersion() const = 0;
};

// Compares firmware revision texts of the form letter "." two digits "." two digits.
int compareFirmwareVersions(const std::string& a, const std::string& b);

} // namespace tmwkvr

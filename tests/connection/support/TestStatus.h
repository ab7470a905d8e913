/*
 * Implements the session status interface for tests. Most calls do nothing; status and component
 * texts are kept in call order, and progress updates are counted. The questions an operator would
 * answer get fixed replies: reboot, power cycle, RS-232 preparation and the hardware questions
 * succeed, and ConfirmAbort refuses. The connection type is always RS-232, with default parameters
 * and an empty release directory and version.
 */
#pragma once

#include "connection/SessionStatus.h"

#include <functional>
#include <string>
#include <vector>

namespace tmwkvr::test {

// A status interface that keeps the texts it was given and counts progress updates.
class TestStatus final : public ISessionStatus {
public:
    void SetUpgradeHeading(std::string) override {}
    void SetEstimatedTimeText(std::string) override {}
    void SetElapsedTimeText(std::string) override {}
    void SetRemainingTimeText(std::string) override {}
    void SetProgressPercent(float) override {}
    void SetStatusText(std::string text) override { statuses.push_back(std::move(text)); }
    void SetComponentText(std::string text) override { components.push_back(std::move(text)); }
    void EnableAbortButton(bool) override {}
    void ShowBusyStatus(std::string) override {}
    void ClearBusyStatus() override {}
    void ShowStatusAndWait(std::string, Milliseconds, bool) override {}
    // The count is raised before onProgress runs, so the callback sees the new count, for example
    // to abort after the Nth update.
    void updateProgress() override {
        ++progressUpdates;
        if (onProgress) {
            onProgress();
        }
    }
    void PumpOneMessage() override {}
    void ShowEstimatedTime() override {}
    void SetEstimatedTimeFor(const std::string&) override {}
    bool isAborted() const override { return aborted; }
    // Shares the aborted field with isAborted, so a test may also set it directly between calls.
    void setAborted(bool value) override { aborted = value; }
    void ShowScriptMessage(const std::string&) override {}
    bool RebootInstrument() override { return true; }
    bool PowerCycleInstrument() override { return true; }
    bool PrepareRs232Settings() override { return true; }
    void EndApplication(const std::string&, const std::string&) override {}
    bool AskNewHardwareAdded() override { return true; }
    bool AskNewHardwareInstalled() override { return true; }
    bool ConfirmAbort() override { return false; }
    void WarnPowerSave() override {}
    std::int32_t connectionType() const override { return kConnectionRS232; }
    ConnectionInfo connectionParameters() const override { return {}; }
    std::string releaseDirectory() const override { return {}; }
    std::string releaseVersion() const override { return {}; }

    std::vector<std::string> statuses;
    std::vector<std::string> components;
    int progressUpdates = 0;
    bool aborted = false;
    std::function<void()> onProgress;
};

} // namespace tmwkvr::test

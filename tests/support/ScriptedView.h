#pragma once

#include "platform/FrontEnd.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace tmwkvr::test {

// A progress page that keeps what it was told, and every event it got.
class RecordingProgressDisplay final : public IProgressDisplay {
public:
    void onProgress(const ProgressEvent& event) override {
        events.push_back(event);
        renderProgressChange(*this, event);
    }
    std::string statusText() const override { return status; }

    void SetUpgradeHeading(std::string name) { heading = std::move(name); }
    void SetEstimatedTimeText(std::string text) { estimated = std::move(text); }
    void SetElapsedTimeText(std::string text) { elapsed = std::move(text); }
    void SetRemainingTimeText(std::string text) { remaining = std::move(text); }
    void SetProgressPercent(float value) { percent = value; }
    void SetStatusText(std::string text) {
        status = std::move(text);
        statusHistory.push_back(status);
    }
    void SetComponentText(std::string text) { component = std::move(text); }
    void EnableAbortButton(bool enable) { abortEnabled = enable; }

    std::string heading, estimated, elapsed, remaining, status, component;
    std::vector<std::string> statusHistory;
    std::vector<ProgressEvent> events;
    float percent = 0.0f;
    bool abortEnabled = true;
};

// The tests' view: records every message box and answers from a script. A box with no scripted
// answer left gets its default button, so a test states only the answers it cares about.
class ScriptedView final : public IFrontEnd {
public:
    int messageBox(const MessageBoxRequest& request) override;
    void pumpOneEvent() override;
    void setWaitCursor(bool on) override { waitCursor = on; }
    IProgressDisplay* activeProgressPage() override { return progressActive ? &progress : nullptr; }
    IProgressDisplay* progressPage() override { return &progress; }

    // Queues the answers of the next boxes, in order.
    void answer(int code) { answers.push_back(code); }

    // The first recorded box whose text contains `fragment`, or null.
    const MessageBoxRequest* findBox(const std::string& fragment) const;

    std::vector<MessageBoxRequest> boxes;
    std::deque<int> answers;
    RecordingProgressDisplay progress;
    bool progressActive = true;
    bool waitCursor = false;
    int pumps = 0;
    // Runs on every pump, so a test can press Abort in the middle of a transfer.
    std::function<void()> onPump;
};

} // namespace tmwkvr::test

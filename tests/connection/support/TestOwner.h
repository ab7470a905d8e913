/*
 * Implements the connection owner interface with public fields a test sets or inspects. Each call
 * is recorded (status texts, last progress, block times, settle requests, file-system
 * preparations) and answered from a field or a callback. DoEvents is the pump: it counts calls,
 * sets aborted once abortAfterPumps is reached, then runs onPump, so a test can abort or act after
 * a chosen number of pumps.
 */
#pragma once

#include "connection/ConnectionOwner.h"

#include <functional>
#include <string>
#include <vector>

namespace tmwkvr::test {

// A connection owner that counts what the connection asks of it and can press Abort.
class TestOwner final : public IConnectionOwner {
public:
    bool isAborted() override { return aborted; }
    void DoEvents() override {
        ++pumps;
        // With abortAfterPumps 3, the third call sets aborted; a negative value never does.
        if (abortAfterPumps >= 0 && pumps >= abortAfterPumps) {
            aborted = true;
        }
        if (onPump) {
            onPump();
        }
    }
    void SetStatusText(std::string text) override { statuses.push_back(std::move(text)); }
    void transferProgress(std::uint64_t done, std::uint64_t total) override {
        bytesDone = done;
        bytesTotal = total;
    }
    void blockTimeNotification(int seconds) override { blockSeconds.push_back(seconds); }
    bool waitForKVRToSettle(bool showMessage) override {
        settleCalls.push_back(showMessage);
        // When onSettle is set it decides, and settles is ignored.
        return onSettle ? onSettle() : settles;
    }
    bool prepareFileSystem() override {
        ++fileSystemPreparations;
        return true;
    }

    bool aborted = false;
    int abortAfterPumps = -1;
    int pumps = 0;
    std::function<void()> onPump;
    std::vector<std::string> statuses;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    std::vector<int> blockSeconds;
    std::vector<bool> settleCalls;
    bool settles = true;
    std::function<bool()> onSettle;
    int fileSystemPreparations = 0;
};

} // namespace tmwkvr::test

#include "../instrument/DriverFixture.h"
#include "instrument/KvrCInstrument.h"

#include <gtest/gtest.h>

namespace tmwkvr::test {
namespace {

using DriverProgress = DriverFixture<C_KvrCInstrument>;

struct Transfer {
    std::string componentId;
    std::uint64_t total = 0;
    std::vector<std::uint64_t> done;
};

// The byte events cut into transfers: a new transfer starts where the size changes or the count
// starts again.
std::vector<Transfer> transfersOf(const std::vector<ProgressEvent>& events) {
    std::vector<Transfer> transfers;
    for (const auto& event : events) {
        if (event.change != ProgressEvent::Change::BytesDone) {
            continue;
        }
        if (transfers.empty() || transfers.back().total != event.bytesTotal ||
            event.bytesDone <= transfers.back().done.back()) {
            transfers.push_back({event.componentId, event.bytesTotal, {}});
        }
        transfers.back().done.push_back(event.bytesDone);
        EXPECT_EQ(event.phase,
                  event.bytesDone < event.bytesTotal ? ProgressPhase::Transferring : ProgressPhase::Running);
    }
    return transfers;
}

// The main firmware and a data block, over the connections that send them byte by byte: the
// events carry each transfer's count rising to its size, tagged with the component under way.
TEST_F(DriverProgress, TransfersReportRisingByteCountsUpToTheirSize) {
    for (const std::int32_t type : {kConnectionGPIB, kConnectionRS232}) {
        SCOPED_TRACE(type);
        view.progress.events.clear();
        connect(type);
        session.resetUpgradeStartTime();

        const Bytes image = pattern(300000);
        std::uint64_t counter = 0;
        session.beginComponent("MAINFW", "Main Firmware");
        ASSERT_TRUE(driver->SendMainFw(writeFile("main.bin", image), image.size(), counter));

        const Bytes block = pattern(70000, 5);
        counter = 0;
        session.beginComponent("ARB_DSP", "ARB DSP");
        ASSERT_TRUE(
            driver->SendDSPNEW("ARB DSP", writeFile("arb.bin", block), block.size(), ":DIAG:ARB:LOAD", counter));

        const auto transfers = transfersOf(view.progress.events);
        ASSERT_EQ(transfers.size(), 2u);
        const std::pair<const char*, std::uint64_t> expected[] = {{"MAINFW", image.size()}, {"ARB_DSP", block.size()}};
        for (std::size_t i = 0; i < transfers.size(); ++i) {
            EXPECT_EQ(transfers[i].componentId, expected[i].first);
            EXPECT_EQ(transfers[i].total, expected[i].second);
            EXPECT_GT(transfers[i].done.size(), 2u) << "counts come as the bytes go, not only at the end";
            EXPECT_EQ(transfers[i].done.back(), expected[i].second);
        }
    }
}

struct Recorder final : IProgressSink {
    void onProgress(const ProgressEvent& event) override { events.push_back(event); }
    std::vector<ProgressEvent> events;
};

// A further consumer follows the session, not the page: it hears the component and time reports
// while the progress page is not current, and nothing more once removed.
TEST_F(DriverProgress, AFurtherSinkFollowsTheSessionWhateverPageIsCurrent) {
    Recorder recorder;
    session.progressReporter().addSink(recorder);
    view.progressActive = false;
    session.setEstimatedSeconds(100);
    session.resetUpgradeStartTime();
    clock.advance(std::chrono::seconds(25));
    session.SetComponentText("Upgrading ARB DSP...");
    session.updateProgress();

    EXPECT_TRUE(view.progress.events.empty());
    ASSERT_FALSE(recorder.events.empty());
    const ProgressEvent& last = recorder.events.back();
    EXPECT_EQ(last.componentText, "Upgrading ARB DSP...");
    EXPECT_FLOAT_EQ(last.percent, 25.0f);
    EXPECT_EQ(last.elapsedSeconds, 25);
    EXPECT_EQ(last.remainingSeconds, 75);
    EXPECT_EQ(last.remainingText, " 1 minute 15 seconds");
    EXPECT_EQ(last.phase, ProgressPhase::Running);

    session.setAborted(true);
    session.updateProgress();
    EXPECT_EQ(recorder.events.back().phase, ProgressPhase::Aborting);

    const auto heard = recorder.events.size();
    session.progressReporter().removeSink(recorder);
    session.updateProgress();
    EXPECT_EQ(recorder.events.size(), heard);
}

} // namespace
} // namespace tmwkvr::test

/*
 * Tests CDownloadStatusBase's duration and clock formatting, its progress-page updates, script and
 * fixed message boxes, firmware comparison and small text, byte and file helpers. A ManualClock
 * makes every wait advance time without sleeping, and a ScriptedView records what reaches the page
 * and supplies message-box answers. TestStatus fixes the session-side overrides and records which
 * transfer type an estimate was asked for.
 */
#include "app/DownloadStatusBase.h"
#include "support/ManualClock.h"
#include "support/ScriptedView.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace tmwkvr {
namespace {

using test::ManualClock;
using test::ScriptedView;

// The controller's session side is not under test here: fixed answers.
class TestStatus final : public CDownloadStatusBase {
public:
    using CDownloadStatusBase::CDownloadStatusBase;
    std::int32_t connectionType() const override { return kConnectionLAN; }
    ConnectionInfo connectionParameters() const override { return {}; }
    std::string releaseDirectory() const override { return {}; }
    std::string releaseVersion() const override { return {}; }

    // computeEstimatedSeconds returns estimateForType and stores the type it was asked about in
    // estimatedType, so a test can check that the type is passed through.
    long long estimateForType = 0;
    std::string estimatedType;

protected:
    CInstrument* statusInstrument() override { return nullptr; }
    long long computeEstimatedSeconds(const std::string& type) override {
        estimatedType = type;
        return estimateForType;
    }
};

// The status is declared after the clock and the view it is built from, so both exist before it is
// constructed.
struct StatusFixture : ::testing::Test {
    ManualClock clock;
    ScriptedView view;
    TestStatus status{view, clock};
};

TEST(FormatDuration, WordsForSeconds) {
    struct Case {
        long long seconds;
        const char* text;
    };
    // 65 s gives " 1 minute 5 seconds" with a leading space when there are no hours, and 1 takes
    // the singular. 86400 (exactly one day) gives empty text and 90061 (one day and 1:01:01) drops
    // the day. 0 and negative values give "0 second".
    const Case cases[] = {
        {3725, "1 hour 2 minutes 5 seconds"}, {65, " 1 minute 5 seconds"}, {7200, "2 hours"}, {86400, ""},
        {90061, "1 hour 1 minute 1 second"},  {59, " 59 seconds"},         {0, "0 second"},   {-30, "0 second"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CDownloadStatusBase::FormatDuration(c.seconds), c.text) << c.seconds;
    }
}

TEST(FormatClock, HoursMinutesSecondsWithinTheDay) {
    EXPECT_EQ(CDownloadStatusBase::FormatClock(0), "00:00:00");
    EXPECT_EQ(CDownloadStatusBase::FormatClock(3725), "01:02:05");
    // 90061 s is 25 h 1 min 1 s; the hours wrap within the day, giving 01:01:01.
    EXPECT_EQ(CDownloadStatusBase::FormatClock(90061), "01:01:01");
}

TEST_F(StatusFixture, UpdateProgressMeasuresTimeAgainstTheEstimate) {
    struct Case {
        long long estimated;
        long long elapsed;
        float percent;
        const char* remaining;
        const char* elapsedText;
    };
    // Percent is elapsed over estimate: 30 of 60 gives 50, and 90 of 60 gives 150 while remaining
    // stops at "0 second". A zero estimate shows 100.
    const Case cases[] = {
        {0, 0, 100.0f, "0 second", "00:00:00"},
        {0, 30, 100.0f, "0 second", "00:00:30"},
        {60, 30, 50.0f, " 30 seconds", "00:00:30"},
        {60, 90, 150.0f, "0 second", "00:01:30"},
        {3725, 0, 0.0f, "1 hour 2 minutes 5 seconds", "00:00:00"},
    };
    for (const auto& c : cases) {
        // The clock is never rewound, so resetting the start time is what makes each case measure
        // elapsed time from now.
        status.resetUpgradeStartTime();
        status.setEstimatedSeconds(c.estimated);
        clock.advance(std::chrono::seconds(c.elapsed));
        const int pumps = view.pumps;
        status.updateProgress();
        EXPECT_FLOAT_EQ(view.progress.percent, c.percent) << c.estimated << "/" << c.elapsed;
        EXPECT_EQ(view.progress.remaining, c.remaining) << c.estimated << "/" << c.elapsed;
        EXPECT_EQ(view.progress.elapsed, c.elapsedText);
        EXPECT_EQ(status.elapsedSeconds(), c.elapsed);
        // Each updateProgress pumps the view exactly once.
        EXPECT_EQ(view.pumps, pumps + 1);
    }
}

// Before the abort, 60 of 600 s gives 10 percent. After it, a further minute changes neither the
// percent nor the elapsed text; only the remaining time drops to zero, and the view is still
// pumped.
TEST_F(StatusFixture, UpdateProgressAfterAbortOnlyZeroesTheRemainingTime) {
    status.setEstimatedSeconds(600);
    clock.advance(std::chrono::seconds(60));
    status.updateProgress();
    ASSERT_FLOAT_EQ(view.progress.percent, 10.0f);

    status.setAborted(true);
    clock.advance(std::chrono::seconds(60));
    status.updateProgress();
    EXPECT_EQ(view.progress.remaining, "0 second");
    EXPECT_EQ(view.progress.elapsed, "00:01:00");
    EXPECT_FLOAT_EQ(view.progress.percent, 10.0f);
    EXPECT_EQ(view.pumps, 2);
}

// An estimate of 3725 s shows as the clock text 01:02:05 and, with no progress yet, as the full
// remaining time in words.
TEST_F(StatusFixture, EstimatedTimeIsShownWithTheFullRemainingTime) {
    status.estimateForType = 3725;
    status.SetEstimatedTimeFor("GPIB");
    EXPECT_EQ(status.estimatedType, "GPIB");
    EXPECT_EQ(status.estimatedSeconds(), 3725);
    EXPECT_EQ(view.progress.estimated, "01:02:05");
    EXPECT_EQ(status.estimatedTimeText(), "01:02:05");
    EXPECT_EQ(view.progress.remaining, "1 hour 2 minutes 5 seconds");
}

TEST_F(StatusFixture, ActiveOnlyOperationsAreDroppedWhileAnotherPageIsCurrent) {
    // With the progress page not current, the status, component, heading, percent and abort-button
    // calls leave the view's defaults, so the abort button stays enabled.
    view.progressActive = false;
    status.SetStatusText("Upgrade in progress...");
    status.SetComponentText("Upgrading ARB DSP...");
    status.SetUpgradeHeading("ARB DSP");
    status.SetProgressPercent(40.0f);
    status.EnableAbortButton(false);
    EXPECT_EQ(view.progress.status, "");
    EXPECT_EQ(view.progress.component, "");
    EXPECT_EQ(view.progress.heading, "");
    EXPECT_FLOAT_EQ(view.progress.percent, 0.0f);
    EXPECT_TRUE(view.progress.abortEnabled);

    // The busy status reaches the page whether or not it is current.
    status.ShowBusyStatus("Please wait...");
    EXPECT_EQ(view.progress.status, "Please wait...");
    EXPECT_TRUE(view.waitCursor);
    status.ClearBusyStatus();
    EXPECT_EQ(view.progress.status, "");
    EXPECT_FALSE(view.waitCursor);
}

TEST_F(StatusFixture, AStatusLineThatSaysAbortIsReplacedOnlyByAnotherAbortText) {
    // Once the status line says it is aborting, an ordinary status text is ignored, but "Upgrade
    // Aborted" is accepted.
    status.SetStatusText("Aborting upgrade, please wait...");
    status.SetStatusText("Upgrade in progress...");
    EXPECT_EQ(view.progress.status, "Aborting upgrade, please wait...");
    status.SetStatusText("Upgrade Aborted");
    EXPECT_EQ(view.progress.status, "Upgrade Aborted");
}

TEST_F(StatusFixture, ShowStatusAndWaitBlocksForTheGivenTime) {
    // The wait advances the manual clock by exactly 500 ms, shows the text, clears it afterwards
    // and leaves the wait cursor off.
    status.ShowStatusAndWait("Please wait...", Milliseconds(500), true);
    EXPECT_EQ(clock.elapsed(), Milliseconds(500));
    EXPECT_EQ(view.progress.statusHistory, (std::vector<std::string>{"Please wait...", ""}));
    EXPECT_FALSE(view.waitCursor);
}

TEST_F(StatusFixture, ScriptMessageFieldsChooseTextTitleIconButtonsAndDefault) {
    struct Case {
        const char* fields;
        const char* text;
        const char* title;
        MessageIcon icon;
        MessageButtons buttons;
        int defaultButton;
    };
    // Fields are split on ";;;" as text, title, icon, buttons and default button. "exclamation"
    // maps to Warning. An unknown icon gives Information, unknown buttons give OK with default 1,
    // and a default of 7 for two buttons falls back to 1. A single field gives an empty title.
    const Case cases[] = {
        {"Continue?;;;Question Time;;;Question;;;YesNo;;;2", "Continue?", "Question Time", MessageIcon::Question,
         MessageButtons::YesNo, 2},
        {"Careful;;;Note;;;exclamation;;;OKCancel;;;1", "Careful", "Note", MessageIcon::Warning,
         MessageButtons::OKCancel, 1},
        {"Halt;;;T;;;Stop;;;AbortRetryIgnore;;;3", "Halt", "T", MessageIcon::Stop, MessageButtons::AbortRetryIgnore, 3},
        {"X;;;T;;;Bogus;;;Nonsense;;;2", "X", "T", MessageIcon::Information, MessageButtons::OK, 1},
        {"Just a text", "Just a text", "", MessageIcon::Information, MessageButtons::OK, 1},
        {"A;;;B;;;Information;;;RetryCancel;;;7", "A", "B", MessageIcon::Information, MessageButtons::RetryCancel, 1},
    };
    for (const auto& c : cases) {
        view.boxes.clear();
        status.ShowScriptMessage(c.fields);
        ASSERT_EQ(view.boxes.size(), 1u) << c.fields;
        const auto& box = view.boxes[0];
        EXPECT_EQ(box.text, c.text) << c.fields;
        EXPECT_EQ(box.title, c.title) << c.fields;
        EXPECT_EQ(box.icon, c.icon) << c.fields;
        EXPECT_EQ(box.buttons, c.buttons) << c.fields;
        EXPECT_EQ(box.defaultButton, c.defaultButton) << c.fields;
    }
}

TEST_F(StatusFixture, ScriptMessageAnswerIsTheButtonCode) {
    // The answer set on the view is used by the first box. The second box gets no answer and
    // returns its default: button 2 of YesNoCancel, which is No.
    view.answer(IDRETRY);
    EXPECT_EQ(status.ScriptMessageAnswer("Try again?;;;Retry;;;Question;;;RetryCancel"), IDRETRY);
    // Closed without a choice: the default button's code.
    EXPECT_EQ(status.ScriptMessageAnswer("Proceed?;;;T;;;Question;;;YesNoCancel;;;2"), IDNO);
}

TEST_F(StatusFixture, EndApplicationShowsItsTextAndUnwinds) {
    // EndApplication never returns normally: it shows a Stop box titled "Ending Application..."
    // and throws EndApplicationRequest with the text and a nonzero exit code.
    try {
        status.EndApplication("Invalid Configuration File!", "");
        FAIL() << "EndApplication returned";
    } catch (const EndApplicationRequest& request) {
        EXPECT_EQ(request.text(), "Invalid Configuration File!");
        EXPECT_NE(request.exitCode(), 0);
    }
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].title, "Ending Application...");
    EXPECT_EQ(view.boxes[0].icon, MessageIcon::Stop);

    view.boxes.clear();
    // Empty text throws without showing a box, and a non-empty second argument becomes the box
    // title.
    EXPECT_THROW(status.EndApplication("", ""), EndApplicationRequest);
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_THROW(status.EndApplication("Missing", "Error: Configuration File Missing"), EndApplicationRequest);
    EXPECT_EQ(view.boxes.at(0).title, "Error: Configuration File Missing");
}

TEST_F(StatusFixture, OldFirmwareGetsTenSecondsToConnect) {
    // No wait when the second version equals or is newer than the first. For C.01.10 against
    // C.01.20 the clock advances 10000 ms with a connecting status, the view is pumped at least
    // ten times and the cursor ends normal.
    status.WaitIfOldFirmwareUpgrade("C.01.20", "C.01.20");
    status.WaitIfOldFirmwareUpgrade("C.01.20", "C.02.00");
    EXPECT_EQ(clock.elapsed(), Milliseconds(0));

    status.WaitIfOldFirmwareUpgrade("C.01.20", "C.01.10");
    EXPECT_EQ(clock.elapsed(), Milliseconds(10000));
    EXPECT_EQ(view.progress.status, "Connecting to the signal generator...");
    EXPECT_GE(view.pumps, 10);
    EXPECT_FALSE(view.waitCursor);
}

TEST(CompareFirmwareVersions, LetterThenMajorThenMinor) {
    struct Case {
        const char* a;
        const char* b;
        int result;
    };
    // The letter is compared first and case-insensitively, so B.09.99 is below C.01.00; then the
    // major part, so C.02.00 is above C.01.99; then the minor part. Results are -1, 0 or 1.
    const Case cases[] = {
        {"C.01.20", "c.01.20", 0}, {"C.01.20", "C.01.10", 1},  {"C.01.10", "C.01.20", -1},
        {"C.02.00", "C.01.99", 1}, {"B.09.99", "C.01.00", -1}, {"B.01.00", "b.01.00", 0},
    };
    // A plain TEST has no fixture, so it builds its own clock, view and status.
    ManualClock clock;
    ScriptedView view;
    TestStatus status(view, clock);
    for (const auto& c : cases) {
        EXPECT_EQ(status.CompareFirmwareVersions(c.a, c.b), c.result) << c.a << " vs " << c.b;
    }
}

TEST_F(StatusFixture, NewHardwareQuestions) {
    // A Yes answer reports added hardware and shows a second box reminding the user to install and
    // configure it. The first box's default button is 2.
    view.answer(IDYES);
    EXPECT_TRUE(status.AskNewHardwareAdded());
    EXPECT_TRUE(status.newHardwareAdded());
    ASSERT_EQ(view.boxes.size(), 2u);
    EXPECT_EQ(view.boxes[0].title, "New Hardware Added?");
    EXPECT_EQ(view.boxes[0].defaultButton, 2);
    EXPECT_EQ(view.boxes[1].text,
              "Please make sure you have installed and configured the new hardware before continuing.");

    view.boxes.clear();
    // With no answer the default No is taken: the call still returns true, but newHardwareAdded is
    // false and no reminder box follows.
    EXPECT_TRUE(status.AskNewHardwareAdded()); // default: No
    EXPECT_FALSE(status.newHardwareAdded());
    EXPECT_EQ(view.boxes.size(), 1u);

    view.boxes.clear();
    view.answer(IDNO);
    // Answering No to the installed question returns false and shows a box saying the hardware
    // must be physically installed. With no answer, the default Yes returns true.
    EXPECT_FALSE(status.AskNewHardwareInstalled());
    ASSERT_EQ(view.boxes.size(), 2u);
    EXPECT_NE(view.boxes[1].text.find("must be physically installed"), std::string::npos);
    EXPECT_TRUE(status.AskNewHardwareInstalled()); // default: Yes
}

TEST_F(StatusFixture, ConfirmAbortIsTrueOnlyForYes) {
    // With no answer, the default button is not Yes, so the abort is not confirmed.
    EXPECT_FALSE(status.ConfirmAbort());
    EXPECT_EQ(view.boxes.back().title, "Confirm Abort Request");
    view.answer(IDYES);
    EXPECT_TRUE(status.ConfirmAbort());
}

TEST_F(StatusFixture, PowerSaveWarning) {
    status.WarnPowerSave();
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].title, "Warning: Power Save Feature");
    EXPECT_EQ(view.boxes[0].icon, MessageIcon::Warning);
    EXPECT_NE(view.boxes[0].text.find("upgrade while it is in progress.\nYou should disable"), std::string::npos);
}

TEST_F(StatusFixture, TextAndByteUtilities) {
    struct Case {
        const char* path;
        const char* result;
    };
    // An existing backslash or slash is kept; otherwise a backslash is added to a path holding
    // backslashes and a slash to any other path. Blanks are trimmed first, and an empty path
    // becomes "/".
    const Case cases[] = {
        {"C:\\tmp", "C:\\tmp\\"}, {"C:\\tmp\\", "C:\\tmp\\"}, {"/tmp/x", "/tmp/x/"}, {" /tmp/ ", "/tmp/"}, {"", "/"},
    };
    for (const auto& c : cases) {
        std::string path = c.path;
        status.EnsureTrailingSeparator(path);
        EXPECT_EQ(path, c.result) << c.path;
    }
    std::string text = " \t padded text \r\n";
    // Spaces, tabs, CR and LF are trimmed from both ends.
    status.TrimText(text);
    EXPECT_EQ(text, "padded text");
    EXPECT_EQ(status.SwapBytes16(0x1234), 0x3412);
    EXPECT_EQ(status.SwapBytes32(0x12345678u), 0x78563412u);
}

TEST_F(StatusFixture, TransferCompletenessComparesTheFilePosition) {
    const std::string path = ::testing::TempDir() + "status_transfer.bin";
    {
        std::ofstream out(path, std::ios::binary);
        out << "0123456789";
    }
    std::ifstream file(path, std::ios::binary);
    char buffer[4];
    // After reading 4 bytes the stream position is 4, which matches a transfer count of 4 but not
    // one of 10.
    file.read(buffer, 4);
    status.setTransferByteCount(4);
    EXPECT_TRUE(status.IsTransferComplete(file));
    status.setTransferByteCount(10);
    EXPECT_FALSE(status.IsTransferComplete(file));
    // Closing the transfer file closes the stream and resets the count to zero; a closed stream is
    // then reported incomplete.
    status.CloseTransferFile(file);
    EXPECT_EQ(status.transferByteCount(), 0u);
    EXPECT_FALSE(file.is_open());
    EXPECT_FALSE(status.IsTransferComplete(file));
    std::remove(path.c_str());
}

} // namespace
} // namespace tmwkvr

/*
 * Tests the terminal front end. automaticAnswer maps the yes and no policies onto each button set.
 * TerminalView writes message boxes to an error stream and answers them by policy or by reading
 * input lines; it also turns an interrupt into the Abort button. TerminalProgress prints plain
 * lines or a single live line. String streams stand in for the terminal. Interrupts come from
 * raiseInterruptForTest or a real SIGINT, and only take effect when pumpOneEvent runs.
 */
#include "TerminalView.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

using namespace tmwkvr;
using namespace tmwkvr::cli;

namespace {
// The box text has two lines and a Question icon; the default button is 1 unless another is given.
MessageBoxRequest box(MessageButtons buttons, int defaultButton = 1) {
    return {"Confirm Abort Request", "Are you sure?\nReally?", MessageIcon::Question, buttons, defaultButton};
}
} // namespace

// An OK-only box answers IDOK under both policies. AbortRetryIgnore maps yes to Retry and no to
// Abort.
TEST(AutomaticAnswers, YesAndNoPickTheMatchingButtonOfEachSet) {
    struct Case {
        MessageButtons buttons;
        int yes;
        int no;
    };
    for (auto c : {Case{MessageButtons::OK, IDOK, IDOK}, Case{MessageButtons::YesNo, IDYES, IDNO},
                   Case{MessageButtons::YesNoCancel, IDYES, IDNO}, Case{MessageButtons::OKCancel, IDOK, IDCANCEL},
                   Case{MessageButtons::RetryCancel, IDRETRY, IDCANCEL},
                   Case{MessageButtons::AbortRetryIgnore, IDRETRY, IDABORT}}) {
        EXPECT_EQ(automaticAnswer(AnswerPolicy::Yes, box(c.buttons)), c.yes) << buttonsName(c.buttons);
        EXPECT_EQ(automaticAnswer(AnswerPolicy::No, box(c.buttons)), c.no) << buttonsName(c.buttons);
    }
}

TEST(TerminalView, WritesEveryBoxAndTheAnswerToStandardError) {
    std::ostringstream err;
    std::istringstream in;
    // Each text line is indented by two spaces and the chosen answer follows "->". The OK-only box
    // prints no answer line.
    TerminalView view(AnswerPolicy::No, err, in, false);
    EXPECT_EQ(view.messageBox(box(MessageButtons::YesNo, 2)), IDNO);
    EXPECT_EQ(view.messageBox({"Upgrade Aborted", "Gone.", MessageIcon::Stop, MessageButtons::OK, 1}), IDOK);
    EXPECT_EQ(err.str(), "Confirm Abort Request\n  Are you sure?\n  Really?\n  -> No\nUpgrade Aborted\n  Gone.\n");

    // A known cause stands on one indented line under the text, before the answer.
    err.str("");
    MessageBoxRequest question = box(MessageButtons::YesNo, 2);
    // The detail's two lines are joined with a space after "Cause:", and its trailing newline is
    // dropped.
    question.detail = "the host name \"sg-7\" cannot be resolved\n(Name or service not known)\n";
    EXPECT_EQ(view.messageBox(question), IDNO);
    EXPECT_EQ(err.str(), "Confirm Abort Request\n  Are you sure?\n  Really?\n"
                         "  Cause: the host name \"sg-7\" cannot be resolved (Name or service not known)\n  -> No\n");
}

TEST(TerminalView, WithoutAnyoneToAskAQuestionStopsTheSessionButAMessageDoesNot) {
    std::ostringstream err;
    std::istringstream in;
    // Under Refuse an OK message is still answered, but any question throws UnansweredQuestion.
    // The exception carries the box title and a hint naming --yes or --no.
    TerminalView view(AnswerPolicy::Refuse, err, in, false);
    EXPECT_EQ(view.messageBox({"Note", "x", MessageIcon::Information, MessageButtons::OK, 1}), IDOK);
    try {
        view.messageBox(box(MessageButtons::YesNo));
        FAIL() << "a question was answered by guessing";
    } catch (const UnansweredQuestion& stop) {
        EXPECT_EQ(stop.title(), "Confirm Abort Request");
        EXPECT_NE(std::string(stop.what()).find("--yes or --no"), std::string::npos);
    }
}

TEST(TerminalView, AsksOnATerminalUntilAButtonIsNamed) {
    std::ostringstream err;
    // "maybe" names no button, so another line is read. In "  y" the leading spaces are skipped,
    // giving Yes. The empty line gives the default button 2, which is No. The end of input then
    // throws.
    std::istringstream in("maybe\n  y\n\n");
    TerminalView view(AnswerPolicy::Ask, err, in, false);
    EXPECT_EQ(view.messageBox(box(MessageButtons::YesNo, 2)), IDYES);
    EXPECT_EQ(view.messageBox(box(MessageButtons::YesNo, 2)), IDNO);               // empty line: the default button
    EXPECT_THROW(view.messageBox(box(MessageButtons::YesNo)), UnansweredQuestion); // input ended
}

TEST(TerminalView, InterruptIsTheAbortButtonAndWaitsWhileItIsDisabled) {
    std::ostringstream err;
    std::istringstream in;
    TerminalView view(AnswerPolicy::Refuse, err, in, false);
    int presses = 0;
    bool confirmed = true;
    view.setAbortHandler([&](bool confirm) {
        ++presses;
        confirmed = confirm;
    });
    // With the progress page shown and Abort disabled, the interrupt is reported but kept pending.
    // Two pumps deliver nothing; the first pump after Abort is enabled delivers it exactly once.
    view.showProgressPage(true);
    view.progress().EnableAbortButton(false);

    TerminalView::raiseInterruptForTest();
    view.pumpOneEvent();
    view.pumpOneEvent();
    EXPECT_EQ(presses, 0);
    EXPECT_NE(err.str().find("cannot be interrupted now"), std::string::npos);

    view.progress().EnableAbortButton(true);
    view.pumpOneEvent();
    EXPECT_EQ(presses, 1);
    // The policy is Refuse, so the handler receives confirm == false and nobody is asked.
    EXPECT_FALSE(confirmed); // nobody to ask: abort at once
    view.pumpOneEvent();
    EXPECT_EQ(presses, 1);
}

// A signal wakes the clock, so that an abortable wait ends and pumps at once; a command without
// a progress page (load-component) makes it its Abort button while it may be aborted.
TEST(TerminalView, InterruptWakesTheClockAndAbortsACommandWithoutProgressPage) {
    test::ManualClock clock;
    // With the manual clock installed, SIGINT sets the clock's wake flag. The real clock is put
    // back at the end so that later tests are unaffected.
    TerminalView::installInterruptHandler(clock);
    std::ostringstream err;
    std::istringstream in;
    TerminalView view(AnswerPolicy::Refuse, err, in, false);
    int presses = 0;
    view.setAbortHandler([&](bool) { ++presses; });
    view.setAbortableWithoutProgressPage(true);

    ASSERT_EQ(std::raise(SIGINT), 0);
    EXPECT_TRUE(clock.wakePending());
    view.pumpOneEvent();
    EXPECT_EQ(presses, 1);
    EXPECT_FALSE(clock.wakePending()); // taken by the pump; the abort that follows wakes it again

    // While the command is not abortable, the interrupt is reported and kept. Making it abortable
    // again delivers it on the next pump without a new signal, raising presses to 2.
    view.setAbortableWithoutProgressPage(false);
    ASSERT_EQ(std::raise(SIGINT), 0);
    view.pumpOneEvent();
    EXPECT_EQ(presses, 1);
    EXPECT_NE(err.str().find("cannot be interrupted now"), std::string::npos);
    view.setAbortableWithoutProgressPage(true);
    view.pumpOneEvent();
    EXPECT_EQ(presses, 2);

    TerminalView::installInterruptHandler(systemClock());
}

// Repeated identical status text prints once. A percentage and an empty status print nothing in
// plain mode, and the heading gains the prefix "Upgrading ".
TEST(TerminalProgress, PlainOutputHasALinePerChange) {
    std::ostringstream out;
    TerminalProgress progress(out, false);
    progress.SetUpgradeHeading("ARB DSP");
    progress.SetStatusText("Sending block 1...");
    progress.SetStatusText("Sending block 1...");
    progress.SetProgressPercent(50.0f);
    progress.SetStatusText("");
    progress.SetStatusText("Upgrade Aborted.");
    EXPECT_EQ(out.str(), "Upgrading ARB DSP\nSending block 1...\nUpgrade Aborted.\n");
}

TEST(TerminalProgress, TextFromTheInstrumentCannotDriveTheTerminal) {
    // A status may carry a script variable holding a reply: escape sequences and invalid bytes
    // reach the terminal as printable escapes and replacement characters.
    std::ostringstream out;
    TerminalProgress progress(out, false);
    progress.SetComponentText("BBG1 \x1b[2J");
    progress.SetStatusText(std::string("Version \xff\x1b]0;x\x07"));
    // ESC and BEL appear as the text \x1b and \x07. The invalid byte 0xFF becomes U+FFFD, encoded
    // in UTF-8 as EF BF BD.
    EXPECT_EQ(out.str(), "BBG1 \\x1b[2J\nVersion \xef\xbf\xbd\\x1b]0;x\\x07\n");
}

TEST(TerminalProgress, LiveLineShowsComponentBarTimesAndStatus) {
    std::ostringstream out;
    TerminalProgress progress(out, true);
    progress.SetComponentText("ARB DSP");
    // 150 percent is clamped, so all 20 bar cells are '#'.
    progress.SetProgressPercent(150.0f); // over the estimate: the bar stays full
    progress.SetElapsedTimeText("00:01:30");
    progress.SetRemainingTimeText(" 1 minute 5 seconds");
    progress.SetStatusText("Writing flash...");
    EXPECT_EQ(progress.renderLine(200),
              "ARB DSP [####################] 00:01:30, 1 minute 5 seconds left  Writing flash...");
    // A narrow width cuts the line to exactly that many characters.
    EXPECT_EQ(progress.renderLine(20).size(), 20u);
}

/*
 * Checks that a message box's default answer follows its 1-based default button index, and that
 * the scripted view replies from queued answers before falling back to those defaults, keeps every
 * box it shows, and gives out progress pages.
 */
#include "support/ScriptedView.h"

#include <gtest/gtest.h>

using namespace tmwkvr;

TEST(MessageBoxes, ButtonSetsAnswerWithTheirCodes) {
    struct Case {
        MessageButtons buttons;
        int defaultButton;
        int expected;
    };
    // OK with index 3 still expects IDOK, since OK has only one button.
    for (auto c :
         {Case{MessageButtons::OK, 1, IDOK}, Case{MessageButtons::OK, 3, IDOK}, Case{MessageButtons::YesNo, 2, IDNO},
          Case{MessageButtons::YesNoCancel, 3, IDCANCEL}, Case{MessageButtons::AbortRetryIgnore, 2, IDRETRY},
          Case{MessageButtons::RetryCancel, 1, IDRETRY}, Case{MessageButtons::OKCancel, 2, IDCANCEL}}) {
        MessageBoxRequest request{"t", "x", MessageIcon::Question, c.buttons, c.defaultButton};
        EXPECT_EQ(defaultAnswer(request), c.expected) << buttonsName(c.buttons);
    }
}

TEST(ScriptedView, RecordsBoxesAndAnswersFromItsScriptThenWithDefaults) {
    test::ScriptedView view;
    view.answer(IDYES);
    MessageBoxRequest question{"Confirm Abort Request", "Continue?", MessageIcon::Question, MessageButtons::YesNo, 2};
    EXPECT_EQ(view.messageBox(question), IDYES);
    // The single queued answer is used up, so default button 2 (No) answers.
    EXPECT_EQ(view.messageBox(question), IDNO);
    ASSERT_EQ(view.boxes.size(), 2u);
    // "Continue" finds the box whose text is "Continue?".
    EXPECT_EQ(view.findBox("Continue")->title, "Confirm Abort Request");
    EXPECT_EQ(view.findBox("absent"), nullptr);

    view.progressActive = false;
    // With progress inactive, only activeProgressPage returns null; progressPage still returns a
    // page.
    EXPECT_EQ(view.activeProgressPage(), nullptr);
    EXPECT_NE(view.progressPage(), nullptr);
}

/*
 * Tests the summary, info, password and about dialogs on their own, without a running wizard. Each
 * test builds a dialog from plain data, reads its widgets through accessors and compares titles,
 * tooltips and list rows with the expected text. Modal runs are driven by a BoxAnswerer, which
 * records each message box and calls a handler for any other modal dialog, so the test can fill in
 * fields and accept. rowsOf turns a tree widget into strings, so a whole list is compared in one
 * assertion.
 */
#include "GuiTestSupport.h"

#include "app/pages/AboutDlg.h"
#include "app/pages/InfoDlg.h"
#include "app/pages/PasswordDlg.h"
#include "app/pages/SummaryDlg.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace tmwkvr {
namespace {

using test::BoxAnswerer;

// Reads only top-level items, column by column up to the widget's columnCount, and ignores child
// items; an empty tree gives an empty vector.
std::vector<std::vector<std::string>> rowsOf(const QTreeWidget* list) {
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        std::vector<std::string> row;
        for (int column = 0; column < list->columnCount(); ++column) {
            row.push_back(list->topLevelItem(i)->text(column).toStdString());
        }
        rows.push_back(row);
    }
    return rows;
}

// The results text is split into name and status pairs at each "@#$". The empty field between
// ARB's marker and the next one becomes a blank status, and the trailing marker adds no fourth
// row. Each newline in the notes starts a new note row.
TEST(SummaryDlg, ThreeComponentsInOrderWithABlankWordForAnUnknownStatus) {
    CSummaryDlg dialog(
        "Main Firmware@#$Successful@#$ARB@#$@#$BERT FPGA@#$Not Validated@#$",
        "After upgrading via any connection type, the default GPIB\naddress of the instrument is reset to 19.");
    dialog.setTarget("E7710C,  US4411");
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Upgrade Summary"));
    EXPECT_EQ(dialog.targetGroup()->title(), QStringLiteral("E7710C,  US4411"));
    EXPECT_EQ(dialog.resultList()->headerItem()->text(0), QStringLiteral("Component"));
    EXPECT_EQ(dialog.resultList()->headerItem()->text(1), QStringLiteral("Upgrade Status"));
    EXPECT_EQ(rowsOf(dialog.resultList()),
              (std::vector<std::vector<std::string>>{
                  {"Main Firmware", "Successful"}, {"ARB", ""}, {"BERT FPGA", "Not Validated"}}));
    EXPECT_EQ(dialog.notesList()->headerItem()->text(0), QStringLiteral("Note:"));
    EXPECT_EQ(rowsOf(dialog.notesList()),
              (std::vector<std::vector<std::string>>{{"After upgrading via any connection type, the default GPIB"},
                                                     {"address of the instrument is reset to 19."}}));
    EXPECT_EQ(dialog.notesList()->toolTip(), QStringLiteral("Notes and advice, if any, to complete the upgrade."));

    // A failed component's cause rests on its row; the words in the columns stay as they are.
    dialog.setCauses({"", "the TFTP server at 10.0.0.7:69 answered: Disk full or allocation exceeded", ""});
    // Causes are matched to rows by position. An empty cause leaves that row's status tooltip
    // empty, and a non-empty one appears there after "Cause: ".
    EXPECT_TRUE(dialog.resultList()->topLevelItem(0)->toolTip(1).isEmpty());
    EXPECT_EQ(dialog.resultList()->topLevelItem(1)->toolTip(1),
              QStringLiteral("Cause: the TFTP server at 10.0.0.7:69 answered: Disk full or allocation exceeded"));
    EXPECT_EQ(dialog.resultList()->topLevelItem(1)->text(1), QStringLiteral(""));
}

// With empty notes the notes list is hidden and has no tooltip, so the size hint is smaller. An
// empty target text makes the group title fall back to the recovery heading.
TEST(SummaryDlg, WithoutNotesTheDialogIsSmallerAndARecoveryHasItsOwnTitle) {
    const std::string results = "Main Firmware@#$Failed@#$";
    CSummaryDlg withNotes(results, "Please do the following:\n    1. Power-cycle the signal generator.");
    CSummaryDlg without(results, "");
    without.setTarget("");
    EXPECT_FALSE(without.notesList()->isVisibleTo(&without));
    EXPECT_TRUE(without.notesList()->toolTip().isEmpty());
    EXPECT_LT(without.sizeHint().height(), withNotes.sizeHint().height());
    EXPECT_EQ(without.targetGroup()->title(), QStringLiteral("Recovering Failed Upgrade"));
    EXPECT_EQ(rowsOf(without.resultList()), (std::vector<std::vector<std::string>>{{"Main Firmware", "Failed"}}));
}

// rows() is static, so it can be checked without a window. Only flags set to true yield rows, each
// paired with its option text.
TEST(InfoDlg, CardsWithTheirOptionDesignators) {
    CardFlags cards;
    cards.target = "E8810C,  US5512";
    cards.bert = true;
    EXPECT_EQ(CInfoDlg::rows(cards), (std::vector<std::pair<std::string, std::string>>{{"BERT", "Option B70"}}));

    // Rows come in a fixed order: ARB, BERT, then one row for each baseband generator flag that is
    // set, by position (the first and fourth here), then each further card with an empty option
    // column.
    cards.arb = true;
    cards.basebandGenerator = {true, false, false, true};
    cards.further = {"Noise Source"};
    CInfoDlg dialog(cards);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Upgradable Options Information"));
    EXPECT_EQ(dialog.list()->headerItem()->text(0), QStringLiteral("Cards Installed"));
    EXPECT_EQ(dialog.list()->headerItem()->text(1), QStringLiteral("Options Available"));
    EXPECT_EQ(rowsOf(dialog.list()), (std::vector<std::vector<std::string>>{{"ARB", "Option A10"},
                                                                            {"BERT", "Option B70"},
                                                                            {"Baseband Generator 1", "Option 001"},
                                                                            {"Baseband Generator 4", "Option 004"},
                                                                            {"Noise Source", ""}}));
}

// With no card flag set, exec() raises a warning box, which the answerer presses, and the dialog
// still opens; the handler accepts it, and the list stays empty.
TEST(InfoDlg, NoCardsWarnsAndTheDialogStillOpens) {
    CardFlags cards;
    cards.target = "E7720B,  GB1010";
    CInfoDlg dialog(cards);
    BoxAnswerer answerer;
    bool dialogShown = false;
    // The answerer's timer also fires while the info dialog itself is modal, so the handler must
    // close it or exec() would never return.
    answerer.onDialog = [&](QWidget* modal) {
        if (modal == &dialog) {
            dialogShown = true;
            dialog.accept();
        }
    };
    dialog.exec();
    ASSERT_EQ(answerer.boxes().size(), 1u);
    EXPECT_EQ(answerer.boxes()[0].title, "Upgradable Options Not Found");
    EXPECT_EQ(answerer.boxes()[0].text, "No upgradable options were found in \"E7720B,  GB1010\".");
    EXPECT_EQ(answerer.boxes()[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(dialogShown);
    EXPECT_EQ(dialog.list()->topLevelItemCount(), 0);
}

// The checker passed to the dialog decides acceptance and records each attempt. Its comparison is
// case-sensitive, so the uppercase entry fails.
TEST(PasswordDlg, AWrongPasswordKeepsTheDialogOpen) {
    std::vector<std::string> tried;
    CPasswordDlg dialog([&](const std::string& text) {
        tried.push_back(text);
        return text == "letmein7";
    });
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Secured Instrument"));
    EXPECT_EQ(dialog.passwordEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog.passwordEdit()->toolTip(), QStringLiteral("Enter the password to upgrade the signal generator."));
    BoxAnswerer answerer;
    int step = 0;
    // Step 0 enters the wrong password and defers accept() by a zero timer, so it runs outside
    // this poll callback; the failed check raises the error box, which the answerer presses. Step
    // 1 waits until that box has been recorded, so the right password is entered only after the
    // error.
    answerer.onDialog = [&](QWidget* modal) {
        if (modal != &dialog) {
            return;
        }
        if (step == 0) {
            dialog.passwordEdit()->setText(QStringLiteral("LETMEIN7"));
            ++step;
            QTimer::singleShot(0, &dialog, [&] { dialog.accept(); });
        } else if (step == 1 && !answerer.boxes().empty()) {
            dialog.passwordEdit()->setText(QStringLiteral("letmein7"));
            ++step;
            QTimer::singleShot(0, &dialog, [&] { dialog.accept(); });
        }
    };
    // exec() returns Accepted only after the second, correct attempt, because the wrong one kept
    // the dialog open.
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(tried, (std::vector<std::string>{"LETMEIN7", "letmein7"}));
    ASSERT_EQ(answerer.boxes().size(), 1u);
    EXPECT_EQ(answerer.boxes()[0].title, "Error: Invalid Password!");
    EXPECT_EQ(answerer.boxes()[0].text, "Incorrect password.  Please try again.");
}

// splitModels trims the spaces around each comma-separated name and drops empty entries, such as
// the one between two adjacent commas.
TEST(AboutDlg, ModelsVersionAndTheWebButtonOnlyWithAnAddress) {
    EXPECT_EQ(CAboutDlg::splitModels(" E7710C, E8810C ,,E7720B "),
              (std::vector<std::string>{"E7710C", "E8810C", "E7720B"}));
    MemorySettingsStore settings;
    CMasterDlg frame(settings);
    // No web address is given here, so the web button stays hidden. The two comma-separated models
    // give two list entries.
    AboutInfo info{"TMW-KVR Upgrade Assistant", "3.1", "Dec 12 2026", "E7710C, E8810C", ""};
    CAboutDlg about(info, frame.launcher());
    EXPECT_EQ(about.versionLabel()->text(), QStringLiteral("TMW-KVR Upgrade Assistant, Version 3.1"));
    EXPECT_EQ(about.buildDateLabel()->text(), QStringLiteral("Dec 12 2026"));
    EXPECT_EQ(about.modelList()->count(), 2);
    EXPECT_FALSE(about.webButton()->isVisibleTo(&about));
    EXPECT_EQ(about.faqButton()->text(), QStringLiteral("&View FAQ"));
    EXPECT_EQ(about.faqButton()->toolTip(), QStringLiteral("Click to view Frequently Asked Questions."));
    info.webAddress = "https://support.example.com";
    CAboutDlg withWeb(info, frame.launcher());
    EXPECT_TRUE(withWeb.webButton()->isVisibleTo(&withWeb));
}

} // namespace
} // namespace tmwkvr

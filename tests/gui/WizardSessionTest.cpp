/*
 * Runs the real wizard frame and its four pages over the CWizDlg session controller, with a
 * FakeSessionDriver copied from a template that each test edits before the session builds it. A
 * test fills in the setup page, presses Next and checks the current page, the modal boxes that
 * BoxAnswerer recorded, the summary captured by the fixture and the calls the driver saw. Yes/No
 * answers are queued on the answerer before the click that raises their box. The driver pointer
 * stays null until the session's factory runs, so it is only read after the first successful Next.
 * A last plain test covers the static helpers for host/port splitting and card decoding.
 */
#include "GuiTestSupport.h"

#include "app/SessionFixture.h"
#include "app/SessionLog.h"
#include "app/pages/ConfirmSelectionPage.h"
#include "app/pages/MasterDlg.h"
#include "app/pages/PasswordDlg.h"
#include "app/pages/SelectComponentsPage.h"
#include "app/pages/SetupParametersPage.h"
#include "app/pages/SummaryDlg.h"
#include "app/pages/UpgradeProgressPage.h"
#include "app/pages/WizardSession.h"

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
using test::FakeSessionDriver;

// The real frame and pages over the real session controller, with a driver that answers as told.
class WizardSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, and the loader's error is printed
        // with it. The configuration has to be loaded before the session is built over it.
        ASSERT_TRUE(config.LoadText(test::kSessionConfig)) << config.GetLoadError();
        // Pages are added in wizard order, and the raw pointers are kept so tests can reach each
        // page's widgets after the frame has them.
        frame.addPage(setup = new CSetupParametersPage({}));
        frame.addPage(select = new CSelectComponentsPage);
        frame.addPage(confirm = new CConfirmSelectionPage);
        frame.addPage(progress = new CUpgradeProgressPage);
        // The factory copies driverTemplate at the moment the session asks for a driver. Settings
        // such as failingItems or secured therefore only count if a test sets them before that
        // Next. It also stamps the series profile and publishes the new driver through `driver`,
        // while the session holds the unique_ptr.
        session = std::make_unique<CWizDlg>(frame.view(), clock, config, [this](const SeriesProfile& series) {
            auto made = std::make_unique<FakeSessionDriver>(driverTemplate);
            made->profile = series;
            driver = made.get();
            return made;
        });
        // Built after the session because it is constructed over *session.
        wiring = std::make_unique<WizardSession>(frame, *session);
        frame.show();
        // The summary is recorded and closed; so is the password dialog, by the test's handler.
        answerer.onDialog = [this](QWidget* modal) {
            // The summary dialog is read entirely before accept() ends its modal loop: its title,
            // the log label, and the first two columns of each result row.
            if (auto* dialog = dynamic_cast<CSummaryDlg*>(modal)) {
                summaryTitle = dialog->targetGroup()->title().toStdString();
                // isVisibleTo(dialog) judges the label against its dialog alone. A hidden label is
                // recorded as an empty string, which is the value a successful run is compared
                // with.
                summaryLog = dialog->logLabel()->isVisibleTo(dialog) ? dialog->logLabel()->text().toStdString() : "";
                for (int i = 0; i < dialog->resultList()->topLevelItemCount(); ++i) {
                    summaryRows.emplace_back(dialog->resultList()->topLevelItem(i)->text(0).toStdString(),
                                             dialog->resultList()->topLevelItem(i)->text(1).toStdString());
                }
                dialog->accept();
            } else if (onOtherDialog) {
                onOtherDialog(modal);
            }
        };
    }
    void TearDown() override {
        // The wiring is released before the session because it was built over *session.
        wiring.reset();
        session.reset();
    }

    // The name may carry ":port", which the session splits off later. The release file comes from
    // folder.release with the full record set, so every component is offered.
    void chooseLan(const std::string& name) {
        setup->setConnectionType(CSetupParametersPage::kLan);
        setup->lanEdit()->setText(QString::fromStdString(name));
        setup->setReleaseFileName(folder.release("E7710C | C.02.10 - 2026-10-01", test::kFullRecords));
    }

    // Declared before frame because the frame is constructed from it, and members initialise in
    // declaration order.
    MemorySettingsStore settings;
    CMasterDlg frame{settings};
    CSetupParametersPage* setup = nullptr;
    CSelectComponentsPage* select = nullptr;
    CConfirmSelectionPage* confirm = nullptr;
    CUpgradeProgressPage* progress = nullptr;
    test::ManualClock clock;
    CConfigSpecMgr config;
    FakeSessionDriver driverTemplate;
    // Owned by the session once the factory has run; null before then, which the refusal test
    // checks.
    FakeSessionDriver* driver = nullptr;
    std::unique_ptr<CWizDlg> session;
    std::unique_ptr<WizardSession> wiring;
    test::ReleaseFolder folder;
    BoxAnswerer answerer;
    // Set by a test to handle dialogs other than the summary, such as the password dialog.
    std::function<void(QWidget*)> onOtherDialog;
    std::string summaryTitle;
    std::string summaryLog;
    std::vector<std::pair<std::string, std::string>> summaryRows;
};

TEST_F(WizardSessionTest, AWholeRunThroughTheFourPagesEndsInTheSummary) {
    chooseLan("sg-bench-3:5025");
    frame.nextButton()->click();
    // If the page did not advance, the first box's text is printed to show why.
    ASSERT_EQ(frame.currentPageId(), CSelectComponentsPage::kPageId)
        << (answerer.boxes().empty() ? "" : answerer.boxes()[0].text);
    // Opening the connection is the first thing the session asks of the driver.
    EXPECT_EQ(driver->calls.front(), "open");
    // "sg-bench-3:5025" is split into host "sg-bench-3" and port 5025.
    EXPECT_EQ(session->connectionParameters().hostName, "sg-bench-3");
    EXPECT_EQ(session->connectionParameters().port, 5025);
    ASSERT_EQ(select->componentList()->count(), 3);
    EXPECT_EQ(select->selectedRows().size(), 3u);
    EXPECT_EQ(select->installedRevisionText(), "C.02.00");
    // A nonzero estimate shows the selected components were timed.
    EXPECT_NE(select->estimatedTimeText(), "0 second");

    frame.nextButton()->click();
    ASSERT_EQ(frame.currentPageId(), CConfirmSelectionPage::kPageId);
    EXPECT_EQ(confirm->connectionEdit()->text(), QStringLiteral("LAN (Name/IP: sg-bench-3)"));
    EXPECT_EQ(confirm->targetGroup()->title(), QStringLiteral("Morvane Technologies, E7710C, MY00112233, C.02.00"));
    EXPECT_EQ(confirm->cardsEdit()->text(), QStringLiteral("ARB, BBG1"));

    // Queued before the click, because the box appears during the click and takes the next queued
    // answer.
    answerer.answer(QMessageBox::Yes); // "Upgrade Cannot be Aborted"
    frame.nextButton()->click();
    EXPECT_EQ(frame.currentPageId(), CUpgradeProgressPage::kPageId);
    ASSERT_NE(answerer.find("Upgrade Cannot be Aborted"), nullptr);
    EXPECT_EQ(progress->statusText(), "Upgrade Successful.");
    EXPECT_EQ(progress->headingGroup()->title(), QStringLiteral("E7710C,  MY00112233"));
    // Once the run has finished, Abort is disabled, and the following checks show the frame only
    // offers Close.
    EXPECT_FALSE(progress->abortButton()->isEnabled());
    // One row per component in list order, each with its result word.
    EXPECT_EQ(summaryRows, (std::vector<std::pair<std::string, std::string>>{
                               {"Main Firmware", "Successful"}, {"ARB DSP", "Successful"}, {"DG3 DSP", "Successful"}}));
    EXPECT_NE(summaryTitle.find("E7710C"), std::string::npos);
    // "Close" is the way on.
    EXPECT_FALSE(frame.nextButton()->isEnabled());
    EXPECT_TRUE(frame.closeButton()->isEnabled());
}

// The session log takes the instrument's serial number once it is identified; the summary of a run
// that did not succeed shows where the log is, that of a successful one does not.
class WizardSessionLogTest : public WizardSessionTest, public ::testing::WithParamInterface<bool> {};

// The parameter chooses the run: true makes ARB_DSP fail in the driver template, false leaves
// every item succeeding.
TEST_P(WizardSessionLogTest, TheSummaryOfAFailedRunShowsTheSessionLog) {
    const bool fails = GetParam();
    std::string error;
    // The log is opened under the "logs" folder of XDG_STATE_HOME. On failure a null result is
    // returned and error carries the reason.
    auto log = SessionLog::openInDirectory(std::filesystem::path(qgetenv("XDG_STATE_HOME").toStdString()) / "logs",
                                           error);
    ASSERT_TRUE(log) << error;
    wiring->setSessionLog(log.get());
    if (fails) {
        driverTemplate.failingItems = {"ARB_DSP"};
    }
    chooseLan("sg-bench-3");
    frame.nextButton()->click();
    ASSERT_EQ(frame.currentPageId(), CSelectComponentsPage::kPageId);
    // After the instrument is identified, the log file is renamed to end with "-" plus its serial
    // number.
    EXPECT_NE(log->path().filename().string().find("-MY00112233.log"), std::string::npos) << log->path();
    frame.nextButton()->click();
    answerer.answer(QMessageBox::Yes); // "Upgrade Cannot be Aborted"
    frame.nextButton()->click();
    ASSERT_FALSE(summaryRows.empty());
    // Only a failed run shows "Session log: " followed by the full path; a successful one leaves
    // the label hidden, so it is recorded as empty.
    EXPECT_EQ(summaryLog, fails ? "Session log: " + log->path().string() : "");
    // Removed so repeated runs do not leave logs behind.
    std::filesystem::remove(log->path());
}

INSTANTIATE_TEST_SUITE_P(SuccessAndFailure, WizardSessionLogTest, ::testing::Bool());

TEST_F(WizardSessionTest, EachPageKeepsTheOperatorWhenTheSessionRefuses) {
    // A name of spaces only is refused before any driver is made, so driver stays null and exactly
    // one error box is shown.
    chooseLan("   ");
    frame.nextButton()->click();
    EXPECT_EQ(frame.currentPageId(), CSetupParametersPage::kPageId);
    ASSERT_EQ(answerer.boxes().size(), 1u);
    EXPECT_EQ(answerer.boxes()[0].title, "Error: Invalid Signal Generator Information");
    EXPECT_EQ(driver, nullptr);

    setup->lanEdit()->setText(QStringLiteral("sg-bench-3"));
    frame.nextButton()->click();
    ASSERT_EQ(frame.currentPageId(), CSelectComponentsPage::kPageId);
    // With nothing selected, Next is refused with a box and the page stays.
    select->componentList()->clearSelection();
    frame.nextButton()->click();
    EXPECT_EQ(frame.currentPageId(), CSelectComponentsPage::kPageId);
    EXPECT_EQ(answerer.boxes().back().text, "Please select a component to upgrade.");

    // Back and forward again: every entry selected once more.
    frame.backButton()->click();
    EXPECT_EQ(frame.currentPageId(), CSetupParametersPage::kPageId);
    frame.nextButton()->click();
    ASSERT_EQ(frame.currentPageId(), CSelectComponentsPage::kPageId);
    EXPECT_EQ(select->selectedRows().size(), 3u);

    frame.nextButton()->click();
    ASSERT_EQ(frame.currentPageId(), CConfirmSelectionPage::kPageId);
    // No answer is queued here, so the box takes the answerer's default.
    frame.nextButton()->click(); // "Upgrade Cannot be Aborted" answered by its default, No
    EXPECT_EQ(frame.currentPageId(), CConfirmSelectionPage::kPageId);
    // Declining the warning means no item is loaded.
    EXPECT_TRUE(driver->loadedItems.empty());
}

TEST_F(WizardSessionTest, TheAbortButtonStopsARunningTransfer) {
    setup->setConnectionType(CSetupParametersPage::kGpib);
    setup->setReleaseFileName(folder.release("E7710C | C.02.10 - 2026-10-01", test::kFullRecords));
    // The hook runs inside each item's transfer. Only for ARB_DSP does it post an Abort click and
    // pump events for 50 ms, so the click lands while that item is still in progress.
    driverTemplate.duringItem = [this](CUpgradeItem& item) {
        if (item.m_strID == "ARB_DSP") {
            // The operator presses Abort while the transfer pumps events.
            QTimer::singleShot(0, progress->abortButton(), [this] { progress->abortButton()->click(); });
            test::processEventsFor(50);
        }
    };
    frame.nextButton()->click();
    ASSERT_EQ(frame.currentPageId(), CSelectComponentsPage::kPageId);
    frame.nextButton()->click();
    ASSERT_EQ(frame.currentPageId(), CConfirmSelectionPage::kPageId);
    answerer.answer(QMessageBox::Yes); // "Upgrade Cannot be Aborted"
    // Queued second, for the abort confirmation that the click raises.
    answerer.answer(QMessageBox::Yes); // "Confirm Abort Request"
    frame.nextButton()->click();
    ASSERT_NE(answerer.find("Confirm Abort Request"), nullptr);
    ASSERT_NE(answerer.find("Upgrade Aborted"), nullptr);
    EXPECT_EQ(progress->statusText(), "Upgrade Aborted.");
    // Loading stops after the item that was in progress, so later items are never sent.
    EXPECT_EQ(driver->loadedItems, (std::vector<std::string>{"MAINFW", "ARB_DSP"}));
    // An aborted run shows no summary.
    EXPECT_TRUE(summaryRows.empty());
}

TEST_F(WizardSessionTest, ASecuredInstrumentAsksForThePasswordUntilItIsRight) {
    driverTemplate.secured = true;
    chooseLan("sg-bench-3");
    int attempts = 0;
    onOtherDialog = [&](QWidget* modal) {
        auto* password = dynamic_cast<CPasswordDlg*>(modal);
        if (password == nullptr) {
            return;
        }
        // The first attempt is wrong and every later one is right, so at least two password
        // dialogs appear.
        password->passwordEdit()->setText(attempts++ == 0 ? QStringLiteral("wrong") : QStringLiteral("tundra71"));
        // accept() is posted rather than called so that it runs inside the dialog's own event
        // loop, after the text is set.
        QTimer::singleShot(0, password, [password] { password->accept(); });
    };
    frame.nextButton()->click();
    EXPECT_EQ(frame.currentPageId(), CSelectComponentsPage::kPageId);
    EXPECT_GE(attempts, 2);
    ASSERT_NE(answerer.find("Error: Invalid Password!"), nullptr);
}

TEST(WizardSessionParts, HostPortAndCards) {
    // Each row is input, expected host, expected port. A bare name or bare address keeps the
    // default port 7777. Brackets are stripped from "[host]:port". An out-of-range port such as
    // 99999 is dropped, leaving the host and the default.
    const std::tuple<std::string, std::string, int> cases[] = {
        {"sg-bench-3", "sg-bench-3", 7777}, {"10.1.2.3:5025", "10.1.2.3", 5025}, {"[fe80::1]:6000", "fe80::1", 6000},
        {"fe80::1", "fe80::1", 7777},       {"host:99999", "host", 7777},
    };
    for (const auto& [text, host, port] : cases) {
        std::string gotHost;
        std::int32_t gotPort = 0;
        WizardSession::splitHostPort(text, gotHost, gotPort);
        EXPECT_EQ(gotHost, host) << text;
        EXPECT_EQ(gotPort, port) << text;
    }
    // "BBG2" sets basebandGenerator[1], one below the number in the name. "NOISE" is unrecognised,
    // so it goes to further. ARB is absent from the list, so arb stays false.
    const auto cards = WizardSession::cardsFrom({"BERT", "BBG2", "OPT300", "NOISE"}, "E7710C");
    EXPECT_TRUE(cards.bert);
    EXPECT_TRUE(cards.option300);
    EXPECT_TRUE(cards.basebandGenerator[1]);
    EXPECT_FALSE(cards.arb);
    EXPECT_EQ(cards.further, std::vector<std::string>{"NOISE"});
}

} // namespace
} // namespace tmwkvr

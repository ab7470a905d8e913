/*
 * The wizard frame: pages sit in a stacked widget in the order addPage received them, and the
 * buttons drive them. "Next >" and "< Back" first ask the current page, then let the controller
 * pick the target page, or fall back to the neighbouring page in the list; showPage then activates
 * it and updateButtons refreshes the enabled states, tool tips and title. While m_running is set,
 * navigation, Close and Finish are refused. Close, Finish and EndApplication all end through
 * done(), with m_closing set so the final close event is accepted; only Close and EndApplication
 * save the settings first.
 */
#include "app/pages/MasterDlg.h"

#include "app/pages/AboutDlg.h"
#include "app/pages/SetupParametersPage.h"
#include "app/pages/UpgradeProgressPage.h"
#include "app/pages/WizPage.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tmwkvr {

namespace {

// Tool tips grouped by the page they belong to; updateButtons picks the set for the current page
// id each time the buttons are refreshed.
constexpr const char* kNextTipFirst = "Click to select and upgrade firmware components.";
constexpr const char* kCloseTipFirst =
    "Close the Upgrade Assistant without making any changes\nto the signal generator firmware.";
constexpr const char* kNextTipSelect = "Click to confirm and upgrade the selected firmware components.";
constexpr const char* kBackTipSelect =
    "Click to return to the Setup Parameters dialog.\n\nChanges made in the Setup Parameters dialog\nwill be "
    "reflected when you return to the\nSelect Components dialog.";
constexpr const char* kNextTipConfirm = "Click to upgrade the selected firmware components.";
constexpr const char* kBackTipConfirm =
    "Click to return to the Select Components dialog.\n\nChanges made in the Select Components dialog\nwill be "
    "reflected when you return to the\nConfirm Upgrade dialog.";
constexpr const char* kCloseTipProgress = "Click to close the Upgrade Assistant.";
constexpr const char* kBackTipProgressRecovery = "Click to return to the Setup Parameters dialog.";
constexpr const char* kBackTipProgress =
    "Click to go back to Select Components step.\n\nYour new selections will be upgraded when you return to this "
    "step.";

} // namespace

CMasterDlg::CMasterDlg(ISettingsStore& settings, QWidget* parent)
    : QDialog(parent), m_settings(settings), m_baseTitle(QString::fromUtf8(kDefaultTitle)) {
    // The view must exist before the launcher, which is built on it.
    m_view = std::make_unique<QtWizardView>(*this);
    m_launcher = std::make_unique<HelpLauncher>(m_settings, *m_view);

    setObjectName(QStringLiteral("CMasterDlg"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);

    // The page area (control 2010 of the frame template).
    m_pageArea = new QStackedWidget(this);
    m_pageArea->setObjectName(QStringLiteral("pageArea"));

    m_help = new QPushButton(QStringLiteral("Help"), this);
    m_finish = new QPushButton(QStringLiteral("Finish"), this);
    m_back = new QPushButton(QStringLiteral("< Back"), this);
    m_next = new QPushButton(QStringLiteral("Next >"), this);
    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_aboutButton = new QPushButton(QStringLiteral("&About..."), this);
    // With auto-default off on every button, Enter presses only the default button set on the next
    // line, "Next >".
    for (QPushButton* button : {m_help, m_finish, m_back, m_next, m_close, m_aboutButton}) {
        button->setAutoDefault(false);
    }
    m_next->setDefault(true);
    CWizPage::setTip(m_aboutButton, "Click to view supported models.");
    CWizPage::setTip(m_next, kNextTipFirst);
    CWizPage::setTip(m_close, kCloseTipFirst);
    CWizPage::setTip(m_help, "Click for information specific to using this dialog.  To display general\n"
                             "Upgrade Assistant Help, press F1.");

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_aboutButton);
    buttons->addWidget(m_help);
    buttons->addStretch(1);
    buttons->addWidget(m_back);
    buttons->addWidget(m_next);
    buttons->addWidget(m_finish);
    buttons->addSpacing(12);
    buttons->addWidget(m_close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pageArea, 1);
    layout->addLayout(buttons);

    // The lambdas drop the clicked signal's argument, so the bool results of OnClose and OnFinish
    // are discarded here.
    connect(m_next, &QPushButton::clicked, this, [this] { OnNext(); });
    connect(m_back, &QPushButton::clicked, this, [this] { OnBack(); });
    connect(m_close, &QPushButton::clicked, this, [this] { OnClose(); });
    connect(m_finish, &QPushButton::clicked, this, [this] { OnFinish(); });
    connect(m_help, &QPushButton::clicked, this, [this] { OnHelp(); });
    connect(m_aboutButton, &QPushButton::clicked, this, [this] { OnAbout(); });
    // F1 opens the general help, as the Help button's tip says.
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(f1, &QShortcut::activated, this, [this] { OnHelp(); });

    setWindowTitle(m_baseTitle);
    // No page exists yet, so the current page is null and the id is 0: the title is the bare base
    // title, "< Back" is disabled because no page has id 0, and the first-page tips apply.
    updateButtons();
}

CMasterDlg::~CMasterDlg() = default;

void CMasterDlg::setBaseTitle(const QString& title) {
    m_baseTitle = title;
    // The title is rebuilt from the new base plus the current page's suffix.
    updateButtons();
}

// Only the first page added is shown at once, so only its OnSetActive runs here; later pages are
// activated when showPage reaches them.
void CMasterDlg::addPage(CWizPage* page) {
    page->setFrame(this);
    m_pages.push_back(page);
    m_pageArea->addWidget(page);
    if (m_pages.size() == 1) {
        showPage(page->pageId());
    }
}

CWizPage* CMasterDlg::page(int pageId) const {
    // Linear search where the first page with a matching id wins; null when no page has it.
    for (CWizPage* page : m_pages) {
        if (page->pageId() == pageId) {
            return page;
        }
    }
    return nullptr;
}

// Null when the stack is empty or its current widget is not a CWizPage.
CWizPage* CMasterDlg::currentPage() const { return dynamic_cast<CWizPage*>(m_pageArea->currentWidget()); }

int CMasterDlg::currentPageId() const {
    const CWizPage* current = currentPage();
    // 0 stands for "no page" throughout the frame, as in neighbour and the controller's answers.
    return current != nullptr ? current->pageId() : 0;
}

CSetupParametersPage* CMasterDlg::setupPage() const {
    return dynamic_cast<CSetupParametersPage*>(page(CSetupParametersPage::kPageId));
}

CUpgradeProgressPage* CMasterDlg::progressPage() const {
    return dynamic_cast<CUpgradeProgressPage*>(page(CUpgradeProgressPage::kPageId));
}

// An unknown id is ignored. The page is made current before its OnSetActive runs, and the buttons
// are refreshed afterwards so they reflect the page's state after activation.
void CMasterDlg::showPage(int pageId) {
    CWizPage* target = page(pageId);
    if (target == nullptr) {
        return;
    }
    m_pageArea->setCurrentWidget(target);
    target->OnSetActive();
    updateButtons();
    m_next->setFocus();
}

// Finds the page's position and offsets it by `step`; 0 when the id is not found or the offset
// falls outside the list. Example with pages 10, 20, 30: neighbour(20, -1) is 10, neighbour(30, 1)
// is 0.
int CMasterDlg::neighbour(int pageId, int step) const {
    for (std::size_t i = 0; i < m_pages.size(); ++i) {
        if (m_pages[i]->pageId() == pageId) {
            const auto j = static_cast<long>(i) + step;
            if (j >= 0 && j < static_cast<long>(m_pages.size())) {
                return m_pages[static_cast<std::size_t>(j)]->pageId();
            }
        }
    }
    return 0;
}

void CMasterDlg::OnNext() {
    CWizPage* current = currentPage();
    // The handler is also reached by direct calls, so it repeats the checks the disabled button
    // would make.
    if (current == nullptr || m_running || !m_next->isEnabled()) {
        return;
    }
    // The page may veto leaving, for instance after failed validation; the wizard then stays put.
    if (!current->OnWizardNext()) {
        return;
    }
    const int from = current->pageId();
    // With no controller, "Next >" simply moves one page on in wizard order.
    const int target = m_controller != nullptr ? m_controller->onNext(from) : neighbour(from, 1);
    // The controller may already have moved on (the progress page is shown before the run).
    if (target != 0 && target != currentPageId()) {
        showPage(target);
    }
}

void CMasterDlg::OnBack() {
    CWizPage* current = currentPage();
    if (current == nullptr || m_running || !m_back->isEnabled()) {
        return;
    }
    const int from = current->pageId();
    // The page's OnWizardBack cannot veto; the frame moves back whatever it does.
    current->OnWizardBack();
    int target = 0;
    if (m_controller != nullptr) {
        target = m_controller->onBack(from);
    } else if (from == CUpgradeProgressPage::kPageId && m_recoveryRun) {
        target = CSetupParametersPage::kPageId;
    } else {
        target = neighbour(from, -1);
    }
    // The controller may already have moved back itself.
    if (target != 0 && target != currentPageId()) {
        // Reaching the setup page ends the recovery detour, so later Backs follow the page order
        // again.
        if (target == CSetupParametersPage::kPageId) {
            m_recoveryRun = false;
        }
        showPage(target);
    }
}

bool CMasterDlg::SaveSettings() {
    // Without a setup page there is nothing to save and saving counts as done.
    CSetupParametersPage* setup = setupPage();
    if (setup == nullptr) {
        return true;
    }
    // The setup page's current values count even when the operator never left the page.
    return m_settings.setText("LastReleaseFileName", setup->releaseFileName()) &&
           m_settings.setText("NameOrIPAddress", setup->lanName()) &&
           m_settings.setNumber("ConnectionType", static_cast<std::uint32_t>(setup->connectionType())) &&
           m_settings.setText("LatestFirmwareInstallDir", "");
}

bool CMasterDlg::OnClose() {
    // While an upgrade runs Close does nothing and reports that the wizard stays open.
    if (m_running) {
        return false;
    }
    // A failed save keeps the wizard open; the pages are asked only after saving succeeded.
    return SaveSettings() && closeIfPagesAgree();
}

bool CMasterDlg::OnFinish() {
    CWizPage* current = currentPage();
    // Finish does not save the settings; the current page may refuse before the other pages are
    // asked.
    if (m_running || current == nullptr || !current->OnWizardFinish()) {
        return false;
    }
    return closeIfPagesAgree();
}

bool CMasterDlg::closeIfPagesAgree() {
    // Stops at the first page that refuses, so later pages are not asked.
    for (CWizPage* page : m_pages) {
        if (!page->OnQueryCancel()) {
            return false;
        }
    }
    // Set before done() so closeEvent accepts the close instead of routing it back through
    // OnClose.
    m_closing = true;
    done(QDialog::Accepted);
    return true;
}

void CMasterDlg::EndApplication(int exitCode) {
    // Saved as on Close; a store that cannot be written does not keep a fatal end from ending.
    (void)SaveSettings();
    // Cleared so that nothing left over from the run keeps blocking the wizard after it ends.
    m_running = false;
    m_exitCode = exitCode;
    m_closing = true;
    // Rejected marks this end apart from Close and Finish, which end Accepted.
    done(QDialog::Rejected);
}

void CMasterDlg::OnHelp() { m_launcher->OpenHelp(); }

void CMasterDlg::OnAbout() {
    // A fresh modal About box is built on every press from the current AboutInfo and the launcher.
    CAboutDlg about(m_about, *m_launcher, this);
    about.exec();
}

void CMasterDlg::setRunning(bool running) {
    m_running = running;
    updateButtons();
}

void CMasterDlg::setFinishEnabled(bool enabled) {
    m_finishEnabled = enabled;
    updateButtons();
}

// Once a close sequence has run, the close is let through; otherwise the close box takes the same
// path as the "Close" button.
void CMasterDlg::closeEvent(QCloseEvent* event) {
    if (m_closing) {
        event->accept();
        return;
    }
    // The window's close box is "Close".
    event->ignore();
    OnClose();
}

// Escape and any other reject take the "Close" path too, so they cannot skip the settings save or
// the pages' agreement.
void CMasterDlg::reject() { OnClose(); }

void CMasterDlg::updateButtons() {
    const CWizPage* current = currentPage();
    const int id = current != nullptr ? current->pageId() : 0;
    // The title always follows the current page: base title plus that page's suffix, or the base
    // alone without a page.
    setWindowTitle(m_baseTitle + (current != nullptr ? current->titleSuffix() : QString()));

    m_next->setText(QStringLiteral("Next >"));
    // Back is enabled only when an earlier page exists; Next is disabled on the progress page;
    // everything is disabled while running, and Finish also needs setFinishEnabled(true).
    m_back->setEnabled(!m_running && neighbour(id, -1) != 0);
    m_next->setEnabled(!m_running && id != CUpgradeProgressPage::kPageId);
    m_finish->setEnabled(!m_running && m_finishEnabled);
    m_close->setEnabled(!m_running);

    // Tips depend on the current page id; in case 161 the tip of "Next >" is left as it was, and
    // any unlisted id gets the first-page tips with no tip on Back.
    switch (id) {
    case 160:
        CWizPage::setTip(m_next, kNextTipSelect);
        CWizPage::setTip(m_back, kBackTipSelect);
        CWizPage::setTip(m_close, kCloseTipFirst);
        break;
    case 165:
        CWizPage::setTip(m_next, kNextTipConfirm);
        CWizPage::setTip(m_back, kBackTipConfirm);
        CWizPage::setTip(m_close, kCloseTipFirst);
        break;
    case 161:
        CWizPage::setTip(m_close, kCloseTipProgress);
        CWizPage::setTip(m_back, m_recoveryRun ? kBackTipProgressRecovery : kBackTipProgress);
        break;
    default:
        CWizPage::setTip(m_next, kNextTipFirst);
        CWizPage::setTip(m_back, "");
        CWizPage::setTip(m_close, kCloseTipFirst);
        break;
    }
}

} // namespace tmwkvr

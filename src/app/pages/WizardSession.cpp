/*
 * Connects the wizard frame and the upgrade session for as long as this object lives. The
 * constructor registers it as the frame's controller and the session's front end and wires the
 * page callbacks; the destructor undoes both registrations. onNext reads the current page and runs
 * the matching session step inside runStep, and the session then reports its position through
 * pageChanged, which fills and shows that page. Dialogs the session asks for open over the frame.
 */
#include "app/pages/WizardSession.h"

#include "app/SessionLog.h"

#include "app/pages/ConfirmSelectionPage.h"
#include "app/pages/PasswordDlg.h"
#include "app/pages/SelectComponentsPage.h"
#include "app/pages/SetupParametersPage.h"
#include "app/pages/SummaryDlg.h"
#include "app/pages/UpgradeProgressPage.h"
#include "release/ReleaseFileInfo.h"

#include <charconv>

namespace tmwkvr {

WizardSession::WizardSession(CMasterDlg& frame, CWizDlg& session) : m_frame(frame), m_session(session) {
    // Both registrations hold this object by pointer, which is why the destructor clears them.
    m_frame.setController(this);
    m_session.setFrontEnd(this);
    if (auto* progress = m_frame.progressPage()) {
        progress->setAbortHandler([this] { m_session.OnAbortButton(true); });
    }
    if (auto* select = dynamic_cast<CSelectComponentsPage*>(m_frame.page(CSelectComponentsPage::kPageId))) {
        // The estimator ignores the indices it is given and rereads the page's check states, so
        // the estimate follows the current selection.
        select->setEstimator(
            [this, select](const std::vector<int>&) { return m_session.selectionEstimate(select->selectedStates()); });
        select->setOptionsHandler([this] { showOptions(); });
    }
    if (auto* setup = m_frame.setupPage()) {
        setup->setViewReleaseInformationHandler([this](const std::string& path) { viewReleaseInformation(path); });
    }
    AboutInfo about = m_frame.aboutInfo();
    // The frame's own about text wins; only an empty title or version is filled from the session's
    // configuration.
    if (about.title.empty()) {
        about.title = m_session.configurationTitle();
    }
    if (about.version.empty()) {
        about.version = m_session.configurationVersion();
    }
    m_frame.setAboutInfo(about);
}

WizardSession::~WizardSession() {
    m_session.setFrontEnd(nullptr);
    m_frame.setController(nullptr);
}

std::optional<std::string> WizardSession::askUpgradePassword() {
    CPasswordDlg dialog(&CWizDlg::IsUpgradePassword, &m_frame.view(), &m_frame);
    // Any result other than Accepted, such as Cancel or closing the box, counts as no password.
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.password();
}

void WizardSession::showSummary(const SessionSummary& summary) {
    CSummaryDlg dialog(summary, &m_frame);
    // The log path is added only for a run that did not succeed, and only when a log has been set.
    if (m_log != nullptr && !summary.succeeded) {
        dialog.setLogPath(m_log->path().string());
    }
    dialog.exec();
}

bool WizardSession::serialPortInUse(const ConnectionInfo& parameters) {
    return serialPortHeldByAnotherProgram(parameters);
}

void WizardSession::splitHostPort(const std::string& text, std::string& host, std::int32_t& port) {
    // An unclosed bracket, as in "[fe80::1", returns with these defaults: the whole text as host
    // and the instrument's LAN port.
    host = text;
    port = kInstrumentLanPort;
    std::string portText;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos) {
            return;
        }
        host = text.substr(1, close - 1);
        // "[fe80::1]:8000" gives host fe80::1 and port text 8000; "[fe80::1]" or "[fe80::1]x" keep
        // the default port.
        if (close + 1 < text.size() && text[close + 1] == ':') {
            portText = text.substr(close + 2);
        }
    } else if (const auto colon = text.find(':');
               colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
        // Only a single colon splits host and port: "box:5025" gives box and 5025, while "fe80::1"
        // has two colons and stays whole as the host with the default port.
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    }
    if (portText.empty()) {
        return;
    }
    int value = 0;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
    // The whole text must parse and lie in 1..65535; "99999", "0", "80a" or "-1" leave the default
    // port, though the host split above is kept.
    if (error == std::errc() && end == portText.data() + portText.size() && value > 0 && value < 65536) {
        port = value;
    }
}

SetupPageValues WizardSession::setupValues() const {
    // Dereferences the frame's setup page, so that page must exist whenever the values are read.
    const CSetupParametersPage& setup = *m_frame.setupPage();
    SetupPageValues values;
    values.connectionType = setup.connectionType();
    values.comPortText = setup.comPortText();
    values.releasePath = setup.releaseFileName();
    values.newHardwareAdded = setup.newHardwareAdded();
    values.recoverFailedUpgrade = setup.recoverFailedUpgrade();
    values.parameters = setup.connectionInfo();
    return values;
}

CardFlags WizardSession::cardsFrom(const std::vector<std::string>& cardIds, const std::string& target) {
    CardFlags cards;
    cards.target = target;
    for (const auto& id : cardIds) {
        if (id == "ARB") {
            cards.arb = true;
        } else if (id == "BERT") {
            cards.bert = true;
        } else if (id == "DG3") {
            cards.dg3 = true;
        } else if (id == "OPT300") {
            cards.option300 = true;
        } else if (id.size() == 4 && id.compare(0, 3, "BBG") == 0 && id[3] >= '1' && id[3] <= '4') {
            cards.basebandGenerator[static_cast<std::size_t>(id[3] - '1')] = true;
        } else {
            // Unrecognised identifiers are kept in the order reported, duplicates included.
            cards.further.push_back(id);
        }
    }
    return cards;
}

void WizardSession::showOptions() {
    const ISessionDriver* driver = m_session.driver();
    CInfoDlg dialog(
        cardsFrom(driver != nullptr ? driver->installedCards() : std::vector<std::string>{}, m_session.targetText()),
        &m_frame.view(), &m_frame);
    dialog.exec();
}

void WizardSession::viewReleaseInformation(const std::string& path) {
    CReleaseFileInfo release(m_session.configuration(), &m_frame.view());
    std::string error;
    // A release file that fails to read shows its error and opens nothing.
    if (!release.Read(path, error)) {
        m_frame.view().messageBox({"Error: Invalid Release File", error, MessageIcon::Stop, MessageButtons::OK, 1});
        return;
    }
    m_frame.launcher().OpenReleaseInformation(release.GetReadMePath());
}

void WizardSession::showSessionPage(WizardPage page) {
    // Each page change renames the log from the identification reply once a driver exists, so the
    // log follows the instrument identified so far.
    if (m_log != nullptr && m_session.driver() != nullptr) {
        m_log->nameAfterIdentification(m_session.driver()->identificationReply());
    }
    switch (page) {
    case WizardPage::SetupParameters:
        // Returning to setup ends any recovery run the frame was showing.
        m_frame.setRecoveryRun(false);
        m_frame.showPage(CSetupParametersPage::kPageId);
        break;
    case WizardPage::SelectComponents:
        if (auto* select = dynamic_cast<CSelectComponentsPage*>(m_frame.page(CSelectComponentsPage::kPageId))) {
            select->setReleaseText(m_session.releaseText());
            select->setInstalledRevision(m_session.instrumentRevision());
            select->setNewRevision(m_session.releaseVersion());
            std::vector<std::string> names;
            for (const auto& offered : m_session.offeredComponents()) {
                names.push_back(offered.displayName);
            }
            select->setComponents(std::move(names));
        }
        m_frame.showPage(CSelectComponentsPage::kPageId);
        break;
    case WizardPage::Confirm:
        if (auto* confirm = dynamic_cast<CConfirmSelectionPage*>(m_frame.page(CConfirmSelectionPage::kPageId))) {
            confirm->setDetails({m_session.targetText(), m_session.connectionText(), m_session.releaseText(),
                                 m_session.selectedComponentsText(), m_session.cardsText()});
        }
        m_frame.showPage(CConfirmSelectionPage::kPageId);
        break;
    case WizardPage::Progress:
        m_frame.setRecoveryRun(m_session.recoveryRun());
        // Skipped when the progress page is already current, so repeated Progress notices during a
        // run do not reactivate it and rerun its OnSetActive.
        if (m_frame.currentPageId() != CUpgradeProgressPage::kPageId) {
            m_frame.showPage(CUpgradeProgressPage::kPageId);
        }
        break;
    case WizardPage::Finished: break;
    }
}

template <typename Step> bool WizardSession::runStep(Step step) {
    // While the session works the window keeps answering (the session pumps events), but only the
    // Abort button acts: a second "Next >" or a Close must not start anything in the middle.
    if (m_frame.isRunning()) {
        return false;
    }
    m_frame.setRunning(true);
    bool ok = false;
    try {
        ok = step();
    } catch (const EndApplicationRequest& end) {
        // The message was shown; save the settings and end with the session's code.
        m_endExitCode = end.exitCode();
        // The exit code is stored first so endExitCode reports it afterwards, and the running flag
        // is cleared before EndApplication.
        m_frame.setRunning(false);
        m_frame.EndApplication(end.exitCode());
        return false;
    }
    m_frame.setRunning(false);
    return ok;
}

int WizardSession::onNext(int pageId) {
    switch (pageId) {
    case CSetupParametersPage::kPageId: {
        // The page is read before runStep, so the session gets the values as they stood when Next
        // was pressed.
        const SetupPageValues values = setupValues();
        runStep([&] { return m_session.OnNextFromSetup(values); });
        break;
    }
    case CSelectComponentsPage::kPageId: {
        auto* select = dynamic_cast<CSelectComponentsPage*>(m_frame.page(pageId));
        const std::vector<bool> selected = select->selectedStates();
        const bool allowOld = select->allowOldRevisions();
        runStep([&] { return m_session.OnNextFromSelect(selected, allowOld); });
        break;
    }
    case CConfirmSelectionPage::kPageId: runStep([&] { return m_session.OnNextFromConfirm(); }); break;
    default: break;
    }
    // The session shows the next page itself when a step succeeds.
    return 0;
}

int WizardSession::onBack(int) {
    // Back is ignored while a step runs, in the same way runStep refuses a second Next.
    if (!m_frame.isRunning()) {
        m_session.OnBack();
    }
    return 0;
}

} // namespace tmwkvr

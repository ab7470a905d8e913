#pragma once

#include "app/WizDlg.h"
#include "app/pages/InfoDlg.h"
#include "app/pages/MasterDlg.h"

#include <string>
#include <vector>

namespace tmwkvr {

class SessionLog;

// Joins the wizard's widgets to the upgrade session: the pages' values go to the session on
// "Next >", the session's page changes show the matching page filled with its data, and the
// session's questions (password, summary, abort) open the wizard's dialogs.
class WizardSession final : public IWizardController, public ISessionFrontEnd {
public:
    WizardSession(CMasterDlg& frame, CWizDlg& session);
    ~WizardSession() override;

    int onNext(int pageId) override;
    int onBack(int pageId) override;

    void pageChanged(WizardPage page) override { showSessionPage(page); }
    std::optional<std::string> askUpgradePassword() override;
    void showSummary(const SessionSummary& summary) override;
    bool serialPortInUse(const ConnectionInfo& parameters) override;

    // The setup page's values as the session reads them.
    SetupPageValues setupValues() const;
    // "name", "name:PORT" or "[address]:PORT"; the instrument's SCPI port when none is given.
    static void splitHostPort(const std::string& text, std::string& host, std::int32_t& port);
    // The card flags of the options dialog from the card identifiers the driver reports.
    static CardFlags cardsFrom(const std::vector<std::string>& cardIds, const std::string& target);

    // Exit code when the session ended the application; -1 while it has not.
    int endExitCode() const { return m_endExitCode; }

    // The session's log: named after the instrument once it is identified, and shown in the
    // summary of a run that did not succeed.
    void setSessionLog(SessionLog* log) { m_log = log; }

private:
    void showSessionPage(WizardPage page);
    void showOptions();
    void viewReleaseInformation(const std::string& path);
    template <typename Step> bool runStep(Step step);

    CMasterDlg& m_frame;
    CWizDlg& m_session;
    int m_endExitCode = -1;
    SessionLog* m_log = nullptr;
};

} // namespace tmwkvr

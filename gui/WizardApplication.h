#pragma once

#include "app/SessionLog.h"
#include "app/WizDlg.h"
#include "app/pages/MasterDlg.h"
#include "app/pages/QtSettingsStore.h"
#include "app/pages/WizardSession.h"
#include "release/ConfigSpecMgr.h"

#include <memory>

namespace tmwkvr {

class CSetupParametersPage;

// The application: the settings store, the wizard frame with its four pages (159, 160, 165, 161),
// the upgrade session joined to them, and the modal run of the wizard.
class CQuorbinApp {
public:
    CQuorbinApp();
    ~CQuorbinApp();

    // Builds the wizard and loads the configuration. False when the application must end at once
    // (the configuration is missing: the message was shown); `exitCode` tells with what.
    bool InitInstance(int& exitCode);
    // Runs the wizard until Close, Finish or a fatal end; the process's exit code.
    int Run();

    CMasterDlg& frame() { return *m_frame; }
    CWizDlg& session() { return *m_session; }
    CSetupParametersPage& setupPage() { return *m_setup; }
    ISettingsStore& settings() { return *m_settings; }

    // The log of this run of the wizard (null when it could not be made).
    SessionLog* sessionLog() { return m_log.get(); }

private:
    // First, so that they outlast the session and its connection, which write to them.
    std::unique_ptr<SessionLog> m_log;
    std::unique_ptr<SessionTrace> m_trace;
    std::unique_ptr<QtSettingsStore> m_settings;
    CConfigSpecMgr m_config;
    std::unique_ptr<CMasterDlg> m_frame;
    CSetupParametersPage* m_setup = nullptr;
    std::unique_ptr<CWizDlg> m_session;
    std::unique_ptr<WizardSession> m_wiring;
};

} // namespace tmwkvr

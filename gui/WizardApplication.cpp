#include "WizardApplication.h"

#include "app/InstrumentSessionDriver.h"
#include "app/pages/ConfirmSelectionPage.h"
#include "app/pages/SelectComponentsPage.h"
#include "app/pages/SetupParametersPage.h"
#include "app/pages/UpgradeProgressPage.h"
#include "connection/serial/SerialPort.h"
#include "platform/Clock.h"
#include "platform/DataPaths.h"
#include "platform/TargetLock.h"

#include <QApplication>
#include <QIcon>

#include <csignal>
#include <cstdio>

#ifndef TMWKVR_BUILD_DATE
#define TMWKVR_BUILD_DATE __DATE__
#endif

namespace tmwkvr {

CQuorbinApp::CQuorbinApp() = default;

CQuorbinApp::~CQuorbinApp() {
    // The wiring refers to the frame and the session; it goes first.
    m_wiring.reset();
    m_session.reset();
    m_frame.reset();
}

bool CQuorbinApp::InitInstance(int& exitCode) {
    // Sockets: a peer that closes mid-write must give an error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    // The settings live in the user's configuration folder; TMWKVR_SETTINGS_FILE names another
    // file (the demo and the screenshots use one of their own).
    const QString settingsFile = qEnvironmentVariable("TMWKVR_SETTINGS_FILE");
    m_settings = settingsFile.isEmpty() ? std::make_unique<QtSettingsStore>()
                                        : std::make_unique<QtSettingsStore>(settingsFile);

    // Every run of the wizard leaves a log of its session, with the wire traffic; TMWKVR_TRACE=1
    // sends the same trace to standard error.
    std::string logError;
    m_log = SessionLog::openInDirectory(SessionLog::defaultDirectory(), logError);
    if (!m_log) {
        std::fprintf(stderr, "tmwkvr-upgrade-gui: %s\n", logError.c_str());
    }
    m_trace = std::make_unique<SessionTrace>(m_log.get(), qEnvironmentVariableIntValue("TMWKVR_TRACE") != 0);
    traceLine("tmwkvr-upgrade-gui session");

    m_frame = std::make_unique<CMasterDlg>(*m_settings);
    const QString iconFile = QString::fromStdString((programDataDirectory() / "tmwkvr-upgrade-gui.png").string());
    m_frame->setWindowIcon(QIcon::fromTheme(QStringLiteral("tmwkvr-upgrade-gui"), QIcon(iconFile)));
    m_setup = new CSetupParametersPage(listSerialDevices());
    m_frame->addPage(m_setup);
    m_frame->addPage(new CSelectComponentsPage);
    m_frame->addPage(new CConfirmSelectionPage);
    m_frame->addPage(new CUpgradeProgressPage);
    m_setup->loadSettings(*m_settings);

    m_session = std::make_unique<CWizDlg>(
        m_frame->view(), systemClock(), m_config, [this](const SeriesProfile& series) {
            return std::make_unique<InstrumentSessionDriver>(*m_session, m_config, series, tracedConnectionFactory());
        });
    // One session per instrument, across the wizard and the command line.
    m_session->setTargetLockFolder(TargetLock::defaultFolder());
    try {
        m_session->InitDialog(CWizDlg::configurationPath(m_frame->launcher().GetInstallDir()));
    } catch (const EndApplicationRequest& end) {
        exitCode = end.exitCode();
        return false;
    }
    m_frame->setAboutInfo(
        AboutInfo{m_config.GetTitle(), m_config.GetVersion(),
                  m_config.GetBuildDate().empty() ? std::string(TMWKVR_BUILD_DATE) : m_config.GetBuildDate(),
                  m_config.GetSupportedModels(), m_config.GetURL()});
    m_wiring = std::make_unique<WizardSession>(*m_frame, *m_session);
    m_wiring->setSessionLog(m_log.get());
    return true;
}

int CQuorbinApp::Run() {
    m_frame->exec();
    return m_frame->exitCode();
}

} // namespace tmwkvr

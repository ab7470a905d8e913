#pragma once

#include "app/SettingsStore.h"
#include "app/pages/HelpLauncher.h"
#include "app/pages/QtWizardView.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPushButton;
class QStackedWidget;

namespace tmwkvr {

class CWizPage;
class CSetupParametersPage;
class CUpgradeProgressPage;

// What the About dialog shows, taken from the configuration.
struct AboutInfo {
    std::string title;   // the configuration's title
    std::string version; // the configuration's version
    std::string buildDate;
    std::string supportedModels; // comma-separated model numbers
    std::string webAddress;      // no characters: the "On the Web" button is hidden
};

// Decides where "Next >" and "< Back" lead once the current page has agreed. The session runs here.
class IWizardController {
public:
    virtual ~IWizardController() = default;
    // After the current page accepted "Next >": the page to show next, or 0 to stay.
    virtual int onNext(int pageId) = 0;
    // "< Back" from a page: the page to show, or 0 to stay.
    virtual int onBack(int pageId) = 0;
};

// The wizard frame: the page area, the buttons "Help", "Finish", "< Back", "Next >", "Close" and
// "&About...", their tool tips per page, the title with the page's suffix, and the close sequence
// that saves the settings.
class CMasterDlg : public QDialog {
public:
    CMasterDlg(ISettingsStore& settings, QWidget* parent = nullptr);
    ~CMasterDlg() override;

    // Pages in wizard order; the frame takes ownership.
    void addPage(CWizPage* page);
    CWizPage* page(int pageId) const;
    CWizPage* currentPage() const;
    int currentPageId() const;
    // Makes a page current: its activation runs, buttons, tool tips and title follow it.
    void showPage(int pageId);

    void setController(IWizardController* controller) { m_controller = controller; }
    void setAboutInfo(AboutInfo info) { m_about = std::move(info); }
    const AboutInfo& aboutInfo() const { return m_about; }
    void setBaseTitle(const QString& title);
    // Set while an upgrade runs: only the progress page's Abort button acts.
    void setRunning(bool running);
    bool isRunning() const { return m_running; }
    // After a recovery run "< Back" leads to the setup page.
    void setRecoveryRun(bool recovery) {
        m_recoveryRun = recovery;
        updateButtons();
    }
    void setFinishEnabled(bool enabled);

    QtWizardView& view() { return *m_view; }
    HelpLauncher& launcher() { return *m_launcher; }
    void setLauncher(std::unique_ptr<HelpLauncher> launcher) { m_launcher = std::move(launcher); }
    ISettingsStore& settings() { return m_settings; }
    CSetupParametersPage* setupPage() const;
    CUpgradeProgressPage* progressPage() const;

    // Button handlers (also what the tests press).
    void OnNext();
    void OnBack();
    // "Close": saves the settings, asks the pages, closes. False when the wizard stays open.
    bool OnClose();
    bool OnFinish();
    void OnHelp();
    void OnAbout();
    // Writes "LastReleaseFileName", "NameOrIPAddress", "ConnectionType" and an empty
    // "LatestFirmwareInstallDir", in that order; stops at the first write that fails.
    bool SaveSettings();
    // The session ended the application (a fatal error or the configuration's "exit"): the
    // settings are saved as on Close and the wizard closes with `exitCode`.
    void EndApplication(int exitCode);
    // 0 after Close or Finish; the session's code after EndApplication.
    int exitCode() const { return m_exitCode; }

    QPushButton* helpButton() const { return m_help; }
    QPushButton* finishButton() const { return m_finish; }
    QPushButton* backButton() const { return m_back; }
    QPushButton* nextButton() const { return m_next; }
    QPushButton* closeButton() const { return m_close; }
    QPushButton* aboutButton() const { return m_aboutButton; }
    QStackedWidget* pageArea() const { return m_pageArea; }

    static constexpr const char* kDefaultTitle = "TMW-KVR Upgrade Assistant";

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    // Asks every page whether the wizard may close; closes it when all agree.
    bool closeIfPagesAgree();
    void updateButtons();
    int neighbour(int pageId, int step) const;

    ISettingsStore& m_settings;
    std::unique_ptr<QtWizardView> m_view;
    std::unique_ptr<HelpLauncher> m_launcher;
    IWizardController* m_controller = nullptr;
    AboutInfo m_about;
    QString m_baseTitle;
    std::vector<CWizPage*> m_pages;
    QStackedWidget* m_pageArea = nullptr;
    QPushButton* m_help = nullptr;
    QPushButton* m_finish = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_next = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_aboutButton = nullptr;
    bool m_running = false;
    bool m_recoveryRun = false;
    bool m_finishEnabled = false;
    bool m_closing = false;
    int m_exitCode = 0;
};

} // namespace tmwkvr

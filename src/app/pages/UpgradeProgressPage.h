#pragma once

#include "app/pages/WizPage.h"
#include "platform/FrontEnd.h"

#include <functional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace tmwkvr {

// The fourth page: everything the session reports while it runs, and the Abort button.
class CUpgradeProgressPage : public CWizPage, public IProgressDisplay {
public:
    static constexpr int kPageId = 161;
    static constexpr const char* kPreparingText = "Preparing to upgrade...";

    explicit CUpgradeProgressPage(QWidget* parent = nullptr);

    // Renders the part of the picture that the event changed.
    void onProgress(const ProgressEvent& event) override;
    std::string statusText() const override;

    // The eight display operations the events come down to.
    void SetUpgradeHeading(std::string componentName);
    void SetEstimatedTimeText(std::string text);
    void SetElapsedTimeText(std::string text);
    void SetRemainingTimeText(std::string text);
    void SetProgressPercent(float percent);
    void SetStatusText(std::string text);
    void SetComponentText(std::string text);
    void EnableAbortButton(bool enable);

    // What the Abort button does: the session asks its confirmations and sets its abort flag.
    void setAbortHandler(std::function<void()> handler) { m_onAbort = std::move(handler); }
    void OnAbort();
    // Leaving with "< Back": bar at 0, every text cleared.
    void OnWizardBack() override;
    QString titleSuffix() const override { return QStringLiteral(" - Upgrade Progress"); }

    QGroupBox* headingGroup() const { return m_group; }
    QLabel* remainingLabel() const { return m_remaining; }
    QLabel* statusLabel() const { return m_status; }
    QLabel* componentLabel() const { return m_component; }
    QProgressBar* progressBar() const { return m_bar; }
    QPushButton* abortButton() const { return m_abort; }
    QLineEdit* estimatedBox() const { return m_estimated; }
    QLineEdit* elapsedBox() const { return m_elapsed; }
    QLabel* targetLabel() const { return m_target; }

private:
    QGroupBox* m_group = nullptr;
    QLabel* m_remaining = nullptr;
    QLabel* m_status = nullptr;
    QProgressBar* m_bar = nullptr;
    QLabel* m_component = nullptr;
    QPushButton* m_abort = nullptr;
    QLineEdit* m_estimated = nullptr;
    QLineEdit* m_elapsed = nullptr;
    QLabel* m_target = nullptr;
    std::function<void()> m_onAbort;
};

} // namespace tmwkvr

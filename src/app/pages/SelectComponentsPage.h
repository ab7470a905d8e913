#pragma once

#include "app/pages/WizPage.h"

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace tmwkvr {

// The second page: the chosen release, the instrument's and the release's revisions, the
// components offered for this release and instrument, and the estimate of the selection.
class CSelectComponentsPage : public CWizPage {
public:
    static constexpr int kPageId = 160;

    explicit CSelectComponentsPage(QWidget* parent = nullptr);

    // What the page shows; the list is refilled (every entry selected) on each activation.
    void setReleaseText(const std::string& text);
    void setInstalledRevision(const std::string& revision); // "" shows "Unknown"
    void setNewRevision(const std::string& revision);
    void setComponents(std::vector<std::string> displayNames);
    // Seconds for a selection (list positions): the session's group estimates.
    void setEstimator(std::function<long long(const std::vector<int>&)> estimator) {
        m_estimator = std::move(estimator);
    }
    void setOptionsHandler(std::function<void()> handler) { m_onOptions = std::move(handler); }

    // What the session reads when the page is left with "Next >".
    bool allowOldRevisions() const;
    std::vector<int> selectedRows() const;
    std::vector<bool> selectedStates() const;
    std::string selectedNamesText() const { return m_selectedNames; }
    std::string allNamesText() const { return m_allNames; }
    long long estimatedSeconds() const { return m_estimatedSeconds; }
    std::string estimatedTimeText() const;
    std::string installedRevisionText() const;

    void OnSetActive() override;
    bool OnWizardNext() override;
    QString titleSuffix() const override { return QStringLiteral(" - Select Components"); }
    void OnSelectionChanged();

    QListWidget* componentList() const { return m_list; }
    QPushButton* optionsButton() const { return m_options; }
    QCheckBox* allowOldBox() const { return m_allowOld; }

    // Names joined with ", ".
    static std::string joinNames(const std::vector<std::string>& names);

private:
    std::vector<std::string> m_components;
    QLineEdit* m_release = nullptr;
    QLabel* m_installed = nullptr;
    QLabel* m_new = nullptr;
    QCheckBox* m_allowOld = nullptr;
    QListWidget* m_list = nullptr;
    QPushButton* m_options = nullptr;
    QLineEdit* m_estimate = nullptr;
    QLabel* m_status = nullptr;
    std::string m_installedRevision;
    std::string m_selectedNames;
    std::string m_allNames;
    long long m_estimatedSeconds = 0;
    std::function<long long(const std::vector<int>&)> m_estimator;
    std::function<void()> m_onOptions;
};

} // namespace tmwkvr

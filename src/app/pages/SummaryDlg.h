#pragma once

#include <QDialog>

#include <string>
#include <utility>
#include <vector>

class QGroupBox;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace tmwkvr {

struct SessionSummary;

// "Upgrade Summary": each component with its result word, and the notes that say what to do next.
class CSummaryDlg : public QDialog {
public:
    // `resultList`: name, "@#$", result word, "@#$", ... ; `notes`: lines separated by "\n".
    CSummaryDlg(const std::string& resultList, const std::string& notes, QWidget* parent = nullptr);
    // A run's summary: its components, notes, target and causes.
    explicit CSummaryDlg(const SessionSummary& summary, QWidget* parent = nullptr);

    // The group box title: the target, or "Recovering Failed Upgrade" when it has no characters.
    void setTarget(const std::string& target);
    // The session log of a session that did not end successfully, shown under the results.
    void setLogPath(const std::string& path);
    // Why each component failed, in the order of the rows ("" where nothing is known); a row with a
    // cause shows it when the pointer rests on it.
    void setCauses(const std::vector<std::string>& causes);

    // (name, result word) pairs of a result list.
    static std::vector<std::pair<std::string, std::string>> parseResults(const std::string& resultList);
    static constexpr const char* kSeparator = "@#$";

    QGroupBox* targetGroup() const { return m_group; }
    QTreeWidget* resultList() const { return m_results; }
    QTreeWidget* notesList() const { return m_notes; }
    QPushButton* okButton() const { return m_ok; }
    QLabel* logLabel() const { return m_log; }

private:
    QGroupBox* m_group = nullptr;
    QTreeWidget* m_results = nullptr;
    QTreeWidget* m_notes = nullptr;
    QPushButton* m_ok = nullptr;
    QLabel* m_log = nullptr;
};

} // namespace tmwkvr

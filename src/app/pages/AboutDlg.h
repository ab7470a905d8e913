#pragma once

#include "app/pages/MasterDlg.h"

#include <QDialog>

#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;

namespace tmwkvr {

// About the program: version line, build date, the supported models, the web page and the FAQ.
class CAboutDlg : public QDialog {
public:
    CAboutDlg(const AboutInfo& info, HelpLauncher& launcher, QWidget* parent = nullptr);

    // The entries of a comma-separated model list, each trimmed; empty entries dropped.
    static std::vector<std::string> splitModels(const std::string& models);
    static std::string versionLine(const AboutInfo& info);

    QLabel* versionLabel() const { return m_version; }
    QLabel* buildDateLabel() const { return m_buildDate; }
    QListWidget* modelList() const { return m_models; }
    QPushButton* webButton() const { return m_web; }
    QPushButton* faqButton() const { return m_faq; }

private:
    QLabel* m_version = nullptr;
    QLabel* m_buildDate = nullptr;
    QListWidget* m_models = nullptr;
    QPushButton* m_web = nullptr;
    QPushButton* m_faq = nullptr;
};

} // namespace tmwkvr

/*
 * Builds the About dialog from an AboutInfo: a bold version line, the build date, a list of
 * supported models and two buttons that pass their work to a HelpLauncher. The static helpers
 * versionLine and splitModels produce the text, so it can be checked without widgets, and the
 * constructor only lays out and connects. The button handlers hold the launcher by reference, so
 * the launcher must outlive the dialog.
 */
#include "app/pages/AboutDlg.h"

#include "app/pages/WizPage.h"
#include "platform/Text.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace tmwkvr {

std::vector<std::string> CAboutDlg::splitModels(const std::string& models) { return text::splitList(models); }

std::string CAboutDlg::versionLine(const AboutInfo& info) {
    // An empty title falls back to CMasterDlg::kDefaultTitle. For example, title "X" with version
    // "2.1" gives "X, Version 2.1", and an empty version leaves only the title.
    std::string line = info.title.empty() ? std::string(CMasterDlg::kDefaultTitle) : info.title;
    if (!info.version.empty()) {
        line += ", Version " + info.version;
    }
    return line;
}

CAboutDlg::CAboutDlg(const AboutInfo& info, HelpLauncher& launcher, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CAboutDlg"));
    setWindowTitle(QStringLiteral("About Upgrade Assistant"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    m_version = new QLabel(QString::fromStdString(versionLine(info)), this);
    QFont bold = m_version->font();
    bold.setBold(true);
    m_version->setFont(bold);
    m_buildDate = new QLabel(QString::fromStdString(info.buildDate), this);
    m_models = new QListWidget(this);
    for (const auto& model : splitModels(info.supportedModels)) {
        m_models->addItem(QString::fromStdString(model));
    }
    m_models->setMaximumHeight(140);

    m_web = new QPushButton(QStringLiteral("On the Web"), this);
    m_web->setStyleSheet(QStringLiteral("color: blue;"));
    // The web button is hidden when the configuration has no web address; the FAQ button is always
    // shown.
    m_web->setVisible(!info.webAddress.empty());
    m_faq = new QPushButton(QStringLiteral("&View FAQ"), this);
    CWizPage::setTip(m_web, "Click to view software updates web page.");
    CWizPage::setTip(m_faq, "Click to view Frequently Asked Questions.");
    auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok, this);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Build Date:"), this), 0, 0);
    grid->addWidget(m_buildDate, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Supported Models:"), this), 1, 0, Qt::AlignTop);
    grid->addWidget(m_models, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_web);
    buttons->addWidget(m_faq);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_version);
    layout->addLayout(grid);
    layout->addLayout(buttons);

    // The handler keeps its own copy of the address, so it does not depend on `info` after
    // construction. The launcher is captured by reference.
    const std::string address = info.webAddress;
    connect(m_web, &QPushButton::clicked, this, [&launcher, address] { launcher.OpenWebPage(address); });
    connect(m_faq, &QPushButton::clicked, this, [&launcher] { launcher.OpenFaq(); });
    connect(ok, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

} // namespace tmwkvr

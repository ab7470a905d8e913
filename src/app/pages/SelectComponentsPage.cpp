/*
 * The component-selection page. The session fills it through the setters before activation;
 * OnSetActive rebuilds the list from m_components with every row selected, and each selection
 * change asks the estimator for the time of the selected rows. OnWizardNext never refuses and
 * records the selected and all component names as comma-joined texts for later steps. Row numbers
 * from selectedRows and selectedStates index m_components because the list is filled from it in
 * the same order.
 */
#include "app/pages/SelectComponentsPage.h"

#include "app/DownloadStatusBase.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace tmwkvr {

CSelectComponentsPage::CSelectComponentsPage(QWidget* parent) : CWizPage(kPageId, parent) {
    setObjectName(QStringLiteral("CSelectComponentsPage"));

    auto* releaseGroup = new QGroupBox(QStringLiteral("Selected Release"), this);
    m_release = new QLineEdit(releaseGroup);
    m_release->setReadOnly(true);
    (new QVBoxLayout(releaseGroup))->addWidget(m_release);

    auto* revisionGroup = new QGroupBox(QStringLiteral("Firmware Revision"), this);
    m_installed = new QLabel(revisionGroup);
    m_new = new QLabel(revisionGroup);
    m_allowOld = new QCheckBox(QStringLiteral("&Allow Old Revisions"), revisionGroup);
    auto* revisionLayout = new QGridLayout(revisionGroup);
    revisionLayout->addWidget(new QLabel(QStringLiteral("Installed:"), revisionGroup), 0, 0);
    revisionLayout->addWidget(m_installed, 0, 1);
    revisionLayout->addWidget(new QLabel(QStringLiteral("New:"), revisionGroup), 1, 0);
    revisionLayout->addWidget(m_new, 1, 1);
    revisionLayout->addWidget(m_allowOld, 2, 0, 1, 2);
    revisionLayout->setColumnStretch(1, 1);

    auto* selectionGroup = new QGroupBox(QStringLiteral("&Upgrade Selection"), this);
    m_list = new QListWidget(selectionGroup);
    // MultiSelection lets a plain click toggle one row without affecting the others.
    m_list->setSelectionMode(QAbstractItemView::MultiSelection);
    auto* listLabel = new QLabel(QStringLiteral("&Select Component(s) to Upgrade:"), selectionGroup);
    listLabel->setBuddy(m_list);
    m_options = new QPushButton(QStringLiteral("&Options..."), selectionGroup);
    m_options->setAutoDefault(false);
    m_estimate = new QLineEdit(selectionGroup);
    m_estimate->setReadOnly(true);
    // Shown until the first estimate replaces it.
    m_estimate->setText(QStringLiteral("0 second"));
    auto* selectionLayout = new QGridLayout(selectionGroup);
    selectionLayout->addWidget(listLabel, 0, 0, 1, 2);
    selectionLayout->addWidget(m_list, 1, 0, 1, 2);
    selectionLayout->addWidget(m_options, 2, 0, 1, 2, Qt::AlignLeft);
    selectionLayout->addWidget(new QLabel(QStringLiteral("Estimated Time:"), selectionGroup), 3, 0);
    selectionLayout->addWidget(m_estimate, 3, 1);
    selectionLayout->setColumnStretch(1, 1);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("statusLine"));

    auto* top = new QHBoxLayout;
    top->addWidget(releaseGroup, 2);
    top->addWidget(revisionGroup, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(selectionGroup, 1);
    layout->addWidget(m_status);

    setTip(m_release, "This is the title, revision number and date of\nthe currently selected firmware release.");
    setTip(revisionGroup, "Current and Selected firmware revisions.");
    setTip(m_installed, "This is the revision number of the signal generator's current firmware.");
    setTip(m_new, "This is the selected firmware revision.");
    setTip(m_list, "This is the list of available components based on the selected\nfirmware release file and the "
                   "signal generator configuration.\nSelect one or more firmware components to be upgraded.");
    setTip(m_estimate, "This is the total estimated time to upgrade the selected components.");
    setTip(m_options, "Click to view the installed cards and upgradable options in the signal generator.");
    setTip(m_allowOld, "When selected, allow old revisions of firmware to be installed over the new ones.\nInstalling "
                       "old firmware revisions with new hardware will generate errors.");

    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] { OnSelectionChanged(); });
    // The Options button does nothing until a handler is set.
    connect(m_options, &QPushButton::clicked, this, [this] {
        if (m_onOptions) {
            m_onOptions();
        }
    });
}

void CSelectComponentsPage::setReleaseText(const std::string& text) {
    m_release->setText(QString::fromStdString(text));
}

void CSelectComponentsPage::setInstalledRevision(const std::string& revision) {
    // The raw revision is kept so OnSetActive can show it again; an empty one displays as
    // "Unknown".
    m_installedRevision = revision;
    m_installed->setText(QString::fromStdString(installedRevisionText()));
}

std::string CSelectComponentsPage::installedRevisionText() const {
    return m_installedRevision.empty() ? std::string("Unknown") : m_installedRevision;
}

void CSelectComponentsPage::setNewRevision(const std::string& revision) {
    m_new->setText(QString::fromStdString(revision));
}

void CSelectComponentsPage::setComponents(std::vector<std::string> displayNames) {
    // The list itself is rebuilt only at the next OnSetActive.
    m_components = std::move(displayNames);
}

bool CSelectComponentsPage::allowOldRevisions() const { return m_allowOld->isChecked(); }

// Indices of selected rows, in ascending order.
std::vector<int> CSelectComponentsPage::selectedRows() const {
    std::vector<int> rows;
    for (int row = 0; row < m_list->count(); ++row) {
        if (m_list->item(row)->isSelected()) {
            rows.push_back(row);
        }
    }
    return rows;
}

// One flag per row, in row order.
std::vector<bool> CSelectComponentsPage::selectedStates() const {
    std::vector<bool> states;
    for (int row = 0; row < m_list->count(); ++row) {
        states.push_back(m_list->item(row)->isSelected());
    }
    return states;
}

std::string CSelectComponentsPage::estimatedTimeText() const { return m_estimate->text().toStdString(); }

std::string CSelectComponentsPage::joinNames(const std::vector<std::string>& names) {
    std::string joined;
    for (const auto& name : names) {
        // Each name gets ", " appended and the last pair is cut off: {"A", "B"} gives "A, B"; no
        // names give an empty text.
        joined += name + ", ";
    }
    if (!joined.empty()) {
        joined.resize(joined.size() - 2);
    }
    return joined;
}

void CSelectComponentsPage::OnSetActive() {
    m_installed->setText(QString::fromStdString(installedRevisionText()));
    // Clearing drops the previous selection, so each visit starts with all components selected
    // again.
    m_list->clear();
    for (const auto& name : m_components) {
        m_list->addItem(QString::fromStdString(name));
    }
    m_list->selectAll();
    // Called explicitly so the estimate is refreshed even when the list is empty and selecting
    // changes nothing.
    OnSelectionChanged();
}

void CSelectComponentsPage::OnSelectionChanged() {
    // Without an estimator the time is 0; the formatted text is trimmed of surrounding spaces.
    m_estimatedSeconds = m_estimator ? m_estimator(selectedRows()) : 0;
    m_estimate->setText(QString::fromStdString(CDownloadStatusBase::FormatDuration(m_estimatedSeconds)).trimmed());
}

bool CSelectComponentsPage::OnWizardNext() {
    m_status->clear();
    // The session refuses an empty selection and applies its rules when it reads the selection.
    std::vector<std::string> selected;
    for (int row : selectedRows()) {
        // Valid as long as the list still matches m_components, which holds from activation
        // onward.
        selected.push_back(m_components[static_cast<std::size_t>(row)]);
    }
    m_selectedNames = joinNames(selected);
    m_allNames = joinNames(m_components);
    return true;
}

} // namespace tmwkvr

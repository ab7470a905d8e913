/*
 * Shows a running upgrade on one wizard page: a heading group with the time remaining, a blue
 * status line, a 0 to 100 progress bar, the current component and an Abort button. Progress events
 * arrive through onProgress and end up as calls of the Set... methods, each of which writes one
 * widget. The estimated time, elapsed time and target widgets are built, laid out and filled like
 * the rest but stay hidden. Abort clicks reach the handler the session installs, and OnWizardBack
 * empties the page for its next use.
 */
#include "app/pages/UpgradeProgressPage.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tmwkvr {

CUpgradeProgressPage::CUpgradeProgressPage(QWidget* parent) : CWizPage(kPageId, parent) {
    setObjectName(QStringLiteral("CUpgradeProgressPage"));
    m_group = new QGroupBox(QStringLiteral("Upgrade Progress"), this);

    m_remaining = new QLabel(m_group);
    // The status line starts with the preparing text until the first status arrives; statusText
    // reads whatever this label currently holds.
    m_status = new QLabel(QString::fromUtf8(kPreparingText), m_group);
    m_status->setObjectName(QStringLiteral("statusLine"));
    m_status->setStyleSheet(QStringLiteral("color: blue;"));
    m_status->setWordWrap(true);
    m_bar = new QProgressBar(m_group);
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_component = new QLabel(m_group);
    m_abort = new QPushButton(QStringLiteral("Abort Upgrade"), m_group);
    // Not an auto-default button, so pressing Enter while the page sits in a dialog does not fall
    // through to Abort.
    m_abort->setAutoDefault(false);

    // Kept for the record but not shown, as in the original page layout.
    m_estimated = new QLineEdit(m_group);
    m_elapsed = new QLineEdit(m_group);
    m_target = new QLabel(m_group);
    auto* estimatedLabel = new QLabel(QStringLiteral("Estimated Time (hh:mm:ss):"), m_group);
    auto* elapsedLabel = new QLabel(QStringLiteral("Elapsed Time (hh:mm:ss):"), m_group);
    auto* targetCaption = new QLabel(QStringLiteral("Target Instrument: "), m_group);
    // Hidden but still placed in the grid below, so the setters keep filling them and showing them
    // later needs only setVisible.
    for (QWidget* hidden : std::initializer_list<QWidget*>{m_estimated, m_elapsed, m_target, estimatedLabel,
                                                           elapsedLabel, targetCaption}) {
        hidden->setVisible(false);
    }
    m_estimated->setReadOnly(true);
    m_elapsed->setReadOnly(true);

    auto* remainingRow = new QHBoxLayout;
    remainingRow->addWidget(new QLabel(QStringLiteral("Time remaining: "), m_group));
    remainingRow->addWidget(m_remaining, 1);
    auto* abortRow = new QHBoxLayout;
    abortRow->addStretch(1);
    abortRow->addWidget(m_abort);
    auto* groupLayout = new QVBoxLayout(m_group);
    groupLayout->addLayout(remainingRow);
    groupLayout->addWidget(m_status);
    groupLayout->addWidget(m_bar);
    groupLayout->addWidget(m_component);
    groupLayout->addLayout(abortRow);
    auto* hiddenRows = new QGridLayout;
    hiddenRows->addWidget(estimatedLabel, 0, 0);
    hiddenRows->addWidget(m_estimated, 0, 1);
    hiddenRows->addWidget(elapsedLabel, 1, 0);
    hiddenRows->addWidget(m_elapsed, 1, 1);
    hiddenRows->addWidget(targetCaption, 2, 0);
    hiddenRows->addWidget(m_target, 2, 1);
    groupLayout->addLayout(hiddenRows);
    groupLayout->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_group);

    setTip(m_estimated, "Total estimated time for all the selected components using the selected connection type.");
    setTip(m_elapsed, "Total elapsed time since the upgrade process has started.");
    setTip(m_component, "Indicates which component is being upgraded.");
    setTip(m_bar, "Indicates the total progress of all selected components.");
    setTip(m_status, "Indicates the actions being taken to upgrade the current component.");
    setTip(m_abort, "Aborts the upgrade.\n\nWARNING: Aborting the upgrade will leave the signal generator in a\n"
                    "completely non-operational state, especially if the current\nconnection type is RS-232.  The "
                    "firmware may be upgraded only\nvia GPIB connection should the signal generator become "
                    "non-operational\nduring the RS-232 download.\n\nPlease make sure you really want to abort before "
                    "clicking this button.");

    // Routed through OnAbort so the enabled check applies to clicks as well as to direct calls.
    connect(m_abort, &QPushButton::clicked, this, [this] { OnAbort(); });
}

void CUpgradeProgressPage::onProgress(const ProgressEvent& event) { renderProgressChange(*this, event); }

void CUpgradeProgressPage::SetUpgradeHeading(std::string componentName) {
    const QString heading = QString::fromStdString(componentName);
    // The heading goes both to the visible group title and to the hidden target label.
    m_group->setTitle(heading);
    m_target->setText(heading);
}

void CUpgradeProgressPage::SetEstimatedTimeText(std::string text) {
    m_estimated->setText(QString::fromStdString(text));
}
void CUpgradeProgressPage::SetElapsedTimeText(std::string text) { m_elapsed->setText(QString::fromStdString(text)); }
void CUpgradeProgressPage::SetRemainingTimeText(std::string text) {
    // Surrounding whitespace is removed before display.
    m_remaining->setText(QString::fromStdString(text).trimmed());
}

void CUpgradeProgressPage::SetProgressPercent(float percent) {
    // The bar stays at its maximum when the run takes longer than estimated.
    const float bounded = std::isfinite(percent) ? std::clamp(percent, 0.0f, 100.0f) : 0.0f;
    m_bar->setValue(static_cast<int>(bounded));
}

void CUpgradeProgressPage::SetStatusText(std::string text) { m_status->setText(QString::fromStdString(text)); }
void CUpgradeProgressPage::SetComponentText(std::string text) { m_component->setText(QString::fromStdString(text)); }
void CUpgradeProgressPage::EnableAbortButton(bool enable) { m_abort->setEnabled(enable); }
std::string CUpgradeProgressPage::statusText() const { return m_status->text().toStdString(); }

void CUpgradeProgressPage::OnAbort() {
    // Nothing happens while the button is disabled or before setAbortHandler has installed a
    // handler.
    if (m_abort->isEnabled() && m_onAbort) {
        m_onAbort();
    }
}

void CUpgradeProgressPage::OnWizardBack() {
    // Only the values are reset: the group title, the hidden target label and the Abort button's
    // enabled state stay as they were, and the status line is left empty rather than back at the
    // preparing text.
    m_bar->setValue(0);
    for (QLineEdit* box : {m_estimated, m_elapsed}) {
        box->clear();
    }
    for (QLabel* label : {m_remaining, m_status, m_component}) {
        label->clear();
    }
}

} // namespace tmwkvr

/*
 * Builds the confirm page's read-only fields inside a group box whose title names the target, and
 * fills them from the stored ConfirmationDetails each time the page becomes active. setDetails
 * must run before OnSetActive for new values to appear. Components and cards can be long joined
 * lists, so each is cut to a fixed pixel width ending in "..." while its tooltip keeps the whole
 * text.
 */
#include "app/pages/ConfirmSelectionPage.h"

#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace tmwkvr {

CConfirmSelectionPage::CConfirmSelectionPage(QWidget* parent) : CWizPage(kPageId, parent) {
    setObjectName(QStringLiteral("CConfirmSelectionPage"));
    m_target = new QGroupBox(this);
    // Every field is parented to the group box and read-only, so the operator can scroll and
    // select the text but not change it.
    auto makeField = [this] {
        auto* edit = new QLineEdit(m_target);
        edit->setReadOnly(true);
        return edit;
    };
    m_connection = makeField();
    m_release = makeField();
    m_components = makeField();
    m_cards = makeField();
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Connection Type:"), m_connection);
    form->addRow(QStringLiteral("Firmware Release:"), m_release);
    form->addRow(QStringLiteral("Firmware Components:"), m_components);
    form->addRow(QStringLiteral("Cards Installed:"), m_cards);
    auto* groupLayout = new QVBoxLayout(m_target);
    groupLayout->addWidget(
        new QLabel(QStringLiteral("The upgrade assistant will upgrade with the following specifications:"), m_target));
    groupLayout->addLayout(form);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_target);
    layout->addWidget(new QLabel(QStringLiteral("Press Next to upgrade.  Press Back to change."), this));
    layout->addWidget(new QLabel(QStringLiteral("Press Close to Abort this upgrade."), this));
    layout->addStretch(1);

    setTip(m_target, "Target signal generator");
    setTip(m_connection, "This connection information will be used to upgrade the firmware.");
    setTip(m_release, "Current firmware will be upgraded to this firmware release.");
    setTip(m_components, "List of firmware components selected for upgrade.");
    setTip(m_cards, "List of cards installed in the signal generator.");
}

// Text that fits is returned unchanged. Otherwise one character at a time is dropped from the end,
// measuring the text plus "..." each time, until it fits. If even "..." alone is wider than
// `width`, the loop ends at an empty string and the result is "..." on its own, which still
// overflows.
QString CConfirmSelectionPage::cutToWidth(const QString& text, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width) {
        return text;
    }
    const QString ellipsis = QStringLiteral("...");
    QString cut = text;
    while (!cut.isEmpty() && metrics.horizontalAdvance(cut + ellipsis) > width) {
        cut.chop(1);
    }
    return cut + ellipsis;
}

void CConfirmSelectionPage::OnSetActive() {
    m_target->setTitle(QString::fromStdString(m_details.target));
    m_connection->setText(QString::fromStdString(m_details.connection));
    m_release->setText(QString::fromStdString(m_details.release));

    const QString components = QString::fromStdString(m_details.components);
    m_components->setText(cutToWidth(components, m_components->fontMetrics(), kComponentsWidth));
    // setText leaves the cursor at the end; moving it back to 0 keeps the start of the cut list in
    // view.
    m_components->setCursorPosition(0);
    // The tooltip carries the full, uncut list, so names hidden behind "..." can still be read.
    m_components->setToolTip(QStringLiteral("List of firmware components selected for upgrade:\n") + components);

    const QString cards = QString::fromStdString(m_details.cards);
    m_cards->setText(cutToWidth(cards, m_cards->fontMetrics(), kCardsWidth));
    m_cards->setCursorPosition(0);
    m_cards->setToolTip(QStringLiteral("List of cards installed in the signal generator:\n") + cards);
}

} // namespace tmwkvr

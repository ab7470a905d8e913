/*
 * Shows the cards installed in a target and the option each one makes available, in a two-column
 * list. rows turns CardFlags into pairs: first the known cards, in a fixed order with their option
 * text, then every name in cards.further with an empty option column. exec warns when the list
 * came out empty, then still opens the dialog.
 */
#include "app/pages/InfoDlg.h"

#include "app/pages/WizPage.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tmwkvr {

std::vector<std::pair<std::string, std::string>> CInfoDlg::rows(const CardFlags& cards) {
    std::vector<std::pair<std::string, std::string>> result;
    // The order of this table sets the order of the rows. For example, with arb and
    // basebandGenerator[1] set and further = {"X"}, the rows are ("ARB", "Option A10"), ("Baseband
    // Generator 2", "Option 002") and ("X", "").
    const std::pair<bool, std::pair<const char*, const char*>> known[] = {
        {cards.arb, {"ARB", "Option A10"}},
        {cards.bert, {"BERT", "Option B70"}},
        {cards.dg3, {"DG3", "Option D30"}},
        {cards.option300, {"Option 300", "Option 300"}},
        {cards.basebandGenerator[0], {"Baseband Generator 1", "Option 001"}},
        {cards.basebandGenerator[1], {"Baseband Generator 2", "Option 002"}},
        {cards.basebandGenerator[2], {"Baseband Generator 3", "Option 003"}},
        {cards.basebandGenerator[3], {"Baseband Generator 4", "Option 004"}},
    };
    for (const auto& [present, entry] : known) {
        if (present) {
            result.emplace_back(entry.first, entry.second);
        }
    }
    // Cards outside the known table have no option text, so their second column is empty.
    for (const auto& card : cards.further) {
        result.emplace_back(card, std::string());
    }
    return result;
}

CInfoDlg::CInfoDlg(CardFlags cards, IFrontEnd* view, QWidget* parent)
    : QDialog(parent), m_cards(std::move(cards)), m_view(view) {
    setObjectName(QStringLiteral("CInfoDlg"));
    setWindowTitle(QStringLiteral("Upgradable Options Information"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* group = new QGroupBox(QString::fromStdString(m_cards.target), this);
    auto* caption = new QLabel(
        QStringLiteral("These upgradable cards and options are available\non the signal generator."), group);
    m_list = new QTreeWidget(group);
    m_list->setRootIsDecorated(false);
    m_list->setColumnCount(2);
    m_list->setHeaderLabels({QStringLiteral("Cards Installed"), QStringLiteral("Options Available")});
    for (const auto& [card, option] : rows(m_cards)) {
        // Constructing the item with m_list as parent adds it to the list, which owns it, so the
        // pointer is not kept.
        new QTreeWidgetItem(m_list, {QString::fromStdString(card), QString::fromStdString(option)});
    }
    // Only the first column is sized to its widest card name.
    m_list->resizeColumnToContents(0);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(caption);
    groupLayout->addWidget(m_list);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(buttons);

    CWizPage::setTip(group, "Target signal generator");
    CWizPage::setTip(caption, "These upgradable cards and options are available\non the signal generator.");
    CWizPage::setTip(m_list, "These cards are installed on the signal generator.\n"
                             "These options are available on the signal generator.");
    m_list->headerItem()->setToolTip(0, QStringLiteral("These cards are installed on the signal generator."));
    m_list->headerItem()->setToolTip(1, QStringLiteral("These options are available on the signal generator."));
}

int CInfoDlg::exec() {
    // The item count equals rows(m_cards).size(). The warning appears over this dialog before it
    // opens, and the dialog still runs afterwards, returning QDialog's own result.
    if (m_list->topLevelItemCount() == 0) {
        showMessageBoxOver(this, m_view,
                           MessageBoxRequest{"Upgradable Options Not Found",
                                             "No upgradable options were found in \"" + m_cards.target + "\".",
                                             MessageIcon::Warning, MessageButtons::OK, 1});
    }
    return QDialog::exec();
}

} // namespace tmwkvr

/*
 * Shows the upgrade outcome in a fixed-size dialog. The dialog holds a two-column list of
 * components and their statuses, parsed from one separator-joined result string, an optional notes
 * list, and a session-log line that starts hidden. The SessionSummary constructor delegates to the
 * string constructor and then titles the group from the target. After that it attaches each cause
 * to its component row as a tooltip, which needs the rows to exist already.
 */
#include "app/pages/SummaryDlg.h"

#include "app/SessionSummary.h"
#include "app/pages/WizPage.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace tmwkvr {

namespace {

// The root decoration is turned off and selection disabled, so each list reads as a flat,
// read-only table.
QTreeWidget* makeList(QWidget* parent, const QStringList& columns) {
    auto* list = new QTreeWidget(parent);
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setColumnCount(static_cast<int>(columns.size()));
    list->setHeaderLabels(columns);
    return list;
}

} // namespace

// With S standing for kSeparator, "A S OK S B" splits into the fields A, OK and B, giving the rows
// (A, OK) and (B, ""). A trailing separator adds no empty field, but an empty field between two
// adjacent separators is kept.
std::vector<std::pair<std::string, std::string>> CSummaryDlg::parseResults(const std::string& resultList) {
    std::vector<std::string> fields;
    const std::string separator = kSeparator;
    std::size_t start = 0;
    for (std::size_t found; (found = resultList.find(separator, start)) != std::string::npos;
         start = found + separator.size()) {
        fields.push_back(resultList.substr(start, found - start));
    }
    if (start < resultList.size()) {
        fields.push_back(resultList.substr(start)); // a last field without its separator
    }
    std::vector<std::pair<std::string, std::string>> rows;
    // Fields are paired as name and status. An odd last field gets an empty status.
    for (std::size_t i = 0; i < fields.size(); i += 2) {
        rows.emplace_back(fields[i], i + 1 < fields.size() ? fields[i + 1] : std::string());
    }
    return rows;
}

CSummaryDlg::CSummaryDlg(const std::string& resultList, const std::string& notes, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CSummaryDlg"));
    setWindowTitle(QStringLiteral("Upgrade Summary"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    m_group = new QGroupBox(this);
    m_results = makeList(m_group, {QStringLiteral("Component"), QStringLiteral("Upgrade Status")});
    m_notes = makeList(m_group, {QStringLiteral("Note:")});
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);

    CWizPage::setTip(m_group, "Target signal generator");
    CWizPage::setTip(m_results, "Selected firmware components and their upgrade status.");

    for (const auto& [name, word] : parseResults(resultList)) {
        new QTreeWidgetItem(m_results, {QString::fromStdString(name), QString::fromStdString(word)});
    }
    m_results->resizeColumnToContents(0);
    m_results->resizeColumnToContents(1);

    auto* groupLayout = new QVBoxLayout(m_group);
    groupLayout->addWidget(m_results);
    groupLayout->addWidget(m_notes);

    std::vector<QString> lines;
    if (!notes.empty()) {
        // Every newline starts a row, so "a\n\nb" gives three rows with an empty one in the
        // middle.
        for (const QString& line : QString::fromStdString(notes).split(QLatin1Char('\n'))) {
            lines.push_back(line);
        }
    }
    if (lines.empty()) {
        // Without notes the dialog holds only the result list.
        m_notes->setVisible(false);
    } else {
        CWizPage::setTip(m_notes, "Notes and advice, if any, to complete the upgrade.");
        for (const QString& line : lines) {
            new QTreeWidgetItem(m_notes, {line});
        }
        m_notes->resizeColumnToContents(0);
    }
    // Lists as tall as their rows, so that a short summary gives a small dialog.
    for (QTreeWidget* list : {m_results, m_notes}) {
        // An empty list still reserves one row. For example, a 22-pixel header, 3 rows of 18 and a
        // 1-pixel frame give 22 + 54 + 2 + 4 = 82 pixels.
        const int rows = std::max(1, list->topLevelItemCount());
        const int rowHeight = std::max(list->sizeHintForRow(0), list->fontMetrics().height() + 4);
        list->setMinimumHeight(list->header()->sizeHint().height() + rows * rowHeight + 2 * list->frameWidth() + 4);
        list->setMinimumWidth(420);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    m_log = new QLabel(this);
    m_log->setObjectName(QStringLiteral("sessionLog"));
    m_log->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_log->setWordWrap(true);
    m_log->setVisible(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_group);
    layout->addWidget(m_log);
    layout->addLayout(buttons);
    // A fixed size follows the size hint, so showing the log line later grows the dialog.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

CSummaryDlg::CSummaryDlg(const SessionSummary& summary, QWidget* parent)
    : CSummaryDlg(summary.resultList(), summary.notesText(), parent) {
    setTarget(summary.target);
    setCauses(summary.causes());
}

void CSummaryDlg::setLogPath(const std::string& path) {
    m_log->setText(QStringLiteral("Session log: ") + QString::fromStdString(path));
    // An empty path hides the line again.
    m_log->setVisible(!path.empty());
}

void CSummaryDlg::setCauses(const std::vector<std::string>& causes) {
    // Causes are matched to rows by position. Extra causes are ignored, and rows beyond the last
    // cause get no tooltip.
    const int rows = std::min(m_results->topLevelItemCount(), static_cast<int>(causes.size()));
    for (int row = 0; row < rows; ++row) {
        const std::string& cause = causes[static_cast<std::size_t>(row)];
        QTreeWidgetItem* item = m_results->topLevelItem(row);
        for (int column = 0; column < item->columnCount(); ++column) {
            item->setToolTip(column,
                             cause.empty() ? QString() : QStringLiteral("Cause: ") + QString::fromStdString(cause));
        }
    }
}

void CSummaryDlg::setTarget(const std::string& target) {
    // An empty target means the session had no identified instrument, and the group is titled for
    // recovery.
    m_group->setTitle(target.empty() ? QStringLiteral("Recovering Failed Upgrade") : QString::fromStdString(target));
}

} // namespace tmwkvr

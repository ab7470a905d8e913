#pragma once

#include "platform/FrontEnd.h"

#include <QDialog>

#include <array>
#include <string>
#include <utility>
#include <vector>

class QGroupBox;
class QTreeWidget;

namespace tmwkvr {

// The cards the instrument reported (from its option and card discovery).
struct CardFlags {
    bool arb = false;
    bool bert = false;
    bool dg3 = false;
    bool option300 = false;
    std::array<bool, 4> basebandGenerator{};
    std::vector<std::string> further; // other installed cards, by name
    std::string target;               // the instrument, as the summary names it
};

// "Upgradable Options Information": the upgradable cards of the instrument and the options they
// correspond to.
class CInfoDlg : public QDialog {
public:
    // `view` shows the "not found" warning (a box over the dialog when null).
    CInfoDlg(CardFlags cards, IFrontEnd* view = nullptr, QWidget* parent = nullptr);

    // (card entry, option designator) rows in display order; further cards have no designator.
    static std::vector<std::pair<std::string, std::string>> rows(const CardFlags& cards);

    // Warns when there are no cards, then runs the dialog.
    int exec() override;

    QTreeWidget* list() const { return m_list; }

private:
    CardFlags m_cards;
    IFrontEnd* m_view;
    QTreeWidget* m_list = nullptr;
};

} // namespace tmwkvr

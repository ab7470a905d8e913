/*
 * Turns message-box choices into names and answer codes. A fixed table gives each button set its
 * name and the answer codes of its buttons in order, and every lookup by button set goes through
 * one search of that table. The 1-based button positions of a request become answer codes through
 * that same table.
 */
#include "platform/FrontEnd.h"

#include <array>

namespace tmwkvr {

namespace {
// One row per button set: `answers` lists the codes in the order the buttons stand, and the slots
// past `count` hold 0.
struct ButtonSet {
    MessageButtons buttons;
    const char* name;
    std::array<int, 3> answers;
    int count;
};

constexpr std::array<ButtonSet, 6> kButtonSets{{
    {MessageButtons::OK, "OK", {IDOK, 0, 0}, 1},
    {MessageButtons::OKCancel, "OKCancel", {IDOK, IDCANCEL, 0}, 2},
    {MessageButtons::AbortRetryIgnore, "AbortRetryIgnore", {IDABORT, IDRETRY, IDIGNORE}, 3},
    {MessageButtons::YesNoCancel, "YesNoCancel", {IDYES, IDNO, IDCANCEL}, 3},
    {MessageButtons::YesNo, "YesNo", {IDYES, IDNO, 0}, 2},
    {MessageButtons::RetryCancel, "RetryCancel", {IDRETRY, IDCANCEL, 0}, 2},
}};

const ButtonSet& setOf(MessageButtons buttons) {
    for (const auto& set : kButtonSets) {
        if (set.buttons == buttons) {
            return set;
        }
    }
    // A value matching no row falls back to the OK set, so the name, count and answers stay
    // consistent with each other.
    return kButtonSets[0];
}
} // namespace

const char* iconName(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::Information: return "Information";
    // The Warning icon is named "Exclamation", not "Warning".
    case MessageIcon::Warning: return "Exclamation";
    case MessageIcon::Question: return "Question";
    case MessageIcon::Stop: return "Stop";
    case MessageIcon::None: break;
    }
    // Reached for None and for any value outside the enumeration.
    return "None";
}

const char* buttonsName(MessageButtons buttons) { return setOf(buttons).name; }

const char* answerName(int answer) {
    switch (answer) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDABORT: return "Abort";
    case IDRETRY: return "Retry";
    case IDIGNORE: return "Ignore";
    case IDYES: return "Yes";
    case IDNO: return "No";
    // Codes outside the message answers, 0 included, have no name.
    default: return "";
    }
}

int buttonCount(MessageButtons buttons) { return setOf(buttons).count; }

int buttonAnswer(MessageButtons buttons, int position) {
    const auto& set = setOf(buttons);
    // A position outside 1..count gives the first button's answer: for YesNo, position 0 or 3
    // gives IDYES.
    if (position < 1 || position > set.count) {
        return set.answers[0];
    }
    return set.answers[static_cast<std::size_t>(position - 1)];
}

int defaultAnswer(const MessageBoxRequest& request) { return buttonAnswer(request.buttons, request.defaultButton); }

} // namespace tmwkvr

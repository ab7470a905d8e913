/*
 * Flattens a session summary into the texts its displays use: the notes joined with blank lines,
 * each component as its name and result word, and the failure causes in component order.
 */
#include "app/SessionSummary.h"

namespace tmwkvr {

std::string SessionSummary::notesText() const {
    std::string text;
    for (const std::string& note : notes) {
        if (!text.empty()) {
            text += "\n\n";
        }
        text += note;
    }
    return text;
}

std::string SessionSummary::resultList() const {
    std::string list;
    for (const ComponentResult& component : components) {
        // Each field is followed by the separator, the last one too, so two components give four
        // separators and an empty list gives "".
        list += component.displayName + kResultSeparator + component.word() + kResultSeparator;
    }
    return list;
}

std::vector<std::string> SessionSummary::causes() const {
    std::vector<std::string> causes;
    for (const ComponentResult& component : components) {
        causes.push_back(component.cause);
    }
    return causes;
}

} // namespace tmwkvr

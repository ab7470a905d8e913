/*
 * Implements the text rules that only scripts use: joining an element's own text, removing quotes,
 * recognising numbers and skipping a quoted text. Each helper reads its input position by position
 * and returns a new string or an index.
 */
#include "script/ScriptText.h"

namespace tmwkvr::scripttext {

// Comments and child elements are passed over, so text split around them is joined:
// <A>1<!--x-->2</A> gives "12".
std::string textOf(pugi::xml_node node) {
    std::string text;
    for (pugi::xml_node part = node.first_child(); part; part = part.next_sibling()) {
        if (part.type() == pugi::node_pcdata || part.type() == pugi::node_cdata) {
            text += part.value();
        }
    }
    return trimmed(text);
}

// Each end is checked on its own, so a lone "\"" loses its one character and gives empty, and
// "ab\"" gives "ab".
std::string stripQuotes(std::string_view text) {
    if (!text.empty() && text.front() == '"') {
        text.remove_prefix(1);
    }
    if (!text.empty() && text.back() == '"') {
        text.remove_suffix(1);
    }
    return std::string(text);
}

// Traced: "1.5e-3" reads "1.5", stops at 'e', takes the sign and "3" and is numeric; ".5" and "1."
// are numeric; "-", "e5" and "1e" are not.
bool isNumeric(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') {
        ++i;
    }
    bool digits = false;
    bool point = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!digits) {
        return false;
    }
    if (i == text.size()) {
        return true;
    }
    if (text[i] != 'E' && text[i] != 'e') {
        return false;
    }
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        ++i;
    }
    bool exponentDigits = false;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        exponentDigits = true;
    }
    return exponentDigits;
}

// The character at `open` is taken as the opening quote without checking; for "\"ab\"x" with open
// 0 the result is 4.
std::size_t skipQuoted(std::string_view text, std::size_t open) {
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '"' && text[i - 1] != '\\') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

} // namespace tmwkvr::scripttext

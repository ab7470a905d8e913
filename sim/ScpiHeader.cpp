/*
 * Parses and matches the text of SCPI messages. headerMatches strips the leading colon and any
 * query mark, then splits both sides at colons and matches them node by node with optional nodes
 * and numeric suffixes. Common commands starting with "*" are compared whole. The split helpers
 * cut a message at semicolons, a command into header and parameters, and parameters at commas,
 * with each step ignoring separators inside quotes. formatNr3 renders numbers for replies.
 */
#include "sim/ScpiHeader.h"

#include "platform/Text.h"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace tmwkvr::sim {

namespace {
// A colon at the end or two colons in a row give an empty node. For example, "A:" yields "A" and
// "".
std::vector<std::string_view> splitNodes(std::string_view text) {
    std::vector<std::string_view> nodes;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t colon = text.find(':', start);
        if (colon == std::string_view::npos) {
            nodes.push_back(text.substr(start));
            break;
        }
        nodes.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    return nodes;
}

// For a "#" pattern, the node's trailing digits are split off first: "BBG3" against "BBG#" leaves
// "BBG" to match and sets the suffix to 3.
bool nodeMatches(std::string_view pattern, std::string_view node, int* suffix) {
    bool numbered = !pattern.empty() && pattern.back() == '#';
    if (numbered) {
        pattern.remove_suffix(1);
        std::size_t digits = node.size();
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(node[digits - 1]))) {
            --digits;
        }
        std::string_view number = node.substr(digits);
        node = node.substr(0, digits);
        // With no digits the suffix defaults to 1, and more than six digits also give 1, which
        // keeps std::stoi within int range.
        if (suffix != nullptr) {
            *suffix = number.empty() || number.size() > 6 ? 1 : std::stoi(std::string(number));
        }
    }
    // The short form is the leading run of upper-case letters and digits: "DIAGnostic" gives
    // "DIAG". So only "DIAG" or "DIAGNOSTIC" match, in any case, and "DIAGN" does not.
    std::string shortForm;
    for (char c : pattern) {
        if (std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c))) {
            shortForm.push_back(c);
        } else {
            break;
        }
    }
    std::string received = text::toUpper(node);
    return received == shortForm || received == text::toUpper(pattern);
}

// This is a recursive match of the remaining pattern nodes from p against the remaining header
// nodes from h. It succeeds only when both run out together.
bool matchNodes(const std::vector<std::string_view>& pattern, std::size_t p,
                const std::vector<std::string_view>& header, std::size_t h, int* suffix) {
    if (p == pattern.size()) {
        return h == header.size();
    }
    std::string_view node = pattern[p];
    // A bracketed node needs more than two characters. First the match is tried with the node left
    // out, then with it consumed by the current header node.
    bool optional = node.size() > 2 && node.front() == '[' && node.back() == ']';
    if (optional) {
        node = node.substr(1, node.size() - 2);
        if (matchNodes(pattern, p + 1, header, h, suffix)) {
            return true;
        }
    }
    return h < header.size() && nodeMatches(node, header[h], suffix) &&
           matchNodes(pattern, p + 1, header, h + 1, suffix);
}
} // namespace

bool headerMatches(std::string_view pattern, std::string_view header, int* suffix) {
    auto stripColon = [](std::string_view& text) {
        if (!text.empty() && text.front() == ':') {
            text.remove_prefix(1);
        }
    };
    stripColon(pattern);
    stripColon(header);
    // An optional first node may be written with its colon inside the brackets: "[:SOURce]".
    std::string patternText(pattern);
    // For example, "[:SOURce]:RADio" becomes "[SOURce]:RADio", so the bracketed node splits off
    // like any other.
    if (patternText.rfind("[:", 0) == 0) {
        patternText.erase(1, 1);
    }
    pattern = patternText;
    bool patternQuery = !pattern.empty() && pattern.back() == '?';
    bool headerQuery = !header.empty() && header.back() == '?';
    // A query pattern never matches a command, and the reverse holds too, so "*OPC?" and "*OPC"
    // cannot be confused.
    if (patternQuery != headerQuery) {
        return false;
    }
    if (patternQuery) {
        pattern.remove_suffix(1);
        header.remove_suffix(1);
    }
    if (pattern.empty() || header.empty()) {
        return false;
    }
    // Common commands have a single node and no short form, so "*idn?" matches "*IDN?" only as
    // whole text.
    if (pattern.front() == '*' || header.front() == '*') {
        return text::toUpper(pattern) == text::toUpper(header);
    }
    return matchNodes(splitNodes(pattern), 0, splitNodes(header), 0, suffix);
}

// For an input of only blanks, both outputs are emptied.
void splitCommand(std::string_view command, std::string& header, std::string& parameters) {
    std::size_t start = command.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        header.clear();
        parameters.clear();
        return;
    }
    command.remove_prefix(start);
    std::size_t blank = command.find_first_of(" \t");
    header = std::string(command.substr(0, blank));
    parameters.clear();
    if (blank != std::string_view::npos) {
        std::string_view rest = command.substr(blank);
        std::size_t first = rest.find_first_not_of(" \t");
        if (first != std::string_view::npos) {
            // Trailing carriage returns are trimmed with the blanks. For example, "FOO  1, 2 \r"
            // gives header "FOO" and parameters "1, 2".
            std::size_t last = rest.find_last_not_of(" \t\r");
            parameters = std::string(rest.substr(first, last - first + 1));
        }
    }
}

// An all-blank input gives no parameters at all. Empty items between commas are kept, so "a,,b"
// gives "a", "" and "b".
std::vector<std::string> splitParameters(std::string_view parameters) {
    std::vector<std::string> result;
    if (parameters.find_first_not_of(" \t") == std::string_view::npos) {
        return result;
    }
    std::string current;
    char quote = 0;
    auto push = [&]() {
        std::size_t first = current.find_first_not_of(" \t");
        std::size_t last = current.find_last_not_of(" \t");
        result.push_back(first == std::string::npos ? std::string() : current.substr(first, last - first + 1));
        current.clear();
    };
    for (char c : parameters) {
        if (quote != 0) {
            // A quote mark only closes the quote it opened. A doubled mark as in 'it''s' closes
            // and reopens, so its commas stay inside.
            quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ',') {
            push();
            continue;
        }
        current.push_back(c);
    }
    push();
    return result;
}

std::string unquote(std::string_view text) {
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
        return std::string(text.substr(1, text.size() - 2));
    }
    return std::string(text);
}

// The result always has at least one part. A trailing semicolon adds an empty part, which callers
// skip.
std::vector<std::string> splitMessage(std::string_view message) {
    std::vector<std::string> parts;
    std::string current;
    char quote = 0;
    for (char c : message) {
        if (quote != 0) {
            quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ';') {
            parts.push_back(std::move(current));
            current.clear();
            continue;
        }
        current.push_back(c);
    }
    parts.push_back(std::move(current));
    return parts;
}

// The mantissa is scaled into [1, 10). For example, 0.5 gives log10 of about -0.3, so the exponent
// is -1 and the mantissa 5, printed "+5.00000000E-001"; zero stays "+0.00000000E+000".
std::string formatNr3(double value) {
    int exponent = 0;
    double mantissa = std::fabs(value);
    if (mantissa != 0.0) {
        exponent = static_cast<int>(std::floor(std::log10(mantissa)));
        mantissa /= std::pow(10.0, exponent);
        // A mantissa this close to 10 would print as "10.00000000" after %.8f rounding, so it
        // moves to the next exponent and prints as "1.00000000".
        if (mantissa >= 9.999999995) {
            mantissa /= 10.0;
            ++exponent;
        }
    }
    char text[48];
    // The exponent is always printed with a sign and at least three digits.
    std::snprintf(text, sizeof text, "%c%.8fE%c%03d", value < 0 ? '-' : '+', mantissa, exponent < 0 ? '-' : '+',
                  exponent < 0 ? -exponent : exponent);
    return text;
}

} // namespace tmwkvr::sim

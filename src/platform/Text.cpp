/*
 * Implements the shared text helpers over string_view. Trimming returns views into the caller's
 * text, so a result lives only as long as that text. Case handling is ASCII-only through the local
 * lower/upper. equalFrom is the one case-blind comparison, and iequals, istartsWith and ifind
 * build on it after checking lengths. Numbers are parsed by the C library on a terminated copy of
 * the view.
 */
#include "platform/Text.h"

#include <cstdlib>

namespace tmwkvr::text {

namespace {
constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Compares `other` with the bytes of `text` that start at `at`, ignoring ASCII case. It checks no
// bounds, so each caller must first make sure `text` holds other.size() bytes from `at`.
bool equalFrom(std::string_view text, std::size_t at, std::string_view other) {
    for (std::size_t i = 0; i < other.size(); ++i) {
        if (lower(text[at + i]) != lower(other[i])) {
            return false;
        }
    }
    return true;
}
} // namespace

std::string_view trimLeft(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && isBlank(text[start])) {
        ++start;
    }
    return text.substr(start);
}

std::string_view trimRight(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && isBlank(text[end - 1])) {
        --end;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trimRight(trimLeft(text)); }

std::string trimmed(std::string_view text) { return std::string(trim(text)); }

std::string toUpper(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        c = upper(c);
    }
    return result;
}

std::string toLower(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        c = lower(c);
    }
    return result;
}

bool iequals(std::string_view a, std::string_view b) { return a.size() == b.size() && equalFrom(a, 0, b); }

bool istartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalFrom(text, 0, prefix);
}

std::size_t ifind(std::string_view text, std::string_view needle, std::size_t from) {
    // The subtraction comes after `from` is known to fit, so from + needle.size() cannot overflow.
    // Example: text "abc", needle "bc", from 2 leaves 1 byte for 2, giving npos. An empty needle
    // with from == size returns size.
    if (from > text.size() || needle.size() > text.size() - from) {
        return std::string_view::npos;
    }
    for (std::size_t at = from; at + needle.size() <= text.size(); ++at) {
        if (equalFrom(text, at, needle)) {
            return at;
        }
    }
    return std::string_view::npos;
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> fields;
    for (;;) {
        // When no separator is left, find gives npos and substr(0, npos) takes the rest as the
        // last field. So "a,b," gives "a", "b", "".
        const std::size_t end = text.find(separator);
        fields.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            return fields;
        }
        text.remove_prefix(end + 1);
    }
}

std::vector<std::string> splitList(std::string_view text, std::string_view separators) {
    std::vector<std::string> entries;
    while (!text.empty()) {
        // Blank-only entries trim to nothing and are dropped. With separators ";", " a ; ;b" gives
        // "a" and "b".
        const std::size_t end = text.find_first_of(separators);
        const std::string_view entry = trim(text.substr(0, end));
        if (!entry.empty()) {
            entries.emplace_back(entry);
        }
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return entries;
}

long toInt(std::string_view text) {
    const std::string copy(text); // strtol needs a terminated string
    return std::strtol(copy.c_str(), nullptr, 10);
}

double toDouble(std::string_view text) {
    const std::string copy(text);
    return std::strtod(copy.c_str(), nullptr);
}

float toFloat(std::string_view text) {
    const std::string copy(text);
    return std::strtof(copy.c_str(), nullptr);
}

} // namespace tmwkvr::text

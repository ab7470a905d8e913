/*
 * Small text helpers over std::string_view: trimming by a fixed blank set, case mapping through
 * the <cctype> functions, and number parsing through strtol, strtod and strtof with their error
 * reports ignored.
 */
#include "release/TextUtil.h"

#include <cctype>
#include <cstdlib>

namespace tmwkvr::text {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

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

std::string_view trim(std::string_view text) {
    return trimRight(trimLeft(text));
}

std::string toUpper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        // The cast to unsigned char keeps bytes above 0x7F from reaching toupper as negative
        // values, which would be undefined.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return upper;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

long toInt(std::string_view text) {
    std::string copy(text); // strtol needs a terminated string
    // Base 10 and a null end pointer: "  42abc" gives 42 and "abc" gives 0, and a parsed 0 cannot
    // be told from a failure.
    return std::strtol(copy.c_str(), nullptr, 10);
}

double toDouble(std::string_view text) {
    std::string copy(text);
    // The decimal point is the one of the current C locale.
    return std::strtod(copy.c_str(), nullptr);
}

float toFloat(std::string_view text) {
    std::string copy(text);
    return std::strtof(copy.c_str(), nullptr);
}

} // namespace tmwkvr::text

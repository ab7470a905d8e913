#pragma once

#include <string>
#include <string_view>
#include <vector>

// The text helpers every part of the program shares: one set of blanks, one way to compare
// without regard to case, one way to split.
namespace tmwkvr::text {

// Blanks: space, tab, CR, LF, VT, FF (what surrounds values in files, replies and scripts).
constexpr bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
std::string_view trim(std::string_view text);
std::string_view trimLeft(std::string_view text);
std::string_view trimRight(std::string_view text);
std::string trimmed(std::string_view text);

// ASCII letters only; other bytes stay as they are.
std::string toUpper(std::string_view text);
std::string toLower(std::string_view text);
bool iequals(std::string_view a, std::string_view b);
bool istartsWith(std::string_view text, std::string_view prefix);
// Index of the first match at or after `from` regardless of case; npos when there is none.
std::size_t ifind(std::string_view text, std::string_view needle, std::size_t from = 0);

// Every field between separators, as it stands: "a,,b" gives "a", "", "b"; "" gives one empty field.
std::vector<std::string> split(std::string_view text, char separator);
// The entries of a list: fields split at any of `separators`, each trimmed, empty ones dropped.
std::vector<std::string> splitList(std::string_view text, std::string_view separators = ",");

// Numbers as old C code read them: leading blanks skipped, as much as forms a number taken, 0 when
// nothing does. Never throws; out-of-range values saturate.
long toInt(std::string_view text);
double toDouble(std::string_view text);
float toFloat(std::string_view text);

} // namespace tmwkvr::text

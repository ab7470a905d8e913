#pragma once

#include <string>
#include <string_view>

// Small text helpers shared by the variables, the evaluator and the interpreter.
namespace tmwkvr::scripttext {

// Blanks that surround operators, operands and element texts: space, tab, carriage return, line feed.
constexpr bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view text);
std::string trimmed(std::string_view text);

// ASCII comparison without regard to case.
bool iequals(std::string_view a, std::string_view b);
std::string toUpper(std::string_view text);
std::string toLower(std::string_view text);

// Removes one leading and one trailing double quote, each when present.
std::string stripQuotes(std::string_view text);

// A number as scripts write it and as the evaluator prints it: an optional leading "-", digits
// with at most one ".", at least one digit, and an optional exponent ("E" or "e", a sign, digits).
bool isNumeric(std::string_view text);

// Index just past the closing quote of the quoted text that opens at `open` (a backslash before a
// double quote keeps it inside the text); npos when the text never closes.
std::size_t skipQuoted(std::string_view text, std::size_t open);

} // namespace tmwkvr::scripttext

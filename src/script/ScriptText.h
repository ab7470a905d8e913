#pragma once

#include "platform/Text.h"

#include <pugixml.hpp>

#include <string>
#include <string_view>

// Text helpers of the variables, the evaluator and the interpreter: the shared ones under the names
// the script code uses, and the quoting and number rules only scripts have.
namespace tmwkvr::scripttext {

using text::iequals;
using text::isBlank;
using text::toLower;
using text::toUpper;
using text::trim;
using text::trimmed;

// The element's own text (its direct text and CDATA parts), without the blanks and line breaks
// around it, so that script elements may be laid out over several lines.
std::string textOf(pugi::xml_node node);

// Removes one leading and one trailing double quote, each when present.
std::string stripQuotes(std::string_view text);

// A number as scripts write it and as the evaluator prints it: an optional leading "-", digits
// with at most one ".", at least one digit, and an optional exponent ("E" or "e", a sign, digits).
bool isNumeric(std::string_view text);

// Index just past the closing quote of the quoted text that opens at `open` (a backslash before a
// double quote keeps it inside the text); npos when the text never closes.
std::size_t skipQuoted(std::string_view text, std::size_t open);

} // namespace tmwkvr::scripttext

#pragma once

#include <string>
#include <string_view>

namespace tmwkvr::text {

// Blanks as the configuration and release files know them: space, tab, CR, LF, VT, FF.
bool isBlank(char c);
std::string_view trim(std::string_view text);
std::string_view trimLeft(std::string_view text);
std::string_view trimRight(std::string_view text);
std::string toUpper(std::string_view text);
bool iequals(std::string_view a, std::string_view b);

// Numbers as old C code read them: leading blanks skipped, as much as forms a number taken, 0 when
// nothing does. Never throws; out-of-range values saturate.
long toInt(std::string_view text);
double toDouble(std::string_view text);
float toFloat(std::string_view text);

} // namespace tmwkvr::text

#pragma once

#include <string>
#include <string_view>

namespace tmwkvr {

// Text as it may be shown, written to JSON or to a log: valid UTF-8 in which every byte that does
// not belong to a well-formed character becomes U+FFFD, and control characters other than line
// feed and tab are written as escapes ("\x1b" for C0 and DEL, "\u009b" for C1). Text that came
// from the instrument goes through here before it reaches the operator or a file.
std::string displayText(std::string_view text);

// Whether `text` is already what displayText() makes of it.
bool isDisplayText(std::string_view text);

} // namespace tmwkvr

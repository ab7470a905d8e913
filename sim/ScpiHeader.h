#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tmwkvr::sim {

// Matches a received SCPI header against a pattern written the SCPI way: the upper-case part of a
// node is its short form, the whole node its long form (":DIAGnostic:INFOrmation:OPTion:DETail?");
// "[node]" may be left out; a trailing "#" takes a numeric suffix (":DIAGnostic:BBG#:FMWR:DOWNload").
// Case does not matter and the leading colon is optional. `suffix` receives the numeric suffix.
bool headerMatches(std::string_view pattern, std::string_view header, int* suffix = nullptr);

// Splits a command into its header and the parameter text after the first blank.
void splitCommand(std::string_view command, std::string& header, std::string& parameters);

// Splits parameters at commas outside quotes; each is trimmed, quotes are kept.
std::vector<std::string> splitParameters(std::string_view parameters);

// Removes one pair of surrounding double or single quotes.
std::string unquote(std::string_view text);

// Splits a message at semicolons outside quotes.
std::vector<std::string> splitMessage(std::string_view message);

// The NR3 form the instrument answers numbers in: "+1.00000000E+000".
std::string formatNr3(double value);

} // namespace tmwkvr::sim

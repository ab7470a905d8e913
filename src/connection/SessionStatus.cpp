#include "connection/SessionStatus.h"

#include "platform/Text.h"

#include <cctype>

namespace tmwkvr {

namespace {

int sign(int value) { return (value > 0) - (value < 0); }

// The two-digit number at `position`; missing or non-digit characters count as 0 so that a
// malformed revision compares as low instead of reading past its end.
int twoDigits(const std::string& text, std::size_t position) {
    int value = 0;
    for (std::size_t i = position; i < position + 2; ++i) {
        char c = i < text.size() ? text[i] : '0';
        value = value * 10 + (std::isdigit(static_cast<unsigned char>(c)) != 0 ? c - '0' : 0);
    }
    return value;
}

} // namespace

int compareFirmwareVersions(const std::string& a, const std::string& b) {
    if (text::iequals(a, b)) {
        return 0;
    }
    int letterA = a.empty() ? 0 : std::toupper(static_cast<unsigned char>(a[0]));
    int letterB = b.empty() ? 0 : std::toupper(static_cast<unsigned char>(b[0]));
    if (letterA != letterB) {
        return sign(letterA - letterB);
    }
    int major = twoDigits(a, 2) - twoDigits(b, 2);
    if (major != 0) {
        return sign(major);
    }
    return sign(twoDigits(a, 5) - twoDigits(b, 5));
}

int ISessionStatus::CompareFirmwareVersions(const std::string& a, const std::string& b) const {
    return compareFirmwareVersions(a, b);
}

} // namespace tmwkvr

/*
 * Checks UTF-8 one sequence at a time and uses the result in two ways: displayText() rebuilds the
 * text with replacements and escapes, and isDisplayText() reports whether that rebuild would
 * change anything. Both rely on sequenceAt() and isEscapedControl(), so they always agree on what
 * a character is.
 */
#include "platform/DisplayText.h"

#include <cstdint>
#include <cstdio>

namespace tmwkvr {

namespace {

// The length of the well-formed UTF-8 sequence at `at`, 0 when there is none (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF). `codePoint` receives its value.
std::size_t sequenceAt(std::string_view text, std::size_t at, std::uint32_t& codePoint) {
    // Callers only ask for a position below text.size(), so reading byte(0) is in range.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    std::size_t length = 0;
    // Only the second byte's range depends on the lead byte: E0 requires A0–BF (no overlong
    // forms), ED requires 80–9F (no surrogates), F0 requires 90–BF and F4 requires 80–8F (nothing
    // above U+10FFFF).
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        codePoint = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        codePoint = lead & 0x0f;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        codePoint = lead & 0x07;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as malformed.
    if (at + length > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf)) {
            return 0;
        }
        // E2 82 AC gives 0x2, then (0x2<<6)|0x02 = 0x82, then (0x82<<6)|0x2C = 0x20AC.
        codePoint = (codePoint << 6) | (next & 0x3f);
    }
    return length;
}

bool isEscapedControl(std::uint32_t codePoint) {
    // CR is escaped like the rest of C0; only LF and tab pass through.
    return (codePoint < 0x20 && codePoint != '\n' && codePoint != '\t') || (codePoint >= 0x7f && codePoint < 0xa0);
}

} // namespace

std::string displayText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t codePoint = 0;
        const std::size_t length = sequenceAt(text, at, codePoint);
        if (length == 0) {
            out += "\xef\xbf\xbd"; // U+FFFD REPLACEMENT CHARACTER
            // Only one byte is replaced, so decoding picks up again at the next byte: C3 41
            // becomes U+FFFD followed by "A".
            ++at;
            continue;
        }
        if (isEscapedControl(codePoint)) {
            char escape[8];
            std::snprintf(escape, sizeof escape, codePoint < 0x80 ? "\\x%02x" : "\\u%04x", codePoint);
            out += escape;
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
    }
    return out;
}

bool isDisplayText(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t codePoint = 0;
        const std::size_t length = sequenceAt(text, at, codePoint);
        // Both the replacement character and the escapes are printable, so anything displayText()
        // produces passes this test.
        if (length == 0 || isEscapedControl(codePoint)) {
            return false;
        }
        at += length;
    }
    return true;
}

} // namespace tmwkvr

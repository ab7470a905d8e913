/*
 * Table-driven tests pin down how the text helpers behave at the byte level: trimming,
 * case-insensitive comparison and search that treat only ASCII letters as having case, splitting,
 * and C-style number reading. Each test runs every related helper over the same list of inputs,
 * and SCOPED_TRACE names the input that failed.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace text = tmwkvr::text;

// The blanks are the six ASCII characters space, tab, CR, LF, VT and FF. An embedded NUL, built
// here with an explicit length of 2 so it is not cut off, counts as text and stays.
TEST(Text, TrimRemovesEveryBlankAtBothEndsOnly) {
    struct Case {
        std::string in;
        std::string trimmed;
        std::string left;
        std::string right;
    };
    const std::vector<Case> cases{
        {"", "", "", ""},
        {" \t\r\n\v\f", "", "", ""},
        {"value", "value", "value", "value"},
        {" \t a b \r\n", "a b", "a b \r\n", " \t a b"},
        {"\va\tb\f", "a\tb", "a\tb\f", "\va\tb"},
        // Bytes outside ASCII are text, whatever a locale thinks of them.
        {"\xa0x\xa0", "\xa0x\xa0", "\xa0x\xa0", "\xa0x\xa0"},
        {std::string("\0x", 2), std::string("\0x", 2), std::string("\0x", 2), std::string("\0x", 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(text::trim(c.in), c.trimmed);
        // trim and trimmed are held to the same expected value, so a change to one must be made to
        // the other.
        EXPECT_EQ(text::trimmed(c.in), c.trimmed);
        EXPECT_EQ(text::trimLeft(c.in), c.left);
        EXPECT_EQ(text::trimRight(c.in), c.right);
    }
}

TEST(Text, ComparesAndSearchesWithoutRegardToCase) {
    struct Case {
        std::string text;
        std::string other;
        bool equals;
        bool startsWith;
        std::size_t found;
    };
    constexpr auto npos = std::string::npos;
    const std::vector<Case> cases{
        {"", "", true, true, 0},
        {"Command", "COMMAND", true, true, 0},
        {"Command", "comm", false, true, 0},
        {"comm", "Command", false, false, npos},
        {"GPIB0::12", "gpib", false, true, 0},
        {"Release KVR-B7", "kvr", false, false, 8},
        {"a[b", "A{B", false, false, npos}, // '[' and '{' differ by the case bit only
        {"\xc4x", "\xe4X", false, false, npos},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.other);
        EXPECT_EQ(text::iequals(c.text, c.other), c.equals);
        EXPECT_EQ(text::istartsWith(c.text, c.other), c.startsWith);
        // found is the offset of the first match that ignores case. It is 0 for an empty needle
        // and npos when the needle is longer than the text.
        EXPECT_EQ(text::ifind(c.text, c.other), c.found);
    }
    // The third argument is where the search starts. From 1 the match at 0 is skipped and the one
    // at 3 is found. An empty needle matches at a start equal to the length (2) but not at a start
    // past it (3).
    EXPECT_EQ(text::ifind("ab AB ab", "ab", 1), 3u);
    EXPECT_EQ(text::ifind("ab", "", 2), 2u);
    EXPECT_EQ(text::ifind("ab", "", 3), npos);
    // Only ASCII letters change case, and the non-ASCII byte passes through unchanged in both
    // directions.
    EXPECT_EQ(text::toUpper("a1z\xe4"), "A1Z\xe4");
    EXPECT_EQ(text::toLower("A1Z\xc4"), "a1z\xc4");
}

TEST(Text, SplitKeepsFieldsAndListDropsEmptyEntries) {
    using Fields = std::vector<std::string>;
    struct Case {
        std::string in;
        Fields fields;
        Fields entries;
    };
    const std::vector<Case> cases{
        {"", {""}, {}},
        {"a", {"a"}, {"a"}},
        {"a,,b", {"a", "", "b"}, {"a", "b"}},
        {" KVR-A1 , KVR-B7 ,", {" KVR-A1 ", " KVR-B7 ", ""}, {"KVR-A1", "KVR-B7"}},
        {",", {"", ""}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // split keeps every field, so n separators give n + 1 fields, even for empty input.
        // splitList drops empty entries and trims the rest, and its optional second argument is a
        // set of separator characters.
        EXPECT_EQ(text::split(c.in, ','), c.fields);
        EXPECT_EQ(text::splitList(c.in), c.entries);
    }
    EXPECT_EQ(text::splitList("a b,c\td", ", \t"), (Fields{"a", "b", "c", "d"}));
}

TEST(Text, NumbersAreReadAsOldCCodeReadThem) {
    struct Case {
        std::string in;
        long integer;
        double real;
    };
    const std::vector<Case> cases{
        {"", 0, 0.0},
        {"abc", 0, 0.0},
        {"  42abc", 42, 42.0},
        {"\t-7.5e1x", -7, -75.0},
        {"99999999999999999999999", LONG_MAX, 1e23},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(text::toInt(c.in), c.integer);
        EXPECT_DOUBLE_EQ(text::toDouble(c.in), c.real);
        // toFloat is compared with the double result narrowed to float, so its rounding must match
        // that cast.
        EXPECT_FLOAT_EQ(text::toFloat(c.in), static_cast<float>(c.real));
    }
    // The view's end is the number's end, even when the bytes behind it are digits.
    EXPECT_EQ(text::toInt(std::string_view("123456").substr(0, 3)), 123);
}

/*
 * Checks the SCPI helpers in isolation: header matching against long- and short-form patterns,
 * splitting of parameters and of messages that leaves quoted text whole, NR3 number formatting,
 * and MessageReader. MessageReader turns a byte stream into messages and takes a definite-length
 * block by its byte count, so line feeds, NUL bytes and EOI inside the block do not end it early.
 */
#include "sim/MessageReader.h"
#include "sim/ScpiHeader.h"

#include <gtest/gtest.h>

namespace tmwkvr::sim {
namespace {

TEST(ScpiHeader, MatchesLongAndShortFormsInAnyCase) {
    struct Case {
        const char* pattern;
        const char* header;
        bool matches;
    };
    // The uppercase letters of a pattern word give its short form and the whole word its long
    // form, in any case; a bracketed leading node may be left out, and a trailing ? must be
    // present on both sides or on neither.
    const Case cases[] = {
        {":DIAGnostic:INFOrmation:OPTion:DETail?", ":DIAG:INFO:OPT:DET?", true},
        {":DIAGnostic:INFOrmation:OPTion:DETail?", "diagnostic:information:option:detail?", true},
        {":DIAGnostic:INFOrmation:OPTion:DETail?", ":DIAGN:INFO:OPT:DET?", false}, // neither form
        {":DIAGnostic:INFOrmation:OPTion:DETail?", ":DIAG:INFO:OPT:DET", false},   // command, not query
        {"[:SOURce]:RADio:FLEX:FIRMware:BLOCk", "SOUR:RAD:FLEX:FIRM:BLOC", true},
        {"[:SOURce]:RADio:FLEX:FIRMware:BLOCk", ":RAD:FLEX:FIRM:BLOC", true},
        {"*IDN?", "*idn?", true},
        {"*IDN?", "*IDN", false},
        {":SYSTem:ERRor?", "syst:err?", true},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(headerMatches(entry.pattern, entry.header), entry.matches) << entry.pattern << " vs " << entry.header;
    }
    int suffix = 0;
    // A # in the pattern matches a number in the header, and that number is returned through the
    // optional out-parameter.
    EXPECT_TRUE(headerMatches(":DIAGnostic:BBG#:FMWR:DOWNload", ":DIAG:BBG3:FMWR:DOWN", &suffix));
    EXPECT_EQ(suffix, 3);
}

TEST(ScpiHeader, SplitsParametersAndMessagesOutsideQuotes) {
    EXPECT_EQ(splitParameters(R"("QA CONFIG",0)"), (std::vector<std::string>{R"("QA CONFIG")", "0"}));
    EXPECT_EQ(splitParameters(R"( "a,b" , 3 )"), (std::vector<std::string>{R"("a,b")", "3"}));
    EXPECT_EQ(splitMessage(R"(*CLS;:MMEM:CAT? "/A;B")"), (std::vector<std::string>{"*CLS", R"(:MMEM:CAT? "/A;B")"}));
    // NR3 has a sign, eight digits after the point and a signed three-digit exponent: 69 is 6.9
    // times 10 to the 1, giving "+6.90000000E+001".
    EXPECT_EQ(formatNr3(69), "+6.90000000E+001");
    EXPECT_EQ(formatNr3(0), "+0.00000000E+000");
    EXPECT_EQ(formatNr3(1), "+1.00000000E+000");
}

// Feeds all bytes in one call, with EOI set as asked, and returns only the messages that call
// completed.
std::vector<ScpiMessage> feedAll(MessageReader& reader, const std::string& bytes, bool eoi = false) {
    std::vector<ScpiMessage> out;
    reader.feed(bytes.data(), bytes.size(), eoi, out);
    return out;
}

TEST(MessageReader, CountsBlockBytesWhateverLineFeedsTheyContain) {
    MessageReader reader;
    // Six bytes including a NUL; the explicit length keeps the string from stopping at it.
    const std::string data("a\nb\n\0c", 6);
    // "#16" is a definite-length block header: one length digit, and that digit is 6, so exactly
    // the six data bytes follow, line feeds and NUL included; the leading empty lines produce no
    // message.
    std::string stream = "\n\n:MMEM:DATA \"/SYS/X\", #16" + data + "\n*IDN?\n";
    std::vector<ScpiMessage> out;
    // Byte by byte, as a slow serial line delivers it.
    for (char c : stream) {
        reader.feed(&c, 1, false, out);
    }
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(out[0].hasBlock);
    // The text stops just before the block header, so the space after the comma stays in it.
    EXPECT_EQ(out[0].text, ":MMEM:DATA \"/SYS/X\", ");
    EXPECT_EQ(out[0].blockHeader, "#16");
    EXPECT_EQ(out[0].block, data);
    EXPECT_EQ(out[1].text, "*IDN?");
}

TEST(MessageReader, EoiEndsTextButNotABlock) {
    MessageReader reader;
    auto first = feedAll(reader, "*IDN?", true);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].text, "*IDN?");
    // A block header written with EOI, then the data in writes of their own, each with EOI.
    EXPECT_TRUE(feedAll(reader, ":DM:ARB:FIRM:BLOC #14", true).empty());
    EXPECT_TRUE(feedAll(reader, "ab", true).empty());
    // "\nc" brings the count to four, so the block ends here even though it contains a line feed.
    auto block = feedAll(reader, "\nc", true);
    ASSERT_EQ(block.size(), 1u);
    EXPECT_EQ(block[0].block, "ab\nc");
    // An empty write with EOI after a finished message yields nothing.
    auto rest = feedAll(reader, "", true);
    EXPECT_TRUE(rest.empty());
}

TEST(MessageReader, HashInsideQuotesOrWithoutDigitsIsText) {
    MessageReader reader;
    // "#1" inside quotes and "#A" with no digit after the hash are not block headers, so both
    // lines end at their line feeds as plain text.
    auto out = feedAll(reader, ":MMEM:CAT? \"/SYS/#1\"\n:X #A\n");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FALSE(out[0].hasBlock);
    EXPECT_EQ(out[0].text, ":MMEM:CAT? \"/SYS/#1\"");
    EXPECT_EQ(out[1].text, ":X #A");
}

} // namespace
} // namespace tmwkvr::sim

/*
 * Exercises the configuration linter by building documents that hold every known item, then adding
 * an extra item or an ARB_DSP command script, and matching substrings of the formatted error and
 * warning messages. The baseline document with a well-formed script lints without errors, so each
 * parameterized case brings in a single problem. Separate tests cover warnings where a script
 * relies on the program's evaluation rules, the check for comparisons mixed with && or || in a
 * Condition, and line-numbered reports for missing items and broken XML.
 */
#include "script/ConfigLint.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tmwkvr {
namespace {

// A document listing every known item with its option code and special tag, plus `extra`.
std::string document(const std::string& extra, const std::string& arbScript = "") {
    std::string text = "<UpgradeParameter-List Version=\"4.2\">\n";
    for (const ConfigLint::KnownItem& known : ConfigLint::KnownItems()) {
        text += std::string("<UpgradeItem ID=\"") + known.id + "\" Name=\"" + known.optionCode +
                "\" DisplayName=\"x\" PartNumber=\"p\">";
        // specialTag is a C string, and an empty one means the item gets no SpecialTags element.
        if (*known.specialTag != '\0') {
            text += std::string("<SpecialTags>") + known.specialTag + "</SpecialTags>";
        }
        // Only ARB_DSP carries the script, so every script finding in these tests is prefixed with
        // "ARB_DSP:".
        if (std::string(known.id) == "ARB_DSP") {
            text += "<UpgradeCommands>" + arbScript + "</UpgradeCommands>";
        }
        text += "</UpgradeItem>\n";
    }
    // extra comes after all the known items, so a repeated ID or special tag in it is always the
    // second occurrence.
    return text + extra + "</UpgradeParameter-List>\n";
}

// Each call lints the text anew with a fresh ConfigLint and keeps only the findings whose error
// flag is set.
std::vector<std::string> errors(const std::string& text) {
    std::vector<std::string> messages;
    for (const ConfigLint::Finding& finding : ConfigLint().Check(text)) {
        if (finding.error) {
            messages.push_back(ConfigLint::Format(finding));
        }
    }
    return messages;
}

// The counterpart of errors, keeping only the findings that are not errors.
std::vector<std::string> warnings(const std::string& text) {
    std::vector<std::string> messages;
    for (const ConfigLint::Finding& finding : ConfigLint().Check(text)) {
        if (!finding.error) {
            messages.push_back(ConfigLint::Format(finding));
        }
    }
    return messages;
}

// Joining the messages with newlines lets one substring search cover every finding and shows all
// of them in a failure message.
std::string joined(const std::vector<std::string>& messages) {
    std::string text;
    for (const std::string& message : messages) {
        text += message + "\n";
    }
    return text;
}

// The script declares Reply and Tries before using them, parenthesizes each comparison in the
// Condition, and leaves the WHILE through break. None of the errors the cases below provoke can
// appear, so the expected error text is empty.
TEST(ConfigLint, AcceptsACompleteDocumentWithAWellFormedScript) {
    EXPECT_EQ(joined(errors(document("", R"(
        <string>Reply("")</string><long>Tries(0)</long>
        <WHILE>
          <SendQuery><Query>"*IDN?"</Query><WaitTime>100</WaitTime><AssignTo>Reply</AssignTo></SendQuery>
          <Tries>Tries + 1</Tries>
          <Condition>(!ISEMPTY(Reply)) || (Tries &gt;= 3)</Condition>
          <TRUE><break/></TRUE><FALSE><Sleep>1000</Sleep></FALSE>
        </WHILE>
        <Command>:DM:ARB:FIRM:BLOC {%1}</Command>
        <DisplayMessage><Message>"Version " + Reply</Message><Icon>Question</Icon><Buttons>YesNo</Buttons></DisplayMessage>)"))),
              "");
}

struct Case {
    const char* name;
    std::string extra;
    std::string script;
    // Matching only a part of one message lets a case pass even when the same input also raises
    // other errors.
    const char* expected; // a part of one error message
};

// gtest calls this to print a failing case by its name rather than as raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ConfigLintErrors : public testing::TestWithParam<Case> {};

TEST_P(ConfigLintErrors, Reports) {
    const Case& c = GetParam();
    std::string all = joined(errors(document(c.extra, c.script)));
    EXPECT_NE(all.find(c.expected), std::string::npos) << all;
}

// The name generator uses each case's name as the test suffix, for example
// Cases/ConfigLintErrors.Reports/UnknownElement.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigLintErrors,
    testing::Values(
        Case{"UnknownElement", "", "<Comand>x</Comand>", "unknown script element Comand"},
        Case{"AssignedBeforeDeclaration", "", "<N>1</N><long>N(0)</long>", "N is assigned before its declaration"},
        Case{"UsedBeforeDeclaration", "", "<IF><Condition>N == 1</Condition></IF><long>N(0)</long>",
             "N is used before its declaration"},
        Case{"UndeclaredWordInCondition", "", "<IF><Condition>Reply == 1</Condition></IF>",
             "\"Reply\" is not a declared variable"},
        Case{"UnbalancedCondition", "", "<IF><Condition>(1 == 1</Condition></IF>", "unbalanced parentheses"},
        Case{"UnquotedMessage", "", "<DisplayMessage><Message>Power-cycle it</Message></DisplayMessage>",
             "Message does not evaluate"},
        Case{"AssignToUndeclared", "", "<SendQuery><Query>\"*IDN?\"</Query><AssignTo>R</AssignTo></SendQuery>",
             "AssignTo names R"},
        Case{"BreakOutsideLoop", "", "<break/>", "break outside a WHILE"},
        Case{"EndlessLoop", "", "<WHILE><Sleep>1</Sleep></WHILE>", "WHILE without break or exit"},
        Case{"BranchWithoutCondition", "", "<IF><TRUE/></IF>", "TRUE without a Condition"},
        Case{"MalformedDeclaration", "", "<long>N(1</long>", "declaration is malformed"},
        Case{"NameNeverReplaced", "", "<long>My_Count(1)</long>", "can never be replaced"},
        Case{"SleepWithVariable", "", "<long>N(1)</long><Sleep>N</Sleep>", "Sleep needs a number"},
        Case{"FileListWithoutPlaceholder", "", "<FileListCommand>:MMEM:DATA</FileListCommand>",
             "FileListCommand needs {{FileName}}"},
        Case{"IdUsedTwice", "<UpgradeItem ID=\"ARB_DSP\" Name=\"A10\" DisplayName=\"x\" PartNumber=\"p\"/>", "",
             "ARB_DSP is used twice"},
        Case{"SpecialTagTwice",
             "<UpgradeItem ID=\"X\" Name=\"N\" DisplayName=\"x\" PartNumber=\"p\"><SpecialTags>Read Me</SpecialTags>"
             "</UpgradeItem>",
             "", "\"Read Me\" is also on README"},
        Case{"UnknownSpecialTag",
             "<UpgradeItem ID=\"X\" Name=\"N\" DisplayName=\"x\" PartNumber=\"p\"><SpecialTags>Readme</SpecialTags>"
             "</UpgradeItem>",
             "", "unknown special tag"},
        Case{"MissingAttribute", "<UpgradeItem ID=\"X\" Name=\"N\" PartNumber=\"p\"/>", "",
             "DisplayName attribute is missing"},
        Case{"MissingValidationChild",
             "<UpgradeItem ID=\"X\" Name=\"N\" DisplayName=\"x\" PartNumber=\"p\"><ValidationCommands>"
             "<CompareFiles><CommandToGetCurrentFile>q</CommandToGetCurrentFile><CompareWith>%1</CompareWith>"
             "</CompareFiles></ValidationCommands></UpgradeItem>",
             "", "CompareFiles needs CommandToGetCatalogResponseForCurrentFile"},
        Case{"VersionMapWithoutItemVersion",
             "<UpgradeItem ID=\"X\" Name=\"N\" DisplayName=\"x\" PartNumber=\"p\"><ValidationCommands>"
             "<CompareVersions><CommandToGetCurrentVersion>q</CommandToGetCurrentVersion><ReleaseVersionMaps>"
             "<ReleaseVersionMap MainFirmwareRelease=\"C.0X.XX\"/></ReleaseVersionMaps></CompareVersions>"
             "</ValidationCommands></UpgradeItem>",
             "", "ReleaseVersionMap needs the attribute ItemVersion"},
        Case{"BadEstimate",
             "<UpgradeItem ID=\"X\" Name=\"N\" DisplayName=\"x\" PartNumber=\"p\"><LANConnection>"
             "<EstimatedTimeMultiplier>fast</EstimatedTimeMultiplier></LANConnection></UpgradeItem>",
             "", "EstimatedTimeMultiplier must be a decimal number"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Item X uses the DG3 DSP block command in upper case and has a display name naming the DG3 DSP.
// The ARB_DSP script declares inside a WHILE, writes == next to && without parentheses, and sends
// the same command in lower case. Exactly three warnings come back, in this order and all for
// ARB_DSP.
TEST(ConfigLint, WarnsWhereAScriptReliesOnTheOriginalRules) {
    std::string dg3Named = "<UpgradeItem ID=\"X\" Name=\"N\" DisplayName=\"Spare DG3 DSP\" PartNumber=\"p\">"
                           "<UpgradeCommands><Command>SOUR:RAD:FLEX:FIRM:BLOC {%1}</Command></UpgradeCommands>"
                           "</UpgradeItem>";
    std::vector<std::string> found = warnings(document(dg3Named, R"(
        <long>N(0)</long>
        <WHILE>
          <long>Tries(0)</long><Tries>Tries + 1</Tries>
          <Condition>N == 1 &amp;&amp; Tries == 2</Condition><TRUE><break/></TRUE>
        </WHILE>
        <Command>sour:rad:flex:firm:bloc {%1}</Command>)"));
    ASSERT_EQ(found.size(), 3u) << joined(found);
    EXPECT_NE(found[0].find("ARB_DSP: a declaration inside a WHILE"), std::string::npos) << found[0];
    EXPECT_NE(found[1].find("ARB_DSP: the Condition mixes == with && or ||"), std::string::npos) << found[1];
    EXPECT_NE(found[2].find("ARB_DSP: a DG3 DSP block command"), std::string::npos) << found[2];
    // With no script, the dg3Named item alone gives no errors, so the findings above are warnings
    // only.
    EXPECT_TRUE(errors(document(dg3Named)).empty());

    // The series is there without a declaration; declaring it hides the program's.
    EXPECT_TRUE(joined(errors(document("", "<IF><Condition>InstrumentSeries == \"B\"</Condition></IF>"))).empty());
    // Declaring InstrumentSeries in a script is reported as a warning, not as an error.
    EXPECT_NE(joined(warnings(document("", "<string>InstrumentSeries(\"C\")</string>")))
                  .find("declaring InstrumentSeries replaces the series"),
              std::string::npos);
}

TEST(ConfigLint, ConditionsMixingComparisonsAndLogicWithoutParentheses) {
    // Each pair holds a Condition and whether the mixing warning is expected. Parenthesized
    // comparisons, && inside quoted text, and && between non-comparisons do not warn. An
    // unparenthesized comparison beside && or || does, even inside a function's argument, and
    // CONTAINS counts as a comparison. The Conditions are XML text, so &amp;&amp; reads as &&.
    const std::pair<const char*, bool> conditions[] = {
        {"(N == 1) &amp;&amp; (R != \"a\")", false}, {"(!ISEMPTY(R)) || (N &gt;= 3)", false},
        {"R == \"a &amp;&amp; b\"", false}, // inside a quoted text
        {"ISEMPTY(R) &amp;&amp; N", false},          {"N == 1 &amp;&amp; R == 2", true},
        {"ISEMPTY(R) || N &gt;= 3", true},           {"ISEMPTY(N != 1 || R)", true},
        {"(N == 1) || R CONTAINS \"x\"", true},
    };
    for (const auto& [condition, warns] : conditions) {
        // N and R are declared first, so a Condition that uses them raises no undeclared-variable
        // error.
        std::string script = "<long>N(0)</long><string>R(\"\")</string><IF><Condition>" + std::string(condition) +
                             "</Condition></IF>";
        std::string all = joined(warnings(document("", script)));
        EXPECT_EQ(all.find("the Condition mixes") != std::string::npos, warns) << condition << "\n" << all;
    }
}

TEST(ConfigLint, ReportsMissingItemsWrongTagsAndBrokenXmlWithLines) {
    // The document holds only MAINFW, without its special tag. One tag error plus one error for
    // each other missing known item makes the total equal the number of known items.
    std::vector<std::string> found = errors("<UpgradeParameter-List Version=\"4.2\">\n"
                                            "<UpgradeItem ID=\"MAINFW\" Name=\"NOHARDWARE\" DisplayName=\"x\" "
                                            "PartNumber=\"p\"/>\n</UpgradeParameter-List>");
    std::string all = joined(found);
    EXPECT_NE(all.find("line 2: MAINFW: the special tag must be \"Main Firmware\""), std::string::npos) << all;
    EXPECT_NE(all.find("the item COPYFILES is missing"), std::string::npos) << all;
    EXPECT_EQ(found.size(), ConfigLint::KnownItems().size()) << all;

    std::string broken = joined(errors("<UpgradeParameter-List>\n<UpgradeItem>\n</UpgradeParameter-List>"));
    EXPECT_NE(broken.find("error: line 3: document: not well-formed XML"), std::string::npos) << broken;
}

} // namespace
} // namespace tmwkvr

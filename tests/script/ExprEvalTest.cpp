/*
 * Drives the expression evaluator through tables of an expression, a target type and the expected
 * result text. The tables cover precedence, operands, comparisons, built-in functions and
 * failures; further tests cover conversion to bool, file existence lookups and very large input.
 * Each case evaluates in a fresh CExprEval and expects either kInvalid, or kSuccess with the exact
 * text. Numbers print with six decimals, comparisons print as True or False, and string results
 * keep their quotes.
 */
#include "script/ExprEval.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace tmwkvr {
namespace {

struct Case {
    const char* expression;
    const char* type;
    const char* result; // nullptr: the evaluation fails
};

// Lets gtest print a failing case as its type and expression.
std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.type << ": " << c.expression; }

class ExprEvalTable : public testing::TestWithParam<Case> {};

TEST_P(ExprEvalTable, Evaluates) {
    const Case& c = GetParam();
    CExprEval eval;
    std::string result;
    // The type is part of the check: the same expression can succeed as string and fail as long,
    // as LEFT does among the failures.
    int status = eval.Evaluate(c.expression, c.type, result);
    if (c.result == nullptr) {
        EXPECT_EQ(status, CExprEval::kInvalid) << "result: " << result;
    } else {
        ASSERT_EQ(status, CExprEval::kSuccess);
        EXPECT_EQ(result, c.result);
    }
}

// 5-3-1 and 8/2*2 group from the left, 2^3^2 is (2^3)^2 = 64, and the backslash divides to a whole
// number, so 7\4 gives 3.
INSTANTIATE_TEST_SUITE_P(
    Precedence, ExprEvalTable,
    testing::Values(Case{"2+3*4", "long", "14.000000"}, Case{"2+3*4", "string", "14.000000"},
                    // "-" binds tighter than "+": 2-(3+1) would be -2.
                    Case{"2-3+1", "double", "0.000000"}, Case{"2+3-1", "double", "4.000000"},
                    Case{"5-3-1", "double", "1.000000"}, Case{"8/2*2", "double", "8.000000"},
                    Case{"2^3^2", "double", "64.000000"}, Case{"7\\4", "double", "3.000000"},
                    Case{"(2+3)*4", "long", "20.000000"}, Case{" ( 2 + 3 ) * 4 ", "long", "20.000000"},
                    // Comparisons and the logical operators share one precedence and group from the left.
                    Case{"1 == 1 && 2 == 2", "string", "False"}, Case{"(1 == 1) && (2 == 2)", "string", "True"},
                    Case{"(1 == 2) || (2 == 2)", "bool", "True"}, Case{"!(1 == 2)", "bool", "True"},
                    Case{"!1 == 2", "string", "False"}, Case{"PI", "double", "3.141593"},
                    // PI enters as its printed text, so twice it is twice 3.141593.
                    Case{"PI*2", "string", "6.283186"}));

// A leading or doubled minus acts as a sign, so 2--3 is 5. The word abc is refused as long, while
// a0 gives 0, and 1e999 overflows and fails. Text that is not one expression, such as Hello World,
// comes back as written for string. + joins text and numbers, "5" * 2 is read as a number, and "x"
// - 1 fails.
INSTANTIATE_TEST_SUITE_P(
    Operands, ExprEvalTable,
    testing::Values(
        Case{"-5+2", "long", "-3.000000"}, Case{"-(2+3)", "long", "-5.000000"}, Case{"2*-(3)", "double", "-6.000000"},
        Case{"2 -3", "double", "-1.000000"}, Case{"2--3", "double", "5.000000"}, Case{"-.5*2", "double", "-1.000000"},
        Case{"1.5E-3*1000", "double", "1.500000"}, Case{"2E+2+1", "double", "201.000000"}, Case{"abc", "long", nullptr},
        Case{"a0", "long", "0.000000"}, Case{"1e999", "double", nullptr}, Case{"\"abc\"", "string", "\"abc\""},
        Case{"Hello World", "string", "Hello World"}, Case{"\"a (b) - c, d\"", "string", "\"a (b) - c, d\""},
        Case{"\"say \\\"hi\\\"\"", "string", "\"say \"hi\"\""}, Case{"\"Ver \" + \"A.01\"", "string", "\"Ver A.01\""},
        Case{"\"Count: \" + 5 + \".\"", "string", "\"Count: 5.\""}, Case{"\"5\" * 2", "string", "10.000000"},
        Case{"\"x\" - 1", "string", nullptr}));

// Quoted operands compare as text, so "10" > "9" is False by character order, while unquoted 10 >
// 9 compares numbers. The IGNORECASE forms of == and != disregard letter case.
INSTANTIATE_TEST_SUITE_P(Comparisons, ExprEvalTable,
                         testing::Values(Case{"10 > 9", "string", "True"}, Case{"\"10\" > \"9\"", "string", "False"},
                                         Case{"\"b\" > \"a\"", "string", "True"}, Case{"2 <= 2.0", "string", "True"},
                                         Case{"\"A.01\" == \"A.01\"", "string", "True"},
                                         Case{"\"A.01\" == \"a.01\"", "string", "False"},
                                         Case{"\"A.01\" ==IGNORECASE \"a.01\"", "string", "True"},
                                         Case{"\"A.01\" !=IGNORECASE \"a.01\"", "string", "False"},
                                         Case{"\"A.01\" != \"A.02\"", "string", "True"},
                                         Case{"\"abc\" CONTAINS \"b\"", "string", "True"},
                                         Case{"\"abc\" DOESNOTCONTAIN \"b\"", "string", "False"},
                                         Case{"\"\"A.01\"\" CONTAINS \"A.01\"", "string", "True"}));

// Positions count from zero: FIND gives 2 for "ca" in "abcabc" and -1 when nothing is found. RIGHT
// with 2.9 takes two characters, MID starting past the end yields empty text, and SETAT beyond the
// end replaces the last character but fails on a non-numeric position or empty replacement. Counts
// print without decimals.
INSTANTIATE_TEST_SUITE_P(
    Functions, ExprEvalTable,
    testing::Values(
        Case{"SQRT(16)", "double", "4.000000"}, Case{"ABS(-2)", "double", "2.000000"},
        Case{"LN(EXP(2))", "double", "2.000000"}, Case{"SIN(0)+COS(0)", "double", "1.000000"},
        Case{"ATAN(0)+TAN(0)", "double", "0.000000"}, Case{"LEN(\"abcd\")", "string", "4"},
        Case{"LEN(\"\")", "string", "0"}, Case{"FIND(\"abcabc\", \"ca\")", "string", "2"},
        Case{"FIND(\"abc\", \"x\")", "string", "-1"}, Case{"REVERSEFIND(\"a.b.c\", \".\")", "string", "3"},
        Case{"LEFT(\"abcdef\", 2)", "string", "\"ab\""}, Case{"LEFT(\"abc\", 9)", "string", "\"abc\""},
        Case{"RIGHT(\"abcdef\", 2.9)", "string", "\"ef\""}, Case{"MID(\"abcdef\", 1, 3)", "string", "\"bcd\""},
        Case{"MID(\"abc\", 5, 3)", "string", "\"\""}, Case{"TRIM(\"  x y  \")", "string", "\"x y\""},
        Case{"TRIMLEFT(\" x \")", "string", "\"x \""}, Case{"TRIMRIGHT(\" x \")", "string", "\" x\""},
        Case{"UPPER(\"aB\") + LOWER(\"Cd\")", "string", "\"ABcd\""}, Case{"REVERSE(\"abc\")", "string", "\"cba\""},
        Case{"SETAT(\"abc\", 1, \"X\")", "string", "\"aXc\""}, Case{"SETAT(\"abc\", 9, \"X\")", "string", "\"abX\""},
        Case{"SETAT(\"abc\", x, \"X\")", "string", nullptr}, Case{"SETAT(\"abc\", 1, \"\")", "string", nullptr},
        Case{"GETAT(\"abc\", 2)", "string", "\"c\""}, Case{"ISEMPTY(\"\")", "string", "True"},
        Case{"ISEMPTY(\"a\")", "string", "False"}, Case{"LEN(LEFT(\"abcdef\", 1 + 2))", "string", "3"},
        Case{"FIND(\"ab\" + \"cd\", \"c\")", "string", "2"}, Case{"LEFT(\"abcdef\", 1 + 2 * 2)", "string", "\"abcde\""},
        Case{"UPPER(LEFT(\"abc\", 2)) == \"AB\"", "string", "True"}));

// Division by zero, SQRT of a negative number and LN(0) fail. A wrong argument count, a comma
// outside a call, a text-valued function with type long, and an unknown type name also fail. Two
// operands with no operator between them are not an error for string: the text comes back as
// written.
INSTANTIATE_TEST_SUITE_P(Failures, ExprEvalTable,
                         testing::Values(Case{"", "string", nullptr}, Case{"1 +", "double", nullptr},
                                         Case{"* 2", "double", nullptr}, Case{"(1 + 2", "double", nullptr},
                                         Case{"1 + 2)", "double", nullptr}, Case{"\"unclosed", "string", nullptr},
                                         Case{"1 / 0", "double", nullptr}, Case{"5 \\ 0", "double", nullptr},
                                         Case{"SQRT(-1)", "double", nullptr}, Case{"LN(0)", "double", nullptr},
                                         Case{"LEFT(\"abc\")", "string", nullptr},
                                         Case{"LEN(\"a\", \"b\")", "string", nullptr},
                                         Case{"(1, 2)", "string", nullptr}, Case{"1, 2", "string", nullptr},
                                         Case{"LEFT(\"abc\", 2)", "long", nullptr}, Case{"2 (3)", "double", nullptr},
                                         Case{"1 2", "string", "1 2"}, Case{"1 @ 2", "string", "1 @ 2"},
                                         Case{"1", "integer", nullptr}));

// Empty text, an empty quoted string, zero and False in any letter case are false; any other
// number or word is true.
TEST(ExprEval, ToBoolAcceptsNumbersAndAnyTextButFalse) {
    EXPECT_FALSE(CExprEval::ToBool(""));
    EXPECT_FALSE(CExprEval::ToBool("\"\""));
    EXPECT_FALSE(CExprEval::ToBool("0.000000"));
    EXPECT_TRUE(CExprEval::ToBool("-2"));
    EXPECT_TRUE(CExprEval::ToBool("True"));
    EXPECT_FALSE(CExprEval::ToBool("fALSE"));
    EXPECT_TRUE(CExprEval::ToBool("maybe"));
}

TEST(ExprEval, FileExistenceByPathAndByItemFileNumber) {
    auto path = std::filesystem::temp_directory_path() / "tmwkvr-expr-eval-file.bin";
    std::ofstream(path) << "x";
    CExprEval eval;
    // The lookup resolves %N in a path to the item's Nth file. Only 2 resolves here, so %1 becomes
    // empty text, which does not exist.
    eval.SetFileLookup([&](int index) { return index == 2 ? path.string() : std::string(); });
    std::string result;
    ASSERT_EQ(eval.Evaluate("ISFILEEXIST(\"%2\")", "string", result), CExprEval::kSuccess);
    EXPECT_EQ(result, "True");
    ASSERT_EQ(eval.Evaluate("ISFILEEXIST(\"%1\")", "string", result), CExprEval::kSuccess);
    EXPECT_EQ(result, "False");
    ASSERT_EQ(eval.Evaluate("ISFILEEXIST(\"" + path.string() + "\")", "string", result), CExprEval::kSuccess);
    EXPECT_EQ(result, "True");
    ASSERT_EQ(eval.Evaluate("ISFILEEXIST(\"" + path.parent_path().string() + "\")", "string", result),
              CExprEval::kSuccess);
    EXPECT_EQ(result, "False") << "a directory is not a file";
    std::filesystem::remove(path);
    // After the removal the same path gives False, so existence is checked at each evaluation.
    ASSERT_EQ(eval.Evaluate("ISFILEEXIST(\"" + path.string() + "\")", "string", result), CExprEval::kSuccess);
    EXPECT_EQ(result, "False");
}

TEST(ExprEval, HugeAndDeeplyNestedInputFailsOrEvaluatesWithoutRecursion) {
    CExprEval eval;
    std::string result;
    // Fifty thousand nested parentheses evaluate on the heap.
    std::string nested = std::string(50000, '(') + "1" + std::string(50000, ')');
    ASSERT_EQ(eval.Evaluate(nested, "long", result), CExprEval::kSuccess);
    EXPECT_EQ(result, "1.000000");
    // A long chain of concatenations stays linear.
    std::string chain = "\"a\"";
    for (int i = 0; i < 100000; ++i) {
        chain += "+\"a\"";
    }
    ASSERT_EQ(eval.Evaluate(chain, "string", result), CExprEval::kSuccess);
    // 100001 joined copies of a plus the two surrounding quotes make 100003 characters.
    EXPECT_EQ(result.size(), 100003u);
    // Beyond a megabyte the expression is refused.
    std::string huge(CExprEval::kMaxExpressionLength + 1, '1');
    EXPECT_EQ(eval.Evaluate(huge, "long", result), CExprEval::kInvalid);
    // Unclosed opening parentheses are refused even far below the length limit.
    std::string unbalanced = std::string(100000, '(') + "1";
    EXPECT_EQ(eval.Evaluate(unbalanced, "long", result), CExprEval::kInvalid);
}

} // namespace
} // namespace tmwkvr

/*
 * Exercises VariableList over a CExprEval. The tests cover declaring typed variables from text,
 * lookups by name and level, predefined variables that a script can take over, assignments that
 * are either evaluated or stored as received, replacement of whole-word names outside quoted text,
 * and the evaluation step. `eval` is declared before `vars`, so it is constructed first and `vars`
 * can take it in its initializer.
 */
#include "script/VariableList.h"
#include "script/ExprEval.h"

#include <gtest/gtest.h>

#include <string>

namespace tmwkvr {
namespace {

class VariableListTest : public testing::Test {
protected:
    // Looks up at level 0 and returns the variable's text form.
    std::string value(const std::string& name) {
        std::string type;
        std::string text;
        EXPECT_TRUE(vars.Lookup(name, 0, type, text)) << name;
        return text;
    }
    // Takes a copy, so the caller's text is untouched and the replaced result comes back.
    std::string replaced(std::string text) {
        EXPECT_TRUE(vars.ReplaceVarsWithValues(text));
        return text;
    }

    CExprEval eval;
    VariableList vars{eval};
};

// Declarations may be separated by spaces or commas, with surrounding newlines allowed. Later
// initial values can use earlier variables: C = A + B = 1 + 6 = 7. Variables() keeps declaration
// order.
TEST_F(VariableListTest, DeclaresSeveralVariablesWithAndWithoutCommas) {
    ASSERT_TRUE(vars.Declare("long", "A(1) B(2*3)"));
    ASSERT_TRUE(vars.Declare("long", "\n  C(A + B) ,  D(-4)\n"));
    ASSERT_EQ(vars.Variables().size(), 4u);
    const char* names[] = {"A", "B", "C", "D"};
    const char* values[] = {"1", "6", "7", "-4"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(vars.Variables()[i]->GetName(), names[i]);
        EXPECT_EQ(value(names[i]), values[i]);
    }
}

// int rounds half to even (2.5 gives 2), float and double print six decimals, bool turns 0 into
// False, and strings are kept without quotes. Parentheses inside a quoted initial value do not end
// the declaration.
TEST_F(VariableListTest, EachTypeKeepsItsOwnTextForm) {
    ASSERT_TRUE(vars.Declare("int", "I(2.5)"));
    ASSERT_TRUE(vars.Declare("float", "F(1/4)"));
    ASSERT_TRUE(vars.Declare("double", "Dbl(PI)"));
    ASSERT_TRUE(vars.Declare("bool", "Yes(True), No(1 == 2), Zero(0)"));
    ASSERT_TRUE(vars.Declare("string", "S(\"a (b)\"), Empty(\"\"), Joined(\"x\" + \"y\")"));
    EXPECT_EQ(value("I"), "2"); // half to even
    EXPECT_EQ(value("F"), "0.250000");
    EXPECT_EQ(value("Dbl"), "3.141593");
    EXPECT_EQ(value("Yes"), "True");
    EXPECT_EQ(value("No"), "False");
    EXPECT_EQ(value("Zero"), "False");
    EXPECT_EQ(value("S"), "a (b)");
    EXPECT_EQ(value("Empty"), "");
    EXPECT_EQ(value("Joined"), "xy");
    std::string type;
    std::string text;
    ASSERT_TRUE(vars.Lookup("Dbl", 0, type, text));
    EXPECT_EQ(type, "double");
    EXPECT_FALSE(vars.Lookup("Dbl", 1, type, text)) << "lookups match the level too";
    EXPECT_FALSE(vars.Lookup("dbl", 0, type, text)) << "names are case-sensitive";
}

// Rejected in turn: a missing `)`, a missing name, two names before one value, an invalid
// expression, and an unclosed quote. Empty text is accepted and declares nothing.
TEST_F(VariableListTest, MalformedDeclarationsFail) {
    for (const char* text : {"A(1", "(1)", "A B(1)", "A(1 +)", "S(\"x)"}) {
        EXPECT_FALSE(vars.Declare("long", text)) << text;
    }
    EXPECT_TRUE(vars.Declare("long", "")) << "an empty element declares nothing";
}

// A redeclaration is ignored even with another type, so Count stays a long holding 1. Its initial
// value is still evaluated, though, and a failure is reported.
TEST_F(VariableListTest, DeclaringAgainKeepsTheFirstVariableAndItsValue) {
    ASSERT_TRUE(vars.Declare("long", "Count(0)"));
    ASSERT_TRUE(vars.Assign("Count", "Count + 1", true));
    ASSERT_TRUE(vars.Declare("long", "Count(0)"));
    EXPECT_EQ(value("Count"), "1");
    ASSERT_TRUE(vars.Declare("string", "Count(\"x\")"));
    ASSERT_EQ(vars.Variables().size(), 1u);
    EXPECT_EQ(vars.Variables()[0]->GetTypeName(), "long");
    EXPECT_EQ(value("Count"), "1");
    EXPECT_FALSE(vars.Declare("long", "Count(1 +)")) << "the initial value must still evaluate";
}

// A predefined variable is not a script variable, yet it is still replaced, quoted, in text.
// Predefining again updates it. Once the script declares the same name, the script's value wins,
// later Predefine calls are refused, and only one variable exists.
TEST_F(VariableListTest, APredefinedVariableIsTakenOverByAScriptThatDeclaresIt) {
    EXPECT_TRUE(vars.Predefine("Series", "string", "C"));
    EXPECT_FALSE(vars.HasScriptVariables());
    EXPECT_EQ(replaced("Series == \"C\""), "\"C\" == \"C\"");
    EXPECT_TRUE(vars.Predefine("Series", "string", "B"));
    EXPECT_EQ(value("Series"), "B");

    ASSERT_TRUE(vars.Declare("string", "Series(\"mine\")"));
    EXPECT_TRUE(vars.HasScriptVariables());
    EXPECT_EQ(value("Series"), "mine");
    EXPECT_FALSE(vars.Predefine("Series", "string", "C")) << "the script's variable stays the script's";
    EXPECT_EQ(value("Series"), "mine");
    EXPECT_EQ(vars.Variables().size(), 1u);
}

// With evaluation, `"Rev " + Count` joins text and number into `Rev 3`. Without it, the text is
// stored as received: quotes stay, and a non-number given to a long becomes 0. An unknown name or
// an invalid expression fails and leaves the value as it was.
TEST_F(VariableListTest, AssignmentEvaluatesAsTextAndConvertsToTheVariablesType) {
    ASSERT_TRUE(vars.Declare("long", "Count(0)"));
    ASSERT_TRUE(vars.Declare("string", "Reply(\"\")"));
    ASSERT_TRUE(vars.Declare("bool", "Done(False)"));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(vars.Assign("Count", "Count + 1", true));
    }
    EXPECT_EQ(value("Count"), "3");
    ASSERT_TRUE(vars.Assign("Reply", "\"Rev \" + Count", true));
    EXPECT_EQ(value("Reply"), "Rev 3");
    ASSERT_TRUE(vars.Assign("Done", "(Count == 3) && (Reply CONTAINS \"3\")", true));
    EXPECT_EQ(value("Done"), "True");
    // Values received from the instrument or the operator are stored as received.
    ASSERT_TRUE(vars.Assign("Reply", "\"A.01.02\"", false));
    EXPECT_EQ(value("Reply"), "\"A.01.02\"");
    ASSERT_TRUE(vars.Assign("Count", "6", false));
    EXPECT_EQ(value("Count"), "6");
    ASSERT_TRUE(vars.Assign("Count", "not a number", false));
    EXPECT_EQ(value("Count"), "0");

    EXPECT_FALSE(vars.Assign("Missing", "1", true));
    EXPECT_FALSE(vars.Assign("Count", "1 +", true));
    EXPECT_EQ(value("Count"), "0") << "a failed assignment keeps the value";
}

// `_` ends a word, so `N_2` becomes `5_2`, while `NN`, `N1` and `N.x` stay. Text in quotes,
// including escaped quotes, is untouched. `:` and `;` are boundaries, and a leading minus joins
// the word.
TEST_F(VariableListTest, ReplacesWholeWordsOutsideQuotedText) {
    ASSERT_TRUE(vars.Declare("long", "N(5)"));
    ASSERT_TRUE(vars.Declare("string", "Ver(\"A.01\")"));
    EXPECT_EQ(replaced("N + 1"), "5 + 1");
    EXPECT_EQ(replaced("NN + N1 + N.x + N_2"), "NN + N1 + N.x + 5_2");
    EXPECT_EQ(replaced("Ver == \"Ver\""), "\"A.01\" == \"Ver\"");
    EXPECT_EQ(replaced("\"say \\\"N\\\" N\" N"), "\"say \\\"N\\\" N\" 5");
    EXPECT_EQ(replaced(":SOUR:FREQ N;*WAI"), ":SOUR:FREQ 5;*WAI");
    EXPECT_EQ(replaced("-N"), "-N") << "a leading minus belongs to the word";
    EXPECT_EQ(replaced("(N)-N"), "(5)-5");

    // Unbalanced parentheses fail and leave the text unchanged. A parenthesis inside quotes does
    // not count toward the balance.
    std::string unbalanced = "(N + 1";
    EXPECT_FALSE(vars.ReplaceVarsWithValues(unbalanced));
    EXPECT_EQ(unbalanced, "(N + 1");
    std::string quotedParenthesis = "\"(\" + N";
    EXPECT_TRUE(vars.ReplaceVarsWithValues(quotedParenthesis));
    EXPECT_EQ(quotedParenthesis, "\"(\" + 5");
}

// Three copies of a 400000-character value would make a 1.2-million-character text. The
// replacement is refused and the text stays as it was.
TEST_F(VariableListTest, ReplacementThatWouldGrowBeyondTheLimitLeavesTheTextUnchanged) {
    ASSERT_TRUE(vars.Declare("string", "Big(\"\")"));
    ASSERT_TRUE(vars.Assign("Big", std::string(400000, 'x'), false));
    std::string text = "Big Big Big";
    EXPECT_FALSE(vars.ReplaceVarsWithValues(text));
    EXPECT_EQ(text, "Big Big Big");
}

// Whitespace-only input succeeds with an empty result. A missing parenthesis or a division by zero
// fails and puts `Invalid Expression!` into the result.
TEST_F(VariableListTest, EvaluationStepTrimsReplacesAndReportsInvalidExpressions) {
    ASSERT_TRUE(vars.Declare("string", "Reply(\"A.01\")"));
    std::string result;
    EXPECT_TRUE(vars.EvaluateExpression("  ", "string", result));
    EXPECT_EQ(result, "");
    EXPECT_TRUE(vars.EvaluateExpression("(Reply == \"A.01\")", "string", result));
    EXPECT_EQ(result, "True");
    EXPECT_FALSE(vars.EvaluateExpression("(Reply == \"A.01\"", "string", result));
    EXPECT_EQ(result, "Invalid Expression!");
    EXPECT_FALSE(vars.EvaluateExpression("1 / 0", "double", result));
    EXPECT_EQ(result, "Invalid Expression!");
}

// Quotes and commas inside the stored value do not split it: ISEMPTY sees one non-empty text, and
// equality matches the escaped literal.
TEST_F(VariableListTest, AReplyHoldingQuotesAndCommasStaysOneTextInAnExpression) {
    // Replies are stored as received, so a baseband generator's version reply keeps its quotes.
    ASSERT_TRUE(vars.Declare("string", "Version(\"\")"));
    ASSERT_TRUE(vars.Assign("Version", "\"BBG1,A.02.00,0\"", false));
    std::string result;
    EXPECT_TRUE(vars.EvaluateExpression("(!ISEMPTY(Version)) || (1 >= 3)", "bool", result));
    EXPECT_EQ(result, "True");
    EXPECT_TRUE(vars.EvaluateExpression("Version == \"\\\"BBG1,A.02.00,0\\\"\"", "bool", result));
    EXPECT_EQ(result, "True");

    // A command text receives the value as it is, with no escapes.
    std::string command = ":SOUR:NOTE Version";
    ASSERT_TRUE(vars.ReplaceVarsWithValues(command));
    EXPECT_EQ(command, ":SOUR:NOTE \"\"BBG1,A.02.00,0\"\"");
}

} // namespace
} // namespace tmwkvr

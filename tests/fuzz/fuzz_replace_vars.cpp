// Replacing variable names in texts of any content, and evaluating what comes out.
#include "script/ExprEval.h"
#include "script/VariableList.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tmwkvr::CExprEval evaluator;
    // The declarations below give the input known names of each type, including a string with
    // escaped quotes and parentheses, and an empty string.
    tmwkvr::VariableList variables(evaluator);
    (void)variables.Declare("long", "Count(3), N(-1)");
    (void)variables.Declare("string", "Reply(\"A.01 \\\"x\\\" (y)\") Empty(\"\")");
    (void)variables.Declare("bool", "Done(True)");
    (void)variables.Declare("double", "Ratio(PI / 2)");
    std::string text(reinterpret_cast<const char*>(data), size);
    // Evaluation runs only when replacement succeeded. Afterwards the raw input is also fed to
    // Declare as a declaration list.
    if (variables.ReplaceVarsWithValues(text)) {
        std::string result;
        (void)variables.EvaluateExpression(text, "string", result);
    }
    (void)variables.Declare("string", std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}

#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tmwkvr {

// Evaluates the expressions of upgrade scripts: the conditions of WHILE and Condition elements and
// the values given to variables. Every value is text: numbers are decimal text, truth values are
// "True" and "False", string literals are written in double quotes.
//
// Operator-precedence parsing with an operator stack and an argument stack, both plain vectors, so
// deep nesting costs memory, never the call stack. Blanks around operators and operands are not
// part of them; blanks inside a quoted text are.
class CExprEval {
public:
    // Status of Evaluate and of one operator application.
    static constexpr int kSuccess = 0;
    static constexpr int kInvalid = -1;     // missing operand, unknown operator, wrong argument count
    static constexpr int kDomainError = -2; // division by zero, root of a negative, logarithm <= 0

    // Longer expressions are refused (an instrument reply substituted into a condition is far shorter).
    static constexpr std::size_t kMaxExpressionLength = 1024 * 1024;

    // Resolves "%<n>" in ISFILEEXIST( to the n-th file (1-based) of the item being upgraded; an
    // index out of range gives an empty path.
    using FileLookup = std::function<std::string(int index)>;

    CExprEval() = default;
    virtual ~CExprEval() = default;

    // `type` is the requested result type: "long", "int", "float", "double" (numeric: operands are
    // read as numbers and printed with "%f") or "bool", "string" (operands kept as written). Returns
    // kSuccess with the value left on the argument stack in `result`, else kInvalid.
    int Evaluate(std::string_view expression, std::string_view type, std::string& result);

    void SetFileLookup(FileLookup lookup) { m_fileLookup = std::move(lookup); }

    // Empty is false; a number is true when not 0; any other text is true unless it is "False"
    // (ignoring case). One pair of surrounding quotes is removed first.
    static bool ToBool(std::string_view value);
    static std::string StripQuotes(std::string_view value);
    // Every backslash followed by a double quote becomes the double quote alone.
    static std::string ReplaceBackSlashQuotes(std::string_view value);

private:
    struct PendingOperator {
        std::size_t op;      // index into the operator table
        std::size_t argBase; // arguments stacked when the operator was pushed
    };

    void PushOperator(std::size_t op);
    PendingOperator PopOperator();
    void PushArgument(std::string value);
    std::string PopArgument();
    int DoOp();
    int ApplyFunction(std::size_t op, std::vector<std::string>& args, std::string& result) const;
    int ApplyBinary(std::size_t op, std::string left, const std::string& right, std::string& result) const;

    std::vector<PendingOperator> m_operators;
    std::vector<std::string> m_arguments;
    FileLookup m_fileLookup;
};

} // namespace tmwkvr

#pragma once

#include "script/Variable.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tmwkvr {

class CExprEval;

// The variables of the upgrade scripts, in declaration order, with the operations the interpreter
// and the drivers use on them: declare, assign, look up, replace names by values in a text, and
// evaluate an expression after that replacement.
class VariableList {
public:
    // A text grown beyond this by replacing names with values is left unchanged.
    static constexpr std::size_t kMaxReplacedLength = 1024 * 1024;

    using Storage = std::vector<std::shared_ptr<CVariable>>;

    explicit VariableList(CExprEval& evaluator) : m_evaluator(evaluator) {}
    virtual ~VariableList() = default;
    VariableList(const VariableList&) = delete;
    VariableList& operator=(const VariableList&) = delete;

    // Declares the variables of one type element: one or more `name(initial value)`, optionally
    // separated by commas. Each initial value is evaluated with the declared type. A name that a
    // script declared already at that level keeps its variable, type and value (the first
    // declaration is the one every lookup finds, so a counter declared inside a WHILE keeps
    // counting); a name the program predefined becomes the script's own variable. False when a
    // name is malformed, a parenthesis is not closed or an initial value does not evaluate; the
    // variables declared before the failing one stay.
    [[nodiscard]] bool Declare(std::string_view typeName, std::string_view declarations, int level = 0);

    // Gives the existing variable `name` (level 0) a new value: with `evaluate` the text is first
    // evaluated as a "string" expression and one pair of surrounding quotes of the result removed;
    // without it the text is stored as received (query replies, operator answers). False when the
    // variable does not exist or the text does not evaluate.
    [[nodiscard]] bool Assign(const std::string& name, const std::string& text, bool evaluate);

    // Sets a variable the program gives the scripts (level 0), creating it when needed. A script
    // that declares the same name takes it over, and from then on this changes nothing (false).
    bool Predefine(const std::string& name, std::string_view typeName, const std::string& valueText);
    // Whether a script declared any variable (predefined ones do not count).
    bool HasScriptVariables() const;

    [[nodiscard]] bool Lookup(const std::string& name, int level, std::string& typeName, std::string& valueText) const;

    // Replaces every whole word that names a variable (level 0) with its value, a "string" variable's
    // value in double quotes. Quoted texts are copied unchanged. False, with the text unchanged, when
    // the parentheses outside quoted texts do not balance or the result would be too long.
    [[nodiscard]] bool ReplaceVarsWithValues(std::string& text) const { return replaceVariables(text, false); }

    // Trims the expression (empty gives an empty result), replaces variables and evaluates it with
    // the requested type. On failure `result` is "Invalid Expression!" and the result is false.
    [[nodiscard]] bool EvaluateExpression(std::string_view expression, std::string_view type, std::string& result);

    // Passes every variable (name, type, value, level) to the diagnostic trace.
    void ListVariables() const;

    const CVariable* Find(std::string_view name, int level = 0) const;
    const Storage& Variables() const { return m_variables; }
    bool empty() const { return m_variables.empty(); }
    void Clear();

private:
    // For an expression, quotes inside a text value are escaped so that a reply such as
    // "BBG1,A.02.00,0" stays one quoted operand; a command text gets the value as it is.
    [[nodiscard]] bool replaceVariables(std::string& text, bool forExpression) const;

    CVariable* FindMutable(std::string_view name, int level) const;

    CExprEval& m_evaluator;
    Storage m_variables;
};

} // namespace tmwkvr

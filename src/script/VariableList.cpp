/*
 * Keeps the script variables as shared pointers in declaration order and carries out declaration,
 * predefinition, assignment, lookup and name replacement on them. Declare parses `name(value)`
 * entries and evaluates each initial value through EvaluateExpression, which runs replaceVariables
 * before handing the text to the CExprEval evaluator, so an initial value can use variables
 * declared before it. Every lookup is a linear scan by name and scope level in which the first
 * match wins. A script declaration or a new predefinition replaces a predefined variable in its
 * own slot, so the variable keeps its position in the list.
 */
#include "script/VariableList.h"

#include "script/ExprEval.h"
#include "script/ScriptText.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>

namespace tmwkvr {

namespace {

using namespace scripttext;

// The text EvaluateExpression leaves in `result` on any failure, so a caller can pass it on as the
// message.
constexpr const char* kInvalidExpression = "Invalid Expression!";

// Rejects an empty name and any name holding a blank, a quote, a parenthesis or a comma, the
// characters the declaration parser splits on; "a b" and "x,y" both fail.
bool validName(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (char c : name) {
        if (isBlank(c) || c == '"' || c == '(' || c == ')' || c == ',') {
            return false;
        }
    }
    return true;
}

// Index of the parenthesis that closes the one at `open`, skipping quoted texts; npos when none.
std::size_t matchingParenthesis(std::string_view text, std::size_t open) {
    // Depth counts from the opening parenthesis itself: for `x(f(1))` with open at 1, depth is 2
    // at f's parenthesis, back to 1 at the first ')' and 0 at the second, whose index is returned.
    // Quoted texts are skipped whole, so a '(' inside quotes does not count, and an unterminated
    // quote gives npos.
    int depth = 0;
    for (std::size_t i = open; i < text.size();) {
        char c = text[i];
        if (c == '"') {
            i = skipQuoted(text, i);
            if (i == std::string_view::npos) {
                return std::string_view::npos;
            }
            continue;
        }
        if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            return i;
        }
        ++i;
    }
    return std::string_view::npos;
}

// A dot counts as a word character, so a number such as 1.5 is kept together as one word.
bool wordCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.'; }

} // namespace

bool VariableList::Declare(std::string_view typeName, std::string_view text, int level) {
    // "int" initial values are evaluated as "long"; the variable itself is still created with the
    // declared type name, and SetValueText converts the value to it.
    const std::string evaluationType = typeName == "int" ? "long" : std::string(typeName);
    std::size_t pos = 0;
    while (true) {
        // Each pass handles one entry; once no '(' follows, the rest of the text is ignored and
        // the declaration succeeds, so empty text declares nothing and returns true.
        std::size_t open = text.find('(', pos);
        if (open == std::string_view::npos) {
            return true;
        }
        // For `a(1), b(2)`, the second pass starts at 'b' because the blanks and the comma after
        // the first ')' were skipped below.
        std::string name = trimmed(text.substr(pos, open - pos));
        std::size_t close = matchingParenthesis(text, open);
        if (!validName(name) || close == std::string_view::npos) {
            spdlog::trace("declaration of {} \"{}\" is malformed", typeName, text);
            return false;
        }
        std::string value;
        // The initial value is evaluated before the name is looked up, so a repeated declaration
        // still fails when its initial value does not evaluate.
        if (!EvaluateExpression(text.substr(open + 1, close - open - 1), evaluationType, value)) {
            spdlog::trace("initial value of {} {} does not evaluate", typeName, name);
            return false;
        }

        CVariable* variable = FindMutable(name, level);
        if (variable != nullptr && !variable->IsPredefined()) {
            // Declared before (a declaration inside a WHILE runs on every pass): the first
            // declaration stays, with its type and its value, as lookups always found it.
            spdlog::trace("{} is declared already; it keeps its value {}", name, variable->GetValueText());
        } else {
            auto created = std::make_shared<CVariable>(name, std::string(typeName), level);
            // The evaluator's text result may carry quotes, and stripQuotes removes them before
            // the conversion. When the value cannot be set in the declared type, nothing is added
            // and the entries before this one stay declared.
            if (!created->SetValueText(stripQuotes(value))) {
                return false;
            }
            if (variable == nullptr) {
                m_variables.push_back(std::move(created));
            } else {
                // A script that declares a name the program set takes that name over.
                for (auto& slot : m_variables) {
                    // Swapping the shared pointer in its slot keeps the predefined variable's
                    // position in the list.
                    if (slot.get() == variable) {
                        slot = created;
                    }
                }
            }
        }

        // After ')', blanks, one optional comma and more blanks are skipped, so "a(1) b(2)" and
        // "a(1), b(2)" each declare two variables.
        pos = close + 1;
        while (pos < text.size() && isBlank(text[pos])) {
            ++pos;
        }
        if (pos < text.size() && text[pos] == ',') {
            ++pos;
        }
        while (pos < text.size() && isBlank(text[pos])) {
            ++pos;
        }
    }
}

bool VariableList::Predefine(const std::string& name, std::string_view typeName, const std::string& valueText) {
    // Predefined variables always live at level 0.
    CVariable* variable = FindMutable(name, 0);
    if (variable != nullptr && !variable->IsPredefined()) {
        return false; // a script declared it: its value stays the script's
    }
    auto created = std::make_shared<CVariable>(name, std::string(typeName), 0);
    created->SetPredefined(true);
    // When the value does not convert, a predefined variable already present keeps its old value.
    if (!created->SetValueText(valueText)) {
        return false;
    }
    if (variable == nullptr) {
        m_variables.push_back(std::move(created));
        return true;
    }
    for (auto& slot : m_variables) {
        if (slot.get() == variable) {
            slot = created;
        }
    }
    return true;
}

bool VariableList::HasScriptVariables() const {
    return std::any_of(m_variables.begin(), m_variables.end(),
                       [](const auto& variable) { return variable && !variable->IsPredefined(); });
}

// Only level 0 is searched, so a variable declared at another level cannot be assigned here.
bool VariableList::Assign(const std::string& name, const std::string& text, bool evaluate) {
    CVariable* variable = FindMutable(name, 0);
    if (variable == nullptr) {
        spdlog::trace("assignment to {}, which is not declared", name);
        return false;
    }
    std::string value = text;
    if (evaluate) {
        if (!EvaluateExpression(text, "string", value)) {
            return false;
        }
        // One pair of quotes from the evaluator's text result is removed before the value is
        // converted to the variable's type.
        value = stripQuotes(value);
    }
    if (!variable->SetValueText(value)) {
        return false;
    }
    // Dumps the whole list to the trace after each successful assignment; ListVariables returns at
    // once unless trace logging is enabled.
    ListVariables();
    return true;
}

bool VariableList::Lookup(const std::string& name, int level, std::string& typeName, std::string& valueText) const {
    const CVariable* variable = Find(name, level);
    if (variable == nullptr) {
        return false;
    }
    typeName = variable->GetTypeName();
    valueText = variable->GetValueText();
    return true;
}

// A first pass counts parentheses outside quoted texts, where a quote preceded by a backslash does
// not end the quoted text; `f("(")` counts one '(' and one ')'.
bool VariableList::replaceVariables(std::string& text, bool forExpression) const {
    // Outside quoted texts the parentheses must balance.
    long opened = 0;
    long closed = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            quoted = !(c == '"' && text[i - 1] != '\\');
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            ++opened;
        } else if (c == ')') {
            ++closed;
        }
    }
    if (opened != closed) {
        return false;
    }
    // With no variables there is nothing to replace, so the text comes back unchanged once the
    // balance check has passed.
    if (m_variables.empty()) {
        return true;
    }

    std::string out;
    out.reserve(text.size());
    std::size_t wordStart = 0;
    bool inWord = false;
    // Emits the word pending since wordStart: copied unchanged when no level-0 variable has that
    // name, the value in double quotes for a Text variable, and the value text otherwise.
    auto flushWord = [&](std::size_t end) {
        if (!inWord) {
            return;
        }
        inWord = false;
        std::string_view word(text.data() + wordStart, end - wordStart);
        const CVariable* variable = Find(word, 0);
        if (variable == nullptr) {
            out.append(word);
        } else if (variable->GetType() == ValueType::Text) {
            out.push_back('"');
            const std::string& value = variable->GetValueText();
            for (std::size_t at = 0; at < value.size(); ++at) {
                // In expression mode a quote without a backslash before it gets one, so the value
                // `say "hi"` becomes `"say \"hi\""`; a quote at position 0 is always escaped.
                if (forExpression && value[at] == '"' && (at == 0 || value[at - 1] != '\\')) {
                    out.push_back('\\');
                }
                out.push_back(value[at]);
            }
            out.push_back('"');
        } else {
            out.append(variable->GetValueText());
        }
    };

    quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            out.push_back(c);
            quoted = !(c == '"' && text[i - 1] != '\\');
        } else if (wordCharacter(c) || (c == '-' && i == 0)) {
            if (!inWord) {
                inWord = true;
                wordStart = i;
            }
            continue;
        } else {
            flushWord(i);
            out.push_back(c);
            // An opening quote switches to verbatim copying; the quote itself has already been
            // written out.
            quoted = c == '"';
        }
        // The limit is checked after each character is written out. Because `out` replaces `text`
        // only at the end, an overlong result leaves the caller's text unchanged.
        if (out.size() > kMaxReplacedLength) {
            return false;
        }
    }
    // A word running to the end of the text is still pending here and must be flushed.
    flushWord(text.size());
    if (out.size() > kMaxReplacedLength) {
        return false;
    }
    text = std::move(out);
    return true;
}

bool VariableList::EvaluateExpression(std::string_view expression, std::string_view type, std::string& result) {
    std::string text = trimmed(expression);
    result.clear();
    if (text.empty()) {
        return true;
    }
    // A parenthesis imbalance, an overlong replacement and an evaluator error all give the same
    // message.
    if (!replaceVariables(text, true) || m_evaluator.Evaluate(text, type, result) != CExprEval::kSuccess) {
        result = kInvalidExpression;
        return false;
    }
    return true;
}

void VariableList::ListVariables() const {
    // Avoids formatting every variable when trace output would be dropped.
    if (!spdlog::should_log(spdlog::level::trace)) {
        return;
    }
    for (const auto& variable : m_variables) {
        spdlog::trace("variable {} ({}) = {} at level {}", variable->GetName(), variable->GetTypeName(),
                      variable->GetValueText(), variable->GetScopeLevel());
    }
}

const CVariable* VariableList::Find(std::string_view name, int level) const { return FindMutable(name, level); }

// The method is const but returns a mutable pointer because the variables are reached through
// shared pointers. With duplicate names at one level, the earliest entry wins.
CVariable* VariableList::FindMutable(std::string_view name, int level) const {
    for (const auto& variable : m_variables) {
        if (variable && variable->GetScopeLevel() == level && variable->GetName() == name) {
            return variable.get();
        }
    }
    return nullptr;
}

void VariableList::Clear() { m_variables.clear(); }

} // namespace tmwkvr

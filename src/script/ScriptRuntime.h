#pragma once

#include "script/ExprEval.h"
#include "script/VariableList.h"

#include <string>

namespace tmwkvr {

// What the upgrade scripts change while they run: their variables, the evaluator that reads them
// and the item whose script runs (its files answer ISFILEEXIST("%n")). The session keeps one for
// the whole of its run, so that the variables of one item's script are there for the next; the
// configuration document the scripts come from stays as it was loaded.
class ScriptRuntime {
public:
    ScriptRuntime() = default;
    ScriptRuntime(const ScriptRuntime&) = delete;
    ScriptRuntime& operator=(const ScriptRuntime&) = delete;

    CExprEval& evaluator() { return m_evaluator; }
    VariableList& variables() { return m_variables; }
    const VariableList& variables() const { return m_variables; }

    const std::string& currentItemId() const { return m_currentItemId; }
    void setCurrentItemId(std::string id) { m_currentItemId = std::move(id); }

private:
    CExprEval m_evaluator;
    VariableList m_variables{m_evaluator};
    std::string m_currentItemId;
};

} // namespace tmwkvr

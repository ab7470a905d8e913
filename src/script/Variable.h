#pragma once

#include "script/ScriptValue.h"

#include <string>
#include <string_view>

namespace tmwkvr {

// One typed variable of an upgrade script. Its value is always held in the variable's own type.
class CVariable {
public:
    // An empty type name means "string"; an unknown one gives an empty-typed variable that can hold
    // no value.
    CVariable(std::string name, std::string typeName, int scopeLevel);
    virtual ~CVariable() = default;

    // The type code of a type name: "int", "long", "float", "double", "bool", "string"; anything
    // else is Empty.
    static ValueType TypeCodeFor(std::string_view typeName);

    const std::string& GetName() const { return m_strName; }
    const std::string& GetTypeName() const { return m_strTypeName; }
    ValueType GetType() const { return m_vtType; }
    int GetScopeLevel() const { return m_nScopeLevel; }
    const ScriptValue& GetValue() const { return m_value; }

    // Stores `value` converted to the variable's type; false when the variable's type is unknown.
    [[nodiscard]] bool SetValue(const ScriptValue& value);
    [[nodiscard]] bool SetValueText(const std::string& text) { return SetValue(ScriptValue(text)); }

    // "%d" for "int" and "long", "%f" for "float" and "double", "True"/"False", the text itself.
    std::string GetValueText() const { return m_value.ToText(); }

    // Whether the program set this variable for the scripts (a script that declares the same name
    // takes it over, see VariableList::Declare).
    bool IsPredefined() const { return m_bPredefined; }
    void SetPredefined(bool predefined) { m_bPredefined = predefined; }

private:
    std::string m_strName;
    std::string m_strTypeName;
    ValueType m_vtType;
    ScriptValue m_value;
    int m_nScopeLevel;
    bool m_bPredefined = false;
};

} // namespace tmwkvr

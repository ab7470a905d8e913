/*
 * Builds and updates one typed script variable: the constructor turns an empty type name into
 * "string", maps the type name to a type code and converts an empty text into that type for the
 * initial value. SetValue converts into a temporary first and stores only when the conversion
 * succeeds, so a failed set leaves the previous value in place.
 */
#include "script/Variable.h"

namespace tmwkvr {

CVariable::CVariable(std::string name, std::string typeName, int scopeLevel)
    : m_strName(std::move(name)), m_strTypeName(typeName.empty() ? std::string("string") : std::move(typeName)),
      m_vtType(TypeCodeFor(m_strTypeName)), m_nScopeLevel(scopeLevel) {
    // A new variable holds the empty value of its type.
    (void)ScriptValue::Convert(ScriptValue(std::string()), m_vtType, m_value);
}

ValueType CVariable::TypeCodeFor(std::string_view typeName) {
    if (typeName == "int") return ValueType::Int16;
    if (typeName == "long") return ValueType::Int32;
    if (typeName == "float") return ValueType::Float;
    if (typeName == "double") return ValueType::Double;
    if (typeName == "bool") return ValueType::Bool;
    if (typeName == "string") return ValueType::Text;
    return ValueType::Empty;
}

bool CVariable::SetValue(const ScriptValue& value) {
    ScriptValue converted;
    if (!ScriptValue::Convert(value, m_vtType, converted)) {
        return false;
    }
    m_value = std::move(converted);
    return true;
}

} // namespace tmwkvr

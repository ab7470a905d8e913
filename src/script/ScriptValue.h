#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tmwkvr {

// The type codes of script values; the numbers are those the configuration's type names have
// always mapped to ("int" 2, "long" 3, "float" 4, "double" 5, "string" 8, "bool" 11).
enum class ValueType : std::uint16_t {
    Empty = 0,
    Int16 = 2,
    Int32 = 3,
    Float = 4,
    Double = 5,
    Text = 8,
    Bool = 11,
};

// Why a conversion between value types did not succeed.
enum class ConversionResult { Ok, BadVarType, Overflow, TypeMismatch, InvalidArg, OutOfMemory };
// "DISP_E_BADVARTYPE", "DISP_E_OVERFLOW", "DISP_E_TYPEMISMATCH", "E_INVALIDARG", "E_OUTOFMEMORY".
const char* ConversionResultName(ConversionResult result);

// One typed value of a script variable: empty, a 16-bit or 32-bit integer, a 32-bit or 64-bit
// floating-point number, a boolean or a text.
class ScriptValue {
public:
    ScriptValue() = default;
    explicit ScriptValue(std::int16_t value) : m_value(value) {}
    explicit ScriptValue(std::int32_t value) : m_value(value) {}
    explicit ScriptValue(float value) : m_value(value) {}
    explicit ScriptValue(double value) : m_value(value) {}
    explicit ScriptValue(bool value) : m_value(value) {}
    explicit ScriptValue(std::string value) : m_value(std::move(value)) {}

    ValueType type() const;

    // "%d" for the integers, "%f" for both floating types, "True" or "False", the text itself.
    std::string ToText() const;

    template <typename T> const T* get() const { return std::get_if<T>(&m_value); }

    bool operator==(const ScriptValue&) const = default;

    // Strict conversion: a text must be a whole number of the target type (blanks around it
    // allowed; integers round half to even), "True"/"False" or a number for a boolean.
    static ConversionResult ChangeType(const ScriptValue& in, ValueType target, ScriptValue& out);

    // Conversion as variables store values: the strict conversion, and when it fails the text read
    // by hand (integers as far as they are digits, clamped to the type's range; floating types as
    // far as they are a number; a boolean is true only for "True"). False for a target type outside
    // the list.
    static bool Convert(const ScriptValue& in, ValueType target, ScriptValue& out);

private:
    std::variant<std::monostate, std::int16_t, std::int32_t, float, double, bool, std::string> m_value;
};

} // namespace tmwkvr

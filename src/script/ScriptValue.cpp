/*
 * Converts script values between the types of ValueType and prints them as text. ChangeType is the
 * strict path: a value of the same type is copied, any value may become its text, and otherwise a
 * text is parsed as a whole decimal number (or "True"/"False" for a boolean) and the number is
 * checked against the target's range. Convert calls ChangeType first and, when that fails, logs
 * the reason by name and reads the value's text leniently with strtoll or strtod instead.
 */
#include "script/ScriptValue.h"

#include "script/ScriptText.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tmwkvr {

namespace {

using namespace scripttext;

// Reads the whole of `text` (blanks around it allowed) as a decimal number.
bool parseWholeNumber(std::string_view text, double& value) {
    std::string bare = trimmed(text);
    if (bare.empty()) {
        return false;
    }
    // Only decimal notation: strtod would also take hexadecimal, "inf" and "nan".
    for (char c : bare) {
        bool allowed = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
        if (!allowed) {
            return false;
        }
    }
    char* end = nullptr;
    value = std::strtod(bare.c_str(), &end);
    // The character filter still lets through text such as "1-2"; strtod stops at the second sign,
    // so the end check rejects it.
    return end == bare.c_str() + bare.size();
}

template <typename Int> ConversionResult toInteger(double number, ScriptValue& out) {
    double rounded = std::nearbyint(number); // half to even, as the platform's conversion did
    // The range is tested on the double before the cast, since casting an out-of-range double to
    // an integer is undefined; 32767.6 rounds to 32768 and overflows Int16, while 2.5 rounds to 2.
    if (!std::isfinite(rounded) || rounded < static_cast<double>(std::numeric_limits<Int>::min()) ||
        rounded > static_cast<double>(std::numeric_limits<Int>::max())) {
        return ConversionResult::Overflow;
    }
    out = ScriptValue(static_cast<Int>(rounded));
    return ConversionResult::Ok;
}

// strtoll reads only the leading decimal digits, so "12abc" gives 12 and "abc" gives 0; results
// beyond the type are clamped, so "40000" as Int16 gives 32767.
template <typename Int> Int integerByHand(const std::string& text) {
    errno = 0;
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value < std::numeric_limits<Int>::min()) {
        return std::numeric_limits<Int>::min();
    }
    if (value > std::numeric_limits<Int>::max()) {
        return std::numeric_limits<Int>::max();
    }
    return static_cast<Int>(value);
}

// Every numeric and boolean alternative is read as a double; empty and text fall through to 0,
// though ChangeType handles both before calling this.
double numberOf(const ScriptValue& value) {
    if (auto v = value.get<std::int16_t>()) return *v;
    if (auto v = value.get<std::int32_t>()) return *v;
    if (auto v = value.get<float>()) return *v;
    if (auto v = value.get<double>()) return *v;
    if (auto v = value.get<bool>()) return *v ? -1 : 0; // a true boolean is all bits set
    return 0;
}

} // namespace

// A value outside the enumerators falls out of the switch and is named as an invalid argument.
const char* ConversionResultName(ConversionResult result) {
    switch (result) {
    case ConversionResult::Ok: return "S_OK";
    case ConversionResult::BadVarType: return "DISP_E_BADVARTYPE";
    case ConversionResult::Overflow: return "DISP_E_OVERFLOW";
    case ConversionResult::TypeMismatch: return "DISP_E_TYPEMISMATCH";
    case ConversionResult::InvalidArg: return "E_INVALIDARG";
    case ConversionResult::OutOfMemory: return "E_OUTOFMEMORY";
    }
    return "E_INVALIDARG";
}

// The cases follow the order of alternatives in the variant, so reordering the variant means
// renumbering these cases; index 0, the monostate, gives Empty.
ValueType ScriptValue::type() const {
    switch (m_value.index()) {
    case 1: return ValueType::Int16;
    case 2: return ValueType::Int32;
    case 3: return ValueType::Float;
    case 4: return ValueType::Double;
    case 5: return ValueType::Bool;
    case 6: return ValueType::Text;
    default: return ValueType::Empty;
    }
}

// "{:f}" prints six decimals, so 2.5f gives "2.500000"; an empty value gives empty text.
std::string ScriptValue::ToText() const {
    if (auto v = get<std::int16_t>()) return fmt::format("{}", *v);
    if (auto v = get<std::int32_t>()) return fmt::format("{}", *v);
    if (auto v = get<float>()) return fmt::format("{:f}", static_cast<double>(*v));
    if (auto v = get<double>()) return fmt::format("{:f}", *v);
    if (auto v = get<bool>()) return *v ? "True" : "False";
    if (auto v = get<std::string>()) return *v;
    return {};
}

ConversionResult ScriptValue::ChangeType(const ScriptValue& in, ValueType target, ScriptValue& out) {
    // A same-type value is copied without any check, so a Text stays as written even when it is
    // not a number.
    if (in.type() == target) {
        out = in;
        return ConversionResult::Ok;
    }
    // Conversion to Text cannot fail, since every alternative has a printed form.
    if (target == ValueType::Text) {
        out = ScriptValue(in.ToText());
        return ConversionResult::Ok;
    }
    double number = 0;
    if (const std::string* text = in.get<std::string>()) {
        // For a boolean, "True" and "False" match ignoring case and blanks before numbers are
        // tried; " 1 " then parses as a number and gives true.
        if (target == ValueType::Bool) {
            std::string_view bare = trim(*text);
            if (iequals(bare, "True") || iequals(bare, "False")) {
                out = ScriptValue(iequals(bare, "True"));
                return ConversionResult::Ok;
            }
        }
        // Any other text must be a whole decimal number, so "12 apples" gives TypeMismatch.
        if (!parseWholeNumber(*text, number)) {
            return ConversionResult::TypeMismatch;
        }
    } else if (in.type() == ValueType::Empty) {
        number = 0;
    } else {
        number = numberOf(in);
    }
    switch (target) {
    case ValueType::Int16: return toInteger<std::int16_t>(number, out);
    case ValueType::Int32: return toInteger<std::int32_t>(number, out);
    case ValueType::Float:
        // 1e39 is finite as a double but beyond float's range, so it overflows here rather than
        // becoming infinity.
        if (!std::isfinite(number) || std::fabs(number) > std::numeric_limits<float>::max()) {
            return ConversionResult::Overflow;
        }
        out = ScriptValue(static_cast<float>(number));
        return ConversionResult::Ok;
    case ValueType::Double:
        if (!std::isfinite(number)) {
            return ConversionResult::Overflow;
        }
        out = ScriptValue(number);
        return ConversionResult::Ok;
    // Any nonzero number is true, including 0.5 and the -1 of a true boolean.
    case ValueType::Bool: out = ScriptValue(number != 0); return ConversionResult::Ok;
    default: return ConversionResult::BadVarType;
    }
}

bool ScriptValue::Convert(const ScriptValue& in, ValueType target, ScriptValue& out) {
    ConversionResult result = ChangeType(in, target, out);
    if (result == ConversionResult::Ok) {
        return true;
    }
    // The strict failure is only logged at trace level; the lenient reading below then decides the
    // stored value.
    spdlog::trace("variable conversion: {}", ConversionResultName(result));
    const std::string text = in.ToText();
    switch (target) {
    case ValueType::Int16: out = ScriptValue(integerByHand<std::int16_t>(text)); return true;
    case ValueType::Int32: out = ScriptValue(integerByHand<std::int32_t>(text)); return true;
    case ValueType::Float:
    case ValueType::Double: {
        // strtod takes the leading number, so "3.5V" gives 3.5 and text without one gives 0;
        // infinity and NaN are stored as 0.
        double number = std::strtod(text.c_str(), nullptr);
        if (!std::isfinite(number)) {
            number = 0;
        }
        if (target == ValueType::Float) {
            if (std::fabs(number) > std::numeric_limits<float>::max()) {
                number = 0;
            }
            out = ScriptValue(static_cast<float>(number));
        } else {
            out = ScriptValue(number);
        }
        return true;
    }
    // This match is exact and case-sensitive; any case-insensitive "True" was already accepted by
    // ChangeType, so text such as "yes" ends here as false.
    case ValueType::Bool: out = ScriptValue(text == "True"); return true;
    case ValueType::Text: out = ScriptValue(text); return true;
    // Empty as a target, and any code not in the enum, ends here.
    default: spdlog::trace("variable conversion: Unknown internal type!"); return false;
    }
}

} // namespace tmwkvr

/*
 * Reports the size of whichever alternative is held, and converts the held text or bytes to the
 * other form by copying each element in order.
 */
#include "connection/ConnectionVariant.h"

namespace tmwkvr {

std::size_t ConnectionVariant::size() const {
    return std::visit([](const auto& value) { return value.size(); }, m_value);
}

std::string ConnectionVariant::toText() const {
    if (const auto* text = std::get_if<std::string>(&m_value)) {
        return *text;
    }
    // With text ruled out, the variant holds bytes.
    const auto& bytes = std::get<Bytes>(m_value);
    return std::string(bytes.begin(), bytes.end());
}

Bytes ConnectionVariant::toBytes() const {
    if (const auto* bytes = std::get_if<Bytes>(&m_value)) {
        return *bytes;
    }
    const auto& text = std::get<std::string>(m_value);
    return Bytes(text.begin(), text.end());
}

} // namespace tmwkvr

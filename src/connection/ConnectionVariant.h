#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tmwkvr {

using Bytes = std::vector<std::uint8_t>;

// What passes between a driver and a connection: a command text or reply text, or raw bytes.
class ConnectionVariant {
public:
    ConnectionVariant() = default;
    ConnectionVariant(std::string text) : m_value(std::move(text)) {}
    ConnectionVariant(const char* text) : m_value(std::string(text)) {}
    ConnectionVariant(Bytes bytes) : m_value(std::move(bytes)) {}

    bool isText() const { return std::holds_alternative<std::string>(m_value); }
    bool isBytes() const { return std::holds_alternative<Bytes>(m_value); }
    bool empty() const { return size() == 0; }
    std::size_t size() const;

    // The value as text (bytes taken one character each) or as bytes (text taken byte by byte).
    std::string toText() const;
    Bytes toBytes() const;

    void setText(std::string text) { m_value = std::move(text); }
    void setBytes(Bytes bytes) { m_value = std::move(bytes); }
    void clear() { m_value = std::string(); }

    bool operator==(const ConnectionVariant&) const = default;

private:
    std::variant<std::string, Bytes> m_value;
};

} // namespace tmwkvr

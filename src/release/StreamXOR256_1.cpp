/*
 * Implements the keyed byte cipher. SetKey turns the key into a list of generators. Encrypt and
 * Decrypt each draw one byte from every generator per input byte and chain in the previous
 * plaintext byte. Decrypt undoes the steps in reverse generator order, so the same key, starting
 * previous byte and sequence of blocks give back the input.
 */
#include "release/StreamXOR256_1.h"

namespace tmwkvr {

void CStreamXOR256_1::SetKey(std::string_view key) {
    if (key.size() > kMaxKeyLength) {
        key = key.substr(0, kMaxKeyLength);
    }
    const std::size_t length = key.size();
    m_lstGenerators.clear();
    // Two key characters feed each generator and an odd last character one more, so "AB" gives one
    // generator seeded 66*256+65+257 = 17218 and "ABC" a second seeded 17218+67+1 = 17286.
    m_lstGenerators.reserve((length + 1) / 2);
    // Key characters count as signed bytes; the running seed wraps at 32 bits.
    auto signedAt = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(key[i])));
    };
    std::uint32_t seed = 0;
    for (std::size_t i = 0; i < length / 2; ++i) {
        seed += signedAt(2 * i + 1) * 256u + signedAt(2 * i) + 257u;
        m_lstGenerators.push_back({seed, seed});
    }
    if (length % 2 != 0) {
        seed += signedAt(length - 1) + 1u;
        m_lstGenerators.push_back({seed, seed});
    }
}

bool CStreamXOR256_1::Encrypt(std::string_view in, std::string& out) {
    if (m_lstGenerators.empty()) {
        return false;
    }
    out.resize(in.size());
    const std::size_t count = m_lstGenerators.size();
    for (std::size_t i = 0; i < in.size(); ++i) {
        const auto plain = static_cast<std::uint8_t>(in[i]);
        std::uint8_t b = m_lstGenerators[0].next();
        auto c = static_cast<std::uint8_t>(b + (b ^ m_nPreviousByte ^ plain));
        for (std::size_t j = 1; j < count; ++j) {
            std::uint8_t d = m_lstGenerators[j].next();
            c = static_cast<std::uint8_t>(d + (c ^ d));
        }
        out[i] = static_cast<char>(c);
        // SetKey never resets this chaining byte, so an object given a new key continues from the
        // last plaintext byte unless SetPreviousByte is called.
        m_nPreviousByte = plain;
    }
    return true;
}

bool CStreamXOR256_1::Decrypt(std::string_view in, std::string& out) {
    if (m_lstGenerators.empty()) {
        return false;
    }
    out.resize(in.size());
    const std::size_t count = m_lstGenerators.size();
    for (std::size_t i = 0; i < in.size(); ++i) {
        auto c = static_cast<std::uint8_t>(in[i]);
        // Generators run from last to first, each undoing c = d + (c ^ d) by subtracting and then
        // XORing; the loop stops above index 0, so with one generator it does nothing.
        for (std::size_t j = count - 1; j >= 1; --j) {
            std::uint8_t d = m_lstGenerators[j].next();
            c = static_cast<std::uint8_t>(d ^ static_cast<std::uint8_t>(c - d));
        }
        std::uint8_t b = m_lstGenerators[0].next();
        auto plain = static_cast<std::uint8_t>(b ^ static_cast<std::uint8_t>(c - b) ^ m_nPreviousByte);
        out[i] = static_cast<char>(plain);
        m_nPreviousByte = plain;
    }
    return true;
}

} // namespace tmwkvr

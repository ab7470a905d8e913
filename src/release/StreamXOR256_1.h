#pragma once

#include "release/StreamMethod.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace tmwkvr {

// The configuration file's cipher: a chain of small multiplicative generators seeded from the key,
// each byte also mixed with the previous plaintext byte. Enciphering and deciphering advance every
// generator once per byte, so both directions stay in step across blocks.
class CStreamXOR256_1 final : public IStreamMethod {
public:
    // At most this many characters of a key are used.
    static constexpr std::size_t kMaxKeyLength = 217;

    CStreamXOR256_1() = default;
    explicit CStreamXOR256_1(std::string_view key) { SetKey(key); }

    // Seeds the generators from the key; an empty key leaves none, and then nothing is ciphered.
    void SetKey(std::string_view key);
    void SetPreviousByte(std::uint8_t value) { m_nPreviousByte = value; }
    std::size_t GetGeneratorCount() const { return m_lstGenerators.size(); }

    // Both return false without touching `out` when there are no generators.
    [[nodiscard]] bool Encrypt(std::string_view in, std::string& out) override;
    [[nodiscard]] bool Decrypt(std::string_view in, std::string& out) override;

private:
    struct Generator {
        std::uint32_t state;
        std::uint32_t seed;
        std::uint8_t next() {
            state = (state * 599u) % 7146949u;
            return static_cast<std::uint8_t>(state & 0xFFu);
        }
    };

    std::uint8_t m_nPreviousByte = 0;
    std::vector<Generator> m_lstGenerators;
};

} // namespace tmwkvr

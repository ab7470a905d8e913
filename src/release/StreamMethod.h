#pragma once

#include <string>
#include <string_view>

namespace tmwkvr {

// A byte-stream cipher with state that runs on from one call to the next, so a long input can be
// handled in blocks. `out` is sized to the length of `in`.
class IStreamMethod {
public:
    virtual ~IStreamMethod() = default;
    [[nodiscard]] virtual bool Encrypt(std::string_view in, std::string& out) = 0;
    [[nodiscard]] virtual bool Decrypt(std::string_view in, std::string& out) = 0;
};

} // namespace tmwkvr

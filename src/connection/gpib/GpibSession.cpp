/*
 * Checks a raw write's count against its array and hands exactly that prefix to the backend's
 * writeBytes. A negative count, or one longer than the array, fails with invalid-argument before
 * anything is sent.
 */
#include "connection/gpib/GpibSession.h"

#include <fmt/format.h>

namespace tmwkvr {

GpibResult GpibSessionBase::writeRaw(std::int32_t count, std::span<const std::uint8_t> bytes) {
    if (count < 0 || static_cast<std::size_t>(count) > bytes.size()) {
        return fail(kGpibErrorInvalidArgument,
                    fmt::format("a raw write of {} bytes from an array of {}", count, bytes.size()));
    }
    return writeBytes(bytes.first(static_cast<std::size_t>(count)));
}

} // namespace tmwkvr

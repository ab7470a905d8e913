/*
 * Maps a stored connection type value to its display name, giving "Unknown" for any other value.
 */
#include "connection/ConnectionInfo.h"

namespace tmwkvr {

const char* connectionTypeName(std::int32_t type) {
    switch (type) {
    case kConnectionRS232:
        return "RS-232";
    case kConnectionGPIB:
        return "GPIB";
    case kConnectionLAN:
        return "LAN";
    default:
        return "Unknown";
    }
}

} // namespace tmwkvr

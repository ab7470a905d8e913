#pragma once

#include <cstdint>
#include <string>

namespace tmwkvr {

// Connection type values as the setup page, the settings and release files hand them around.
// A type added later may name its value beside its transport, as a ConnectionType after these.
enum ConnectionType : std::int32_t {
    kConnectionRS232 = 0,
    kConnectionGPIB = 1,
    kConnectionLAN = 2,
};

// "RS-232", "GPIB", "LAN"; any other value is "Unknown".
const char* connectionTypeName(std::int32_t type);

// Every transport as release files list them.
inline constexpr const char* kAllConnectionTypes = "LAN,GPIB,RS-232";

inline constexpr std::int32_t kDefaultGpibAddress = 19;
inline constexpr std::int32_t kInstrumentLanPort = 7777;
inline constexpr std::int32_t kDefaultTftpPort = 69;
inline constexpr std::int32_t kDefaultFtpPort = 21;

// The open parameters of a connection, passed by value to openConnection.
struct ConnectionInfo {
    // RS-232: serial port number (1 = the first serial device of the system); GPIB: board number;
    // LAN: the instrument's SCPI socket port.
    std::int32_t port = 0;
    // GPIB primary address, carried for every type.
    std::int32_t address = kDefaultGpibAddress;
    // RS-232 baud rate; ignored by GPIB and LAN.
    std::int32_t baud_rate = 19200;
    // LAN: host name or IP address text.
    std::string hostName;
    // RS-232: a device path such as /dev/ttyUSB0 or a pseudo-terminal; when set it is used
    // instead of the port number.
    std::string serialDevice;
    // LAN: where the instrument serves its firmware loaders.
    std::int32_t tftpPort = kDefaultTftpPort;
    std::int32_t ftpPort = kDefaultFtpPort;
    // GPIB: the board table file that chooses a backend per board number (empty: the default).
    std::string gpibBoardTable;
};

} // namespace tmwkvr

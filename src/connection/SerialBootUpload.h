#pragma once

#include "connection/SessionStatus.h"
#include "platform/Clock.h"

#include <string>

namespace tmwkvr {

// Where the serial boot upload writes: the port number names the n-th serial device of the
// system unless a device path is given.
struct SerialBootTarget {
    int comPort = 0;
    int baudRate = 0; // the line keeps the settings it already has; carried for the record
    std::string devicePath;
    std::string sysfsTtyRoot = "/sys/class/tty";
    std::string deviceDirectory = "/dev";
};

// Writes a main-firmware image straight to the boot ROM of an instrument that already waits in
// its serial upload mode: "WL", the load address and the last address, the image in writes of at
// most 4096 bytes, then "GU" and the load address. Nothing is read back. Diagnostics go to the
// standard error stream; progress, status texts and the abort flag go through `status`.
bool uploadBootImage(ISessionStatus& status, const std::string& imagePath, const SerialBootTarget& target,
                     IClock& clock);

} // namespace tmwkvr

/*
 * Tells whether another program holds a serial port by opening it once at the parameters' baud
 * rate.
 */
#include "app/SessionFrontEnd.h"

#include "connection/serial/SerialPort.h"
#include "platform/Clock.h"

namespace tmwkvr {

bool serialPortHeldByAnotherProgram(const ConnectionInfo& parameters) {
    // A named device wins over the port number; with no device, the result is false and nothing is
    // opened.
    const std::string device = !parameters.serialDevice.empty() ? parameters.serialDevice
                                                                : serialDeviceForPort(parameters.port);
    if (device.empty()) {
        return false;
    }
    SerialPort probe(systemClock());
    SerialSettings settings;
    settings.baudRate = parameters.baud_rate;
    return probe.open(device, settings) == SerialOpenResult::InUse;
}

} // namespace tmwkvr

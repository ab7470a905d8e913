#pragma once

#include <cstdint>
#include <string>

namespace tmwkvr {

// What a connection needs from the driver that owns it. Long waits inside a connection call
// DoEvents (time display and one UI event) and read isAborted between steps of at most a second.
class IConnectionOwner {
public:
    virtual ~IConnectionOwner() = default;

    virtual bool isAborted() = 0;
    // Updates the elapsed and estimated time display and pumps pending UI events.
    virtual void DoEvents() = 0;
    virtual void SetStatusText(std::string text) = 0;
    // Bytes of a file transfer carried out by the connection itself (TFTP, FTP, file blocks).
    virtual void transferProgress(std::uint64_t bytesDone, std::uint64_t bytesTotal) = 0;
    // The expected duration in seconds of the boot record just announced (flash erase time).
    virtual void blockTimeNotification(int seconds) = 0;
    // Waits until the instrument answers again after a restart; `showMessage` asks for the
    // timeout box when it does not.
    virtual bool waitForKVRToSettle(bool showMessage) = 0;
    // Older boot ROMs cannot keep user files: clears the power-on state and the file system.
    virtual bool prepareFileSystem() = 0;
};

} // namespace tmwkvr

#pragma once

#include "connection/ConnectionBase.h"
#include "connection/serial/SerialPort.h"

namespace tmwkvr {

// The transport on a serial port: SCPI lines, raw boot-ROM data and the dialogue that brings the
// boot ROM into its serial upload mode (power-cycle prompts, ENQ/ACK handshake, "->" prompt).
class CConnection_RS232 : public CConnectionBase {
public:
    static constexpr Milliseconds kHandshakeDeadline{90000};
    static constexpr Milliseconds kPromptAfterHandshake{5000};
    static constexpr Milliseconds kPromptAfterFlashWrite{40000};
    // Output held back by flow control longer than this (plus the line time) is an error.
    static constexpr Milliseconds kDrainAllowance{10000};
    // A reply read while none has arrived yet waits this long for its first byte; one that has
    // begun, this long for each further piece, up to its end.
    static constexpr Milliseconds kReplyStart{1000};
    static constexpr Milliseconds kReplyQuiet{1000};
    static constexpr std::size_t kLargestReply = 1024 * 1024;

    CConnection_RS232(IConnectionOwner* owner, IFrontEnd& view, IClock& clock);
    ~CConnection_RS232() override;

    double getTransferFactor(int index) override;
    bool waitForBootPrompt(int mode) override;
    long getResetDelay() override { return 60000; }
    bool finishBootTransfer() override;
    bool beginBinaryBlock(BootBlockRecord& record) override;
    bool enterUpgradeMode(bool acceptsLoadCommand) override;
    bool writeBytes(const Bytes& bytes) override;
    bool releasePort() override;
    bool closePort() override;
    bool writeString(const std::string& text) override;
    bool writeRawBlock(long count, const Bytes& bytes, long& status) override;
    bool isReady() override { return true; }
    long getPendingOutput() override;
    bool flushInputBuffer() override;
    bool readResponse(ConnectionVariant& reply) override;
    bool openConnection(ConnectionInfo info) override;
    void showSettingsWarning() override;
    bool openPort() override;
    bool writeVariant(const ConnectionVariant& value) override;
    bool waitMs(long ms) override;
    bool queryToFile(const std::string& queryText, const std::string& path) override;

    // Whether `text` is a whole reply: a line with its line feed, or a definite-length block with
    // all its bytes and the line feed after them.
    static bool isWholeReply(const std::string& text);

    // Takes effect at the next openConnection: RTS/CTS instead of XON/XOFF.
    void setHANDSHAKERTSCTS(bool set) { m_bRtsCts = set; }

    int comPort() const { return m_comPort; }
    int baudRate() const { return m_settings.baudRate; }
    const std::string& devicePath() const { return m_strDevicePath; }
    bool hardwareFlowControl() const { return m_serial.hardwareFlowControl(); }
    bool isOpen() const { return m_serial.isOpen(); }

    // Where the system's serial devices are listed (tests point it at a fixture tree).
    void setSysfsRoot(std::string sysfsTtyRoot, std::string deviceDirectory);

private:
    // Waits for the boot ROM's ENQ as the last character printed, collecting everything in `text`.
    bool handshakeWait(std::string& text);
    bool bootRomCheck();
    bool upgradeModeEntry();
    void powerCyclePrompts(const std::string& title, MessageIcon icon);
    // Appends what has arrived to `text`.
    void collect(std::string& text);

    SerialPort m_serial;
    SerialSettings m_settings;
    int m_comPort = 0;
    std::string m_strDevicePath;
    bool m_bRtsCts = false;
    bool m_bDrainReported = false;
    std::string m_strSysfsRoot = "/sys/class/tty";
    std::string m_strDeviceDirectory = "/dev";
};

} // namespace tmwkvr

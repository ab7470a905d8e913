#pragma once

#include "connection/ConnectionBase.h"

#include <functional>
#include <optional>

namespace tmwkvr {

class TcpSocket;

// The instrument's SCPI socket over TCP. No connection stays open: every command, query, file
// block and read opens its own connection, does its one exchange and closes it.
class CConnection_LAN : public CConnectionBase {
public:
    // A reply ends with its line feed; one that grows past this without one is refused.
    static constexpr std::size_t kLongestReply = 1024 * 1024;
    static constexpr std::size_t kFileChunk = 102400;
    static constexpr Milliseconds kReplyDeadline{30000};
    static constexpr Milliseconds kChunkDeadline{5000};

    CConnection_LAN(IConnectionOwner* owner, IFrontEnd& view, IClock& clock);

    double getTransferFactor(int index) override;
    long getResetDelay() override { return 85000; }
    bool finishBootTransfer() override { return true; }
    bool enterUpgradeMode(bool acceptsLoadCommand) override;
    bool prepareBootTransfer() override { return true; }
    // Raw bytes cannot travel over the SCPI socket: false, so no transfer counts them as sent.
    bool writeBytes(const Bytes& bytes) override;
    bool releasePort() override { return true; }
    bool closePort() override { return true; }
    bool writeString(const std::string& text) override;
    bool writeRawBlock(long count, const Bytes& bytes, long& status) override;
    bool isReady() override { return true; }
    long getPendingOutput() override { return 0; }
    bool flushInputBuffer() override { return true; }
    bool readResponse(ConnectionVariant& reply) override;
    bool openConnection(ConnectionInfo info) override;
    void showSettingsWarning() override;
    bool openPort() override { return false; }
    bool writeVariant(const ConnectionVariant& value) override;
    bool waitMs(long ms) override;
    bool runCommandLine(const std::vector<std::string>& arguments, Milliseconds limit) override;
    bool query(const ConnectionVariant& command, ConnectionVariant& reply, bool flag) override;
    bool sendFileBlock(const std::string& header, const std::string& path) override;
    bool queryToFile(const std::string& queryText, const std::string& path) override;
    bool readBackToFile(const std::string& queryText, int fd, std::uint64_t expectedLength) override;
    bool sendFileByTftp(const std::string& localPath, const std::string& remoteName) override;
    bool sendFileByFtp(const FtpUploadRequest& request) override;

    const std::string& hostName() const { return m_strHost; }
    int tcpPort() const { return m_tcpPort; }
    // The reason the last TFTP or FTP transfer failed, in the server's words when it gave any.
    const std::string& lastTransferError() const { return m_strLastTransferError; }

private:
    // What a socket does between its waiting steps; an abortable one stops on the abort flag.
    std::function<bool()> pump(bool abortable);
    bool connectSocket(TcpSocket& socket, IClock::TimePoint deadline);
    bool sendLine(const std::string& text);
    // Reads one reply up to and including its line feed (or until the instrument closes).
    std::optional<std::string> receiveReply(TcpSocket& socket, IClock::TimePoint deadline);
    // One exchange on a new connection: the line when there is one, then the reply. A failure that
    // throws shows the communications box with the operation's number.
    bool exchange(const std::string* line, ConnectionVariant& reply, int failureNumber);
    void showFailure(const std::string& lead, int number, const std::exception& error);
    bool transferProgress(std::uint64_t sent, std::uint64_t total);
    // Sends a read-back query and writes the data of the block it answers to `fd`; with an expected
    // length the header must declare exactly that.
    bool receiveFileBlock(const std::string& queryText, int fd, std::optional<std::uint64_t> expectedLength);

    std::string m_strHost;
    int m_tcpPort = 0;
    int m_tftpPort = kDefaultTftpPort;
    int m_ftpPort = kDefaultFtpPort;
    std::string m_strLastTransferError;
    IClock::TimePoint m_lastProgressPump{};
};

} // namespace tmwkvr

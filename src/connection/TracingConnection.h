#pragma once

#include "connection/ConnectionBase.h"

#include <functional>
#include <memory>

namespace tmwkvr {

// Wraps a transport and writes every operation, with the time since the trace began, to a sink (the
// session log and the program's trace): every command and reply (its first 200 bytes, then its
// length), every block (size and SHA-256), every file transfer (file, size, protocol, time) and
// every open and close. Passwords never reach the sink.
class TracingConnection final : public CConnectionBase {
public:
    using Sink = std::function<void(const std::string& line)>;

    TracingConnection(std::unique_ptr<CConnectionBase> inner, Sink sink);
    // The end of the connection is traced too: the transport closes with it.
    ~TracingConnection() override;

    CConnectionBase& inner() { return *m_inner; }
    CConnectionBase& transport() override { return m_inner->transport(); }

    double getTransferFactor(int index) override;
    bool sendBootGo() override;
    bool sendBootWriteLoad(std::uint32_t length) override;
    bool waitForBootPrompt(int mode) override;
    long getResetDelay() override;
    bool finishBootTransfer() override;
    bool beginBinaryBlock(BootBlockRecord& record) override;
    bool sendBlockHeader(BootBlockRecord& record) override;
    bool enterUpgradeMode(bool acceptsLoadCommand) override;
    bool prepareBootTransfer() override;
    bool writeBytes(const Bytes& bytes) override;
    bool releasePort() override;
    bool closePort() override;
    bool writeString(const std::string& text) override;
    bool writeRawBlock(long count, const Bytes& bytes, long& status) override;
    bool isReady() override;
    long getPendingOutput() override;
    bool flushInputBuffer() override;
    bool readResponse(ConnectionVariant& reply) override;
    bool openConnection(ConnectionInfo info) override;
    void showSettingsWarning() override;
    bool openPort() override;
    void afterOpen() override;
    bool writeVariant(const ConnectionVariant& value) override;
    bool waitMs(long ms) override;
    bool runCommandLine(const std::vector<std::string>& arguments, Milliseconds limit) override;
    bool query(const ConnectionVariant& command, ConnectionVariant& reply, bool flag) override;
    bool sendFileBlock(const std::string& header, const std::string& path) override;
    bool queryToFile(const std::string& queryText, const std::string& path) override;
    bool readBackToFile(const std::string& queryText, int fd, std::uint64_t expectedLength) override;
    void limitNextBlock(std::uint64_t longest) override { m_inner->limitNextBlock(longest); }
    void makeCommandVariant(const std::string& text, ConnectionVariant& out) override;
    bool sendFileByTftp(const std::string& localPath, const std::string& remoteName) override;
    bool sendFileByFtp(const FtpUploadRequest& request) override;

    // Printable form of data: text as is, other bytes as \xNN, line feeds as \n.
    static std::string escape(const std::string& data);
    // The quoted printable form of at most the first 200 bytes, then the length: "*IDN?\n" (6 bytes).
    static std::string preview(const std::string& data);
    // SHA-256 of bytes and of a file's content, in hexadecimal; empty when the file cannot be read.
    static std::string sha256Hex(const std::string& bytes);
    // `stop` is asked between pieces of a megabyte; when it answers true the digest is empty.
    static std::string fileSha256Hex(const std::string& path, std::uint64_t& size,
                                     const std::function<bool()>& stop = {});
    static constexpr std::size_t kPreviewBytes = 200;

private:
    void trace(const std::string& line) const;
    bool result(const std::string& operation, bool ok) const;
    std::string fileSummary(const std::string& path) const;
    long long elapsedMs(IClock::TimePoint since) const;

    std::unique_ptr<CConnectionBase> m_inner;
    Sink m_sink;
    IClock::TimePoint m_start;
};

} // namespace tmwkvr

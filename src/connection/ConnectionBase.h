#pragma once

#include "connection/ConnectionInfo.h"
#include "connection/ConnectionOwner.h"
#include "connection/ConnectionVariant.h"
#include "platform/Clock.h"
#include "platform/FrontEnd.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tmwkvr {

// The boot ROM's load address: main firmware is always written here and started from here.
inline constexpr std::uint32_t kBootLoadAddress = 0x00060000;

// One boot-ROM load record as read from a main-firmware file: the two command letters, two unused
// bytes, then start and end address big-endian. sendBlockHeader fills the two host-order copies.
struct BootBlockRecord {
    std::array<std::uint8_t, 12> bytes{};
    std::uint32_t startAddress = 0;
    std::uint32_t endAddress = 0;

    static BootBlockRecord make(char first, char second, std::uint32_t start, std::uint32_t end);
    std::uint32_t bigEndianStart() const;
    std::uint32_t bigEndianEnd() const;
};

// Appends `value` to `out` as four big-endian bytes.
void appendBigEndian32(Bytes& out, std::uint32_t value);

// An FTP upload of one file to the instrument's file server.
struct FtpUploadRequest {
    std::string localPath;
    std::string remoteDirectory; // "" for the login directory
    std::string remoteName;      // "" for the local file's name
    std::string user;
    std::string password;
};

// The one channel through which a driver talks to the signal generator. Failures are return
// values; what the operator must see is shown by the transport through the view.
class CConnectionBase {
public:
    CConnectionBase(IConnectionOwner* owner, IFrontEnd& view, IClock& clock);
    virtual ~CConnectionBase();

    CConnectionBase(const CConnectionBase&) = delete;
    CConnectionBase& operator=(const CConnectionBase&) = delete;

    // The operations in the order every transport offers them.
    virtual double getTransferFactor(int index) = 0;
    // "GU" and the start address, each after a one-second pause.
    virtual bool sendBootGo();
    // "WL", the start address and the last address of an image of `length` bytes.
    virtual bool sendBootWriteLoad(std::uint32_t length);
    // Mode 2: the prompt after the handshake; mode 3: the prompt after a flash write.
    virtual bool waitForBootPrompt(int mode);
    virtual long getResetDelay() = 0;
    virtual bool finishBootTransfer() = 0;
    virtual bool beginBinaryBlock(BootBlockRecord& record);
    virtual bool sendBlockHeader(BootBlockRecord& record);
    virtual bool enterUpgradeMode(bool acceptsLoadCommand) = 0;
    virtual bool prepareBootTransfer();
    // Raw bytes; false when the transport cannot send them.
    [[nodiscard]] virtual bool writeBytes(const Bytes& bytes) = 0;
    virtual bool releasePort() = 0;
    virtual bool closePort() = 0;
    virtual bool writeString(const std::string& text) = 0;
    virtual bool writeRawBlock(long count, const Bytes& bytes, long& status) = 0;
    virtual bool isReady() = 0;
    virtual long getPendingOutput() = 0;
    // False when nothing was waiting.
    virtual bool flushInputBuffer() = 0;
    virtual bool readResponse(ConnectionVariant& reply) = 0;
    virtual bool openConnection(ConnectionInfo info) = 0;
    virtual void showSettingsWarning() = 0;
    virtual bool openPort() = 0;
    virtual void afterOpen();
    virtual bool writeVariant(const ConnectionVariant& value) = 0;
    // Lets a write leave the transport, then waits `ms`; false when the output did not drain.
    virtual bool waitMs(long ms) = 0;
    // Runs a program (argument vector, no shell) and waits at most `limit` for it to end.
    virtual bool runCommandLine(const std::vector<std::string>& arguments,
                                Milliseconds limit = std::chrono::minutes(10));
    virtual bool query(const ConnectionVariant& command, ConnectionVariant& reply, bool flag);
    // Sends the block header text, then the file's bytes, then a line feed.
    virtual bool sendFileBlock(const std::string& header, const std::string& path);
    virtual bool queryToFile(const std::string& queryText, const std::string& path) = 0;
    // A file read back by `queryText`: the data of the definite-length block it answers, exactly
    // `expectedLength` bytes (the size of the file it is compared with), written to the open
    // descriptor `fd`. A header that declares another length fails at once; the whole block has a
    // deadline that grows with its length, and an abort ends it. LAN only (the others read one
    // reply): false here.
    virtual bool readBackToFile(const std::string& queryText, int fd, std::uint64_t expectedLength);
    // The next reply read is a definite-length block of at most `longest` bytes; one that declares
    // more is refused at its header (GPIB; the others read a reply as they always do).
    virtual void limitNextBlock(std::uint64_t longest) { (void)longest; }
    // The text followed by exactly one line feed.
    virtual void makeCommandVariant(const std::string& text, ConnectionVariant& out);

    // File transfers to the instrument's own servers (LAN only; the others return false).
    virtual bool sendFileByTftp(const std::string& localPath, const std::string& remoteName);
    virtual bool sendFileByFtp(const FtpUploadRequest& request);

    // The transport that does the work: this one, or the one a wrapper (the trace) wraps.
    virtual CConnectionBase& transport() { return *this; }

    IConnectionOwner* owner() const { return m_pOwner; }
    IFrontEnd& view() const { return m_view; }
    IClock& clock() const { return m_clock; }

    std::int32_t address() const { return m_address; }
    std::int32_t port() const { return m_port; }

    // Why the last operation that failed did so, in the words of whatever refused it (a server's
    // error text, a system error, the board table, host and port); "" when unknown or when a later
    // operation of the same kind succeeded. Shown beside the message texts, never instead of them.
    const std::string& lastCause() const { return m_strLastCause; }
    void clearLastCause() { m_strLastCause.clear(); }

protected:
    // The owner's callbacks, safe without an owner.
    bool ownerAborted() const;
    void ownerDoEvents() const;
    void ownerStatus(const std::string& text) const;

    int showBox(const std::string& title, const std::string& text, MessageIcon icon,
                MessageButtons buttons = MessageButtons::OK, const std::string& detail = {}) const;
    void setLastCause(std::string cause) { m_strLastCause = std::move(cause); }

    std::int32_t m_address = kDefaultGpibAddress;
    std::int32_t m_port = 0;

private:
    IConnectionOwner* m_pOwner;
    IFrontEnd& m_view;
    IClock& m_clock;
    std::string m_strLastCause;
};

} // namespace tmwkvr

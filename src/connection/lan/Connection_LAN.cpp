/*
 * Drives the signal generator over its SCPI TCP socket, where every command, query, file block and
 * read-back opens a fresh TcpSocket to m_strHost and m_tcpPort and does its one exchange.
 * openConnection stores the host and the three ports that every later call reads, then proves the
 * instrument answers by connecting once. Wherever a socket waits, it runs the owner's event loop
 * through pump; file transfers use the abortable form so the operator's Abort ends them. Each
 * operation catches its own exceptions and shows a failure box with a fixed operation number (1 to
 * 6). TFTP and FTP uploads go to the upload helpers, which report progress back through
 * transferProgress.
 */
#include "connection/lan/Connection_LAN.h"

#include "connection/BlockReceiver.h"
#include "connection/lan/CurlUpload.h"
#include "connection/lan/TcpSocket.h"
#include "platform/ProcessRunner.h"
#include "platform/RegularFile.h"

#include <fmt/printf.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace tmwkvr {

namespace {
// Title shared by every exception box: showFailure's and the one openConnection builds itself.
constexpr const char* kFailureTitle = "Error: Communications Test Failure";
constexpr const char* kDiskFullText =
    "The hard disk is full or write protected.  Please free up some space and try the upgrade again.";
// Throttle for the owner's event loop during transfers: transferProgress and the read-back
// callback pump at most once per 100 ms, however often they are called.
constexpr Milliseconds kProgressPumpInterval{100};
// A file block that makes no headway for this long is given up.
constexpr Milliseconds kChunkSendDeadline{30000};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The cause of a transfer that libcurl reports: the server's own answer, or what went wrong on the
// way to it.
std::string transferCause(const char* protocol, const std::string& host, int port, const UploadResult& result) {
    const std::string peer = host.find(':') != std::string::npos ? fmt::format("[{}]:{}", host, port)
                                                                 : fmt::format("{}:{}", host, port);
    // serverError picks the wording: the server's own refusal is quoted as its answer, and
    // anything else is reported as a failed transfer.
    return result.serverError ? fmt::format("the {} server at {} answered: {}", protocol, peer, result.error)
                              : fmt::format("the {} transfer to {} failed: {}", protocol, peer, result.error);
}

// std::bad_alloc maps to one fixed code, and every other exception to the other; the result only
// feeds the ErrNum line of the failure boxes.
unsigned errorNumber(const std::exception& error) {
    // The codes the platform's automation layer used for the same conditions.
    return dynamic_cast<const std::bad_alloc*>(&error) != nullptr ? 0x8007000EU : 0x80004005U;
}
} // namespace

CConnection_LAN::CConnection_LAN(IConnectionOwner* owner, IFrontEnd& view, IClock& clock)
    : CConnectionBase(owner, view, clock) {
    // The GPIB address and generic port are set to fixed values; the LAN calls below connect with
    // m_tcpPort, which openConnection sets.
    m_address = kDefaultGpibAddress;
    m_port = 0;
}

// Indexes 0 to 4 inclusive give 0.09; any other index, negative ones included, gives 0.0.
double CConnection_LAN::getTransferFactor(int index) { return index >= 0 && index <= 4 ? 0.09 : 0.0; }

bool CConnection_LAN::enterUpgradeMode(bool acceptsLoadCommand) {
    // Without load-command support nothing is sent. The 2 s sleep after :SYST:FWLD runs even if
    // the write failed, and the result is true either way.
    if (acceptsLoadCommand) {
        writeString(":SYST:FWLD");
        clock().sleepFor(Milliseconds(2000));
    }
    return true;
}

bool CConnection_LAN::writeBytes(const Bytes&) { return false; }

// Sends nothing and leaves status untouched, so the caller's status keeps whatever value it had.
bool CConnection_LAN::writeRawBlock(long, const Bytes&, long&) { return false; }

bool CConnection_LAN::waitMs(long ms) {
    clock().sleepFor(Milliseconds(ms));
    return true;
}

void CConnection_LAN::showFailure(const std::string& lead, int number, const std::exception& error) {
    // With lead "LAN Communications failure." and number 1, the first line reads "LAN
    // Communications failure.1.", followed by the ErrNum line and then the exception's text on its
    // own line.
    std::string text = fmt::sprintf("%s%d.\nErrNum: 0x%x\n", lead, number, errorNumber(error));
    text += fmt::sprintf("%s\n", error.what());
    showBox(kFailureTitle, text, MessageIcon::Stop);
}

std::function<bool()> CConnection_LAN::pump(bool abortable) {
    // The lambda captures this, so it must not outlive the connection. It returns false, which
    // stops the socket's wait, only when abortable and the owner reports an abort.
    return [this, abortable] {
        ownerDoEvents();
        return !(abortable && ownerAborted());
    };
}

bool CConnection_LAN::connectSocket(TcpSocket& socket, IClock::TimePoint deadline) {
    const bool connected = socket.connect(m_strHost, m_tcpPort, deadline);
    // A successful connect clears the last cause, so a stale error from an earlier call never
    // outlives a working connection.
    setLastCause(connected ? std::string() : socket.lastError());
    return connected;
}

bool CConnection_LAN::openConnection(ConnectionInfo info) {
    try {
        // The host and ports are stored before connecting, so they stay set for later calls even
        // when this connect fails or throws.
        m_strHost = info.hostName;
        m_tcpPort = info.port;
        m_tftpPort = info.tftpPort;
        m_ftpPort = info.ftpPort;
        TcpSocket socket(clock(), pump(false));
        // The socket only proves the instrument accepts a connection; it is not kept, and every
        // later call connects again.
        return connectSocket(socket, clock().deadlineAfter(kReplyDeadline));
    } catch (const std::exception& error) {
        std::string text = fmt::sprintf("Exception thrown while trying to open the LAN port.\nErrNum: 0x%x\n%s\n",
                                        errorNumber(error), error.what());
        text += "Please restart the signal generator to normal running mode and try again.";
        showBox(kFailureTitle, text, MessageIcon::Stop);
        return false;
    }
}

bool CConnection_LAN::sendLine(const std::string& text) {
    TcpSocket socket(clock(), pump(false));
    // A single 30 s deadline covers both the connect and the send, not 30 s for each.
    auto deadline = clock().deadlineAfter(kReplyDeadline);
    if (!connectSocket(socket, deadline)) {
        return false;
    }
    std::string line = fmt::sprintf("%s\n", text);
    if (!socket.sendAll(line.data(), line.size(), deadline)) {
        setLastCause(socket.lastError());
        return false;
    }
    return true;
}

std::optional<std::string> CConnection_LAN::receiveReply(TcpSocket& socket, IClock::TimePoint deadline) {
    std::string reply;
    std::array<char, 4096> buffer{};
    for (;;) {
        std::size_t received = 0;
        // receiveSome blocks until data, a close, an error or the deadline. Any status other than
        // Closed or Data fails with the socket's own error.
        ReceiveStatus status = socket.receiveSome(buffer.data(), buffer.size(), deadline, received);
        if (status == ReceiveStatus::Closed) {
            // The instrument ended the connection: what it sent is the reply, nothing is no reply.
            if (reply.empty()) {
                setLastCause(fmt::format("{} closed the connection without a reply", socket.peerName()));
                return std::nullopt;
            }
            return reply;
        }
        if (status != ReceiveStatus::Data) {
            setLastCause(socket.lastError());
            return std::nullopt;
        }
        // Only the newly appended bytes are scanned for the line feed. For example, with "1.0"
        // already buffered and "5\nXY" arriving, the scan starts at index 3, finds the line feed
        // at index 4, and resize(5) keeps "1.05\n" while dropping "XY".
        std::size_t searchFrom = reply.size();
        reply.append(buffer.data(), received);
        auto lineFeed = reply.find('\n', searchFrom);
        if (lineFeed != std::string::npos) {
            reply.resize(lineFeed + 1);
            return reply;
        }
        // The check follows the append, so a reply can pass kLongestReply by up to one buffer
        // (4096 bytes) before it is refused.
        if (reply.size() > kLongestReply) {
            setLastCause(fmt::format("the reply from {} grew past {} bytes without a line feed", socket.peerName(),
                                     kLongestReply));
            return std::nullopt;
        }
    }
}

bool CConnection_LAN::writeString(const std::string& text) {
    bool sent = false;
    try {
        sent = sendLine(text);
    } catch (const std::exception& error) {
        showFailure("LAN Communications failure.", 1, error);
        return false;
    }
    // The 50 ms pause follows any send that did not throw, failed or not. A throw returns at once,
    // without the pause.
    waitMs(50);
    return sent;
}

bool CConnection_LAN::writeVariant(const ConnectionVariant& value) {
    try {
        // Unlike writeString, this adds no pause after the send.
        return sendLine(value.toText());
    } catch (const std::exception& error) {
        showFailure("LAN Communication failure.", 2, error);
        return false;
    }
}

// Sends nothing on the new connection, so it can read only what the instrument sends to a fresh
// connection unasked.
bool CConnection_LAN::readResponse(ConnectionVariant& reply) { return exchange(nullptr, reply, 3); }

// The flag is ignored. The command text gets a line feed appended and is sent on the same
// connection that reads the reply.
bool CConnection_LAN::query(const ConnectionVariant& command, ConnectionVariant& reply, bool) {
    const std::string line = fmt::sprintf("%s\n", command.toText());
    return exchange(&line, reply, 4);
}

bool CConnection_LAN::exchange(const std::string* line, ConnectionVariant& reply, int failureNumber) {
    try {
        TcpSocket socket(clock(), pump(false));
        auto sendDeadline = clock().deadlineAfter(kReplyDeadline);
        if (!connectSocket(socket, sendDeadline)) {
            return false;
        }
        if (line != nullptr && !socket.sendAll(line->data(), line->size(), sendDeadline)) {
            setLastCause(socket.lastError());
            return false;
        }
        // The reply gets its own fresh 30 s deadline, separate from the one spent on connecting
        // and sending.
        auto text = receiveReply(socket, clock().deadlineAfter(kReplyDeadline));
        if (!text) {
            return false;
        }
        reply.setText(std::move(*text));
        return true;
    } catch (const std::exception& error) {
        showFailure("LAN Communications failure.", failureNumber, error);
        return false;
    }
}

bool CConnection_LAN::sendFileBlock(const std::string& header, const std::string& path) {
    try {
        // The abortable pump lets Abort end a blocked send as well as the loop below. The
        // connection opens before the file does, so a bad path still costs one connect.
        TcpSocket socket(clock(), pump(true));
        if (!connectSocket(socket, clock().deadlineAfter(kReplyDeadline))) {
            return false;
        }
        // Only a regular file of an image's size: a link to a device would be sent without end.
        FileOpenStatus opened = FileOpenStatus::Ok;
        StdioFile file = openRegularFile(path, kLargestImage, &opened);
        if (!file) {
            setLastCause(fmt::format("{} {}", path,
                                     opened == FileOpenStatus::OpenFailed
                                         ? fmt::format("cannot be opened ({})", std::strerror(errno))
                                         : describe(opened, kLargestImage)));
            return false;
        }
        // The size is only used for progress: a failed ftell (a negative size) is reported as a
        // total of 0 instead of wrapping to a huge unsigned value.
        std::fseek(file.get(), 0, SEEK_END);
        long fileSize = std::ftell(file.get());
        std::rewind(file.get());
        // Each send gets its own 30 s deadline, so a long file that keeps moving is never cut off
        // by a limit on the whole transfer.
        if (!socket.sendAll(header.data(), header.size(), clock().deadlineAfter(kChunkSendDeadline))) {
            setLastCause(socket.lastError());
            return false;
        }
        std::vector<char> chunk(kFileChunk);
        std::uint64_t sent = 0;
        for (;;) {
            std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
            if (got == 0) {
                if (std::ferror(file.get()) != 0) {
                    setLastCause(fmt::format("{} could not be read", path));
                    return false;
                }
                break;
            }
            if (!socket.sendAll(chunk.data(), got, clock().deadlineAfter(kChunkSendDeadline))) {
                // After an abort, the socket's error is not recorded as the cause.
                if (!ownerAborted()) {
                    setLastCause(socket.lastError());
                }
                return false;
            }
            sent += got;
            if (owner() != nullptr) {
                owner()->transferProgress(sent, fileSize < 0 ? 0 : static_cast<std::uint64_t>(fileSize));
            }
            ownerDoEvents();
            // An abort between chunks returns without sending the closing line feed, leaving the
            // block incomplete on the instrument's side.
            if (ownerAborted()) {
                return false;
            }
        }
        // The file is closed before the closing line feed goes out; the send order is header, then
        // the data chunks, then one line feed.
        file.reset();
        if (!socket.sendAll("\n", 1, clock().deadlineAfter(kChunkSendDeadline))) {
            setLastCause(socket.lastError());
            return false;
        }
        return true;
    } catch (const std::exception& error) {
        showFailure("LAN Communications failure.", 5, error);
        return false;
    }
}

bool CConnection_LAN::queryToFile(const std::string& queryText, const std::string& path) {
    // Made anew and owner-only, never through a link planted under the name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        setLastCause(fmt::format("{} cannot be created ({})", path, std::strerror(errno)));
        showBox("Could Not Create Temporary File", kDiskFullText, MessageIcon::Stop, MessageButtons::OK, lastCause());
        return false;
    }
    const bool received = receiveFileBlock(queryText, fd, std::nullopt);
    // A close failure is reported only when the receive succeeded, so it never replaces the cause
    // a failed receive already set.
    if (::close(fd) != 0 && received) {
        setLastCause(fmt::format("{} cannot be written ({})", path, std::strerror(errno)));
        showBox("Invalid Operation", kDiskFullText, MessageIcon::Stop, MessageButtons::OK, lastCause());
        return false;
    }
    return received;
}

bool CConnection_LAN::readBackToFile(const std::string& queryText, int fd, std::uint64_t expectedLength) {
    // The descriptor stays open: closing it is left to the caller, unlike queryToFile, which
    // closes its own.
    return receiveFileBlock(queryText, fd, expectedLength);
}

bool CConnection_LAN::receiveFileBlock(const std::string& queryText, int fd,
                                       std::optional<std::uint64_t> expectedLength) {
    try {
        TcpSocket socket(clock(), pump(true));
        auto sendDeadline = clock().deadlineAfter(kReplyDeadline);
        if (!connectSocket(socket, sendDeadline)) {
            return false;
        }
        std::string line = fmt::sprintf("%s\n", queryText);
        if (!socket.sendAll(line.data(), line.size(), sendDeadline)) {
            setLastCause(socket.lastError());
            return false;
        }
        // The whole block must be in by a deadline that grows with its length: a block that
        // trickles a byte at a time ends there, not a piece deadline after its last byte.
        BlockReceiveLimits limits;
        limits.expectedLength = expectedLength;
        // With no expected length, the block may be as long as an image; with one, that length is
        // both the exact size required and the limit.
        limits.longest = expectedLength.value_or(kLargestImage);
        limits.deadline = clock().deadlineAfter(readBackAllowance(limits.longest, kReplyDeadline));
        // Each piece must arrive within 5 s of the one before, on top of the whole-block deadline
        // above.
        limits.pieceDeadline = kChunkDeadline;
        // Pieces that keep coming never let the socket's own pump run: the window (and the
        // operator's Abort) is served between them.
        auto lastPump = clock().now();
        const BlockReceiveOutcome outcome = receiveDefiniteBlock(socket, clock(), fd, limits, [this, &lastPump] {
            if (clock().now() - lastPump >= kProgressPumpInterval) {
                lastPump = clock().now();
                ownerDoEvents();
            }
            // The abort flag is checked on every call, even when the event pump is skipped because
            // 100 ms have not yet passed.
            return ownerAborted();
        });
        if (outcome.result == BlockReceiveResult::Ok) {
            return true;
        }
        setLastCause(describe(outcome, limits));
        // Only a write failure also shows the disk-full box; every other failure just sets the
        // cause for the caller.
        if (outcome.result == BlockReceiveResult::WriteFailed) {
            showBox("Invalid Operation", kDiskFullText, MessageIcon::Stop, MessageButtons::OK, lastCause());
        }
        return false;
    } catch (const std::exception& error) {
        showFailure("LAN Communications failure.", 6, error);
        return false;
    }
}

bool CConnection_LAN::runCommandLine(const std::vector<std::string>& arguments, Milliseconds limit) {
    auto result = runProcess(arguments, clock(), limit, [this] {
        ownerDoEvents();
        return !ownerAborted();
    });
    // Success needs a normal exit with code 0, so a timeout, an abort through the callback, or a
    // signal all give false.
    return result.exited && result.exitCode == 0;
}

bool CConnection_LAN::transferProgress(std::uint64_t sent, std::uint64_t total) {
    if (owner() != nullptr) {
        owner()->transferProgress(sent, total);
    }
    // The owner hears of every progress report, but the event loop runs at most once per interval.
    // The return value tells the upload whether to go on.
    if (clock().now() - m_lastProgressPump >= kProgressPumpInterval) {
        m_lastProgressPump = clock().now();
        ownerDoEvents();
    }
    return !ownerAborted();
}

bool CConnection_LAN::sendFileByTftp(const std::string& localPath, const std::string& remoteName) {
    UploadTarget target;
    target.host = m_strHost;
    target.port = m_tftpPort;
    target.localPath = localPath;
    target.remoteName = remoteName;
    target.wakeFd = clock().wakeDescriptor();
    auto result = tftpPut(target,
                          [this](std::uint64_t sent, std::uint64_t total) { return transferProgress(sent, total); });
    // The raw error is kept whatever the outcome, but the last cause is cleared on success or
    // abort, so an aborted upload shows no failure text.
    m_strLastTransferError = result.error;
    setLastCause(result.ok || result.aborted ? std::string() : transferCause("TFTP", m_strHost, m_tftpPort, result));
    return result.ok;
}

bool CConnection_LAN::sendFileByFtp(const FtpUploadRequest& request) {
    UploadTarget target;
    target.host = m_strHost;
    target.port = m_ftpPort;
    target.localPath = request.localPath;
    target.remoteDirectory = request.remoteDirectory;
    target.remoteName = request.remoteName;
    target.user = request.user;
    target.password = request.password;
    target.wakeFd = clock().wakeDescriptor();
    // The credentials and remote directory are passed through unchanged, and progress and abort
    // handling are the same as for TFTP.
    auto result = ftpUpload(target,
                            [this](std::uint64_t sent, std::uint64_t total) { return transferProgress(sent, total); });
    m_strLastTransferError = result.error;
    setLastCause(result.ok || result.aborted ? std::string() : transferCause("FTP", m_strHost, m_ftpPort, result));
    return result.ok;
}

void CConnection_LAN::showSettingsWarning() {
    std::string text = "WARNING: The following LAN settings should be verified on the signal generator before "
                       "attempting an upgrade:\n\nLAN Address (" +
                       m_strHost + ")\nLAN Port (" + std::to_string(m_tcpPort) +
                       ")\n\nA mis-set value will prevent the application from establishing communication with "
                       "the signal generator.";
    // Shows the stored host and TCP port so the operator can check them against the instrument's
    // settings before upgrading.
    showBox("Confirm LAN Parameters", text, MessageIcon::Warning);
}

} // namespace tmwkvr

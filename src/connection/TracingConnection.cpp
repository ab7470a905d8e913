/*
 * Decorates another connection. Each forwarded call writes a timestamped line to the sink before
 * or after delegating to the wrapped connection, and returns the wrapped result unchanged.
 * Outgoing lines begin with ">", incoming lines with "<", and control operations with two spaces.
 * result appends ok, or FAILED with the transport's last cause. Payloads appear through escape and
 * preview, and blocks and files by their size and SHA-256 computed with OpenSSL, so a large image
 * takes one line. File hashing checks the owner's abort flag between 1 MiB reads, and timestamps
 * count from construction of the wrapper.
 */
#include "connection/TracingConnection.h"

#include "platform/RegularFile.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <memory>
#include <vector>

namespace tmwkvr {

namespace {
// Escapes before quoting, so embedded quotes, backslashes and control bytes cannot break a trace
// line.
std::string quotedText(const std::string& data) { return "\"" + TracingConnection::escape(data) + "\""; }
std::string previewBytes(const Bytes& data) {
    return TracingConnection::preview(std::string(data.begin(), data.end()));
}

// Writes two lowercase hex digits per byte, so a 32-byte SHA-256 digest becomes 64 characters.
std::string hexOf(const unsigned char* digest, unsigned int length) {
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += fmt::format("{:02x}", digest[i]);
    }
    return hex;
}

// A block: its size and digest, and its first bytes when it is short enough to read.
std::string blockSummary(const std::string& bytes) {
    std::string text = fmt::format("{} bytes sha256 {}", bytes.size(), TracingConnection::sha256Hex(bytes));
    // Blocks of 32 bytes or fewer also show their escaped contents after the digest.
    if (bytes.size() <= 32) {
        text += " " + quotedText(bytes);
    }
    return text;
}
} // namespace

// The base is built from the inner connection's owner, view and clock before inner is moved into
// m_inner, so inner is dereferenced here and must not be null. The trace clock starts at
// construction.
TracingConnection::TracingConnection(std::unique_ptr<CConnectionBase> inner, Sink sink)
    : CConnectionBase(inner->owner(), inner->view(), inner->clock()), m_inner(std::move(inner)),
      m_sink(std::move(sink)), m_start(clock().now()) {}

// The end is logged on destruction even when no close call was made.
TracingConnection::~TracingConnection() { trace("  close (connection ends)"); }

// Each input byte maps to one output piece. For example, newline becomes \n, a quote becomes \",
// and tab (0x09) becomes \x09; only printable ASCII passes unchanged.
std::string TracingConnection::escape(const std::string& data) {
    std::string out;
    out.reserve(data.size());
    for (const char ch : data) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("\\x{:02x}", c);
        }
    }
    return out;
}

// Escapes at most kPreviewBytes of input, while the count shows the full size. Escaping can make
// the shown text longer than the cut.
std::string TracingConnection::preview(const std::string& data) {
    if (data.size() <= kPreviewBytes) {
        return fmt::format("\"{}\" ({} bytes)", escape(data), data.size());
    }
    return fmt::format("\"{}\"... ({} bytes)", escape(data.substr(0, kPreviewBytes)), data.size());
}

std::string TracingConnection::sha256Hex(const std::string& bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // A failed digest yields an empty string rather than an error; callers see empty as "no
    // digest".
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
        return {};
    }
    return hexOf(digest.data(), length);
}

std::string TracingConnection::fileSha256Hex(const std::string& path, std::uint64_t& size,
                                             const std::function<bool()>& stop) {
    size = 0;
    // Only a regular file of an image's size is read: a pipe or a device named as an image must
    // not hold the session here before the transfer refuses it.
    StdioFile file = openRegularFile(path, kLargestImage);
    // The unique_ptr frees the digest context on every return path.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!file || !context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return {};
    }
    // Reads in 1 MiB chunks. A chunk shorter than the buffer ends the loop, whether at end of file
    // or on a read error; ferror below tells the two apart.
    std::vector<char> buffer(std::size_t{1} << 20);
    for (;;) {
        // stop is checked before each chunk, so an abort waits for at most one 1 MiB read.
        if (stop && stop()) {
            return {};
        }
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (got > 0) {
            EVP_DigestUpdate(context.get(), buffer.data(), got);
            size += got;
        }
        if (got < buffer.size()) {
            break;
        }
    }
    // A read error returns empty, so a digest of partial contents is never reported.
    if (std::ferror(file.get()) != 0) {
        return {};
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) {
        return {};
    }
    return hexOf(digest.data(), length);
}

std::string TracingConnection::fileSummary(const std::string& path) const {
    std::uint64_t size = 0;
    // An abort while a large image is summed ends the summing at once; the transfer then stops too.
    std::string digest = fileSha256Hex(path, size, [this] { return ownerAborted(); });
    if (digest.empty()) {
        // An empty digest is told apart by rechecking the abort flag; a failure for any other
        // reason reads as "cannot be read".
        return "file " + quotedText(path) + (ownerAborted() ? " (not summed: aborted)" : " (cannot be read)");
    }
    return fmt::format("file {} {} bytes sha256 {}", quotedText(path), size, digest);
}

long long TracingConnection::elapsedMs(IClock::TimePoint since) const {
    return std::chrono::duration_cast<Milliseconds>(clock().now() - since).count();
}

void TracingConnection::trace(const std::string& line) const {
    // With no sink, nothing is formatted or timed.
    if (m_sink) {
        auto elapsed = std::chrono::duration_cast<Milliseconds>(clock().now() - m_start).count();
        // Prints seconds right-aligned to six places and three-digit milliseconds. For example,
        // 65432 ms prints as [    65.432].
        m_sink(fmt::format("[{:>6}.{:03}] {}", elapsed / 1000, elapsed % 1000, line));
    }
}

bool TracingConnection::result(const std::string& operation, bool ok) const {
    if (ok) {
        trace(operation + " -> ok");
        return ok;
    }
    // The cause is read from the inner transport only on failure, right after the failed call.
    const std::string& cause = m_inner->transport().lastCause();
    trace(operation + " -> FAILED" + (cause.empty() ? std::string() : " (" + cause + ")"));
    return ok;
}

// Calls that move no traffic are forwarded without a trace line.
double TracingConnection::getTransferFactor(int index) { return m_inner->getTransferFactor(index); }

bool TracingConnection::sendBootGo() {
    trace("> sendBootGo \"GU\" + load address");
    return result("sendBootGo", m_inner->sendBootGo());
}

bool TracingConnection::sendBootWriteLoad(std::uint32_t length) {
    trace(fmt::format("> sendBootWriteLoad \"WL\" length {}", length));
    return result("sendBootWriteLoad", m_inner->sendBootWriteLoad(length));
}

bool TracingConnection::waitForBootPrompt(int mode) {
    trace(fmt::format("  waitForBootPrompt mode {}", mode));
    return result("waitForBootPrompt", m_inner->waitForBootPrompt(mode));
}

long TracingConnection::getResetDelay() { return m_inner->getResetDelay(); }

bool TracingConnection::finishBootTransfer() {
    trace("  finishBootTransfer");
    return result("finishBootTransfer", m_inner->finishBootTransfer());
}

bool TracingConnection::beginBinaryBlock(BootBlockRecord& record) {
    trace("> beginBinaryBlock " + previewBytes(Bytes(record.bytes.begin(), record.bytes.end())));
    return result("beginBinaryBlock", m_inner->beginBinaryBlock(record));
}

bool TracingConnection::sendBlockHeader(BootBlockRecord& record) {
    trace("> sendBlockHeader " + previewBytes(Bytes(record.bytes.begin(), record.bytes.end())));
    return result("sendBlockHeader", m_inner->sendBlockHeader(record));
}

bool TracingConnection::enterUpgradeMode(bool acceptsLoadCommand) {
    trace(fmt::format("  enterUpgradeMode {}", acceptsLoadCommand));
    return result("enterUpgradeMode", m_inner->enterUpgradeMode(acceptsLoadCommand));
}

// Logs only the result line, with no line before the call.
bool TracingConnection::prepareBootTransfer() { return result("prepareBootTransfer", m_inner->prepareBootTransfer()); }

bool TracingConnection::writeBytes(const Bytes& bytes) {
    trace("> writeBytes " + blockSummary(std::string(bytes.begin(), bytes.end())));
    return result("writeBytes", m_inner->writeBytes(bytes));
}

bool TracingConnection::releasePort() {
    trace("  close (releasePort)");
    return result("releasePort", m_inner->releasePort());
}

bool TracingConnection::closePort() {
    trace("  close (closePort)");
    return result("closePort", m_inner->closePort());
}

bool TracingConnection::writeString(const std::string& text) {
    trace("> writeString " + preview(text));
    return result("writeString", m_inner->writeString(text));
}

bool TracingConnection::writeRawBlock(long count, const Bytes& bytes, long& status) {
    trace(fmt::format("> writeRawBlock count {} ", count) + blockSummary(std::string(bytes.begin(), bytes.end())));
    return result("writeRawBlock", m_inner->writeRawBlock(count, bytes, status));
}

bool TracingConnection::isReady() { return m_inner->isReady(); }

long TracingConnection::getPendingOutput() { return m_inner->getPendingOutput(); }

bool TracingConnection::flushInputBuffer() {
    // Traced after the call, because the line reports what the inner connection returned.
    bool flushed = m_inner->flushInputBuffer();
    trace(fmt::format("  flushInputBuffer {}", flushed ? "discarded input" : "nothing waiting"));
    return flushed;
}

bool TracingConnection::readResponse(ConnectionVariant& reply) {
    // The reply is traced after the call and shown as text, with each byte taken as one character.
    bool ok = m_inner->readResponse(reply);
    trace("< readResponse " + (ok ? preview(reply.toText()) : std::string("FAILED")));
    return ok;
}

bool TracingConnection::openConnection(ConnectionInfo info) {
    // Logs the parameters the inner connection opens with; host and device are quoted, so empty
    // values stay visible.
    trace(fmt::format("  open (openConnection) port {} address {} baud {} host {} device {}", info.port, info.address,
                      info.baud_rate, quotedText(info.hostName), quotedText(info.serialDevice)));
    return result("openConnection", m_inner->openConnection(info));
}

void TracingConnection::showSettingsWarning() { m_inner->showSettingsWarning(); }

bool TracingConnection::openPort() {
    trace("  open (openPort)");
    return result("openPort", m_inner->openPort());
}

void TracingConnection::afterOpen() { m_inner->afterOpen(); }

bool TracingConnection::writeVariant(const ConnectionVariant& value) {
    trace("> writeVariant " + preview(value.toText()));
    return result("writeVariant", m_inner->writeVariant(value));
}

// Forwarded untraced, so waits leave no line of their own.
bool TracingConnection::waitMs(long ms) { return m_inner->waitMs(ms); }

bool TracingConnection::runCommandLine(const std::vector<std::string>& arguments, Milliseconds limit) {
    std::string line = "  runCommandLine";
    for (const auto& argument : arguments) {
        line += " " + quotedText(argument);
    }
    trace(line);
    return result("runCommandLine", m_inner->runCommandLine(arguments, limit));
}

// Writes two lines: the command before the call, and the reply or FAILED after it, with no
// transport cause.
bool TracingConnection::query(const ConnectionVariant& command, ConnectionVariant& reply, bool flag) {
    trace("> query " + preview(command.toText()));
    bool ok = m_inner->query(command, reply, flag);
    trace("< query " + (ok ? preview(reply.toText()) : std::string("FAILED")));
    return ok;
}

bool TracingConnection::sendFileBlock(const std::string& header, const std::string& path) {
    // The file is hashed before start is taken, so the logged time covers only the transfer.
    trace("> sendFileBlock " + preview(header) + " + " + fileSummary(path) + " + \"\\n\"");
    const auto start = clock().now();
    const bool ok = m_inner->sendFileBlock(header, path);
    return result(fmt::format("sendFileBlock in {} ms", elapsedMs(start)), ok);
}

bool TracingConnection::queryToFile(const std::string& queryText, const std::string& path) {
    trace("> queryToFile " + preview(queryText) + " into " + quotedText(path));
    const bool ok = m_inner->queryToFile(queryText, path);
    if (ok) {
        // The file is summarized only after a successful query, so the digest reflects what was
        // written.
        trace("< queryToFile " + fileSummary(path));
    }
    return result("queryToFile", ok);
}

bool TracingConnection::readBackToFile(const std::string& queryText, int fd, std::uint64_t expectedLength) {
    trace("> readBackToFile " + preview(queryText) + " expecting " + std::to_string(expectedLength) + " bytes");
    return result("readBackToFile", m_inner->readBackToFile(queryText, fd, expectedLength));
}

void TracingConnection::makeCommandVariant(const std::string& text, ConnectionVariant& out) {
    m_inner->makeCommandVariant(text, out);
}

bool TracingConnection::sendFileByTftp(const std::string& localPath, const std::string& remoteName) {
    // The summary hashes the local file before the upload, and the timing below starts after it.
    trace("> TFTP PUT " + fileSummary(localPath) + " as " + quotedText(remoteName));
    const auto start = clock().now();
    const bool ok = m_inner->sendFileByTftp(localPath, remoteName);
    return result(fmt::format("TFTP PUT in {} ms", elapsedMs(start)), ok);
}

bool TracingConnection::sendFileByFtp(const FtpUploadRequest& request) {
    // The password stays out of the trace.
    trace("> FTP STOR " + fileSummary(request.localPath) + " into " + quotedText(request.remoteDirectory) + " as " +
          quotedText(request.remoteName) + " user " + quotedText(request.user));
    // The timing starts after the file summary, as in sendFileBlock.
    const auto start = clock().now();
    const bool ok = m_inner->sendFileByFtp(request);
    return result(fmt::format("FTP STOR in {} ms", elapsedMs(start)), ok);
}

} // namespace tmwkvr

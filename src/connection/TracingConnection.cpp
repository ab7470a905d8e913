#include "connection/TracingConnection.h"

#include <fmt/format.h>

namespace tmwkvr {

namespace {
std::string quoted(const std::string& data) { return "\"" + CTracingConnection::escape(data) + "\""; }
std::string quoted(const Bytes& data) { return quoted(std::string(data.begin(), data.end())); }
} // namespace

CTracingConnection::CTracingConnection(std::unique_ptr<CConnectionBase> inner, Sink sink)
    : CConnectionBase(inner->owner(), inner->view(), inner->clock()), m_pInner(std::move(inner)),
      m_sink(std::move(sink)), m_start(clock().now()) {}

std::string CTracingConnection::escape(const std::string& data) {
    std::string out;
    out.reserve(data.size());
    for (unsigned char c : data) {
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

void CTracingConnection::trace(const std::string& line) const {
    if (m_sink) {
        auto elapsed = std::chrono::duration_cast<Milliseconds>(clock().now() - m_start).count();
        m_sink(fmt::format("[{:>6}.{:03}] {}", elapsed / 1000, elapsed % 1000, line));
    }
}

bool CTracingConnection::result(const std::string& operation, bool ok) const {
    trace(operation + (ok ? " -> ok" : " -> FAILED"));
    return ok;
}

double CTracingConnection::getTransferFactor(int index) { return m_pInner->getTransferFactor(index); }

bool CTracingConnection::sendBootGo() {
    trace("> sendBootGo \"GU\" + load address");
    return result("sendBootGo", m_pInner->sendBootGo());
}

bool CTracingConnection::sendBootWriteLoad(std::uint32_t length) {
    trace(fmt::format("> sendBootWriteLoad \"WL\" length {}", length));
    return result("sendBootWriteLoad", m_pInner->sendBootWriteLoad(length));
}

bool CTracingConnection::waitForBootPrompt(int mode) {
    trace(fmt::format("  waitForBootPrompt mode {}", mode));
    return result("waitForBootPrompt", m_pInner->waitForBootPrompt(mode));
}

long CTracingConnection::getResetDelay() { return m_pInner->getResetDelay(); }

bool CTracingConnection::finishBootTransfer() {
    trace("  finishBootTransfer");
    return result("finishBootTransfer", m_pInner->finishBootTransfer());
}

bool CTracingConnection::beginBinaryBlock(BootBlockRecord& record) {
    trace("> beginBinaryBlock " + quoted(Bytes(record.bytes.begin(), record.bytes.end())));
    return result("beginBinaryBlock", m_pInner->beginBinaryBlock(record));
}

bool CTracingConnection::sendBlockHeader(BootBlockRecord& record) {
    trace("> sendBlockHeader " + quoted(Bytes(record.bytes.begin(), record.bytes.end())));
    return result("sendBlockHeader", m_pInner->sendBlockHeader(record));
}

bool CTracingConnection::enterUpgradeMode(bool acceptsLoadCommand) {
    trace(fmt::format("  enterUpgradeMode {}", acceptsLoadCommand));
    return result("enterUpgradeMode", m_pInner->enterUpgradeMode(acceptsLoadCommand));
}

bool CTracingConnection::prepareBootTransfer() { return result("prepareBootTransfer", m_pInner->prepareBootTransfer()); }

bool CTracingConnection::writeBytes(const Bytes& bytes) {
    trace(fmt::format("> writeBytes {} bytes {}", bytes.size(), quoted(bytes)));
    return result("writeBytes", m_pInner->writeBytes(bytes));
}

bool CTracingConnection::releasePort() { return result("releasePort", m_pInner->releasePort()); }

bool CTracingConnection::closePort() { return result("closePort", m_pInner->closePort()); }

bool CTracingConnection::writeString(const std::string& text) {
    trace("> writeString " + quoted(text));
    return result("writeString", m_pInner->writeString(text));
}

bool CTracingConnection::writeRawBlock(long count, const Bytes& bytes, long& status) {
    trace(fmt::format("> writeRawBlock {} bytes {}", count, quoted(bytes)));
    return result("writeRawBlock", m_pInner->writeRawBlock(count, bytes, status));
}

bool CTracingConnection::isReady() { return m_pInner->isReady(); }

long CTracingConnection::getPendingOutput() { return m_pInner->getPendingOutput(); }

bool CTracingConnection::flushInputBuffer() {
    bool flushed = m_pInner->flushInputBuffer();
    trace(fmt::format("  flushInputBuffer {}", flushed ? "discarded input" : "nothing waiting"));
    return flushed;
}

bool CTracingConnection::readResponse(ConnectionVariant& reply) {
    bool ok = m_pInner->readResponse(reply);
    trace("< readResponse " + (ok ? quoted(reply.toText()) : std::string("FAILED")));
    return ok;
}

bool CTracingConnection::openConnection(ConnectionInfo info) {
    trace(fmt::format("  openConnection port {} address {} baud {} host \"{}\" device \"{}\"", info.port,
                      info.address, info.baud_rate, info.hostName, info.serialDevice));
    return result("openConnection", m_pInner->openConnection(info));
}

void CTracingConnection::showSettingsWarning() { m_pInner->showSettingsWarning(); }

bool CTracingConnection::openPort() { return result("openPort", m_pInner->openPort()); }

void CTracingConnection::afterOpen() { m_pInner->afterOpen(); }

bool CTracingConnection::writeVariant(const ConnectionVariant& value) {
    trace(fmt::format("> writeVariant {} bytes {}", value.size(), quoted(value.toText())));
    return result("writeVariant", m_pInner->writeVariant(value));
}

bool CTracingConnection::waitMs(long ms) { return m_pInner->waitMs(ms); }

bool CTracingConnection::runCommandLine(const std::vector<std::string>& arguments, Milliseconds limit) {
    std::string line = "  runCommandLine";
    for (const auto& argument : arguments) {
        line += " " + quoted(argument);
    }
    trace(line);
    return result("runCommandLine", m_pInner->runCommandLine(arguments, limit));
}

bool CTracingConnection::query(const ConnectionVariant& command, ConnectionVariant& reply, bool flag) {
    trace("> query " + quoted(command.toText()));
    bool ok = m_pInner->query(command, reply, flag);
    trace("< query " + (ok ? quoted(reply.toText()) : std::string("FAILED")));
    return ok;
}

bool CTracingConnection::sendFileBlock(const std::string& header, const std::string& path) {
    trace("> sendFileBlock " + quoted(header) + " + file " + quoted(path) + " + \"\\n\"");
    return result("sendFileBlock", m_pInner->sendFileBlock(header, path));
}

bool CTracingConnection::queryToFile(const std::string& queryText, const std::string& path) {
    trace("> queryToFile " + quoted(queryText) + " into " + quoted(path));
    return result("queryToFile", m_pInner->queryToFile(queryText, path));
}

bool CTracingConnection::readBackToFile(const std::string& queryText, int fd, std::uint64_t expectedLength) {
    trace("> readBackToFile " + quoted(queryText) + " expecting " + std::to_string(expectedLength) + " bytes");
    return result("readBackToFile", m_pInner->readBackToFile(queryText, fd, expectedLength));
}

void CTracingConnection::makeCommandVariant(const std::string& text, ConnectionVariant& out) {
    m_pInner->makeCommandVariant(text, out);
}

bool CTracingConnection::sendFileByTftp(const std::string& localPath, const std::string& remoteName) {
    trace("> TFTP PUT " + quoted(localPath) + " as " + quoted(remoteName));
    return result("TFTP PUT", m_pInner->sendFileByTftp(localPath, remoteName));
}

bool CTracingConnection::sendFileByFtp(const FtpUploadRequest& request) {
    // The password stays out of the trace.
    trace("> FTP STOR " + quoted(request.localPath) + " into " + quoted(request.remoteDirectory) + " as user " +
          quoted(request.user));
    return result("FTP STOR", m_pInner->sendFileByFtp(request));
}

} // namespace tmwkvr

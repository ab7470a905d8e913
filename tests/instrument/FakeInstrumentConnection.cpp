/*
 * Simulates an instrument on the far side of a connection for tests. Text writes and queries are
 * split into lines and run through execute. execute records each command with its clock time and
 * queues a reply in m_pending, which readResponse pops in order. A reply comes from the responder
 * first, then the built-in identification answer, then the case-insensitive replies table, then a
 * default answer to the error query. restart() makes the instrument refuse commands until
 * restartTime has passed on the manual clock. It is called by the power-up command, by a "GU"
 * sequence in raw bytes, by finishBootTransfer and by the TFTP upload, while other boot and
 * transfer operations only log themselves into calls.
 */
#include "FakeInstrumentConnection.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <strings.h>

namespace tmwkvr::test {

// m_clock is the simulated time that isDown and restart compare against; m_type decides what the
// TFTP and FTP uploads return.
FakeInstrumentConnection::FakeInstrumentConnection(IConnectionOwner* owner, IFrontEnd& view, ManualClock& clock,
                                                   std::int32_t type)
    : CConnectionBase(owner, view, clock), m_clock(clock), m_type(type) {}

// Counts exact, case-sensitive matches, so "*cls" does not count toward "*CLS" even though execute
// accepts it.
int FakeInstrumentConnection::count(const std::string& command) const {
    return static_cast<int>(std::count(commands.begin(), commands.end(), command));
}

// Runs each newline-separated piece that is not empty, and also a last piece with no newline after
// it. For example, "A\n\nB" runs "A" and "B" and skips the empty middle line. With "A\n", start
// reaches text.size(), the empty remainder is skipped and the loop breaks.
void FakeInstrumentConnection::receiveLines(const std::string& text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty()) {
            execute(line);
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
}

void FakeInstrumentConnection::execute(const std::string& command) {
    // While down or silent, the command is not recorded and queues nothing; only the cause a real
    // connection would report is set.
    if (isDown() || silent) {
        // What a LAN instrument that restarts answers a new connection with.
        setLastCause(isDown() ? "10.0.0.7:7777 refused the connection" : "no reply from 10.0.0.7:7777 within 30 s");
        return;
    }
    // A command that gets through wipes any cause left by an earlier refusal.
    clearLastCause();
    commands.push_back(command);
    commandTimes.push_back(m_clock.now());
    // The power-up command restarts the instrument before any responder or table sees it, and it
    // queues no reply.
    if (::strcasecmp(command.c_str(), ":SERV:PUP") == 0) {
        restart();
        return;
    }
    // An empty responder result falls through to the built-in answers, so a responder can handle
    // only the commands it cares about.
    if (responder) {
        std::string reply = responder(command);
        if (!reply.empty()) {
            m_pending.push_back(reply);
            return;
        }
    }
    if (::strcasecmp(command.c_str(), "*IDN?") == 0) {
        // With echo on, the reply imitates a serial line that repeats the query before the
        // identification, and the driver must strip those leading lines.
        m_pending.push_back((echo ? std::string("\n\n*IDN?\n") : std::string()) + identification + "\n");
        return;
    }
    // The first key in map order that matches without regard to case wins. A matching empty reply
    // is still queued as an empty string.
    for (const auto& [key, reply] : replies) {
        if (::strcasecmp(key.c_str(), command.c_str()) == 0) {
            m_pending.push_back(reply);
            return;
        }
    }
    // "No error" is only the fallback when nothing above answered; any other unknown command
    // queues nothing.
    if (::strcasecmp(command.c_str(), "syst:err?") == 0) {
        m_pending.push_back("+0,\"No error\"\n");
    }
}

bool FakeInstrumentConnection::writeVariant(const ConnectionVariant& value) {
    if (lineWritesFail) {
        return false;
    }
    // The variant's text is used as it is, so a last line without a newline still runs.
    receiveLines(value.toText());
    return true;
}

bool FakeInstrumentConnection::writeString(const std::string& text) {
    if (lineWritesFail) {
        return false;
    }
    // The added terminator makes the string run as one command, or as several if it already
    // contains newlines.
    receiveLines(text + "\n");
    return true;
}

bool FakeInstrumentConnection::readResponse(ConnectionVariant& reply) {
    // False means nothing is queued, for instance after a silent, refused or unanswered command.
    if (m_pending.empty()) {
        return false;
    }
    reply.setText(m_pending.front());
    m_pending.pop_front();
    return true;
}

bool FakeInstrumentConnection::query(const ConnectionVariant& command, ConnectionVariant& reply, bool) {
    // Unlike the line writes, a query fails at once while down. It also drops earlier replies so
    // the reply it reads belongs to this command; the bool argument is ignored.
    if (isDown()) {
        setLastCause("10.0.0.7:7777 refused the connection");
        return false; // connection refused while it restarts
    }
    m_pending.clear();
    receiveLines(command.toText() + "\n");
    return readResponse(reply);
}

bool FakeInstrumentConnection::flushInputBuffer() {
    // Counts each call and reports whether any reply was thrown away.
    ++clears;
    const bool had = !m_pending.empty();
    m_pending.clear();
    return had;
}

bool FakeInstrumentConnection::waitMs(long ms) {
    // Advances the manual clock instead of sleeping, so a restart deadline can pass during a wait.
    m_clock.sleepFor(Milliseconds(ms));
    return true;
}

bool FakeInstrumentConnection::writeBytes(const Bytes& bytes) {
    if (rawWritesFail) {
        return false;
    }
    // Bytes build up across calls. The restart fires only when this write is exactly four bytes
    // and the two bytes just before them are "GU", e.g. a write of "GU" and then a four-byte
    // address.
    raw.insert(raw.end(), bytes.begin(), bytes.end());
    // The boot ROM starts the new firmware after "GU" and its address.
    if (raw.size() >= 6 && raw[raw.size() - 6] == 'G' && raw[raw.size() - 5] == 'U' && bytes.size() == 4) {
        restart();
    }
    return true;
}

bool FakeInstrumentConnection::writeRawBlock(long, const Bytes& bytes, long& status) {
    // The status is always zero and the block number is ignored.
    status = 0;
    return writeBytes(bytes);
}

bool FakeInstrumentConnection::enterUpgradeMode(bool acceptsLoadCommand) {
    calls.push_back(std::string("enterUpgradeMode ") + (acceptsLoadCommand ? "1" : "0"));
    return true;
}

bool FakeInstrumentConnection::sendBlockHeader(BootBlockRecord& record) {
    // Replaces the record's addresses with its big-endian readings, so the logged range and the
    // caller's record both hold the converted values.
    record.startAddress = record.bigEndianStart();
    record.endAddress = record.bigEndianEnd();
    calls.push_back("record " + std::to_string(record.startAddress) + "-" + std::to_string(record.endAddress));
    return true;
}

bool FakeInstrumentConnection::beginBinaryBlock(BootBlockRecord&) {
    calls.push_back("begin");
    return true;
}

bool FakeInstrumentConnection::prepareBootTransfer() {
    calls.push_back("prepare");
    return true;
}

bool FakeInstrumentConnection::waitForBootPrompt(int mode) {
    calls.push_back("prompt " + std::to_string(mode));
    return true;
}

bool FakeInstrumentConnection::finishBootTransfer() {
    calls.push_back("finish");
    // Ending a boot transfer restarts the instrument, so a following settle wait finds it down.
    restart();
    return true;
}

bool FakeInstrumentConnection::closePort() {
    calls.push_back("close");
    return true;
}

bool FakeInstrumentConnection::openConnection(ConnectionInfo info) {
    opens.push_back(info);
    return true;
}

// Reads the whole file as binary and records it with its header; a path that cannot be opened
// returns false and records nothing.
bool FakeInstrumentConnection::sendFileBlock(const std::string& header, const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    Bytes data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    fileBlocks.emplace_back(header, std::move(data));
    return true;
}

bool FakeInstrumentConnection::queryToFile(const std::string& queryText, const std::string& path) {
    // Only an exact, case-sensitive key in files is answered; the result reflects whether writing
    // to path succeeded.
    auto found = files.find(queryText);
    if (found == files.end()) {
        return false;
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(found->second.data()), static_cast<std::streamsize>(found->second.size()));
    return static_cast<bool>(out);
}

bool FakeInstrumentConnection::readBackToFile(const std::string& queryText, int fd, std::uint64_t expectedLength) {
    auto found = files.find(queryText);
    // Fails when the stored data's length differs from expectedLength; otherwise one write to fd
    // must take every byte.
    if (found == files.end() || found->second.size() != expectedLength) {
        return false;
    }
    return ::write(fd, found->second.data(), found->second.size()) == static_cast<ssize_t>(found->second.size());
}

bool FakeInstrumentConnection::sendFileByTftp(const std::string& localPath, const std::string& remoteName) {
    // Logs and restarts whatever the outcome; success is reported only when m_type is 2.
    calls.push_back("tftp " + remoteName);
    tftpPath = localPath;
    restart();
    return m_type == 2;
}

bool FakeInstrumentConnection::sendFileByFtp(const FtpUploadRequest& request) {
    // Keeps the request for inspection but, unlike TFTP, does not restart the instrument.
    calls.push_back("ftp " + request.remoteDirectory);
    ftpRequest = request;
    return m_type == 2;
}

} // namespace tmwkvr::test

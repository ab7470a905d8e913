/*
 * Supplies the connection's shared behaviour: boot-ROM commands framed as letter pairs followed by
 * big-endian addresses, and defaults for the optional operations. Those defaults come in two
 * kinds: protocol steps that succeed at once without touching the wire, and file transfers or
 * read-backs that fail. Each boot command is sent through the transport's own writeBytes, so a
 * derived connection only supplies the raw write. The owner callbacks tolerate a null owner, and
 * message boxes go through the view passed at construction.
 */
#include "connection/ConnectionBase.h"

#include <fmt/printf.h>

namespace tmwkvr {

namespace {
constexpr Milliseconds kBootCommandPause{1000};

// Each byte is widened to 32 bits before shifting, so the shift by 24 cannot run into the sign bit
// of an int.
std::uint32_t readBigEndian32(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}
} // namespace

// The most significant byte goes first: 0x00060000 appends 00 06 00 00.
void appendBigEndian32(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// Bytes 2 and 3 stay zero from the value-initialised array, and the host-order fields stay 0 here;
// only the twelve wire bytes are filled.
BootBlockRecord BootBlockRecord::make(char first, char second, std::uint32_t start, std::uint32_t end) {
    BootBlockRecord record;
    record.bytes[0] = static_cast<std::uint8_t>(first);
    record.bytes[1] = static_cast<std::uint8_t>(second);
    Bytes addresses;
    appendBigEndian32(addresses, start);
    appendBigEndian32(addresses, end);
    // Start lands in bytes 4 to 7 and end in bytes 8 to 11, which are the offsets bigEndianStart
    // and bigEndianEnd read back.
    std::copy(addresses.begin(), addresses.end(), record.bytes.begin() + 4);
    return record;
}

std::uint32_t BootBlockRecord::bigEndianStart() const { return readBigEndian32(bytes.data() + 4); }
std::uint32_t BootBlockRecord::bigEndianEnd() const { return readBigEndian32(bytes.data() + 8); }

CConnectionBase::CConnectionBase(IConnectionOwner* owner, IFrontEnd& view, IClock& clock)
    : m_pOwner(owner), m_view(view), m_clock(clock) {}

CConnectionBase::~CConnectionBase() = default;

// Stops at the first write that fails, so the address is never sent without the preceding "GU".
bool CConnectionBase::sendBootGo() {
    m_clock.sleepFor(kBootCommandPause);
    if (!writeBytes(Bytes{'G', 'U'})) {
        return false;
    }
    m_clock.sleepFor(kBootCommandPause);
    Bytes address;
    appendBigEndian32(address, kBootLoadAddress);
    return writeBytes(address);
}

// Example: length 0x100 sends start 0x00060000 and end 0x000600FF, since the end address is
// inclusive.
bool CConnectionBase::sendBootWriteLoad(std::uint32_t length) {
    if (!writeBytes(Bytes{'W', 'L'})) {
        return false;
    }
    Bytes addresses;
    appendBigEndian32(addresses, kBootLoadAddress);
    appendBigEndian32(addresses, kBootLoadAddress + length - 1);
    return writeBytes(addresses);
}

// Steps that not every transport needs report success by default, so a caller can run them
// unconditionally.
bool CConnectionBase::waitForBootPrompt(int) { return true; }
bool CConnectionBase::beginBinaryBlock(BootBlockRecord&) { return true; }
bool CConnectionBase::sendBlockHeader(BootBlockRecord&) { return true; }
bool CConnectionBase::prepareBootTransfer() { return true; }
void CConnectionBase::afterOpen() {}
bool CConnectionBase::runCommandLine(const std::vector<std::string>&, Milliseconds) { return true; }
bool CConnectionBase::query(const ConnectionVariant&, ConnectionVariant&, bool) { return true; }
bool CConnectionBase::sendFileBlock(const std::string&, const std::string&) { return true; }

void CConnectionBase::makeCommandVariant(const std::string& text, ConnectionVariant& out) {
    // Character 10 is the line feed: "*IDN?" becomes "*IDN?" followed by one LF.
    out.setText(fmt::sprintf("%s%c", text, 10));
}

// Without an override these file services report failure, and no cause is set.
bool CConnectionBase::sendFileByTftp(const std::string&, const std::string&) { return false; }
bool CConnectionBase::sendFileByFtp(const FtpUploadRequest&) { return false; }

bool CConnectionBase::readBackToFile(const std::string&, int, std::uint64_t) { return false; }

// With no owner there is nothing to abort, so this is false.
bool CConnectionBase::ownerAborted() const { return m_pOwner != nullptr && m_pOwner->isAborted(); }

void CConnectionBase::ownerDoEvents() const {
    if (m_pOwner != nullptr) {
        m_pOwner->DoEvents();
    }
}

void CConnectionBase::ownerStatus(const std::string& text) const {
    if (m_pOwner != nullptr) {
        m_pOwner->SetStatusText(text);
    }
}

int CConnectionBase::showBox(const std::string& title, const std::string& text, MessageIcon icon,
                             MessageButtons buttons, const std::string& detail) const {
    // Returns whatever the view's message box returns, with the title, text, icon, buttons and
    // detail passed on unchanged.
    return m_view.messageBox(MessageBoxRequest(title, text, icon, buttons, 1, detail));
}

} // namespace tmwkvr

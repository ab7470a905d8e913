/*
 * Drives a signal generator's firmware upgrade over a serial port. openConnection builds
 * m_settings from the connection info and openPort opens m_serial with it, turning each failure
 * into a cause and a message box. Writes are bounded by the bytes' line time and followed by a
 * settle pause, and replies are read until whole or quiet. Upgrade-mode entry runs as a fixed
 * sequence: enterUpgradeMode sends the load command or asks for a power cycle, handshakeWait waits
 * for kEnq, bootRomCheck reads the boot ROM revision, and upgradeModeEntry answers with kAck and
 * waits for the prompt. Waits step through the clock in kStep slices and call ownerDoEvents
 * between them.
 */
#include "connection/serial/Connection_RS232.h"

#include "connection/BlockReceiver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tmwkvr {

namespace {
constexpr const char* kPortFailureTitle = "Error: Communications Test Failure";
constexpr const char* kTimeoutTitle = "Error: Timeout";
constexpr const char* kAttentionTitle = "User Attention Required";
// Text that comes before the boot ROM revision in the handshake output. The revision after it is
// compared with kOldestFullBootRom.
constexpr const char* kBootRomMarker = "VO KVR Series Bootrom Rev: ";
constexpr const char* kOldestFullBootRom = "A.02.02";
constexpr char kEnq = 0x05;
constexpr char kAck = 0x06;
constexpr Milliseconds kStep{1000};
constexpr Milliseconds kWriteSettle{50};

const char* const kNoHandshakeText =
    "No handshake was seen from the signal generator during its boot-up.\n\nPlease make sure the cable is "
    "connected properly and that the\nsignal generator is set to 19200 baud, RS-232 Echo(OFF), Transmit Pace "
    "(None), if applicable,\nReceive Pace (Xon), if applicable, RTS/CTS(RTS On), if applicable.\n\nThis procedure "
    "is very timing-sensitive. It may help if you halt other applications\nto eliminate possible interruptions, "
    "then try the upgrade again.";
} // namespace

CConnection_RS232::CConnection_RS232(IConnectionOwner* owner, IFrontEnd& view, IClock& clock)
    : CConnectionBase(owner, view, clock), m_serial(clock) {}

CConnection_RS232::~CConnection_RS232() = default;

void CConnection_RS232::setSysfsRoot(std::string sysfsTtyRoot, std::string deviceDirectory) {
    m_strSysfsRoot = std::move(sysfsTtyRoot);
    m_strDeviceDirectory = std::move(deviceDirectory);
}

// Index 0 gives 0.717, indexes 1 to 4 give 0.594, and any other index gives 0.0.
double CConnection_RS232::getTransferFactor(int index) {
    if (index == 0) {
        return 0.717;
    }
    return index >= 1 && index <= 4 ? 0.594 : 0.0;
}

bool CConnection_RS232::openConnection(ConnectionInfo info) {
    m_comPort = info.port;
    // An explicit device path wins. Otherwise the port number is mapped through the roots given to
    // setSysfsRoot, which may yield an empty path; openPort reports that case separately.
    m_strDevicePath = !info.serialDevice.empty() ? info.serialDevice
                                                 : serialDeviceForPort(info.port, m_strSysfsRoot, m_strDeviceDirectory);
    m_serial.close();
    m_settings.baudRate = info.baud_rate;
    m_settings.rtsCts = m_bRtsCts;
    m_settings.assertRts = true;
    // m_settings is kept as a member so later calls to openPort reopen with the same values.
    return openPort();
}

bool CConnection_RS232::openPort() {
    m_serial.close();
    const SerialOpenResult opened = m_serial.open(m_strDevicePath, m_settings);
    if (opened == SerialOpenResult::Opened) {
        clearLastCause();
        return true;
    }
    // The system's word on the device, as the cause beside the message.
    if (m_strDevicePath.empty()) {
        setLastCause("the system lists no serial port " + std::to_string(m_comPort));
    } else if (opened == SerialOpenResult::InUse && m_serial.lastError() == std::strerror(EWOULDBLOCK)) {
        setLastCause(m_strDevicePath + ": another program holds a lock on it");
    } else {
        setLastCause(m_strDevicePath + ": " + m_serial.lastError());
    }
    // NotAvailable and InUse show their own messages. Failed falls out of the switch to the
    // generic set-up message below.
    switch (opened) {
    case SerialOpenResult::Opened: break;
    case SerialOpenResult::NotAvailable:
        showBox(kPortFailureTitle,
                "The serial port you selected is not available on this PC.\nYou need to select another COM port.",
                MessageIcon::Stop, MessageButtons::OK, lastCause());
        return false;
    case SerialOpenResult::InUse:
        showBox(kPortFailureTitle,
                "The serial port you selected appears to be in use by another application.\nYou must either close "
                "the COM port in the other application,\nor select another port for this application to use.",
                MessageIcon::Stop, MessageButtons::OK, lastCause());
        return false;
    case SerialOpenResult::Failed: break;
    }
    showBox(kPortFailureTitle, "The serial port " + m_strDevicePath + " could not be set up: " + m_serial.lastError(),
            MessageIcon::Stop, MessageButtons::OK, lastCause());
    return false;
}

bool CConnection_RS232::releasePort() { return closePort(); }

bool CConnection_RS232::closePort() {
    if (!m_serial.isOpen()) {
        return false;
    }
    m_serial.close();
    return true;
}

bool CConnection_RS232::writeVariant(const ConnectionVariant& value) {
    Bytes bytes = value.toBytes();
    // The time the bytes need on the line, plus what flow control may reasonably hold them back.
    auto lineTime = Milliseconds(static_cast<long long>(bytes.size()) * 10 * 1000 / std::max(1, m_settings.baudRate));
    return m_serial.write(bytes.data(), bytes.size(), clock().now() + lineTime + kDrainAllowance);
}

bool CConnection_RS232::waitMs(long ms) {
    auto lineTime = Milliseconds(m_serial.bytesUnsent() * 10 * 1000 / std::max(1, m_settings.baudRate));
    // The drain deadline follows from what is still unsent, so a failure means the line stopped
    // taking data.
    bool drained = m_serial.drain(clock().now() + lineTime + kDrainAllowance);
    // The box appears once per stall: m_bDrainReported stays set until a drain succeeds again.
    if (!drained && !m_bDrainReported) {
        m_bDrainReported = true;
        showBox(kTimeoutTitle,
                "The signal generator stopped accepting data on the serial port.\nCheck the cable and the RS-232 "
                "handshake settings, then try the upgrade again.",
                MessageIcon::Stop);
    } else if (drained) {
        m_bDrainReported = false;
    }
    // The requested pause always runs, even after a failed drain.
    clock().sleepFor(Milliseconds(ms));
    return drained;
}

bool CConnection_RS232::writeString(const std::string& text) {
    ConnectionVariant line;
    makeCommandVariant(text, line);
    bool written = writeVariant(line);
    // waitMs sits left of &&, so the settle pause runs even when the write failed. True needs both
    // to succeed.
    return waitMs(kWriteSettle.count()) && written;
}

bool CConnection_RS232::writeBytes(const Bytes& bytes) {
    bool written = writeVariant(ConnectionVariant(bytes));
    return waitMs(kWriteSettle.count()) && written;
}

// Raw blocks are not supported here, and this always returns false.
bool CConnection_RS232::writeRawBlock(long, const Bytes&, long&) { return false; }

long CConnection_RS232::getPendingOutput() { return m_serial.bytesUnsent(); }

bool CConnection_RS232::flushInputBuffer() {
    // Returns false when nothing is waiting. Otherwise it reads and discards everything available.
    if (m_serial.bytesWaiting() < 1) {
        return false;
    }
    m_serial.readAvailable();
    return true;
}

bool CConnection_RS232::readResponse(ConnectionVariant& reply) {
    // A reply is taken whole: its first byte may still be on its way when the caller's pause ends
    // (a busy instrument, a loaded host), and a long one takes its line time to arrive. Left
    // behind, its rest would be read as the reply to the next query.
    std::string text = m_serial.readAvailable();
    // If the first read is empty, the method waits up to kReplyStart for the reply to begin. Each
    // later piece restarts the shorter kReplyQuiet window.
    auto quietUntil = clock().now() + (text.empty() ? kReplyStart : kReplyQuiet);
    // The loop ends when the reply is whole, reaches kLargestReply, goes quiet, or the owner
    // aborts. Whatever was gathered is returned, and the method always reports true.
    while (!isWholeReply(text) && text.size() < kLargestReply && !ownerAborted()) {
        const auto now = clock().now();
        if (now >= quietUntil) {
            break;
        }
        // Waits at most one kStep before pumping events, so an abort is seen within about a
        // second.
        m_serial.waitReadable(std::min(quietUntil, now + kStep));
        std::string more = m_serial.readAvailable();
        if (!more.empty()) {
            text += more;
            quietUntil = clock().now() + kReplyQuiet;
        }
        ownerDoEvents();
    }
    reply.setText(text);
    return true;
}

bool CConnection_RS232::isWholeReply(const std::string& text) {
    // A definite-length block "#<n><length><bytes>" counts its bytes (line feeds among them), then
    // the line feed after them; any other reply ends with its line feed.
    const BlockHeader header = parseBlockHeader(text);
    if (header.state == BlockHeader::State::Incomplete) {
        return false;
    }
    if (header.state == BlockHeader::State::Complete) {
        // Strictly greater needs one character beyond header.size plus length. With header.size 3
        // and length 5, as for "#15hello", nine characters are required.
        return text.size() > header.size + header.length;
    }
    // For any other header state, the reply is whole once it ends with a line feed.
    return !text.empty() && text.back() == '\n';
}

// Does nothing on this connection and reports success.
bool CConnection_RS232::queryToFile(const std::string&, const std::string&) { return true; }

bool CConnection_RS232::finishBootTransfer() { return writeString("gu"); }

bool CConnection_RS232::beginBinaryBlock(BootBlockRecord& record) {
    bool ok = writeString("hm RS232BINARY");
    // The one-second pause after the mode command comes before any block bytes are sent.
    clock().sleepFor(Milliseconds(1000));
    // record.bytes must hold at least four bytes. Bytes 0 and 1 are sent, then everything from
    // byte 4 on, so bytes 2 and 3 are never sent. Each write runs even after an earlier failure,
    // and ok only gathers the outcomes.
    ok = writeVariant(ConnectionVariant(Bytes(record.bytes.begin(), record.bytes.begin() + 2))) && ok;
    ok = waitMs(kWriteSettle.count()) && ok;
    ok = writeVariant(ConnectionVariant(Bytes(record.bytes.begin() + 4, record.bytes.end()))) && ok;
    return waitMs(kWriteSettle.count()) && ok;
}

void CConnection_RS232::collect(std::string& text) { text += m_serial.readAvailable(); }

bool CConnection_RS232::handshakeWait(std::string& text) {
    // Seen only when the latest byte collected is kEnq. text keeps everything read, including the
    // banner that bootRomCheck searches.
    auto deadline = clock().deadlineAfter(kHandshakeDeadline);
    bool seen = false;
    while (!seen) {
        if (clock().now() >= deadline || ownerAborted()) {
            break;
        }
        collect(text);
        seen = !text.empty() && text.back() == kEnq;
        ownerDoEvents();
        if (!seen) {
            m_serial.waitReadable(std::min(deadline, clock().now() + kStep));
        }
    }
    if (seen) {
        return true;
    }
    // An abort ends quietly. Only a real timeout shows the handshake advice.
    if (!ownerAborted()) {
        showBox(kTimeoutTitle, kNoHandshakeText, MessageIcon::Stop);
    }
    return false;
}

bool CConnection_RS232::bootRomCheck() {
    std::string text;
    bool seen = handshakeWait(text);
    // The owner's settle wait runs even when no handshake was seen, and its failure ends the check
    // before any version prompt.
    if (!ownerAborted() && owner() != nullptr && !owner()->waitForKVRToSettle(true)) {
        return false;
    }
    if (seen && !ownerAborted()) {
        auto at = text.find(kBootRomMarker);
        if (at != std::string::npos) {
            // Takes as many characters as kOldestFullBootRom has, seven, and compares them as
            // strings. "A.01.09" sorts before "A.02.02" and triggers the prompt, while "A.02.02"
            // and later pass.
            std::string revision = text.substr(at + std::char_traits<char>::length(kBootRomMarker),
                                               std::char_traits<char>::length(kOldestFullBootRom));
            if (revision < kOldestFullBootRom) {
                int answer = showBox("Old Boot ROM Version Found",
                                     "The signal generator Boot ROM version is too old to allow custom files to be "
                                     "upgraded.\nIf you proceed, user files, signal generator state files, and ARB "
                                     "waveform files will be deleted.\nClick <OK> to allow memory to be erased, "
                                     "<Cancel> to abort the upgrade.",
                                     MessageIcon::Warning, MessageButtons::OKCancel);
                if (answer == IDOK) {
                    ownerStatus("Disabling last state save & initializing file system...");
                    if (owner() != nullptr) {
                        owner()->prepareFileSystem();
                    }
                } else {
                    // Declining the erase fails the check, so enterUpgradeMode stops.
                    seen = false;
                }
            }
        }
    }
    return seen;
}

bool CConnection_RS232::upgradeModeEntry() {
    ownerStatus("Trying to put the signal generator into its upgrade mode");
    std::string text;
    if (!handshakeWait(text)) {
        return false;
    }
    // The boot ROM gives up on the acknowledgement after about two seconds: answer at once.
    writeVariant(ConnectionVariant(std::string{kAck, '\n'}));
    return waitForBootPrompt(2);
}

void CConnection_RS232::powerCyclePrompts(const std::string& title, MessageIcon icon) {
    showBox(title, "Turn the signal generator OFF, then click OK to continue.", icon);
    showBox(title, "Turn ON the signal generator and IMMEDIATELY click OK.", icon);
}

bool CConnection_RS232::enterUpgradeMode(bool acceptsLoadCommand) {
    if (acceptsLoadCommand) {
        ownerStatus("Checking the boot ROM version number");
        // The load command is sent once before the boot ROM check and again after the flush, ahead
        // of the entry handshake.
        writeString(":SYST:FWLD");
        if (!bootRomCheck()) {
            return false;
        }
        // Drops whatever the check left unread, so the next handshake wait starts from fresh input
        // and the latest byte can be kEnq.
        flushInputBuffer();
        writeString(":SYST:FWLD");
        return upgradeModeEntry();
    }
    // Without the load command the operator power-cycles the instrument. After a failure that was
    // not an abort, one retry follows with the prompts marked important.
    powerCyclePrompts(kAttentionTitle, MessageIcon::Information);
    flushInputBuffer();
    if (upgradeModeEntry()) {
        return true;
    }
    if (ownerAborted()) {
        return false;
    }
    powerCyclePrompts(std::string("Important: ") + kAttentionTitle, MessageIcon::Stop);
    flushInputBuffer();
    return upgradeModeEntry();
}

// Mode 3 waits kPromptAfterFlashWrite and announces a flash write; any other mode uses
// kPromptAfterHandshake. The prompt counts when "->" appears anywhere in the text gathered during
// this call.
bool CConnection_RS232::waitForBootPrompt(int mode) {
    Milliseconds limit = kPromptAfterHandshake;
    if (mode == 3) {
        limit = kPromptAfterFlashWrite;
        ownerStatus("Signal generator is writing a block to Flash memory");
    }
    auto deadline = clock().deadlineAfter(limit);
    std::string text;
    bool seen = false;
    while (!seen) {
        if (clock().now() >= deadline || ownerAborted()) {
            break;
        }
        collect(text);
        seen = text.find("->") != std::string::npos;
        ownerDoEvents();
        if (!seen) {
            m_serial.waitReadable(std::min(deadline, clock().now() + kStep));
        }
    }
    if (!seen && !ownerAborted()) {
        showBox(kTimeoutTitle,
                mode == 3 ? "The program encountered a timeout while waiting for the signal generator to write a "
                            "firmware block into Flash memory.\nTry the upgrade again."
                          : "The program has failed to hand-shake correctly with the signal generator, to start the "
                            "upgrade.\nTry the upgrade again.",
                MessageIcon::Stop);
    }
    // The status line is cleared on every outcome.
    ownerStatus("");
    return seen;
}

// Only informs the operator. The box's answer is not read.
void CConnection_RS232::showSettingsWarning() {
    showBox("Confirm RS-232 Parameters",
            "WARNING: The following RS-232 settings should be verified on the KVR before attempting an "
            "upgrade:\n\nRS-232 Baud Rate (19200)\nRS-232 Echo (OFF)\nRTS/CTS (RTS On)\n\n\nSimilarly, the following "
            "RS-232 settings should be verified on the TMW before attempting an upgrade:\n\nRS-232 Baud Rate "
            "(57600)\nRS-232 Echo (OFF)\n\n\nA mis-set value will prevent the application from establishing "
            "communication with the signal generator.",
            MessageIcon::Warning);
}

} // namespace tmwkvr

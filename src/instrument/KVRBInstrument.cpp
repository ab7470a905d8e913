/*
 * Drives the B generation over RS-232 and GPIB. A connection type whose traits do not reach the
 * older series is refused. Memory is prepared by a preset and delete-all command, and the Option
 * 300 DSP flash is erased and written block by block. Main firmware goes to the boot ROM as
 * records: SendMainFw reads two segments, each a 10-byte header followed by its data, and sends
 * each record in 2048-byte chunks. After each record it waits for the boot prompt. The sent and
 * total counters run across both segments, so a segment's loop ends when sent reaches the running
 * total.
 */
#include "instrument/KVRBInstrument.h"

#include "instrument/InstrumentTables.h"

#include <array>
#include <cmath>
#include <cstdlib>

namespace tmwkvr {

namespace {

constexpr int kSegmentCount = 2;
constexpr std::size_t kSegmentHeaderSize = 10;

// Reads four bytes most significant first, e.g. 00 01 00 00 gives 0x00010000 (65536).
std::uint32_t bigEndian32(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

} // namespace

C_KVRBInstrument::C_KVRBInstrument(IInstrumentStatus& status, IFrontEnd& view, IClock& clock, ConnectionFactory factory)
    : CInstrument(*seriesForRelease("B"), status, view, clock, std::move(factory)) {}

bool C_KVRBInstrument::createConnection() {
    // The connection is dropped, but its type is still recorded so later checks see what was
    // chosen; the caller gets false.
    if (!connectionTraits(m_status.connectionType()).reachesOlderSeries) {
        m_pConnection.reset();
        m_nConnectionType = m_status.connectionType();
        showBox("Error: Incompatible Connection Type",
                "LAN connection type is not supported for this signal generator.  This application will end now.",
                MessageIcon::Stop);
        return false;
    }
    return CInstrument::createConnection();
}

// The delete is tried only after the preset was written, and each command is followed by a 50 ms
// pause. The result is true only when both writes succeeded.
bool C_KVRBInstrument::prepareFileSystem() {
    bool written = sendCommand(":SYST:PON:TYPE PRES");
    m_clock.sleepFor(Milliseconds(50));
    if (written) {
        written = sendCommand(":MEM:DEL:ALL");
        m_clock.sleepFor(Milliseconds(50));
    }
    return written;
}

// Pauses at least one second: seconds 0 or negative gives 1000 ms. An abort only ends the pause
// early.
void C_KVRBInstrument::eraseStatus(int seconds) {
    SetStatusText("Signal generator is erasing memory blocks");
    (void)abortablePause(Milliseconds(1000LL * std::max(seconds, 1)));
}

// Sends an erase for blocks 0 to 37 with 2 s after each and ignores each write's result. An abort
// stops the loop, the status text is restored either way, and the result reports only whether the
// run was aborted.
bool C_KVRBInstrument::eraseDspFlash() {
    SetStatusText("Erasing flash blocks ...");
    for (int block = 0; block < kDspFlashBlocks; ++block) {
        (void)sendCommand(":DM:BERT:FIRM:FMEM:ERAS " + std::to_string(block));
        if (!abortablePause(Milliseconds(2000))) {
            break;
        }
    }
    SetStatusText(kUpgradeInProgress);
    return !isAborted();
}

// A negative length means the file could not be measured. The header is an IEEE definite-length
// block: length 1234 gives digits "1234" and the suffix ", #41234". The error queue is cleared
// before the header is written, and confirmStored then checks the block command; its cause text is
// discarded.
bool C_KVRBInstrument::writeDspFlashBlock(const std::string& blockId, const std::string& path) {
    const long long length = fileLength(path);
    if (length < 0) {
        return false;
    }
    const std::string digits = std::to_string(length);
    const std::string header = ":DM:BERT:FIRMware:FMEMory:BLOCk " + blockId + ", #" + std::to_string(digits.size()) +
                               digits;
    if (!connectionReady()) {
        return false;
    }
    clearErrorQueue();
    if (!writeRaw(reinterpret_cast<const std::uint8_t*>(header.data()), header.size())) {
        return false;
    }
    std::uint64_t counter = 0;
    if (!SendDSPNEW("Option 300 DSP", path, static_cast<std::uint64_t>(length), header, counter)) {
        return false;
    }
    std::string cause;
    return confirmStored(":DM:BERT:FIRMware:FMEMory:BLOCk " + blockId, cause);
}

bool C_KVRBInstrument::SendMainFw(const std::string& path, std::uint64_t, std::uint64_t& counter) {
    std::ifstream file;
    if (!openFile(path, file)) {
        return false;
    }
    // Upgrade mode and boot-transfer preparation must both succeed, in that order, before the
    // connection is checked.
    if (!m_pConnection || !m_pConnection->enterUpgradeMode(m_bLiveBox) || !m_pConnection->prepareBootTransfer()) {
        return false;
    }
    if (!connectionReady()) {
        return false;
    }
    m_status.SetComponentText("Upgrading Main Firmware...");
    std::vector<std::uint8_t> record(kOlderRecordSize);
    std::uint64_t total = 0;
    std::uint64_t sent = 0;
    for (int segment = 0; segment < kSegmentCount; ++segment) {
        if (isAborted()) {
            return false;
        }
        std::array<std::uint8_t, kSegmentHeaderSize> header{};
        const std::size_t got = readFileBytes(file, header.data(), header.size());
        // A field is decoded only when enough bytes were read; a short header is rejected by the
        // check below anyway.
        const std::uint32_t start = got >= 6 ? bigEndian32(header.data() + 2) : 0;
        const std::uint32_t end = got >= 10 ? bigEndian32(header.data() + 6) : 0;
        if (got < kSegmentHeaderSize || header[0] != 'W' || header[1] != 'L' || end < start) {
            showBox("Error: Invalid Selection",
                    "The header block in the main firmware file is invalid.\nContact your local Customer Support "
                    "office.",
                    MessageIcon::Stop);
            return false;
        }
        // The end address is inclusive: start 0x1000 and end 0x1FFF add 4096 bytes. The sum is
        // taken in 64 bits, so end 0xFFFFFFFF does not wrap.
        total += std::uint64_t{end} - start + 1;
        std::uint32_t address = start;
        while (sent < total && !isAborted()) {
            SetStatusText(kUpgradeInProgress);
            // A segment of 300000 bytes goes as records of 131072, 131072 and 37856 bytes.
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kOlderRecordSize, total - sent));
            const std::size_t bytes = readFileBytes(file, record.data(), want);
            if (bytes == 0) {
                break; // the file ends before its header said
            }
            // The record's last address is inclusive, so a record of 131072 bytes at 0x1000 ends
            // at 0x20FFF.
            auto blockRecord = BootBlockRecord::make('W', 'L', address,
                                                     address + static_cast<std::uint32_t>(bytes) - 1);
            if (!m_pConnection->beginBinaryBlock(blockRecord) || !m_pConnection->sendBlockHeader(blockRecord)) {
                return false;
            }
            for (std::size_t offset = 0; offset < bytes && !isAborted(); offset += kChunkSize) {
                const std::size_t chunk = std::min(kChunkSize, bytes - offset);
                if (!writeRaw(record.data() + offset, chunk)) {
                    return false;
                }
                counter += chunk;
                sent += chunk;
                m_status.reportBytes(sent, total);
                m_status.updateProgress();
            }
            if (isAborted()) {
                return false;
            }
            // The boot ROM programs the record into flash before it takes the next.
            if (!m_pConnection->waitForBootPrompt(3)) {
                return false;
            }
            address += static_cast<std::uint32_t>(bytes);
        }
        // A segment that was not fully sent, because the file was short or the run aborted, stops
        // the reading of further segments.
        if (sent < total) {
            break;
        }
    }
    // A failed finish is reported to the controller as a lost connection.
    if (!m_pConnection->finishBootTransfer()) {
        m_status.OnConnectionLost();
        return false;
    }
    if (isAborted()) {
        return false;
    }
    SetStatusText(kUpgradeInProgress);
    if (!waitForKVRToSettle(true)) {
        return false;
    }
    // True only when every byte the headers declared was sent.
    return sent == total;
}

// With an exponent, "1.5E+2" gives mantissa 1.5 and exponent 2, so 150. "-2.7e0" truncates toward
// zero to -2. Without one, atoll reads the integer, and an empty reply gives 0.
long long C_KVRBInstrument::parseNumberReply(const std::string& reply) {
    const auto e = reply.find_first_of("eE");
    if (e == std::string::npos) {
        return std::atoll(reply.c_str());
    }
    const double mantissa = std::strtod(reply.substr(0, e).c_str(), nullptr);
    const int exponent = std::atoi(reply.c_str() + e + 1);
    return static_cast<long long>(std::trunc(mantissa * std::pow(10.0, exponent)));
}

// If the query cannot be written, the result is an empty string and no reply is read.
std::string C_KVRBInstrument::askInstalledOptions() {
    if (!sendCommand(":DIAG:INFO:OPT:DET?")) {
        return {};
    }
    m_clock.sleepFor(Milliseconds(50));
    m_status.ShowStatusAndWait("Please wait...", Milliseconds(500), true);
    return readReply();
}

// Only the text after the first line feed of a multi-line reply is kept. Dividing by 64 and taking
// parity tests bit 6: 64 and 192 mean secured, 128 does not. A failed query leaves the text empty,
// which parses as 0, so the instrument counts as not secured.
bool C_KVRBInstrument::readSecured() {
    std::string calibration;
    if (sendCommand(":SERV:CAL? 53,1")) {
        m_clock.sleepFor(Milliseconds(50));
        m_status.ShowStatusAndWait("Please wait...", Milliseconds(500), true);
        calibration = stripTrailingLineFeeds(readReply());
        const auto lineFeed = calibration.find('\n');
        if (lineFeed != std::string::npos) {
            calibration = calibration.substr(lineFeed + 1);
        }
    }
    const long long value = parseNumberReply(calibration);
    return ((value / 64) % 2) != 0;
}

// Main firmware (1), the baseband kinds (10 to 13), the other kinds and any LAN connection return
// false without reaching the shared upgrade.
bool C_KVRBInstrument::upgradeComponentByKind(int kind, const std::string& path, std::uint64_t& counter) {
    if (kind < 2 || kind > 7 || isLAN()) {
        return false;
    }
    return CInstrument::upgradeComponentByKind(kind, path, counter);
}

} // namespace tmwkvr

/*
 * Drives the C generation. Main firmware goes by one of three routes: the serial boot-upload tool,
 * boot-ROM write-load records over the open connection, or TFTP over LAN. Component upgrades over
 * RS-232 are gated by refreshSerialCapability, which reads the instrument's release and compares
 * it with C.01.20. It then sets RTS/CTS handshake to match and reopens the port.
 * prepareMainFirmwareTransfer sets m_bInUploadMode when the boot ROM enters upload mode, and
 * sendLoadRecords clears it after the go command starts the firmware.
 */
#include "instrument/KvrCInstrument.h"

#include "connection/SerialBootUpload.h"
#include "connection/serial/Connection_RS232.h"
#include "instrument/InstrumentTables.h"
#include "release/UpgradeItem.h"

#include <array>
#include <filesystem>

namespace tmwkvr {

namespace {

constexpr const char* kMainFirmwareText = "Upgrading Main Firmware...";
constexpr const char* kInvalidReleaseTitle = "Error: Invalid Release File";
constexpr const char* kInvalidReleaseText =
    "Please make sure that you have selected a valid release file.\n\nPlease reboot the signal generator and select "
    "a valid release file before continuing.";

} // namespace

C_KvrCInstrument::C_KvrCInstrument(IInstrumentStatus& status, IFrontEnd& view, IClock& clock, ConnectionFactory factory)
    : CInstrument(*seriesForRelease("C"), status, view, clock, std::move(factory)) {}

// Any connection other than RS-232 counts as capable without a query. A compare result of zero or
// more means the release is the same as or newer than the reference. The handshake is changed only
// when the transport is the RS-232 class, and the port is reopened with the connection's
// parameters.
bool C_KvrCInstrument::refreshSerialCapability() {
    if (!isRS232()) {
        return true;
    }
    (void)testConnectionToKVR(false);
    checkReleaseVersion();
    const bool capable = m_status.CompareFirmwareVersions(m_BoxReleaseVersion, std::string(kRs232ComponentRevision)) >=
                         0;
    // From that revision on the instrument's serial line uses hardware handshake.
    if (auto* serial = dynamic_cast<CConnection_RS232*>(&m_pConnection->transport())) {
        serial->setHANDSHAKERTSCTS(capable);
    }
    reopenConnection();
    return capable;
}

// Close and open results are ignored; the port is reopened with the controller's current
// parameters.
void C_KvrCInstrument::reopenConnection() {
    if (!m_pConnection) {
        return;
    }
    (void)m_pConnection->closePort();
    (void)m_pConnection->openConnection(m_status.connectionParameters());
}

// On LAN the revisions are read and true is returned without entering upload mode. Otherwise the 5
// s wait covers the boot ROM's entry of up to two seconds, and the flush then discards its banner.
bool C_KvrCInstrument::prepareMainFirmwareTransfer() {
    if (!m_pConnection) {
        return false;
    }
    // The last chance to hear the boot ROM's revision: in upload mode it answers nothing.
    readRevisions();
    if (isLAN()) {
        return true;
    }
    // The boot ROM takes up to two seconds to enter upload mode and prints its banner on the
    // serial line; what it printed is not wanted.
    if (!sendCommand(std::string(kComponentKinds[kMainFirmwareKind].blockCommand))) {
        return false;
    }
    m_bInUploadMode = true;
    waitSeconds(5);
    (void)m_pConnection->flushInputBuffer();
    return true;
}

// The write-load announces the length as 32 bits. Chunks are at most 2048 bytes: 5000 bytes go as
// 2048, 2048 and 904. A short file ends the loop with sent below length, which the callers check.
// sent is read and advanced by the caller's variable.
bool C_KvrCInstrument::sendLoadRecords(std::ifstream& file, std::uint64_t length, std::uint64_t& counter,
                                       std::uint64_t& sent) {
    if (!m_pConnection->prepareBootTransfer() ||
        !m_pConnection->sendBootWriteLoad(static_cast<std::uint32_t>(length))) {
        return false;
    }
    std::array<std::uint8_t, kChunkSize> buffer{};
    while (sent < length && !isAborted()) {
        SetStatusText(kUpgradeInProgress);
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, length - sent));
        const std::size_t got = readFileBytes(file, buffer.data(), chunk);
        if (got == 0) {
            break;
        }
        if (!writeRaw(buffer.data(), got)) {
            return false;
        }
        counter += got;
        sent += got;
        m_status.reportBytes(sent, length);
        m_status.updateProgress();
    }
    SetStatusText(kUpgradeInProgress);
    if (isAborted()) {
        return false;
    }
    if (!m_pConnection->sendBootGo()) {
        return false;
    }
    m_bInUploadMode = false; // the boot ROM starts the firmware
    return true;
}

// The file is opened and the connection checked before a zero length is rejected as an invalid
// release.
bool C_KvrCInstrument::sendImageFile(const std::string& path, std::uint64_t length, const char* componentText,
                                     std::uint64_t& counter, std::uint64_t& sent) {
    std::ifstream file;
    if (!openFile(path, file)) {
        return false;
    }
    if (!connectionReady()) {
        return false;
    }
    if (length == 0) {
        showBox(kInvalidReleaseTitle, kInvalidReleaseText, MessageIcon::Stop);
        return false;
    }
    m_status.SetComponentText(componentText);
    return sendLoadRecords(file, length, counter, sent);
}

// The connection's port is closed so the upload tool can use the serial device, and it is reopened
// whether or not the upload worked. Afterwards counter takes the full length, and the flash wait
// is length / 107450 whole seconds after 2 s: 10,745,000 bytes wait 100 s. Then a power cycle is
// requested. A later capability refresh does not change the result.
bool C_KvrCInstrument::sendMainFirmwareBySerialBootUpload(const std::string& path, std::uint64_t& counter) {
    const long long length = fileLength(path);
    if (length < 0 || !m_pConnection) {
        return false;
    }
    const ConnectionInfo parameters = m_status.connectionParameters();
    (void)m_pConnection->closePort();
    SerialBootTarget target;
    target.comPort = parameters.port;
    target.baudRate = parameters.baud_rate;
    target.devicePath = parameters.serialDevice;
    const bool uploaded = uploadBootImage(m_status, path, target, m_clock);
    (void)m_pConnection->openConnection(parameters);
    if (!uploaded) {
        showBox(kUpgradeFailedTitle, kUpgradeFailedText, MessageIcon::Stop);
        return false;
    }
    counter += static_cast<std::uint64_t>(length);
    m_clock.sleepFor(Milliseconds(2000));
    waitSeconds(static_cast<long>(static_cast<std::uint64_t>(length) / kFlashBytesPerSecond));
    (void)waitForKVRToSettle(false);
    if (!m_status.PowerCycleInstrument()) {
        return false;
    }
    if (CheckCompatibility()) {
        (void)refreshSerialCapability();
    }
    return true;
}

// The boot-upload route needs both the flag and RS-232; any other case sends write-load records.
// The flash pause uses whole seconds: 5,000,000 bytes give 46 s, so 46000 ms. The reset pause
// follows only when that pause was not aborted, and on RS-232 the port's settings are refreshed or
// reopened once the instrument settles.
bool C_KvrCInstrument::SendMainFw(const std::string& path, std::uint64_t length, std::uint64_t& counter) {
    if (m_bSerialBootUpload && isRS232()) {
        return sendMainFirmwareBySerialBootUpload(path, counter);
    }
    std::uint64_t sent = 0;
    if (!sendImageFile(path, length, kMainFirmwareText, counter, sent)) {
        return false;
    }
    if (sent != length) {
        showBox(kUpgradeFailedTitle, kUpgradeFailedText, MessageIcon::Stop);
        return false;
    }
    // The instrument programs its flash, then restarts.
    if (abortablePause(Milliseconds(static_cast<long long>(length / kFlashBytesPerSecond) * 1000))) {
        SetStatusText("Signal generator is resetting, please be patient...");
        (void)abortablePause(link().resetAfterFlash);
    }
    if (isAborted() || !waitForKVRToSettle(true)) {
        return false;
    }
    if (isRS232()) {
        if (CheckCompatibility()) {
            (void)refreshSerialCapability();
        } else {
            reopenConnection();
        }
    }
    return sent == length;
}

// Uses the same record transfer without a flash pause, and lets the instrument settle before the
// byte count is checked.
bool C_KvrCInstrument::sendMainFirmwarePlain(const std::string& path, std::uint64_t length, std::uint64_t& counter) {
    std::uint64_t sent = 0;
    if (!sendImageFile(path, length, "***SEND FILE***...", counter, sent)) {
        return false;
    }
    if (!waitForKVRToSettle(true)) {
        return false;
    }
    if (sent != length) {
        showBox(kUpgradeFailedTitle, kUpgradeFailedText, MessageIcon::Stop);
        return false;
    }
    return true;
}

// The remote name is the file name without its directories: "/rel/fw.bin" is sent as "fw.bin".
// counter is set to length rather than added to, and progress is updated once.
bool C_KvrCInstrument::sendMainFirmwareLan(const std::string& path, std::uint64_t length, std::uint64_t& counter) {
    if (!m_pConnection) {
        return false;
    }
    m_status.SetComponentText(kMainFirmwareText);
    SetStatusText(kUpgradeInProgress);
    const std::string remoteName = std::filesystem::path(path).filename().string();
    if (!m_pConnection->sendFileByTftp(path, remoteName)) {
        return false;
    }
    counter = length;
    m_status.updateProgress();
    if (!abortablePause(Milliseconds(static_cast<long long>(length / kFlashBytesPerSecond) * 1000))) {
        return false;
    }
    return waitForKVRToSettle(true);
}

// Only RS-232 is gated; kind 2 names "Upgrading ARB DSP..." in the message, and a kind outside 0
// to 14 is named "component".
bool C_KvrCInstrument::upgradeComponentByKind(int kind, const std::string& path, std::uint64_t& counter) {
    if (isRS232() && !refreshSerialCapability()) {
        const std::string name = isValidKind(kind)
                                     ? std::string(kComponentKinds[static_cast<std::size_t>(kind)].itemText)
                                     : std::string("component");
        showBox("Error: Unable To Upgrade",
                "Unable to upgrade \"" + name +
                    "\"\nbecause the current main firmware revision does not support component upgrades via RS-232.",
                MessageIcon::Stop);
        return false;
    }
    return CInstrument::upgradeComponentByKind(kind, path, counter);
}

// On refusal the item keeps the RS-232 unsupported text as its status, besides the message box.
bool C_KvrCInstrument::acceptsSerialComponentUpgrade(CUpgradeItem& item) {
    if (refreshSerialCapability()) {
        return true;
    }
    showBox("Error: Unable To Upgrade",
            "Unable to upgrade \"" + item.m_strDisplayName +
                "\"\nbecause the current main firmware revision does not support component upgrades via RS-232.",
            MessageIcon::Stop);
    item.m_strStatusText = kItemRs232Unsupported;
    return false;
}

// RS-232 and LAN scale the connection's transfer factor. Otherwise a table figure is used: index 0
// gives 299.008 × 0.402087456 ≈ 120.23, index 1 about 0.63, and an index outside 0 to 9 gives 0.
double C_KvrCInstrument::estimateTime(int index) {
    if (!m_pConnection) {
        return 0.0;
    }
    if (isRS232()) {
        return m_pConnection->getTransferFactor(index) * kRs232TimeFactor;
    }
    if (isLAN()) {
        return m_pConnection->getTransferFactor(index) * kLanTimeFactor;
    }
    if (index < 0 || index >= static_cast<int>(kGpibTimeFigures.size())) {
        return 0.0;
    }
    return kGpibTimeFigures[static_cast<std::size_t>(index)] * kGpibTimeFactor;
}

} // namespace tmwkvr

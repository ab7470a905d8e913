#include "instrument/KvrCInstrument.h"

#include "connection/SerialBootUpload.h"
#include "connection/serial/Connection_RS232.h"
#include "instrument/InstrumentTables.h"
#include "release/UpgradeItem.h"

#include <array>
#include <charconv>
#include <filesystem>

namespace tmwkvr {

namespace {

constexpr const char* kMainFirmwareText = "Upgrading Main Firmware...";
constexpr const char* kInvalidReleaseTitle = "Error: Invalid Release File";
constexpr const char* kInvalidReleaseText =
    "Please make sure that you have selected a valid release file.\n\nPlease reboot the signal generator and select "
    "a valid release file before continuing.";
constexpr std::array<const char*, 5> kCalibrationCommands{
    ":SERV:CAL:BEGIN", ":SERV:CAL \"QA CONFIG\",0,0", ":SERV:CAL:END", ":SERV:CAL:STORE \"QA CONFIG\"", "*WAI"};

std::vector<std::string> commaFields(const std::string& text) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(',', start);
        fields.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) {
            return fields;
        }
        start = at + 1;
    }
}

} // namespace

std::span<const std::string_view> C_KvrCInstrument::acceptedPrefixes() const { return kNewerSeriesPrefixes; }

bool C_KvrCInstrument::CheckCompatibility() {
    bool answered = testConnectionToKVR(true);
    if (!answered && isRS232()) {
        m_view.setWaitCursor(true);
        m_clock.sleepFor(Milliseconds(5000));
        answered = testConnectionToKVR(true);
        if (!answered) {
            m_status.WaitIfOldFirmwareUpgrade(std::string(kRs232ComponentRevision), m_BoxReleaseVersion);
            answered = testConnectionToKVR(true);
        }
        m_view.setWaitCursor(false);
    }
    if (!answered) {
        return false;
    }
    m_bInUploadMode = false;
    setRemoteLangtoSCPI();
    (void)anySystemErrors();
    checkReleaseVersion();
    // The boot ROM revision can be read only while the firmware runs.
    readRevisions();
    clearTemporaryCalibrationFlag(":SERV:CAL? \"QA CONFIG\",0", kCalibrationCommands);
    return true;
}

void C_KvrCInstrument::readRevisions() {
    const std::string reply = send_query(":DIAG:INFO:REV?", true, 0);
    if (!reply.empty()) {
        m_strRevisionsReply = reply;
    }
}

std::string C_KvrCInstrument::bootRomRevision() const {
    const auto fields = commaFields(m_strRevisionsReply);
    if (fields.size() < 4) {
        return {};
    }
    std::string revision = fields[2];
    while (!revision.empty() && (revision.back() == ' ' || revision.back() == '\t')) {
        revision.pop_back();
    }
    return revision;
}

bool C_KvrCInstrument::checkBootRomRevision(std::string& message) {
    if (!m_bInUploadMode) {
        readRevisions();
    }
    const std::string reply = m_strRevisionsReply;
    message = "The Boot ROM revision of the signal generator must be " + m_strMinBootRom + " or later." +
              "\n\nPlease do the following:\n" + "\t1. Press and HOLD 'Recall' key.\n" +
              "\t2. Power-cycle the signal generator.\n" +
              "\t3. Release 'Recall' key only when the last line of text on the instrument screen\n\t      reads "
              "\"Ready for TFTP, GPIB or RS232 upload\".\n" +
              "\nDoes the last line read \"Ready for TFTP, GPIB or RS232 upload\"?";
    if (reply.empty()) {
        return true; // nothing is known against the boot ROM
    }
    if (commaFields(reply).size() < 4) {
        return false;
    }
    return bootRomRevision().compare(m_strMinBootRom) >= 0;
}

bool C_KvrCInstrument::checkFlashSpace(std::string& message) {
    std::string reply = send_query(":MMEM:CAT? \"/SYS\"", true, 0);
    if (reply.empty()) {
        reply = send_query(":MMEM:CAT? \"/SYS\"", false, 200);
    }
    message = "The signal generator does not have enough flash memory.\n\nDelete unwanted user files and try again.";
    if (reply.empty()) {
        return true;
    }
    // An empty catalogue answers only "<used>,<free>": that is enough to know the free space.
    const auto fields = commaFields(reply);
    if (fields.size() < 2) {
        return false;
    }
    const std::string& freeText = fields[1];
    std::uint64_t freeBytes = 0;
    const auto* begin = freeText.data();
    while (begin < freeText.data() + freeText.size() && (*begin == ' ' || *begin == '+')) {
        ++begin;
    }
    const auto result = std::from_chars(begin, freeText.data() + freeText.size(), freeBytes);
    if (result.ec != std::errc()) {
        return false;
    }
    return freeBytes >= m_nFlashRequired;
}

bool C_KvrCInstrument::refreshSerialCapability() {
    if (!isRS232()) {
        return true;
    }
    (void)testConnectionToKVR(false);
    checkReleaseVersion();
    const bool capable = m_status.CompareFirmwareVersions(m_BoxReleaseVersion, std::string(kRs232ComponentRevision)) >= 0;
    // From that revision on the instrument's serial line uses hardware handshake.
    if (auto* serial = dynamic_cast<CConnection_RS232*>(&m_pConnection->transport())) {
        serial->setHANDSHAKERTSCTS(capable);
    }
    reopenConnection();
    return capable;
}

void C_KvrCInstrument::reopenConnection() {
    if (!m_pConnection) {
        return;
    }
    (void)m_pConnection->closePort();
    (void)m_pConnection->openConnection(m_status.connectionParameters());
}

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

bool C_KvrCInstrument::SendMainFw(const std::string& path, std::uint64_t length, std::uint64_t& counter) {
    if (m_bSerialBootUpload && isRS232()) {
        return sendMainFirmwareBySerialBootUpload(path, counter);
    }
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
    m_status.SetComponentText(kMainFirmwareText);
    std::uint64_t sent = 0;
    if (!sendLoadRecords(file, length, counter, sent)) {
        return false;
    }
    if (sent != length) {
        showBox(kUpgradeFailedTitle, kUpgradeFailedText, MessageIcon::Stop);
        return false;
    }
    // The instrument programs its flash, then restarts.
    if (abortablePause(Milliseconds(static_cast<long long>(length / kFlashBytesPerSecond) * 1000))) {
        SetStatusText("Signal generator is resetting, please be patient...");
        (void)abortablePause(Milliseconds(isRS232() ? 55000 : 18000));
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

bool C_KvrCInstrument::sendMainFirmwarePlain(const std::string& path, std::uint64_t length, std::uint64_t& counter) {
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
    m_status.SetComponentText("***SEND FILE***...");
    std::uint64_t sent = 0;
    if (!sendLoadRecords(file, length, counter, sent)) {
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

bool C_KvrCInstrument::updateConfigurationFileLan(const std::string& path, std::uint64_t length,
                                                  std::uint64_t& counter) {
    if (!isLAN()) {
        return false;
    }
    m_status.SetComponentText("Updating Configuration Files...");
    SetStatusText(kUpgradeInProgress);
    FtpUploadRequest request;
    request.localPath = path;
    request.remoteDirectory = "SYS";
    request.user = "unlock";
    request.password = "vapid";
    clearErrorQueue();
    if (!m_pConnection->sendFileByFtp(request)) {
        return false;
    }
    counter = length;
    std::string cause;
    return confirmStored("the FTP load of /SYS/" + std::filesystem::path(path).filename().string(), cause);
}

bool C_KvrCInstrument::upgradeComponentByKind(int kind, const std::string& path, std::uint64_t& counter) {
    if (isRS232() && !refreshSerialCapability()) {
        const std::string name = isValidKind(kind) ? std::string(kComponentKinds[static_cast<std::size_t>(kind)].itemText)
                                                   : std::string("component");
        showBox("Error: Unable To Upgrade",
                "Unable to upgrade \"" + name +
                    "\"\nbecause the current main firmware revision does not support component upgrades via RS-232.",
                MessageIcon::Stop);
        return false;
    }
    return CInstrument::upgradeComponentByKind(kind, path, counter);
}

std::span<const ScriptCommandEntry> C_KvrCInstrument::scriptCommands() const { return kNewerSeriesScriptCommands; }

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

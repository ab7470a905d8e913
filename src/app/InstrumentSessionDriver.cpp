#include "app/InstrumentSessionDriver.h"

#include "app/WizDlg.h"
#include "instrument/InstrumentTables.h"
#include "instrument/KVRBInstrument.h"
#include "instrument/KvrCInstrument.h"
#include "release/ConfigSpecMgr.h"
#include "script/UpgradeCommandInterpreter.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include <unistd.h>

namespace tmwkvr {

namespace {

constexpr const char* kStatusSuccessful = "Upgrade Successful";
constexpr const char* kStatusFailed = "Upgrade Failed";
constexpr const char* kStatusNotValidated = "One or more upgrades could not be validated!";

bool startsWithNoCase(const std::string& text, const char* prefix) {
    std::size_t i = 0;
    for (; prefix[i] != '\0'; ++i) {
        if (i >= text.size() ||
            std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

// A file of its own in the system temporary directory, owner-only, removed with the object.
class TemporaryFile {
public:
    TemporaryFile() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tmwkvr-readback-XXXXXX").string();
        int fd = ::mkstemp(pattern.data());
        if (fd >= 0) {
            ::close(fd);
            m_path = pattern;
        }
    }
    ~TemporaryFile() {
        if (!m_path.empty()) {
            ::unlink(m_path.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace

CInstrumentSessionDriver::CInstrumentSessionDriver(CWizDlg& session, CConfigSpecMgr& config, bool newerSeries,
                                                   ConnectionFactory factory)
    : m_session(session), m_config(config) {
    if (newerSeries) {
        m_pDriver = std::make_unique<C_KvrCInstrument>(session, session.view(), session.clock(), std::move(factory));
    } else {
        m_pDriver = std::make_unique<C_KVRBInstrument>(session, session.view(), session.clock(), std::move(factory));
    }
    m_pDriver->setReleaseVersion(session.releaseVersion());
}

CInstrumentSessionDriver::~CInstrumentSessionDriver() = default;

bool CInstrumentSessionDriver::openConnection() {
    m_bChecked = false;
    return m_pDriver->createConnection();
}

bool CInstrumentSessionDriver::identify() {
    if (!m_bChecked) {
        // The first identification is the series' whole check: language, errors, revision and
        // the temporary calibration flag.
        m_bChecked = true;
        return m_pDriver->CheckCompatibility();
    }
    if (!m_pDriver->testConnectionToKVR(false)) {
        return false;
    }
    m_pDriver->checkReleaseVersion();
    return true;
}

std::string CInstrumentSessionDriver::identificationReply() const {
    std::string reply = m_pDriver->lastIdnResponse();
    // Only a reply with the four fields of an identification names an instrument.
    std::size_t commas = 0;
    for (char c : reply) {
        commas += c == ',' ? 1 : 0;
    }
    return commas >= 3 ? reply : std::string();
}

bool CInstrumentSessionDriver::isReleaseCompatible() {
    if (!m_pDriver->isAcceptedIdentification(m_pDriver->lastIdnResponse())) {
        return false;
    }
    const std::string release = m_session.releaseVersion();
    return m_pDriver->isReleaseForInstrument(m_session.releaseModel(), [&](const std::string& model) {
        return m_config.IsReleaseForModel(release, model);
    });
}

void CInstrumentSessionDriver::readOptionsAndCards() {
    (void)m_pDriver->readInstalledOptions();
    InstalledCards cards = m_pDriver->readInstalledCards();
    m_cards = cards.known;
    m_cards.insert(m_cards.end(), cards.others.begin(), cards.others.end());
}

bool CInstrumentSessionDriver::hasEnoughFlash(std::string& message) {
    auto* newer = dynamic_cast<C_KvrCInstrument*>(m_pDriver.get());
    if (newer == nullptr) {
        return true;
    }
    // The files that stay in the instrument's file system need room there.
    std::uint64_t required = 0;
    for (const auto& item : m_config.m_lstSelectedUpgradeItems) {
        if (item->m_strID == "CONFIG_FILE" || item->m_strID == "SETUP_FILE" ||
            (!m_config.GetCopyFilesID().empty() && item->m_strID == m_config.GetCopyFilesID())) {
            for (const std::string& file : item->m_lstFiles) {
                long long size = CInstrument::fileLength(file);
                required += size > 0 ? static_cast<std::uint64_t>(size) : 0;
            }
        }
    }
    newer->setRequiredFlashSpace(required);
    return newer->checkFlashSpace(message);
}

ISessionDriver::RevisionCheck CInstrumentSessionDriver::checkRevision(std::string& text) {
    m_pDriver->checkReleaseVersion();
    if (m_pDriver->seriesMismatch()) {
        text = "The signal generator's series version and the file's series verion you have chosen are "
               "incompatible.\n\nPlease select a release file that is for the same series as the signal "
               "generator.\nIf you would like to continue upgrading with this version, check the \"Allow Old "
               "Revisions\" button.\n";
        return RevisionCheck::SeriesMismatch;
    }
    if (m_pDriver->olderRelease()) {
        text = "The firmware revision you have chosen is older than that on the signal generator.\nUpgrading to "
               "an older revision may result in a corrupted state.\n";
        return RevisionCheck::OlderRelease;
    }
    return RevisionCheck::Ok;
}

bool CInstrumentSessionDriver::checkBootRom(std::string& text) {
    auto* newer = dynamic_cast<C_KvrCInstrument*>(m_pDriver.get());
    return newer == nullptr || newer->checkBootRomRevision(text);
}

void CInstrumentSessionDriver::setResult(CUpgradeItem& item, bool ok) {
    item.m_strStatusText = ok ? kStatusSuccessful : kStatusFailed;
}

bool CInstrumentSessionDriver::loadMainFirmware(CUpgradeItem& item) {
    std::string path = item.GetFile(0);
    long long length = CInstrument::fileLength(path);
    std::uint64_t counter = 0;
    bool ok = false;
    if (length > 0) {
        m_session.SetComponentText("Upgrading " + (item.m_strDisplayName.empty() ? item.m_strID : item.m_strDisplayName));
        auto* newer = dynamic_cast<C_KvrCInstrument*>(m_pDriver.get());
        if (newer != nullptr && m_pDriver->isLAN()) {
            ok = newer->sendMainFirmwareLan(path, static_cast<std::uint64_t>(length), counter);
        } else {
            ok = m_pDriver->SendMainFw(path, static_cast<std::uint64_t>(length), counter);
        }
    }
    item.m_nBytesSent = counter;
    setResult(item, ok && !m_session.isAborted());
    m_bMainLoaded = true;
    m_bMainResult = ok;
    return ok;
}

bool CInstrumentSessionDriver::runMainFirmwareProcedure(CUpgradeItem& item, bool) { return loadMainFirmware(item); }

bool CInstrumentSessionDriver::runUpgradeItem(CUpgradeItem& item) {
    if (item.m_bMainFirmware) {
        if (m_bMainLoaded) {
            m_bMainLoaded = false;
            return m_bMainResult;
        }
        return loadMainFirmware(item);
    }
    int kind = componentKindOf(item.m_strID);
    if (kind <= 0 || item.m_lstFiles.empty()) {
        // Nothing of this item goes to the instrument.
        setResult(item, true);
        return true;
    }
    m_session.setEstimatedSeconds(m_session.EstimateItem(item));
    m_session.ShowEstimatedTime();
    bool ok = true;
    std::uint64_t total = 0;
    for (const std::string& file : item.m_lstFiles) {
        std::uint64_t counter = 0;
        m_session.SetComponentText("Upgrading " + (item.m_strDisplayName.empty() ? item.m_strID : item.m_strDisplayName));
        ok = m_pDriver->upgradeComponentByKind(kind, file, counter) && !m_session.isAborted();
        total += counter;
        if (!ok) {
            break;
        }
    }
    item.m_nBytesSent = total;
    if (m_session.isAborted()) {
        item.m_strStatusText = "The upgrade was aborted by user request!";
        return false;
    }
    setResult(item, ok);
    return ok;
}

bool CInstrumentSessionDriver::runFinalCommands() {
    CUpgradeCommandInterpreter interpreter(m_config);
    if (!interpreter.RunFinalCommands()) {
        return true;
    }
    std::string name;
    std::string value;
    while (interpreter.NextFinalCommand(name, value)) {
        if (m_session.isAborted()) {
            return false;
        }
        if (name == "Command") {
            (void)m_pDriver->sendCommand(value);
        } else if (name == "Sleep") {
            if (!m_pDriver->sleepMs(std::strtol(value.c_str(), nullptr, 10))) {
                return false;
            }
        } else if (name == "Reboot") {
            m_session.SetComponentText("");
            bool restarted = startsWithNoCase(value, "AUTO") ? m_session.RebootInstrument()
                                                            : m_session.PowerCycleInstrument();
            if (!restarted) {
                return false;
            }
        }
    }
    return !m_session.isAborted();
}

bool CInstrumentSessionDriver::validateItem(CUpgradeItem& item) {
    const std::string& id = item.m_strID;
    if (!m_config.HasValidationCommands(id) || m_config.IsValidationIgnored(id)) {
        return true;
    }
    bool valid = true;
    if (m_config.HasCompareVersions(id)) {
        std::string command;
        int waitTime = 0;
        valid = m_config.GetVersionQuery(id, command, waitTime);
        if (valid) {
            int kind = componentKindOf(id);
            std::string installed =
                CInstrument::normaliseVersionReply(m_pDriver->send_query(command, true, waitTime), kind);
            valid = !installed.empty() &&
                    m_config.MatchesVersionMap(id, m_session.releaseVersion(), installed, item.m_strVersion);
        }
    }
    if (valid && m_config.HasCompareFiles(id) && !m_config.IsFileValidationIgnored(id, m_session.connectionType())) {
        std::string command, compareWith, catalog;
        int waitTime = 0;
        valid = m_config.GetFileQuery(id, command, waitTime, compareWith, catalog);
        for (const std::string& file : item.m_lstFiles) {
            TemporaryFile readBack;
            valid = valid && !readBack.path().empty() && m_pDriver->verifyFile(file, readBack.path(), command, catalog);
        }
    }
    if (!valid) {
        item.m_strStatusText = kStatusNotValidated;
    }
    return valid;
}

bool CInstrumentSessionDriver::loadComponent(int kind, const std::string& path, std::uint64_t& bytes) {
    bytes = 0;
    return m_pDriver->upgradeComponentByKind(kind, path, bytes);
}

bool CInstrumentSessionDriver::uploadConfigurationFile(const std::string& path) {
    auto* newer = dynamic_cast<C_KvrCInstrument*>(m_pDriver.get());
    long long length = CInstrument::fileLength(path);
    std::uint64_t counter = 0;
    return newer != nullptr && length > 0 && newer->updateConfigurationFileLan(path, static_cast<std::uint64_t>(length), counter);
}

} // namespace tmwkvr

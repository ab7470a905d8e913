/*
 * Runs the upgrade wizard from the setup page to the finished page. The setup step checks the
 * parameters, reads the release, creates a session driver for the release's series through the
 * factory, takes the target lock, connects, identifies the instrument and asks for the password,
 * then builds the item list. That list is a copy of the configuration's items with three vectors
 * beside it that share its indices: selection flags, estimated seconds and seconds taken. The
 * select and confirm steps turn the operator's ticks into that selection, apply the rules and ask
 * questions. loadKVR then runs the items, the final commands and the validation, and builds the
 * summary. Each step needs the driver and the item list left by the steps before it.
 */
#include "app/WizDlg.h"

#include "connection/ConnectionTypes.h"
#include "instrument/Instrument.h"
#include "instrument/SeriesProfile.h"
#include "platform/Text.h"
#include "release/ConfigSpecMgr.h"
#include "release/ReleaseFileInfo.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <utility>

namespace tmwkvr {

namespace {

constexpr const char* kStatusConnecting = CDownloadStatusBase::kConnectingText;
constexpr const char* kStatusPreparing = "Preparing to upgrade...";
constexpr const char* kInvalidReleaseFileTitle = "Error: Invalid Release File";
constexpr const char* kRecoverTitle = "Recover Failed Upgrade";
constexpr const char* kOldBootRomReference = "C.01.20";

// These status texts come from the result table, so resultOfStatusText maps them back to the same
// results.
const char* const kStatusNotValidated = resultStatusText(ItemResult::NotValidated);
const char* const kStatusNotPerformedRs232 = resultStatusText(ItemResult::NotPerformed);

// These notes go into the summary: the address note after a successful main firmware when the
// connection traits ask for it, the recovery note after a successful recovery run, and the failure
// note whenever the run did not succeed.
constexpr const char* kNoteGpibAddress =
    "After upgrading via any connection type, the default GPIB\naddress of the instrument is reset to 19.";
constexpr const char* kNoteRecovery =
    "Please do the following to recover all other firmware\ncomponents:\n    1. Power-cycle the signal "
    "generator.\n    2. Close and restart this application.\n    3. Perform a new upgrade of all components prior "
    "to using\n          the signal generator.";
constexpr const char* kNoteFailed =
    "Please do the following:\n    1. Power-cycle the signal generator.\n    2. Close and restart this "
    "application.\n    3. Perform a new upgrade of failed components, if any,\n          prior to using the "
    "signal generator.\n    4. Contact Morvane Technologies Customer Support if you\n          need more "
    "information.";

// SHA-256 of the fixed upgrade password; the program does not carry the password itself.
constexpr std::array<unsigned char, 32> kPasswordDigest{
    0x4b, 0x49, 0x09, 0xdb, 0x28, 0xb0, 0xaf, 0x1f, 0x32, 0xe1, 0x54, 0xf1, 0x26, 0xc5, 0x0b, 0x9d,
    0x62, 0x21, 0x87, 0xf1, 0x16, 0x11, 0xb0, 0x09, 0x23, 0xdb, 0xba, 0xc7, 0x10, 0x52, 0xa6, 0x54};

using text::trimmed;

// The entries of a list separated by commas or blanks.
std::vector<std::string> splitList(const std::string& list) { return text::splitList(list, ", \t\r\n\v\f"); }

// The separator goes only between entries, so one name comes back as it is and an empty list gives
// "".
std::string joinNames(const std::vector<std::string>& names, const char* separator) {
    std::string joined;
    for (const std::string& name : names) {
        if (!joined.empty()) {
            joined += separator;
        }
        joined += name;
    }
    return joined;
}

// An item without a display name is shown by its ID.
std::string itemName(const CUpgradeItem& item) {
    return item.m_strDisplayName.empty() ? item.m_strID : item.m_strDisplayName;
}

std::uint64_t fileSize(const std::string& path) {
    // The file is opened at its end, so tellg gives the size. A file that cannot be opened counts
    // as 0 bytes in both the estimate and itemFileBytes.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        return 0;
    }
    auto size = file.tellg();
    return size < 0 ? 0 : static_cast<std::uint64_t>(size);
}

} // namespace

CWizDlg::CWizDlg(IFrontEnd& view, IClock& clock, CConfigSpecMgr& config, DriverFactory factory)
    : CDownloadStatusBase(view, clock), m_config(config), m_factory(std::move(factory)) {}

CWizDlg::~CWizDlg() = default;

std::filesystem::path CWizDlg::configurationPath(const std::filesystem::path& installDirectory) {
    return installDirectory / kConfigurationFileName;
}

void CWizDlg::InitDialog(const std::filesystem::path& configurationFile) {
    // The run flags and the start time are reset before the configuration is read, so a fresh
    // dialog starts from nothing.
    setAborted(false);
    setTransferByteCount(0);
    m_bRecoveryRun = false;
    m_bSecured = false;
    resetUpgradeStartTime();
    // Load reads only a regular file of a document's size (a pipe or a device is refused unread).
    if (!m_config.Load(configurationFile)) {
        // The exit code is set before EndApplication is called.
        m_nEndExitCode = 2;
        EndApplication(kConfigurationMissingText, kConfigurationMissingTitle);
    }
    m_strConfigTitle = m_config.GetTitle();
    m_strConfigVersion = m_config.GetVersion();
    goToPage(WizardPage::SetupParameters);
}

void CWizDlg::goToPage(WizardPage page) {
    m_page = page;
    // Without a front end the page is still tracked, so OnBack and clearStatus keep working.
    if (m_frontEnd != nullptr) {
        m_frontEnd->pageChanged(page);
    }
}

// Returns false so that a caller can write "return stop(...)"; the reason stays in m_lastStop for
// whoever drives the wizard.
bool CWizDlg::stop(SessionStop reason) {
    m_lastStop = reason;
    clearStatus();
    return false;
}

void CWizDlg::clearStatus() {
    // On the progress and finished pages the status line keeps the run's own text, such as the
    // final result.
    if (m_page != WizardPage::Progress && m_page != WizardPage::Finished) {
        SetStatusText("");
    }
}

std::string CWizDlg::releaseDirectory() const { return m_pRelease ? m_pRelease->GetReleaseDirectory() : std::string(); }

// --- setup page ------------------------------------------------------------------------------

bool CWizDlg::loadRelease(const SetupPageValues& values) {
    // A name made only of blanks counts as empty.
    m_strReleasePath = trimmed(values.releasePath);
    if (m_strReleasePath.empty()) {
        showBox(kInvalidReleaseFileTitle, "Please enter a valid release file name.", MessageIcon::Stop);
        return false;
    }
    // The item list is emptied before Read fills it, and a new reader replaces any earlier one, so
    // a failed attempt leaves no items from a previous release behind.
    m_config.ClearItemList();
    m_pRelease = std::make_unique<CReleaseFileInfo>(m_config, &view());
    std::string error;
    if (!m_pRelease->Read(m_strReleasePath, error)) {
        showBox(kInvalidReleaseFileTitle, error.empty() ? kReleaseFileUnreadableText : error, MessageIcon::Stop);
        return false;
    }
    std::string firstLine = m_pRelease->GetFirstLine();
    // The checks short-circuit: the release date is only read and stored once both the model and
    // the version have parsed, and a date equal to "Invalid" counts as a failure.
    if (!CReleaseFileInfo::ParseModelNumber(firstLine, m_strReleaseModel) ||
        !CReleaseFileInfo::ParseReleaseVersion(firstLine, m_strReleaseVersion) ||
        (m_strReleaseDate = m_pRelease->GetReleaseDate()) == "Invalid") {
        showBox(kInvalidReleaseFileTitle, kInvalidReleaseText, MessageIcon::Stop);
        return false;
    }
    return true;
}

bool CWizDlg::OnNextFromSetup(const SetupPageValues& values) {
    // A call from another page moves the wizard back to setup first.
    if (m_page != WizardPage::SetupParameters) {
        goToPage(WizardPage::SetupParameters);
    }
    m_lastStop = SessionStop::None;
    m_nConnectionType = values.connectionType;
    m_parameters = values.parameters;
    m_parameters.hostName = trimmed(m_parameters.hostName);
    m_strComPortText = values.comPortText;
    m_bNewHardwareAdded = values.newHardwareAdded;
    m_bRecoverFailedUpgrade = values.recoverFailedUpgrade;
    m_bRecoveryRun = false;

    // The connection traits, looked up by connection type, decide whether a host name is needed.
    if (traits().needsHostName && m_parameters.hostName.empty()) {
        showBox("Error: Invalid Signal Generator Information",
                "You must enter either the name or the IP address of the signal generator.", MessageIcon::Stop);
        return stop(SessionStop::Refused);
    }
    if (!loadRelease(values)) {
        return stop(SessionStop::Refused);
    }
    std::string typeName = connectionTypeName(m_nConnectionType);
    bool typeSupported = false;
    // The release's list is split on commas and blanks and compared without regard to case. For
    // example, "GPIB, LAN" accepts a type named "lan".
    for (const std::string& supported : splitList(m_pRelease->GetSupportedConnections())) {
        typeSupported = typeSupported || text::iequals(supported, typeName);
    }
    if (!typeSupported) {
        showBox("Error: Connection Type Not Supported",
                "Selected firmware release cannot be upgraded via " + typeName +
                    ".\n\nPlease select another connection type.",
                MessageIcon::Information);
        return stop(SessionStop::Refused);
    }

    // The driver is created here because the series depends on the release version read just
    // before.
    if (!createDriver()) {
        return stop(SessionStop::Refused);
    }

    bool anyFile = false;
    // This looks at the configuration's own list, because the wizard's copy is only built at the
    // end of this step.
    for (const auto& item : m_config.m_lstSelectedUpgradeItems) {
        anyFile = anyFile || !item->m_lstFiles.empty();
    }
    if (!anyFile) {
        showBox(kInvalidReleaseFileTitle,
                "Invalid firmware release file!  Atleaset one file needs to be specified in the release file.",
                MessageIcon::Stop);
        return stop(SessionStop::Refused);
    }

    if (traits().serialLine) {
        // A port text of "0" is how this step sees that no COM port is free.
        if (trimmed(m_strComPortText) == "0") {
            showBox(kNotRespondingTitle,
                    "All available COM ports are in use by other application(s).\nClose other application(s) and "
                    "try again.\n\nNote:\tReboot the computer if this problem persists.",
                    MessageIcon::Information);
            return stop(SessionStop::Refused);
        }
        if (m_frontEnd != nullptr && m_frontEnd->serialPortInUse(m_parameters)) {
            showBox(kNotRespondingTitle,
                    std::string("The serial port you selected appears to be in use by another application.") + "\n" +
                        "You must either close the COM port in the other application,\nor select another port for "
                        "this application to use.",
                    MessageIcon::Information);
            return stop(SessionStop::Refused);
        }
    }

    // The lock is taken before any connection, so a second session on the same target stops here
    // and never talks to the instrument.
    if (SessionStop locked = lockTarget(); locked != SessionStop::None) {
        return stop(locked);
    }

    SetStatusText(kStatusConnecting);
    // The secured flag is cleared because CheckCompatibility only ever ORs into it.
    m_bSecured = false;
    setInstrumentSecured(false);
    if (!CheckCompatibility()) {
        // Recovery is offered only when the instrument sent no identification at all and the
        // operator asked for it. An instrument that answered but failed a check is treated as
        // unreachable.
        if (!m_pInstrument->identificationReply().empty() || !m_bRecoverFailedUpgrade) {
            return stop(SessionStop::Unreachable);
        }
        return recoveryDialogue();
    }
    if (m_bSecured && !askPassword()) {
        // askPassword has already recorded the stop reason, so the plain false keeps it.
        return false;
    }
    std::string flashMessage;
    if (!m_pInstrument->hasEnoughFlash(flashMessage)) {
        showBox("Error: Insufficient Flash Memory", flashMessage, MessageIcon::Stop);
        return stop(SessionStop::Refused);
    }
    clearStatus();
    // The item list is built only once the instrument is known, because it is filtered by the
    // instrument's installed options.
    rebuildItemsFromRelease();
    goToPage(WizardPage::SelectComponents);
    return true;
}

std::string CWizDlg::targetLockKey(std::int32_t type, const ConnectionInfo& parameters) {
    const ConnectionTypeRow* row = findConnectionType(type);
    // An unknown type still gets its own key, for example "type7", so it cannot share a lock with
    // a known target.
    return row != nullptr ? row->targetKey(parameters) : "type" + std::to_string(type);
}

std::string CWizDlg::targetLockText(std::int32_t type, const ConnectionInfo& parameters) {
    const ConnectionTypeRow* row = findConnectionType(type);
    return row != nullptr ? row->targetText(parameters) : "connection type " + std::to_string(type);
}

SessionStop CWizDlg::lockTarget() {
    // With no lock folder configured, locking is off.
    if (m_targetLockFolder.empty()) {
        return SessionStop::None;
    }
    const std::string key = targetLockKey(m_nConnectionType, m_parameters);
    // Coming back to the same target keeps the lock already held, so Back and Next do not give it
    // up and take it again.
    if (m_targetLock.held() && key == m_lockedTargetKey) {
        return SessionStop::None;
    }
    // The key is cleared before acquiring, so after a failed attempt no stale key matches the next
    // call.
    m_lockedTargetKey.clear();
    switch (m_targetLock.acquire(m_targetLockFolder, key)) {
    case TargetLock::Outcome::Acquired: m_lockedTargetKey = key; return SessionStop::None;
    case TargetLock::Outcome::Busy: {
        const pid_t holder = m_targetLock.holderPid();
        showBox(kTargetInUseTitle,
                "Another upgrade session" + (holder > 0 ? " (process " + std::to_string(holder) + ")" : std::string()) +
                    " is using the signal generator at " + targetLockText(m_nConnectionType, m_parameters) +
                    ".\n\nWait until that session has ended, then try again.",
                MessageIcon::Stop);
        // A busy target counts as unreachable; a lock that could not be taken at all is refused
        // below.
        return SessionStop::Unreachable;
    }
    case TargetLock::Outcome::Failed: break;
    }
    showBox(kTargetInUseTitle,
            "The session lock for the signal generator at " + targetLockText(m_nConnectionType, m_parameters) +
                " could not be taken:\n" + m_targetLock.error(),
            MessageIcon::Stop);
    return SessionStop::Refused;
}

bool CWizDlg::createDriver() {
    // The old driver is dropped first, so any refusal below leaves no driver behind.
    m_pInstrument.reset();
    const SeriesProfile* series = seriesForRelease(m_strReleaseVersion);
    if (series == nullptr && m_nConnectionType == kConnectionLAN) {
        // Only a series that loads over LAN can be meant.
        series = &defaultSeries();
    }
    if (series == nullptr) {
        showBox(kInvalidReleaseFileTitle,
                "Selected firmware release file does not contain valid release information.\n\nAtleaset one file "
                "needs to be specified in the release file.",
                MessageIcon::Stop);
        return false;
    }
    if (series->supportDecidedByConfiguration && !m_config.IsKVRBSupported()) {
        showBox("Unsupported Signal Generator Model",
                "The release file you have selected is for a KVR-B model signal generator.\nCurrent version of "
                "Upgrade Assistant does not support KVR-B models.\n\nPlease use " +
                    m_config.GetKVRBLastSupportedVersion() + " or an earlier version.",
                MessageIcon::Stop);
        return false;
    }
    if (!series->loadsOverLan && m_nConnectionType == kConnectionLAN) {
        showBox("Upgrade via LAN",
                "The release file you have selected does not support firmware upgrade via LAN.\n\nPlease verify "
                "the release file and the connection type.",
                MessageIcon::Stop);
        return false;
    }
    // An empty factory, or one that makes nothing, gives false with no message.
    m_pInstrument = m_factory ? m_factory(*series) : nullptr;
    return m_pInstrument != nullptr;
}

bool CWizDlg::CheckCompatibility() {
    if (!m_pInstrument->openConnection()) {
        // While recovering, the not-responding message is held back, because the recovery dialogue
        // follows instead.
        if (!m_bRecoverFailedUpgrade) {
            ShowNotRespondingMessage();
        }
        return false;
    }
    if (m_pInstrument->identify()) {
        m_BoxReleaseVersion = m_pInstrument->queryFirmwareRevision();
        // An instrument that identified itself but gives no revision fails without a message.
        if (m_BoxReleaseVersion.empty()) {
            return false;
        }
        if (m_pInstrument->isReleaseCompatible()) {
            m_pInstrument->readOptionsAndCards();
            // The secured state builds up from the front end's flag, the driver's own flag and any
            // earlier check.
            m_bSecured = m_bSecured || instrumentSecured() || m_pInstrument->isSecured();
            return true;
        }
        ShowIncompatibleMessage(m_pInstrument->identificationReply());
        return false;
    }
    // A failed identify that still brought a reply means another model answered.
    if (!m_pInstrument->identificationReply().empty()) {
        ShowIncompatibleMessage(m_pInstrument->identificationReply());
    } else if (!m_bRecoverFailedUpgrade) {
        ShowNotRespondingMessage();
    }
    return false;
}

void CWizDlg::ShowNotRespondingMessage() {
    std::string text = "The signal generator is not responding.\n\nPlease make sure:\n"
                       "\t1. The signal generator is powered on.\n";
    // The connection type's hints are numbered from 2 and the recovery hint takes the next number.
    // For example, two hints become steps 2 and 3 and the recovery hint step 4.
    int next = 2;
    if (const ConnectionTypeRow* row = findConnectionType(m_nConnectionType)) {
        for (const std::string& line : row->notRespondingLines(m_parameters, m_strComPortText)) {
            text += "\t" + std::to_string(next++) + ". " + line + "\n";
        }
    }
    text += "\n";
    text += "If you believe the signal generator's firmware is corrupted:\n\t" + std::to_string(next) +
            ". Check \"Recover Failed Upgrade\" button and try again.\n\n";
    text += "If none of these correct this problem, try cycling power on the signal generator.";
    // The driver's failure cause, when a driver exists, goes with the box as its extra detail.
    showBox(kNotRespondingTitle, text, MessageIcon::Stop, MessageButtons::OK, 1,
            m_pInstrument ? m_pInstrument->failureCause() : std::string());
}

void CWizDlg::ShowIncompatibleMessage(const std::string& identification) {
    std::string model = identification;
    // When the reply starts with one of the two maker prefixes, which are compared without regard
    // to case, the model starts after the prefix. Otherwise the first field of the reply, up to
    // its first comma, is shown.
    for (const char* prefix : {"Morvane Technologies, E", "Vantrell-Ossory, E"}) {
        if (text::istartsWith(model, prefix)) {
            model = model.substr(std::string(prefix).size());
            break;
        }
    }
    // The model is the field up to the next comma of the identification.
    if (std::size_t comma = model.find(','); comma != std::string::npos) {
        model = model.substr(0, comma);
    }
    model = trimmed(model);
    std::string text = "Selected firmware release file is for a different model.  Please select a firmware file for "
                       "the\n\t" +
                       model + ". Please correct this conflict.";
    // The address note only applies to connection types whose traits have a bus address.
    if (traits().busAddress) {
        text += "\n\nNote:\tIf the error message is garbled, then two or more instruments connected to this PC\n\thave "
                "the same GPIB address of " +
                std::to_string(m_parameters.address);
    }
    showBox(kIncompatibleTitle, text, MessageIcon::Stop);
}

bool CWizDlg::IsUpgradePassword(const std::string& text) {
    // The text is hashed with SHA-256 and compared with CRYPTO_memcmp, whose time does not depend
    // on where the bytes differ. A failed digest or an unexpected length gives false.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != kPasswordDigest.size()) {
        return false;
    }
    return CRYPTO_memcmp(digest.data(), kPasswordDigest.data(), kPasswordDigest.size()) == 0;
}

bool CWizDlg::askPassword() {
    while (true) {
        // The loop ends only on the right password or on a cancel. With no front end the answer is
        // always a cancel, so the session is refused at once.
        std::optional<std::string> entered = m_frontEnd != nullptr ? m_frontEnd->askUpgradePassword() : std::nullopt;
        if (!entered) {
            return stop(SessionStop::Refused);
        }
        if (IsUpgradePassword(*entered)) {
            return true;
        }
        showBox("Error: Invalid Password!", "Incorrect password.  Please try again.", MessageIcon::Stop);
    }
}

std::string CWizDlg::connectionLinesForRecovery() const {
    std::string lines;
    // Without a driver the default series supplies the screen text that is quoted.
    const std::string screen(m_pInstrument ? m_pInstrument->series().uploadScreenText
                                           : defaultSeries().uploadScreenText);
    // Numbering starts at 2 because the caller's question already holds step 1.
    int next = 2;
    if (const ConnectionTypeRow* row = findConnectionType(m_nConnectionType)) {
        for (const std::string& line : row->recoveryLines(m_parameters, m_strComPortText)) {
            lines += "\t" + std::to_string(next++) + ". " + line + "\n";
        }
    }
    lines += "\t" + std::to_string(next) + ". The last line of text on the instrument screen reads \"" + screen +
             "\".\n\n";
    return lines;
}

bool CWizDlg::recoveryDialogue() {
    // A connection type with no table row cannot describe the recovery steps, so it is refused.
    if (findConnectionType(m_nConnectionType) == nullptr) {
        return stop(SessionStop::Refused);
    }
    std::string question = std::string("Is ALL of the following true?\n") +
                           "\t1. The signal generator is powered on.\n" + connectionLinesForRecovery() +
                           "If any of this is not true, try cycling power on the signal generator and try again.";
    // Either question answered other than Yes ends the dialogue as declined.
    if (showBox(kRecoverTitle, question, MessageIcon::Question, MessageButtons::YesNo, 2) != IDYES) {
        return stop(SessionStop::Declined);
    }
    if (showBox(kRecoverTitle, "You cannot abort a recovery operation. Do you want to perform this upgrade?",
                MessageIcon::Question, MessageButtons::YesNo, 2) != IDYES) {
        return stop(SessionStop::Declined);
    }
    // Recovery always talks to the default GPIB address, whatever was entered.
    m_parameters.address = kDefaultGpibAddress;
    m_bRecoveryRun = true;
    if (m_config.GetMainFirmwareID().empty() || !m_config.HasMainFirmwareItem()) {
        showBox(kInvalidReleaseFileTitle,
                "Invalid firmware release file!  Main firmware upgrade needs to be specified in the release file.",
                MessageIcon::Stop);
        // The recovery flag is undone, so a later normal run is not taken for a recovery.
        m_bRecoveryRun = false;
        return stop(SessionStop::Refused);
    }
    // Recovery goes straight to the run, without the select and confirm pages; loadKVR builds its
    // own item list.
    goToPage(WizardPage::Progress);
    bool ok = loadKVR();
    goToPage(WizardPage::Finished);
    return ok;
}

// --- item list ---------------------------------------------------------------------------------

bool CWizDlg::isMainFirmware(const CUpgradeItem& item) const {
    // An empty main firmware ID never matches by ID, so only the flag can mark an item in that
    // case.
    return item.m_bMainFirmware ||
           (!m_config.GetMainFirmwareID().empty() && item.m_strID == m_config.GetMainFirmwareID());
}

bool CWizDlg::isListed(const CUpgradeItem& item) const { return !item.m_bHidden; }

void CWizDlg::rebuildItemsFromRelease() {
    if (m_pInstrument) {
        // Items that need options the instrument lacks are filtered out in the configuration
        // before copying.
        m_config.FilterByInstalledOptions(m_pInstrument->installedOptionsReply());
    }
    m_lstSelectedUpgradeItems.clear();
    for (const auto& item : m_config.m_lstSelectedUpgradeItems) {
        const std::string& id = item->m_strID;
        // The release's information records are not components.
        if (id == m_config.GetReadMeID() || id == m_config.GetMinimumVersionID() ||
            id == m_config.GetSupportedConnectionsID()) {
            // The skip applies only to a non-empty ID, so an item with an empty ID is kept even
            // when one of the record IDs is also empty.
            if (!id.empty()) {
                continue;
            }
        }
        // The item is copied, so the run's status texts and byte counts live in the wizard's list
        // and not in the configuration.
        m_lstSelectedUpgradeItems.push_back(*item);
    }
    // Everything starts selected, and all three vectors get the list's length.
    m_selected.assign(m_lstSelectedUpgradeItems.size(), true);
    m_itemSeconds.assign(m_lstSelectedUpgradeItems.size(), 0);
    for (std::size_t i = 0; i < m_lstSelectedUpgradeItems.size(); ++i) {
        m_itemSeconds[i] = EstimateItem(m_lstSelectedUpgradeItems[i]);
    }
}

void CWizDlg::rebuildRecoveryItems() {
    // Recovery copies every configuration item without skipping the information records, but it
    // selects and estimates only the main firmware; the rest keep 0 seconds.
    m_lstSelectedUpgradeItems.clear();
    for (const auto& item : m_config.m_lstSelectedUpgradeItems) {
        m_lstSelectedUpgradeItems.push_back(*item);
    }
    m_selected.assign(m_lstSelectedUpgradeItems.size(), false);
    m_itemSeconds.assign(m_lstSelectedUpgradeItems.size(), 0);
    for (std::size_t i = 0; i < m_lstSelectedUpgradeItems.size(); ++i) {
        if (isMainFirmware(m_lstSelectedUpgradeItems[i])) {
            m_selected[i] = true;
            m_itemSeconds[i] = EstimateItem(m_lstSelectedUpgradeItems[i]);
        }
    }
}

long long CWizDlg::EstimateItem(CUpgradeItem& item) const {
    // The byte total is stored in m_itemBytes for the offered list, and the bytes sent are reset,
    // even though this method is const.
    std::uint64_t bytes = 0;
    for (const std::string& file : item.m_lstFiles) {
        bytes += fileSize(file);
    }
    item.m_nBytesSent = 0;
    m_itemBytes[item.m_strID] = bytes;
    double perByte = item.GetEstimatedTimeMultiplier(m_nConnectionType);
    double fixed = item.GetAdditionalEstimatedTime(m_nConnectionType);
    // For series that time the main firmware per byte, the series figure replaces the item's
    // multiplier unless it is negative, and the fixed extra time is dropped.
    if (m_pInstrument && m_pInstrument->series().mainFirmwareTimeIsPerByte && isMainFirmware(item)) {
        const double seriesFigure = m_pInstrument->series().mainFirmwareMsPerByte;
        if (seriesFigure >= 0) {
            perByte = seriesFigure;
        }
        fixed = 0;
    }
    // The per-byte figure and the fixed time are read as milliseconds and truncated to seconds.
    // For example, 2,000,000 bytes at 0.5 give 1000 s, and a fixed 30000 adds 30 more.
    long long seconds = static_cast<long long>(static_cast<double>(bytes) * perByte / 1000.0);
    if (fixed != 0) {
        seconds += static_cast<long long>(fixed / 1000.0);
    }
    return seconds;
}

std::vector<OfferedComponent> CWizDlg::offeredComponents() const {
    std::vector<OfferedComponent> offered;
    for (std::size_t i = 0; i < m_lstSelectedUpgradeItems.size(); ++i) {
        const CUpgradeItem& item = m_lstSelectedUpgradeItems[i];
        if (!isListed(item)) {
            continue;
        }
        auto bytes = m_itemBytes.find(item.m_strID);
        // index points back into the full list, so positions on the page can be mapped onto all
        // the items.
        offered.push_back(
            {i, item.m_strID, itemName(item), m_itemSeconds[i], bytes == m_itemBytes.end() ? 0 : bytes->second});
    }
    return offered;
}

std::vector<bool> CWizDlg::selectionFromOffered(const std::vector<bool>& selectedOffered) const {
    // Hidden items are always selected; listed items take the page's flags in order, and a flag
    // missing at the end counts as unticked. For example, items A (listed), H (hidden) and B
    // (listed) with ticks [false, true] give [false, true, true].
    std::vector<bool> selection(m_lstSelectedUpgradeItems.size(), true);
    std::size_t position = 0;
    for (std::size_t i = 0; i < m_lstSelectedUpgradeItems.size(); ++i) {
        if (isListed(m_lstSelectedUpgradeItems[i])) {
            selection[i] = position < selectedOffered.size() && selectedOffered[position];
            ++position;
        }
    }
    return selection;
}

long long CWizDlg::groupEstimate(std::size_t offeredPosition, const std::vector<bool>& selectedOffered) const {
    std::vector<OfferedComponent> offered = offeredComponents();
    // A position beyond the offered list gives 0.
    if (offeredPosition >= offered.size()) {
        return 0;
    }
    std::vector<bool> selection = selectionFromOffered(selectedOffered);
    std::size_t index = offered[offeredPosition].index;
    // The item's own time is added to that of every other selected item whose depends-on list
    // names it directly.
    const std::string& group = m_lstSelectedUpgradeItems[index].m_strID;
    long long seconds = m_itemSeconds[index];
    for (std::size_t i = 0; i < m_lstSelectedUpgradeItems.size(); ++i) {
        if (i == index || !selection[i]) {
            continue;
        }
        for (const std::string& dependency : splitList(m_lstSelectedUpgradeItems[i].m_strDependsOn)) {
            if (dependency == group) {
                seconds += m_itemSeconds[i];
                break;
            }
        }
    }
    return seconds;
}

long long CWizDlg::selectionEstimate(const std::vector<bool>& selectedOffered) const {
    // Each ticked position adds its group, so a dependent is counted with each selected group it
    // names.
    long long total = 0;
    for (std::size_t position = 0; position < selectedOffered.size(); ++position) {
        if (selectedOffered[position]) {
            total += groupEstimate(position, selectedOffered);
        }
    }
    return total;
}

long long CWizDlg::computeEstimatedSeconds(const std::string& connectionTypeText) {
    // The connection type is switched only for the estimate, so EstimateItem uses that type's
    // rates, and it is restored afterwards. An unknown name keeps the current type.
    std::int32_t saved = m_nConnectionType;
    if (const ConnectionTypeRow* row = findConnectionTypeNamed(connectionTypeText)) {
        m_nConnectionType = row->type;
    }
    long long total = 0;
    for (std::size_t i = 0; i < m_lstSelectedUpgradeItems.size(); ++i) {
        if (m_selected[i]) {
            // Only selected items are estimated again, which also resets their byte counts and
            // refreshes m_itemBytes.
            total += EstimateItem(m_lstSelectedUpgradeItems[i]);
        }
    }
    m_nConnectionType = saved;
    return total;
}

bool CWizDlg::mainFirmwareSelected() const {
    for (std::size_t i = 0; i < m_lstSelectedUpgradeItems.size(); ++i) {
        if (m_selected[i] && isMainFirmware(m_lstSelectedUpgradeItems[i])) {
            return true;
        }
    }
    return false;
}

// --- select page -------------------------------------------------------------------------------

bool CWizDlg::OnNextFromSelect(const std::vector<bool>& selectedOffered, bool allowOldRevisions) {
    m_lastStop = SessionStop::None;
    clearStatus();
    m_bAllowOldRevisions = allowOldRevisions;
    // An empty selection is refused only when something was offered; with every item hidden the
    // step goes on.
    if (std::none_of(selectedOffered.begin(), selectedOffered.end(), [](bool on) { return on; }) &&
        !offeredComponents().empty()) {
        showBox("Error: Invalid Selection", "Please select a component to upgrade.", MessageIcon::Stop);
        return stop(SessionStop::Refused);
    }
    m_selected = selectionFromOffered(selectedOffered);
    // The mandatory check and the dependency closure run on the full selection just built.
    if (!IsMandatoryAndDependsOnSelectionsOK()) {
        return stop(SessionStop::Refused);
    }
    if (!checkMainFirmwareRules() || !checkConnectionSupport()) {
        return stop(SessionStop::Refused);
    }
    // checkDeselection asks a question, so a No counts as declined rather than refused.
    if (!checkDeselection()) {
        return stop(SessionStop::Declined);
    }
    if (!checkRevision(allowOldRevisions)) {
        // checkRevision has already recorded its own stop reason.
        return false;
    }
    SetStatusText(kStatusConnecting);
    // The instrument is prepared before the estimate is shown, so a target that stopped answering
    // is caught on this page.
    if (!m_pInstrument->makeReadyForUpgrade()) {
        ShowNotRespondingMessage();
        return stop(SessionStop::Unreachable);
    }
    setEstimatedSeconds(computeEstimatedSeconds(connectionTypeName(m_nConnectionType)));
    clearStatus();
    goToPage(WizardPage::Confirm);
    return true;
}

bool CWizDlg::IsMandatoryAndDependsOnSelectionsOK() {
    // Mandatory items are checked before the dependency closure, so an unticked mandatory item is
    // reported even if the closure would have selected it.
    std::vector<std::string> missing;
    for (std::size_t i = 0; i < m_lstSelectedUpgradeItems.size(); ++i) {
        if (m_lstSelectedUpgradeItems[i].m_bMandatory && !m_selected[i]) {
            missing.push_back(itemName(m_lstSelectedUpgradeItems[i]));
        }
    }
    if (!missing.empty()) {
        showBox("Error: Mandatory Selection",
                "The following component(s) should be selected because they are mandatory\nfor the new firmware "
                "release:\n\n" +
                    joinNames(missing, "\n"),
                MessageIcon::Stop);
        return false;
    }
    // A selected group pulls in the components that depend on it (repeated, so that chains close).
    bool changed = true;
    // Passes repeat until nothing changes. For example, with C depending on B and B on A, ticking
    // A adds B and then C, even if the order of the list needs a second pass for C. Passes only
    // ever add, so the loop ends.
    while (changed) {
        changed = false;
        for (std::size_t group = 0; group < m_lstSelectedUpgradeItems.size(); ++group) {
            if (!m_selected[group]) {
                continue;
            }
            for (std::size_t i = 0; i < m_lstSelectedUpgradeItems.size(); ++i) {
                if (m_selected[i]) {
                    continue;
                }
                for (const std::string& dependency : splitList(m_lstSelectedUpgradeItems[i].m_strDependsOn)) {
                    if (dependency == m_lstSelectedUpgradeItems[group].m_strID) {
                        m_selected[i] = true;
                        changed = true;
                    }
                }
            }
        }
    }
    return true;
}

bool CWizDlg::checkMainFirmwareRules() {
    if (!mainFirmwareSelected()) {
        return true;
    }
    // Both rules apply only when the selection holds main firmware, and each only for connection
    // types whose traits ask for it.
    if (traits().mainFirmwareNeedsDefaultAddress && m_parameters.address != kDefaultGpibAddress) {
        showBox("Error: Invalid GPIB address for Main Firmware Upgrade",
                "You must use address 19 when upgrading the main firmware via GPIB.\n\nPlease return to the previous "
                "step and select GPIB address 19\nand set the same in the signal generator.",
                MessageIcon::Stop);
        return false;
    }
    if (traits().mainFirmwareNeedsBaudRate) {
        const int required = m_pInstrument->series().mainFirmwareBaudRate;
        if (m_parameters.baud_rate != required) {
            showBox("Error: Invalid Baud Rate for Main Firmware Upgrade",
                    "You must use Baud Rate of " + std::to_string(required) +
                        " when upgrading the main firmware via RS-232.\nPlease return to the previous step and select "
                        "the correct Baud Rate\nand set the same in the signal generator.",
                    MessageIcon::Information);
            return false;
        }
    }
    return true;
}

bool CWizDlg::checkConnectionSupport() {
    std::vector<std::string> unsupported;
    for (std::size_t i = 0; i < m_lstSelectedUpgradeItems.size(); ++i) {
        // Whether an item can go over a connection type is the item's own setting.
        if (m_selected[i] && !m_lstSelectedUpgradeItems[i].IsSupported(m_nConnectionType)) {
            unsupported.push_back(itemName(m_lstSelectedUpgradeItems[i]));
        }
    }
    if (unsupported.empty()) {
        return true;
    }
    showBox("Error: Invalid Connection Type",
            std::string("The following component(s) cannot be upgraded via ") + connectionTypeName(m_nConnectionType) +
                ":\n\n" + joinNames(unsupported, "\n") +
                "\n\nPlease do the following to upgrade above component(s):\n\t1. Click Back.\n\t2. Select and "
                "configure another connection type.\n\n",
            MessageIcon::Stop);
    return false;
}

bool CWizDlg::checkDeselection() {
    // With new hardware added, leaving out main firmware is the only question asked, and the
    // general deselection check below is skipped.
    if (m_bNewHardwareAdded && !mainFirmwareSelected()) {
        return showBox(
                   "Warning: Incomplete Selection",
                   std::string("You have requested that the main firmware not be loaded,\nbut incorrect versions of "
                               "this component may corrupt the signal\ngenerator especially when you have added "
                               "new hardware.") +
                       "\n\n" + "Would you like to continue?",
                   MessageIcon::Warning, MessageButtons::YesNo, 2) == IDYES;
    }
    // No component is exempt from this question.
    bool deselected = false;
    // Hidden items were forced on by selectionFromOffered, so this only catches listed items left
    // unticked.
    for (std::size_t i = 0; i < m_lstSelectedUpgradeItems.size(); ++i) {
        deselected = deselected || !m_selected[i];
    }
    if (!deselected) {
        return true;
    }
    return showBox("Warning: Required Component Not Selected",
                   "One or more components which are part of this upgrade have been de-selected.\nThis could result "
                   "in an invalid configuration being loaded into the signal generator.\n\nDo you wish to proceed "
                   "with this upgrade?",
                   MessageIcon::Warning, MessageButtons::YesNo, 2) == IDYES;
}

bool CWizDlg::checkRevision(bool allowOld) {
    std::string text;
    if (m_pInstrument->checkRevision(text) == ISessionDriver::RevisionCheck::Ok) {
        return true;
    }
    // With old revisions allowed the operator may go on; otherwise the run is refused with advice
    // to tick the option.
    if (allowOld) {
        if (showBox("Warning: Allow Old Firmware Revision?", text + "\n\n" + "Would you like to continue?",
                    MessageIcon::Warning, MessageButtons::YesNo, 2) == IDYES) {
            return true;
        }
        return stop(SessionStop::Declined);
    }
    showBox("Warning: Old Firmware Revision",
            text + "\n" +
                "Please choose a newer firmware revision. If you would like to upgrade with the\ncurrently selected "
                "firmware revision, check the \"Allow Old Revisions\" button.",
            MessageIcon::Information);
    return stop(SessionStop::Refused);
}

// --- confirm page ------------------------------------------------------------------------------

std::string CWizDlg::targetText() const {
    std::string reply = m_pInstrument ? m_pInstrument->identificationReply() : std::string();
    // Trailing line ends of the reply are removed; an empty reply reads as an unknown signal
    // generator.
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) {
        reply.pop_back();
    }
    return reply.empty() ? std::string("Unknown Signal Generator") : reply;
}

std::string CWizDlg::connectionText() const {
    const ConnectionTypeRow* row = findConnectionType(m_nConnectionType);
    return row != nullptr ? row->summaryText(m_parameters, m_strComPortText) : "Unknown Connection Type!";
}

std::string CWizDlg::releaseText() const {
    // The date part is left out when there is no date, giving "model version".
    return m_strReleaseModel + " " + m_strReleaseVersion + (m_strReleaseDate.empty() ? "" : " - " + m_strReleaseDate);
}

std::string CWizDlg::selectedComponentsText() const {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < m_lstSelectedUpgradeItems.size(); ++i) {
        if (m_selected[i]) {
            names.push_back(itemName(m_lstSelectedUpgradeItems[i]));
        }
    }
    return joinNames(names, ", ");
}

std::string CWizDlg::cardsText() const {
    std::vector<std::string> cards = m_pInstrument ? m_pInstrument->installedCards() : std::vector<std::string>{};
    // An instrument without cards, or no driver, gives "None".
    return cards.empty() ? std::string("None") : joinNames(cards, ", ");
}

std::string CWizDlg::targetInstrumentHeading() const {
    std::string reply = targetText();
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = reply.find(',', start);
        // Each comma-separated field is trimmed. For example, "A, B, C, D" gives "B,  C", while a
        // reply with fewer than three fields, such as the unknown-instrument text, comes back
        // whole.
        fields.push_back(trimmed(reply.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    if (fields.size() < 3) {
        return reply;
    }
    return fields[1] + ",  " + fields[2];
}

bool CWizDlg::OnNextFromConfirm() {
    m_lastStop = SessionStop::None;
    // Whether main firmware is selected is recorded before the run starts changing item states.
    m_bMainFirmwareSelected = mainFirmwareSelected();
    if (showBox("Upgrade Cannot be Aborted",
                "Firmware upgrade cannot be aborted.  Do you want to perform this upgrade?", MessageIcon::Question,
                MessageButtons::YesNo, 2) != IDYES) {
        return stop(SessionStop::Declined);
    }
    SetStatusText(kStatusConnecting);
    // One last contact with the instrument right after the operator agrees, so a target lost in
    // the meantime stops the run before the progress page.
    if (!m_pInstrument->finalCheckBeforeRun()) {
        ShowNotRespondingMessage();
        return stop(SessionStop::Unreachable);
    }
    goToPage(WizardPage::Progress);
    SetUpgradeHeading(targetInstrumentHeading());
    SetStatusText(kStatusPreparing);
    bool ok = m_bRecoveryRun ? loadKVR() : startNormalRun();
    EnableAbortButton(false);
    // The run may have moved the wizard already, for example back to setup on instrument errors,
    // so only a wizard still on the progress page moves to the finished page.
    if (m_page == WizardPage::Progress) {
        goToPage(WizardPage::Finished);
    }
    return ok;
}

bool CWizDlg::startNormalRun() {
    setAborted(false);
    // Status texts from an earlier run are cleared, so every item starts with none.
    for (CUpgradeItem& item : m_lstSelectedUpgradeItems) {
        item.m_strStatusText.clear();
    }
    if (traits().serialLine) {
        // The operator confirms the RS-232 changes before they are made. A No is recorded as
        // declined and a failed preparation as unreachable, and both leave the bar at 0 with the
        // run marked not successful.
        const bool yes = prompts().confirmRs232Changes(m_pInstrument->series().pacedSerialLine);
        if (!yes || !PrepareRs232Settings()) {
            SetProgressPercent(0);
            SetElapsedTimeText(FormatClock(estimatedSeconds()));
            SetRemainingTimeText("0 second");
            SetStatusText("Upgrade Not Successful.");
            m_lastStop = yes ? SessionStop::Unreachable : SessionStop::Declined;
            return false;
        }
    }
    ISessionDriver::ErrorQueue queue = m_pInstrument->errorQueue();
    if (queue != ISessionDriver::ErrorQueue::Empty && m_pInstrument->series().waitsForOldSerialFirmware &&
        traits().serialLine) {
        // After the wait for older serial firmware, the error queue is read again, because the
        // wait may change what it holds.
        WaitIfOldFirmwareUpgrade(kOldBootRomReference, m_BoxReleaseVersion);
        queue = m_pInstrument->errorQueue();
    }
    // An instrument that does not answer the error query has not told us of errors: it is not
    // responding.
    if (queue == ISessionDriver::ErrorQueue::Silent && m_pInstrument->series().refusesRunWithErrors) {
        ShowNotRespondingMessage();
        m_lastStop = SessionStop::Unreachable;
        goToPage(WizardPage::SetupParameters);
        return false;
    }
    if (queue == ISessionDriver::ErrorQueue::Errors && m_pInstrument->series().refusesRunWithErrors) {
        showBox("Error: Errors found on the instrument",
                "The selected connection has errors.\n\nPlease do the following:\n\t1. Make sure the error log is "
                "cleared.\n\t2. Power-cycle the signal generator.\n\t3. Close and restart this application.\n\t4. Try "
                "the upgrade again.",
                MessageIcon::Stop);
        m_lastStop = SessionStop::Unreachable;
        goToPage(WizardPage::SetupParameters);
        return false;
    }
    // The revision is read again just before the items run.
    m_BoxReleaseVersion = m_pInstrument->queryFirmwareRevision();
    return loadKVR();
}

// --- the run -----------------------------------------------------------------------------------

bool CWizDlg::loadKVR() {
    if (m_bRecoveryRun) {
        // A recovery run builds its own list here, with only the main firmware selected, since it
        // skipped the select page.
        rebuildRecoveryItems();
        setAborted(false);
        for (CUpgradeItem& item : m_lstSelectedUpgradeItems) {
            item.m_strStatusText.clear();
        }
    }
    m_summary = SessionSummary{};
    m_summary.started = true;
    // The summary and the seconds taken start again for every run, sized to the current list.
    m_itemSecondsTaken.assign(m_lstSelectedUpgradeItems.size(), 0);
    setEstimatedSeconds(computeEstimatedSeconds(connectionTypeName(m_nConnectionType)));
    ShowEstimatedTime();
    resetUpgradeStartTime();
    view().setWaitCursor(true);

    bool ok = runItems();
    bool aborted = isAborted();
    if (!aborted && ok) {
        // Final commands run only after a run that was neither aborted nor failed, and validation
        // only after they succeed.
        if (m_pInstrument->runFinalCommands()) {
            validateItems();
        } else {
            // Final commands that fail leave the items unvalidated and the run unsuccessful.
            for (std::size_t i = 0; i < m_lstSelectedUpgradeItems.size(); ++i) {
                if (m_selected[i] &&
                    resultOfStatusText(m_lstSelectedUpgradeItems[i].m_strStatusText) == ItemResult::Successful) {
                    // Items that reported success become Not Validated and take the driver's
                    // failure cause.
                    m_lstSelectedUpgradeItems[i].m_strStatusText = kStatusNotValidated;
                    takeCause(m_lstSelectedUpgradeItems[i]);
                }
            }
            ok = false;
        }
    }
    // The abort flag is read again, because an abort can arrive during the final commands or the
    // validation.
    aborted = isAborted();
    // The summary is built before the status texts are cleared, because it reads them.
    buildSummary();
    for (CUpgradeItem& item : m_lstSelectedUpgradeItems) {
        item.m_strStatusText.clear();
    }
    SetProgressPercent(100);
    SetElapsedTimeText(FormatClock(estimatedSeconds()));
    SetRemainingTimeText("0 second");

    // An abort outranks success: an aborted run is reported as aborted even if all its items
    // succeeded.
    m_summary.aborted = aborted;
    if (aborted) {
        m_summary.finalStatus = SessionSummary::kUpgradeAborted;
    } else if (m_summary.succeeded) {
        m_summary.finalStatus = SessionSummary::kUpgradeSuccessful;
    } else {
        m_summary.finalStatus = SessionSummary::kUpgradeNotSuccessful;
    }
    SetStatusText(m_summary.finalStatus);
    if (m_pInstrument->series().restartsAfterRun) {
        (void)m_pInstrument->sendCommand(":SERV:PUP");
    }
    view().setWaitCursor(false);
    m_summary.target = targetText();
    // The summary dialog appears only for a run that was not aborted and had components.
    if (!aborted && !m_summary.components.empty() && m_frontEnd != nullptr) {
        m_frontEnd->showSummary(m_summary);
    }
    return m_summary.succeeded && !aborted;
}

bool CWizDlg::runItems() {
    bool ok = true;
    m_nRunningItem = 0;
    // The loop ends at the first failure, so later items are never run and keep an empty status.
    for (std::size_t i = 0; i < m_lstSelectedUpgradeItems.size() && ok; ++i) {
        if (!m_selected[i]) {
            continue;
        }
        CUpgradeItem& item = m_lstSelectedUpgradeItems[i];
        // m_nRunningItem tells OnAbortButton where the items with no result begin.
        m_nRunningItem = i;
        beginComponent(item.m_strID, itemName(item));
        std::time_t started = clock().wallTime();
        // The item's cause and the driver's cause are both cleared, so any cause found later
        // belongs to this item.
        item.m_strCause.clear();
        m_pInstrument->clearFailureCause();
        if (isMainFirmware(item)) {
            // Aborting during main firmware depends on the connection traits and is never allowed
            // in recovery.
            EnableAbortButton(traits().abortDuringMainFirmware && !m_bRecoveryRun);
            if (m_pInstrument->series().mainFirmwareByScriptAlone || m_bRecoveryRun) {
                ok = m_pInstrument->runMainFirmwareProcedure(item, m_bRecoveryRun);
            } else {
                ok = m_pInstrument->prepareMainFirmwareTransfer();
                if (ok && traits().serialLine) {
                    ok = PrepareRs232Settings();
                }
                std::string bootRomText;
                if (ok && !m_pInstrument->checkBootRom(bootRomText)) {
                    // The run goes on if either question is answered Yes; only two other answers
                    // stop it.
                    if (showBox("Error: Old Boot ROM Found!", bootRomText, MessageIcon::Question,
                                MessageButtons::YesNo) != IDYES &&
                        showBox("Retry: Work Around Old Boot ROM!", bootRomText, MessageIcon::Question,
                                MessageButtons::YesNo) != IDYES) {
                        showBox("User Attention Required",
                                "Please contact Morvane Technologies Customer Support to upgrade the Boot ROM.",
                                MessageIcon::Information);
                        ok = false;
                    }
                }
            }
            // A main firmware preparation that fails stops the whole run before the item itself
            // runs.
            if (!ok) {
                takeCause(item);
                break;
            }
        } else {
            EnableAbortButton(!m_bRecoveryRun);
        }
        SetStatusText(kStatusPreparing);
        // An item that runs starts from the default text; items never reached keep none.
        if (item.m_strStatusText.empty()) {
            item.m_strStatusText = kDefaultItemStatus;
        }
        // The driver's answer decides whether the loop goes on; success of the item is judged from
        // its status text.
        ok = m_pInstrument->runUpgradeItem(item);
        if (!ok || resultOfStatusText(item.m_strStatusText) != ItemResult::Successful) {
            takeCause(item);
        }
        SetComponentText("");
        // Seconds taken count from the start of the item, including main firmware preparation and
        // any questions.
        m_itemSecondsTaken[i] = static_cast<long long>(clock().wallTime() - started);
        if (isAborted()) {
            // A main firmware that went in whole before the abort (it was stopped while the
            // instrument programmed its flash and restarted) is loaded, though not validated.
            if (isMainFirmware(item) && item.m_nBytesSent > 0 && item.m_nBytesSent >= itemFileBytes(item)) {
                item.m_strStatusText = kStatusNotValidated;
            }
            break;
        }
    }
    EnableAbortButton(false);
    return ok && !isAborted();
}

std::uint64_t CWizDlg::itemFileBytes(const CUpgradeItem& item) {
    // The same sum as in EstimateItem, without touching the item or m_itemBytes.
    std::uint64_t bytes = 0;
    for (const std::string& file : item.m_lstFiles) {
        bytes += fileSize(file);
    }
    return bytes;
}

void CWizDlg::validateItems() {
    SetStatusText("Validating the upgrade...");
    view().setWaitCursor(true);
    for (std::size_t i = 0; i < m_lstSelectedUpgradeItems.size(); ++i) {
        CUpgradeItem& item = m_lstSelectedUpgradeItems[i];
        // Unselected items and items that were not performed are not verified.
        if (!m_selected[i] || item.m_strStatusText == kStatusNotPerformedRs232) {
            continue;
        }
        SetComponentText("Verifying " + itemName(item) + "...");
        m_pInstrument->clearFailureCause();
        if (isMainFirmware(item)) {
            std::string revision;
            // Main firmware is verified by reading the revision again and comparing it, trimmed
            // and without regard to case, with the release version. A cause is written only when
            // the instrument reported a revision.
            if (m_pInstrument->identify()) {
                revision = m_pInstrument->queryFirmwareRevision();
            }
            if (!text::iequals(trimmed(revision), trimmed(m_strReleaseVersion))) {
                item.m_strStatusText = kStatusVersionMismatch;
                if (!trimmed(revision).empty()) {
                    item.m_strCause = "the signal generator reports firmware revision " + trimmed(revision) +
                                      "; the release is " + trimmed(m_strReleaseVersion);
                }
            } else {
                // On a match the new revision becomes the instrument's known revision.
                m_BoxReleaseVersion = revision;
            }
        } else {
            (void)m_pInstrument->validateItem(item);
        }
        // The driver's answer is not used; the outcome is read back from the item's status text.
        if (resultOfStatusText(item.m_strStatusText) != ItemResult::Successful) {
            takeCause(item);
        }
        SetComponentText("");
        if (isAborted()) {
            break;
        }
    }
}

void CWizDlg::takeCause(CUpgradeItem& item) {
    // An abort is its own explanation; an item's own cause (the instrument's error entry) stands.
    if (item.m_strCause.empty() && !isAborted()) {
        item.m_strCause = m_pInstrument->failureCause();
    }
}

void CWizDlg::buildSummary() {
    // The run succeeds only with at least one selected item and all of them successful. A list
    // with nothing selected gives not successful and the failure note.
    bool allSucceeded = true;
    bool anySelected = false;
    for (std::size_t i = 0; i < m_lstSelectedUpgradeItems.size(); ++i) {
        if (!m_selected[i]) {
            continue;
        }
        anySelected = true;
        const CUpgradeItem& item = m_lstSelectedUpgradeItems[i];
        const ItemResult result = resultOfStatusText(item.m_strStatusText);
        const bool success = result == ItemResult::Successful;
        m_summary.components.push_back({item.m_strID, itemName(item), result, item.m_strStatusText, item.m_nBytesSent,
                                        m_itemSecondsTaken[i], success ? std::string() : item.m_strCause});
        allSucceeded = allSucceeded && success;
        if (success && isMainFirmware(item)) {
            if (traits().noteAddressReset) {
                m_summary.notes.push_back(kNoteGpibAddress);
            }
            if (m_bRecoveryRun) {
                m_summary.notes.push_back(kNoteRecovery);
            }
        }
    }
    m_summary.succeeded = anySelected && allSucceeded;
    if (!m_summary.succeeded) {
        m_summary.notes.push_back(kNoteFailed);
    }
}

// --- abort -------------------------------------------------------------------------------------

void CWizDlg::EnableAbortButton(bool enable) {
    // The state is kept locally as well as passed on to the base class.
    m_bAbortEnabled = enable;
    CDownloadStatusBase::EnableAbortButton(enable);
}

void CWizDlg::OnAbortButton(bool ask) {
    // Without ask, both confirmations are skipped. The second question is asked only for series
    // whose serial abort is final, over a serial line.
    if (ask) {
        if (!prompts().confirmAbortRequest()) {
            return;
        }
        if (m_pInstrument && m_pInstrument->series().serialAbortIsFinal && traits().serialLine &&
            !prompts().confirmFinalSerialAbort()) {
            return;
        }
    }
    EnableAbortButton(false);
    setAborted(true);
    // An item whose transfer finished before the abort stays loaded (a main firmware that went in
    // is running in the instrument): its result stands; the rest have none.
    for (std::size_t i = m_nRunningItem; i < m_lstSelectedUpgradeItems.size(); ++i) {
        m_lstSelectedUpgradeItems[i].m_strStatusText.clear();
    }
    SetStatusText("Aborting upgrade, please wait...");
    SetComponentText("");
    SetProgressPercent(0);
    // Over RS-232 an abort in the middle of a data block leaves the instrument counting bytes that
    // never come; nothing but a power cycle ends that.
    CInstrument* driver = m_pInstrument ? m_pInstrument->instrument() : nullptr;
    const std::string detail =
        traits().abortLeavesBlockOpen && driver != nullptr && driver->dataBlockOpen()
            ? "The abort stops a data block in the middle: the signal generator takes whatever it receives as data "
              "of that block, and answers nothing, until it is power-cycled. Power-cycle it before the next run."
            : std::string();
    prompts().abortedNotice(detail);
}

void CWizDlg::OnBack() {
    switch (m_page) {
    case WizardPage::SelectComponents: goToPage(WizardPage::SetupParameters); break;
    case WizardPage::Confirm: goToPage(WizardPage::SelectComponents); break;
    case WizardPage::Progress:
    case WizardPage::Finished:
        // After a recovery run, Back goes to setup, since recovery never showed the select page.
        goToPage(m_bRecoveryRun ? WizardPage::SetupParameters : WizardPage::SelectComponents);
        break;
    case WizardPage::SetupParameters: break;
    }
    if (m_page == WizardPage::SelectComponents) {
        // Coming back shows every entry selected again.
        std::fill(m_selected.begin(), m_selected.end(), true);
    }
}

// The traits always follow the connection type currently chosen.
const ConnectionTraits& CWizDlg::traits() const { return connectionTraits(m_nConnectionType); }

// Null while there is no session driver.
CInstrument* CWizDlg::statusInstrument() { return m_pInstrument ? m_pInstrument->instrument() : nullptr; }

} // namespace tmwkvr

/*
 * Adapts the series driver, a CInstrument made by the series profile, to the ISessionDriver calls
 * of the session controller, mostly by forwarding and translating results. One
 * UpgradeCommandInterpreter serves the whole run and is told the series at construction. identify
 * runs the full compatibility check on its first call after openConnection, and afterwards only a
 * connection test plus a release comparison. runMainFirmwareProcedure and runUpgradeItem share a
 * stored result, so a main-firmware item already loaded is not loaded again.
 */
#include "app/InstrumentSessionDriver.h"

#include "app/WizDlg.h"
#include "instrument/InstrumentTables.h"
#include "instrument/SeriesProfile.h"
#include "release/ConfigSpecMgr.h"
#include "script/UpgradeCommandInterpreter.h"

namespace tmwkvr {

InstrumentSessionDriver::InstrumentSessionDriver(CWizDlg& session, CConfigSpecMgr& config, const SeriesProfile& series,
                                                 ConnectionFactory factory)
    : m_session(session), m_config(config),
      m_driver(series.makeDriver(session, session.view(), session.clock(), std::move(factory))), m_interpreter(config) {
    // The release version is set here, before identify or checkRevision call checkReleaseVersion
    // to compare revisions.
    m_driver->setReleaseVersion(session.releaseVersion());
    // The scripts are told the series; they never infer it from how (or whether) the instrument
    // answers, since a busy instrument answers late.
    m_interpreter.SetInstrumentSeries(std::string(series.scriptSeries));
}

InstrumentSessionDriver::~InstrumentSessionDriver() = default;

bool InstrumentSessionDriver::openConnection() {
    // Resetting this makes the first identify on the new connection run the full
    // CheckCompatibility again.
    m_checked = false;
    return m_driver->createConnection();
}

bool InstrumentSessionDriver::identify() {
    if (!m_checked) {
        // The first identification is the series' whole check: language, errors, revision and
        // the temporary calibration flag.
        m_checked = true;
        return m_driver->CheckCompatibility();
    }
    // Later calls only test the link (argument false) and refresh the release comparison. A failed
    // test returns before the release check.
    if (!m_driver->testConnectionToKVR(false)) {
        return false;
    }
    m_driver->checkReleaseVersion();
    return true;
}

std::string InstrumentSessionDriver::identificationReply() const {
    // The driver keeps a reply only when it is an identification (isIdentification).
    return m_driver->lastIdnResponse();
}

bool InstrumentSessionDriver::isReleaseCompatible() {
    // The stored reply must be an accepted identification before the model is looked at, so a
    // missing or rejected reply fails here.
    if (!m_driver->isAcceptedIdentification(m_driver->lastIdnResponse())) {
        return false;
    }
    const std::string release = m_session.releaseVersion();
    // The model test is a callback into the configuration, evaluated against the release version
    // captured just above.
    return m_driver->isReleaseForInstrument(
        m_session.releaseModel(), [&](const std::string& model) { return m_config.IsReleaseForModel(release, model); });
}

void InstrumentSessionDriver::readOptionsAndCards() {
    (void)m_driver->readInstalledOptions();
    InstalledCards cards = m_driver->readInstalledCards();
    // Known cards come first, followed by the others, each group in the order the driver returned
    // it.
    m_cards = cards.known;
    m_cards.insert(m_cards.end(), cards.others.begin(), cards.others.end());
}

bool InstrumentSessionDriver::hasEnoughFlash(std::string& message) {
    // Series that do not check flash space always pass, and the message is left as it was.
    if (!series().checksFlashSpace) {
        return true;
    }
    // The files that stay in the instrument's file system need room there.
    std::uint64_t required = 0;
    for (const auto& item : m_config.m_lstSelectedUpgradeItems) {
        // Only the configuration file, setup file and copy-files items count. An empty copy-files
        // ID matches no item, not items with an empty ID.
        if (item->m_strID == "CONFIG_FILE" || item->m_strID == "SETUP_FILE" ||
            (!m_config.GetCopyFilesID().empty() && item->m_strID == m_config.GetCopyFilesID())) {
            for (const std::string& file : item->m_lstFiles) {
                long long size = CInstrument::fileLength(file);
                // A length of zero or less adds nothing instead of wrapping to a huge value when
                // cast to unsigned.
                required += size > 0 ? static_cast<std::uint64_t>(size) : 0;
            }
        }
    }
    m_driver->setRequiredFlashSpace(required);
    return m_driver->checkFlashSpace(message);
}

ISessionDriver::RevisionCheck InstrumentSessionDriver::checkRevision(std::string& text) {
    // The release comparison is rerun so the flags read below match the current instrument and
    // release. When both conditions hold, the series mismatch is reported rather than the older
    // release.
    m_driver->checkReleaseVersion();
    if (m_driver->seriesMismatch()) {
        text = "The signal generator's series version and the file's series verion you have chosen are "
               "incompatible.\n\nPlease select a release file that is for the same series as the signal "
               "generator.\nIf you would like to continue upgrading with this version, check the \"Allow Old "
               "Revisions\" button.\n";
        return RevisionCheck::SeriesMismatch;
    }
    if (m_driver->olderRelease()) {
        text = "The firmware revision you have chosen is older than that on the signal generator.\nUpgrading to "
               "an older revision may result in a corrupted state.\n";
        return RevisionCheck::OlderRelease;
    }
    return RevisionCheck::Ok;
}

std::string InstrumentSessionDriver::bootRomRevision() {
    return series().checksBootRom ? m_driver->bootRomRevision() : std::string();
}

ISessionDriver::ErrorQueue InstrumentSessionDriver::errorQueue() {
    // The states map one to one. The return after the switch treats any value outside the listed
    // states as errors.
    switch (m_driver->firstSystemError()) {
    case ErrorQueueReading::State::Empty: return ErrorQueue::Empty;
    case ErrorQueueReading::State::Errors: return ErrorQueue::Errors;
    case ErrorQueueReading::State::Silent: return ErrorQueue::Silent;
    }
    return ErrorQueue::Errors;
}

bool InstrumentSessionDriver::checkBootRom(std::string& text) {
    // Series without a boot-ROM check pass without asking the driver.
    return !series().checksBootRom || m_driver->checkBootRomRevision(text);
}

bool InstrumentSessionDriver::runMainFirmwareProcedure(CUpgradeItem& item, bool) {
    // The main firmware's script loads the image the way the series and the connection need.
    m_mainResult = m_driver->runUpgradeCommands(item, m_interpreter);
    // This stores the result for the runUpgradeItem call that later meets the main-firmware item;
    // that call returns it instead of running the commands again.
    m_mainLoaded = true;
    return m_mainResult;
}

bool InstrumentSessionDriver::runUpgradeItem(CUpgradeItem& item) {
    // The stored result is used once and the flag is cleared, so a later main-firmware item runs
    // its commands normally.
    if (item.m_bMainFirmware && m_mainLoaded) {
        m_mainLoaded = false;
        return m_mainResult;
    }
    return m_driver->runUpgradeCommands(item, m_interpreter);
}

std::string InstrumentSessionDriver::failureCause() const {
    CConnectionBase* connection = m_driver->connection();
    // What the instrument itself reported about data it did not keep comes before the transport's.
    std::string cause = !m_driver->lastStoreCause().empty() ? m_driver->lastStoreCause()
                        : connection != nullptr             ? connection->transport().lastCause()
                                                            : std::string();
    // A serial instrument left in the middle of a data block by an earlier session is silent for
    // that reason, whatever the line itself reports.
    const std::string note = m_driver->interruptedBlockNote();
    if (note.empty()) {
        return cause;
    }
    return cause.empty() ? note : note + "\n" + cause;
}

void InstrumentSessionDriver::clearFailureCause() {
    m_driver->clearLastStoreCause();
    // With no connection, only the driver's store cause is cleared.
    if (CConnectionBase* connection = m_driver->connection()) {
        connection->transport().clearLastCause();
    }
}

bool InstrumentSessionDriver::runFinalCommands() { return m_driver->runFinalCommands(m_interpreter); }

bool InstrumentSessionDriver::validateItem(CUpgradeItem& item) {
    return m_driver->validateItem(item, m_config, m_interpreter);
}

bool InstrumentSessionDriver::loadComponent(int kind, const std::string& path, std::uint64_t& bytes) {
    // bytes is zeroed so the caller never sees a count left over from an earlier call unless the
    // driver sets one.
    bytes = 0;
    return m_driver->upgradeComponentByKind(kind, path, bytes);
}

bool InstrumentSessionDriver::uploadConfigurationFile(const std::string& path) {
    const long long length = CInstrument::fileLength(path);
    std::uint64_t counter = 0;
    // Only series that load over LAN and a file with positive length reach the driver. Otherwise
    // this returns false without contacting the instrument. The byte counter is local and not
    // passed back.
    return series().loadsOverLan && length > 0 &&
           m_driver->updateConfigurationFileLan(path, static_cast<std::uint64_t>(length), counter);
}

} // namespace tmwkvr

#pragma once

#include "connection/ConnectionBase.h"
#include "connection/ConnectionOwner.h"
#include "connection/ConnectionTypes.h"
#include "instrument/InstrumentStatus.h"
#include "instrument/SeriesProfile.h"
#include "platform/Clock.h"
#include "platform/FrontEnd.h"

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tmwkvr {

class CConfigSpecMgr;
class ScratchFile;
class UpgradeCommandInterpreter;
class CUpgradeItem;
struct ScriptCommandEntry;

// The transports of the program: RS-232, GPIB and LAN.
ConnectionFactory defaultConnectionFactory();

// The cards that "SERV:CARD:DATA?" reports, split into those the information dialog knows and
// the others.
struct InstalledCards {
    std::vector<std::string> known;  // card identifiers of the known-card table, as reported
    std::vector<std::string> others; // any further card identifiers
    bool has(std::string_view card) const;
};

// What the instrument's error queue held when it was read.
struct ErrorQueueReading {
    enum class State {
        Empty,  // the first reply was "+0,\"No error\""
        Errors, // one or more entries before "+0" (or before the limit)
        Silent, // the instrument did not answer the query
    };
    State state = State::Empty;
    std::vector<std::string> entries; // as the instrument wrote them: <code>,"<text>"
    // The entries joined by "; ".
    std::string text() const;
};

// The driver for the one signal generator being upgraded. It owns the connection, remembers what
// the instrument said about itself and offers what the session controller and the upgrade scripts
// ask of the instrument. Its series profile says what the series can do; the series drivers derive
// from it and supply only what the series does its own way.
class CInstrument : public IConnectionOwner {
public:
    CInstrument(const SeriesProfile& series, IInstrumentStatus& status, IFrontEnd& view, IClock& clock,
                ConnectionFactory factory = {});
    ~CInstrument() override;

    CInstrument(const CInstrument&) = delete;
    CInstrument& operator=(const CInstrument&) = delete;

    // --- what the connection asks of its owner --------------------------------------------
    bool isAborted() override;
    void DoEvents() override;
    void SetStatusText(std::string text) override;
    void transferProgress(std::uint64_t bytesDone, std::uint64_t bytesTotal) override;
    void blockTimeNotification(int seconds) override;
    bool waitForKVRToSettle(bool showMessage) override;
    bool prepareFileSystem() override { return true; }
    // Older series: shows that the instrument erases its flash for `seconds`.
    virtual void eraseStatus(int seconds) { (void)seconds; }

    // --- connection ------------------------------------------------------------------------
    // Creates the transport of the session's connection type and opens it with the session's
    // parameters.
    [[nodiscard]] virtual bool createConnection();
    CConnectionBase* connection() const { return m_pConnection.get(); }
    std::int32_t connectionType() const { return m_nConnectionType; }
    // What the connection is like (the traits of no type while there is no connection).
    const ConnectionTraits& link() const { return connectionTraits(m_pConnection ? m_nConnectionType : -1); }
    bool isRS232() const { return link().serialLine; }
    bool isGPIB() const { return link().busAddress; }
    bool isLAN() const { return link().fileServices; }

    // --- identification ----------------------------------------------------------------------
    // The identification reply with an echoed command removed; empty when the instrument gave no
    // reply that has the four fields of an identification.
    std::string send_IDN_query();
    [[nodiscard]] bool testConnectionToKVR(bool showMessage);
    // Parses the last identification; the newer series also compares it with the release.
    virtual void checkReleaseVersion();
    void setRemoteLangtoSCPI();
    // True unless the first error-queue entry says "no error" (silence counts as an error).
    [[nodiscard]] bool anySystemErrors();
    // The first error-queue entry: no error, an error, or no answer at all.
    ErrorQueueReading::State firstSystemError();
    // Reads "syst:err?" until the instrument reports no error, at most kErrorQueueLimit entries.
    ErrorQueueReading readErrorQueue();
    // Empties the error queue, so that what is read afterwards belongs to the commands between.
    void clearErrorQueue();
    // After a command that stored data in the instrument (`what` names it): true when the error
    // queue is empty. A busy instrument is asked again for a while; an entry, or no answer at
    // all, is false with `cause` telling it.
    [[nodiscard]] bool confirmStored(const std::string& what, std::string& cause);
    // The cause of the last store that was not confirmed ("" after a confirmed one).
    const std::string& lastStoreCause() const { return m_strLastStoreCause; }
    void clearLastStoreCause() { m_strLastStoreCause.clear(); }
    static constexpr int kErrorQueueLimit = 20;
    // Whether an identification reply begins with a maker prefix this series accepts.
    bool isAcceptedIdentification(std::string_view reply) const { return m_series.acceptsMaker(reply); }
    const SeriesProfile& series() const { return m_series; }
    // The first identification of a session: asked again after a pause over RS-232, then the
    // language, the errors, the revision, the boot ROM revision where the series checks it, and
    // the temporary calibration flag.
    [[nodiscard]] bool CheckCompatibility();

    static std::string manufacturerOf(const std::string& reply);
    static std::string modelOf(const std::string& reply);
    static std::string serialNumberOf(const std::string& reply);

    const std::string& lastIdnResponse() const { return m_strLastIDNResponse; }
    const std::string& manufacturer() const { return m_strManufacturer; }
    const std::string& model() const { return m_strModel; }
    const std::string& serialNumber() const { return m_strSerialNumber; }
    const std::string& boxReleaseVersion() const { return m_BoxReleaseVersion; }
    bool isLiveBox() const { return m_bLiveBox; }
    bool seriesMismatch() const { return m_bSeriesMismatch; }
    bool olderRelease() const { return m_bOlderRelease; }
    // Whether the release (by model) fits the identified instrument: same model ignoring case,
    // or a model map entry of the configuration (`mapsReleaseToModel`) that pairs them.
    bool isReleaseForInstrument(const std::string& releaseModel,
                                const std::function<bool(const std::string& model)>& mapsReleaseToModel = {}) const;

    // --- session values ------------------------------------------------------------------------
    void setReleaseVersion(std::string version) { m_strReleaseVersion = std::move(version); }
    const std::string& releaseVersion() const { return m_strReleaseVersion; }
    void setReleaseInteger1(std::int32_t value) { m_nReleaseInteger1 = value; }
    void setReleaseInteger2(std::int32_t value) { m_nReleaseInteger2 = value; }
    void setFirstWorkString(std::string text) { m_strWork1 = std::move(text); }
    void setSecondWorkString(std::string text) { m_strWork2 = std::move(text); }
    std::string firstWorkString() const { return m_strWork1; }
    std::string secondWorkString() const { return m_strWork2; }
    void resetPendingCount() { m_nPendingCount = 0; }
    const std::string& configurationFileName() const { return m_strConfigFileName; }
    const std::string& setupFileName() const { return m_strSetupFileName; }

    // --- commands and queries ----------------------------------------------------------------
    // Writes the text unchanged through the connection's line write.
    [[nodiscard]] bool sendCommand(const std::string& text);
    // Over RS-232 and GPIB: the command, 50 ms for it to leave, `waitMs` (50 when 0), one reply.
    // Over LAN: the connection's query. An unreadable reply is "".
    std::string send_query(const std::string& query, bool flag, int waitMs);
    // One reply from the connection as text ("" when none).
    std::string readReply();
    // Sleeps in steps of a second, updating the progress display; false as soon as the operator
    // aborts.
    [[nodiscard]] bool sleepMs(long milliseconds);
    // Whether the bound of the component validation under way has passed.
    bool validationTimeUp() const;
    // Sleeps whole seconds with pumping, without looking at the abort flag.
    void waitSeconds(long seconds);
    // Sleeps `duration` (scaled as a sleep is) in steps of at most a second, updating the progress
    // display after each; an abort ends it at once: false.
    [[nodiscard]] bool abortablePause(Milliseconds duration);

    // --- options and cards -------------------------------------------------------------------
    // Reads the installed options, keeps the reply for the configuration and tells the session
    // whether the instrument is secured.
    bool readInstalledOptions();
    // Whether the last reading of the options found the instrument secured.
    bool isSecured() const { return m_bSecured; }
    const std::string& installedOptionsReply() const { return m_strInstalledOptions; }
    const std::vector<std::string>& installedOptions() const { return m_lstOptions; }
    // Whether the option query was answered at all (an instrument without options answers an
    // empty line; silence leaves the options unknown).
    bool optionsAnswered() const { return m_bOptionsAnswered; }
    // The codes of an option-detail reply: the first field of every quoted entry.
    static std::vector<std::string> parseOptionCodes(const std::string& reply);
    // "SERV:CARD:DATA?"
    InstalledCards readInstalledCards();
    static InstalledCards parseCards(const std::string& reply);

    // --- files ----------------------------------------------------------------------------------
    [[nodiscard]] static bool openFile(const std::string& path, std::ifstream& file);
    // Bytes read, 0 on a file error.
    static std::size_t readFileBytes(std::ifstream& file, std::uint8_t* buffer, std::size_t count);
    // Whether a data block is being sent (its header out, not all of its bytes): an abort now
    // leaves the instrument counting bytes that never come.
    bool dataBlockOpen() const { return m_blockBytesLeft > 0; }
    // Over RS-232: the note that an earlier session on this serial device stopped in the middle of
    // a data block ("" when there is none, and over GPIB and LAN).
    std::string interruptedBlockNote() const;
    // The size of a file, or -1 when it cannot be opened.
    static long long fileLength(const std::string& path);
    // The retrieved copy matches when it holds the local file's bytes, followed by nothing but
    // carriage returns and line feeds.
    [[nodiscard]] static bool compareFiles(const std::string& localPath, const std::string& retrievedPath);
    // The same with the retrieved copy open as `retrievedFd` (read from its start).
    [[nodiscard]] static bool compareWithCopy(const std::string& localPath, int retrievedFd);
    // Reads a file back from the instrument into `copy` (emptied first). The block must declare
    // exactly `expectedLength` bytes, the size of the file it is compared with.
    [[nodiscard]] virtual bool retrieveFile(const std::string& readBackCommand, ScratchFile& copy,
                                            std::uint64_t expectedLength);
    // Validates a loaded file: over RS-232 by its size in the catalogue, otherwise by reading it
    // back into `copy` and comparing. The Abort button (Ctrl-C) ends a read-back.
    [[nodiscard]] bool verifyFile(const std::string& localPath, ScratchFile& copy, const std::string& readBackCommand,
                                  const std::string& catalogCommand);

    // --- components ----------------------------------------------------------------------------
    // A component's version by kind ("" when the kind has no query or the instrument gave none).
    std::string readComponentVersion(int kind);
    // Normalises a version reply: trailing line feeds, one pair of surrounding quotes, and for
    // the baseband kinds the second comma field.
    static std::string normaliseVersionReply(std::string reply, int kind);
    // The block header: command prefix, "#", the digit count and the length, trimmed at both ends.
    static std::string blockHeader(const std::string& prefix, std::uint64_t length);
    // Streams a file as the data of a definite-length block (the header is already written over
    // RS-232 and GPIB; over LAN the connection sends header and file together).
    [[nodiscard]] virtual bool SendDSPNEW(const std::string& itemName, const std::string& path, std::uint64_t length,
                                          const std::string& prefix, std::uint64_t& counter);
    // Loads one component by its kind from a file: header, data, an empty line, four seconds.
    [[nodiscard]] virtual bool upgradeComponentByKind(int kind, const std::string& path, std::uint64_t& counter);
    // Main firmware over RS-232 or GPIB.
    [[nodiscard]] virtual bool SendMainFw(const std::string& path, std::uint64_t length, std::uint64_t& counter) = 0;
    // Gets the instrument ready for a main-firmware load over the chosen connection.
    [[nodiscard]] virtual bool prepareMainFirmwareTransfer();
    // Before the confirm page: identify again, options and cards, flash.
    [[nodiscard]] virtual bool makeReadyForUpgrade();
    // Last check before the run: identify again.
    [[nodiscard]] bool finalCheckBeforeRun();
    // --- checks before main firmware --------------------------------------------------------
    // The limits the checks compare with, set by the session before they run.
    void setMinimumBootRomRevision(std::string revision) { m_strMinBootRom = std::move(revision); }
    void setRequiredFlashSpace(std::uint64_t bytes) { m_nFlashRequired = bytes; }
    // Both fill `message` with the text the operator sees when the check fails. The boot ROM
    // check asks the running firmware; once the preparation has put the instrument into its boot
    // ROM (which answers nothing in upload mode) it uses the reply read before. Silence is not an
    // old boot ROM.
    [[nodiscard]] bool checkBootRomRevision(std::string& message);
    // Asks the running firmware for its revisions (":DIAG:INFO:REV?") and keeps the reply.
    void readRevisions();
    // The boot ROM revision of the kept reply ("" when none came).
    std::string bootRomRevision() const;
    [[nodiscard]] bool checkFlashSpace(std::string& message);
    // Over RS-232, load the main firmware with the write-only serial boot upload where the series
    // has one (for instruments whose boot ROM waits in upload mode on a line that reads nothing
    // back).
    void setUseSerialBootUpload(bool use) { m_bSerialBootUpload = use; }
    // The instrument's configuration files over LAN by FTP.
    [[nodiscard]] bool updateConfigurationFileLan(const std::string& path, std::uint64_t length,
                                                  std::uint64_t& counter);

    // The DSP flash of the older series; the newer series has none.
    [[nodiscard]] virtual bool eraseDspFlash() { return false; }
    [[nodiscard]] virtual bool writeDspFlashBlock(const std::string& blockId, const std::string& path) {
        (void)blockId;
        (void)path;
        return false;
    }

    // --- upgrade scripts -------------------------------------------------------------------------
    // Runs the item's upgrade commands, one primitive command from the interpreter at a time.
    // True when all ran or the item was skipped; false when a command failed or the operator
    // aborted. The item's status text tells which.
    [[nodiscard]] bool runUpgradeCommands(CUpgradeItem& item, UpgradeCommandInterpreter& interpreter);
    // Runs one primitive command for the item (the interpreter receives query replies and
    // answers for AssignTo; it may be null when nothing is to be assigned).
    [[nodiscard]] bool executeScriptCommand(CUpgradeItem& item, const std::string& name, const std::string& value,
                                            UpgradeCommandInterpreter* interpreter);
    // The configuration's final commands, once after all items.
    [[nodiscard]] bool runFinalCommands(UpgradeCommandInterpreter& interpreter);
    // Validates an item after its upgrade: its version read back, or its files read back, with up
    // to three corrections by running its commands again. False when the item is not valid or the
    // operator aborted; the item's status text tells why.
    [[nodiscard]] bool validateItem(CUpgradeItem& item, CConfigSpecMgr& config, UpgradeCommandInterpreter& interpreter);
    // The directory that holds all the files, with its trailing separator ("" when they share none).
    static std::string GetParentDirectoryName(const std::vector<std::string>& files);

    IInstrumentStatus& status() { return m_status; }
    IFrontEnd& view() { return m_view; }
    IClock& clock() { return m_clock; }

    // The texts of the identification and the settle wait.
    static constexpr const char* kUpgradeInProgress = "Upgrade in progress...";

protected:
    // Sends the option query and reads its reply ("" when none came).
    virtual std::string askInstalledOptions();
    // Whether the instrument is secured, after the option reply has been kept.
    virtual bool readSecured();
    // Before an item other than the main firmware over RS-232: whether the instrument takes it.
    // False skips the item (the driver has told the operator and set the item's status).
    virtual bool acceptsSerialComponentUpgrade(CUpgradeItem& item) {
        (void)item;
        return true;
    }
    // Main firmware over LAN (newer series only).
    [[nodiscard]] virtual bool sendMainFirmwareOverLan(const std::string& path, std::uint64_t length,
                                                       std::uint64_t& counter) {
        (void)path;
        (void)length;
        (void)counter;
        return false;
    }
    bool restartFromScript(const std::string& value);
    // Writes one file as a definite-length block after `prefix`, for the item; false on failure.
    bool sendItemBlock(CUpgradeItem& item, const std::string& path, const std::string& prefix);
    bool runFileListCommand(CUpgradeItem& item, const std::string& value, bool copyFiles);
    bool runSendQuery(const std::string& value, UpgradeCommandInterpreter* interpreter);

    int showBox(const std::string& title, const std::string& text, MessageIcon icon,
                MessageButtons buttons = MessageButtons::OK, const std::string& detail = {});
    // Why the connection's last failed operation failed ("" when unknown or without a connection).
    std::string connectionCause() const;
    // Writes raw bytes; false when the transport cannot send them.
    [[nodiscard]] bool writeRaw(const std::uint8_t* data, std::size_t count);
    bool connectionReady();
    // Over RS-232 and GPIB: writes a query as a command line, pumps once and pauses for the reply.
    [[nodiscard]] bool writeQuery(const std::string& query, Milliseconds pause);
    // Clears the calibration flag that earlier firmware may have left set.
    void clearTemporaryCalibrationFlag(const std::string& query, std::span<const char* const> commands);
    // The instrument answers again after `testConnectionToKVR` fails: waits and asks again.
    bool pollUntilAnswered(IClock::TimePoint deadline);
    static std::string stripTrailingLineFeeds(std::string text);

    const SeriesProfile& m_series;
    IInstrumentStatus& m_status;
    IFrontEnd& m_view;
    IClock& m_clock;
    ConnectionFactory m_factory;

    std::string m_strLastIDNResponse;
    std::string m_strManufacturer;
    std::string m_strModel;
    std::string m_strSerialNumber;
    std::string m_strWork1;
    std::string m_strWork2;
    std::int32_t m_nPendingCount = 0;
    std::string m_strConfigFileName = "CONFIG_INFO.TXT";
    std::string m_strSetupFileName = "FIXED_SETUP.TXT";

    std::unique_ptr<CConnectionBase> m_pConnection;
    std::int32_t m_nConnectionType = -1;
    std::string m_BoxReleaseVersion;
    std::string m_strReleaseVersion;
    std::int32_t m_nReleaseInteger1 = 0;
    std::int32_t m_nReleaseInteger2 = 0;
    bool m_bSeriesMismatch = false;
    bool m_bOlderRelease = false;
    bool m_bLiveBox = false;
    std::string m_strInstalledOptions;
    std::vector<std::string> m_lstOptions;
    bool m_bOptionsAnswered = false;
    bool m_bSecured = false;
    std::string m_strMinBootRom = "A.02.00";
    // The last ":DIAG:INFO:REV?" reply of the running firmware.
    std::string m_strRevisionsReply;
    // The preparation sent the instrument into its boot ROM's upload mode.
    bool m_bInUploadMode = false;
    std::uint64_t m_nFlashRequired = 0;
    bool m_bSerialBootUpload = false;
    // The end of the bound of the component validation under way, if one is.
    std::optional<IClock::TimePoint> m_validationDeadline;
    InstalledCards m_cards;
    // The files of the item whose script runs that reached the instrument.
    std::vector<std::string> m_lstDeliveredFiles;
    std::string m_strLastStoreCause;
    // Why the last file read back for validation was not the file ("" when it was).
    std::string m_strReadBackCause;
    // Bytes of the data block being sent that have not left yet.
    std::uint64_t m_blockBytesLeft = 0;
    // A data block stopped with `left` bytes unsent: over GPIB the device clear that makes the
    // instrument forget it; over RS-232 the note for the next session on the device.
    void abandonedBlock(std::uint64_t left);
    // The serial device of an RS-232 connection ("" otherwise).
    std::string serialDevicePath() const;
};

} // namespace tmwkvr

/*
 * Drives one signal generator over the connection the status object selects: it identifies the
 * instrument, reads its release, options, cards and revisions, and waits for it to answer again
 * after a restart. It sends component files as definite-length data blocks, confirms each store
 * through the error queue, and runs and validates each item's upgrade script. createConnection has
 * to succeed before anything else talks to the instrument. For each connection type, link()
 * decides whether queries read whole lines, whether files go through the connection's own file
 * services or as raw blocks, and how a block left short is handled. Progress, abort and message
 * boxes go through the injected status and view objects, and every pause and deadline goes through
 * the injected clock.
 */
#include "instrument/Instrument.h"

#include "connection/BlockReceiver.h"
#include "connection/ConnectionTypes.h"
#include "connection/gpib/Connection_GPIB.h"
#include "connection/lan/Connection_LAN.h"
#include "connection/serial/Connection_RS232.h"
#include "instrument/InstrumentTables.h"
#include "platform/InterruptedBlockNote.h"
#include "platform/PumpedWait.h"
#include "platform/RegularFile.h"
#include "platform/ScratchFile.h"
#include "platform/Text.h"
#include "release/ConfigSpecMgr.h"
#include "release/UpgradeItem.h"
#include "script/UpgradeCommandInterpreter.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace tmwkvr {

namespace {

constexpr Milliseconds kOneSecond{1000};
// writeQuery waits this long through the connection and then sleeps the caller's pause, which
// defaults to this too, so a plain query waits about 100 ms before its reply is read.
constexpr Milliseconds kReplyPause{50};
// How long one component's validation may take, its corrections included.
constexpr Milliseconds kValidationBound{120000};
// What an instrument with serial echo on repeats before its identification; send_IDN_query strips
// it.
constexpr std::string_view kIdnEcho = "\n\n*IDN?\n";
// The prefix of the reply that means the error queue is empty.
constexpr std::string_view kNoError = "+0,\"No error\"";
constexpr const char* kResetting = "Signal generator is resetting, please be patient...";
constexpr const char* kSettling = "Waiting for the signal generator to settle...";
constexpr const char* kTimeoutTitle = "Error: Timeout";
constexpr const char* kTimeoutText =
    "The signal generator did not respond following a reset\nand being allowed time to settle.\n\nTry the upgrade "
    "again.";
constexpr const char* kTempFileTitle = "Could Not Create Temporary File";
constexpr const char* kTempFileText =
    "The hard disk is full or write protected.  Please free up some space and try the upgrade again.";

// The texts between pairs of double quotes.
std::vector<std::string> quotedEntries(const std::string& reply) {
    // Pairs are taken from left to right, and the text outside them is ignored; for example `x
    // "A,1" y "B"` gives A,1 and B.
    std::vector<std::string> entries;
    std::size_t at = 0;
    while (true) {
        std::size_t open = reply.find('"', at);
        if (open == std::string::npos) {
            break;
        }
        // An opening quote without a partner ends the scan, and its text is dropped, so `"A,1","B`
        // gives only A,1.
        std::size_t close = reply.find('"', open + 1);
        if (close == std::string::npos) {
            break;
        }
        entries.push_back(reply.substr(open + 1, close - open - 1));
        at = close + 1;
    }
    return entries;
}

// The file number of "%n" (1-based); `fallback` when the text is not of that form.
std::size_t fileNumber(std::string_view text, std::size_t fallback) {
    const auto percent = text.find('%');
    if (percent == std::string_view::npos) {
        return fallback;
    }
    // The number right after the percent sign: "%3" gives 3, while "%x", "%0" and "%-1" give the
    // fallback. Text after the digits is ignored.
    const long number = std::strtol(std::string(text.substr(percent + 1)).c_str(), nullptr, 10);
    return number > 0 ? static_cast<std::size_t>(number) : fallback;
}

// The command of a data block without its block, for the cause of a refused one:
// `:MMEM:DATA "/USER/A.STA"` of `:MMEM:DATA "/USER/A.STA", `.
std::string describeStoreCommand(const std::string& prefix) {
    std::string text = text::trimmed(prefix);
    // Commas and spaces are removed one at a time, so an ending such as ", , " disappears
    // completely.
    while (!text.empty() && (text.back() == ',' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// Whether the series runs a primitive command (the others are ignored).
bool runsCommand(const SeriesProfile& series, ScriptCommand command) {
    switch (command) {
    case ScriptCommand::FileListCommand:
    case ScriptCommand::CopyFilesCommand: return series.copiesFiles;
    case ScriptCommand::SendQuery: return series.answersQueriesInScripts;
    default: return true;
    }
}

std::string baseName(const std::string& path) {
    // Either kind of slash ends the directory part, so script paths written with backslashes also
    // give their file name.
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// A card counts as installed whether parseCards filed it among the known cards or among the
// others.
bool InstalledCards::has(std::string_view card) const {
    return std::find(known.begin(), known.end(), card) != known.end() ||
           std::find(others.begin(), others.end(), card) != others.end();
}

// Used when the constructor is given an empty factory; it hands each request to makeConnection.
ConnectionFactory defaultConnectionFactory() {
    return [](std::int32_t type, IConnectionOwner& owner, IFrontEnd& view,
              IClock& clock) -> std::unique_ptr<CConnectionBase> { return makeConnection(type, owner, view, clock); };
}

// The series profile is kept by reference, as are the status, view and clock, so all of them must
// outlive the instrument.
CInstrument::CInstrument(const SeriesProfile& series, IInstrumentStatus& status, IFrontEnd& view, IClock& clock,
                         ConnectionFactory factory)
    : m_series(series), m_status(status), m_view(view), m_clock(clock),
      m_factory(factory ? std::move(factory) : defaultConnectionFactory()) {}

CInstrument::~CInstrument() = default;

// --- owner callbacks ------------------------------------------------------------------------

bool CInstrument::isAborted() { return m_status.isAborted(); }

void CInstrument::DoEvents() { m_status.updateProgress(); }

void CInstrument::SetStatusText(std::string text) { m_status.SetStatusText(std::move(text)); }

// Byte progress is reported and the UI is pumped at once, so a long transfer keeps the window
// responsive.
void CInstrument::transferProgress(std::uint64_t bytesDone, std::uint64_t bytesTotal) {
    m_status.reportBytes(bytesDone, bytesTotal);
    m_status.updateProgress();
}

void CInstrument::blockTimeNotification(int seconds) { eraseStatus(seconds); }

int CInstrument::showBox(const std::string& title, const std::string& text, MessageIcon icon, MessageButtons buttons,
                         const std::string& detail) {
    return m_view.messageBox(MessageBoxRequest(title, text, icon, buttons, 1, detail));
}

// This becomes the detail of message boxes and the fallback cause of a failed read-back; it is
// empty when there is no connection.
std::string CInstrument::connectionCause() const {
    return m_pConnection ? m_pConnection->transport().lastCause() : std::string();
}

// --- connection -----------------------------------------------------------------------------

bool CInstrument::createConnection() {
    m_strWork1.clear();
    m_strWork2.clear();
    resetPendingCount();
    // The previous connection is destroyed before the new one is made, so a serial port it held is
    // free for the new one to open.
    m_pConnection.reset();
    // The type is read again on each call, so a changed setting takes effect on the next
    // connection.
    m_nConnectionType = m_status.connectionType();
    if (!m_factory) {
        return false;
    }
    m_pConnection = m_factory(m_nConnectionType, *this, m_view, m_clock);
    if (!m_pConnection) {
        return false;
    }
    // False when the factory has nothing for this type or when opening fails. In the second case
    // the connection object is kept, so connectionCause can still report why.
    return m_pConnection->openConnection(m_status.connectionParameters());
}

// Reports the lost connection to the status object itself, so callers only need to stop on false.
bool CInstrument::connectionReady() {
    if (m_pConnection && m_pConnection->isReady()) {
        return true;
    }
    m_status.OnConnectionLost();
    return false;
}

// The bytes are copied into a Bytes vector, because writeBytes takes one.
bool CInstrument::writeRaw(const std::uint8_t* data, std::size_t count) {
    if (!m_pConnection) {
        return false;
    }
    return m_pConnection->writeBytes(Bytes(data, data + count));
}

bool CInstrument::sendCommand(const std::string& text) { return m_pConnection && m_pConnection->writeString(text); }

std::string CInstrument::readReply() {
    if (!m_pConnection) {
        return {};
    }
    ConnectionVariant reply;
    if (!m_pConnection->readResponse(reply)) {
        return {};
    }
    return reply.toText();
}

// Whole-line links ask in one call and ignore waitMs. Other links may flush stale input, then
// write the query, pause, and read one reply. Any failure gives "".
std::string CInstrument::send_query(const std::string& query, bool flag, int waitMs) {
    if (!m_pConnection) {
        return {};
    }
    if (link().queryReadsWholeLine) {
        // The LAN connection ends the query with its line feed itself.
        ConnectionVariant reply;
        if (!m_pConnection->query(ConnectionVariant(query), reply, flag)) {
            return {};
        }
        return reply.toText();
    }
    if (link().staleInputBeforeQuery) {
        // What is left of an earlier reply must not be read as this one's.
        (void)m_pConnection->flushInputBuffer();
    }
    // A waitMs of 0 or less means the default kReplyPause.
    if (!writeQuery(query, waitMs > 0 ? Milliseconds(waitMs) : kReplyPause)) {
        return {};
    }
    return readReply();
}

// Needs m_pConnection set. The query is first turned into the connection's command form, so each
// transport adds its own terminator or framing.
bool CInstrument::writeQuery(const std::string& query, Milliseconds pause) {
    ConnectionVariant command;
    m_pConnection->makeCommandVariant(query, command);
    if (!m_pConnection->writeVariant(command)) {
        return false;
    }
    DoEvents();
    // Both pauses are taken in this order: the connection's own wait of kReplyPause, then `pause`.
    m_pConnection->waitMs(kReplyPause.count());
    m_clock.sleepFor(pause);
    return true;
}

// False whenever no validation is running, so queries made outside validateItem are never cut
// short by an old deadline.
bool CInstrument::validationTimeUp() const {
    return m_validationDeadline.has_value() && m_clock.now() >= *m_validationDeadline;
}

bool CInstrument::sleepMs(long milliseconds) { return abortablePause(Milliseconds(milliseconds)); }

// True unless the wait ended because of an abort, so callers treat false as "stop now".
bool CInstrument::abortablePause(Milliseconds duration) {
    WaitHooks hooks;
    hooks.pump = [this] { DoEvents(); };
    hooks.aborted = [this] { return isAborted(); };
    return pumpedWait(m_clock, duration, hooks) != WaitEnd::Aborted;
}

// No abort hook is given and heedWake is off, so this wait does not consult the operator's abort;
// a negative count is treated as zero.
void CInstrument::waitSeconds(long seconds) {
    WaitHooks hooks;
    hooks.pump = [this] { DoEvents(); };
    hooks.heedWake = false;
    (void)pumpedWait(m_clock, Milliseconds(1000LL * std::max(seconds, 0L)), hooks);
}

// --- identification -------------------------------------------------------------------------

std::string CInstrument::send_IDN_query() {
    // Whole-line links send the query with its own line feed; other links write the two line feeds
    // before it and read one reply.
    std::string reply;
    if (link().queryReadsWholeLine) {
        ConnectionVariant answer;
        if (m_pConnection->query(ConnectionVariant("*IDN?\n"), answer, true)) {
            reply = answer.toText();
        }
    } else if (m_pConnection) {
        if (writeQuery("\n\n*IDN?", kReplyPause)) {
            reply = readReply();
        }
    }
    // An instrument with its serial echo on repeats the command first.
    if (reply.starts_with(kIdnEcho)) {
        reply.erase(0, kIdnEcho.size());
    }
    // Anything that is not an identification is dropped, so after a failed or garbled answer
    // m_strLastIDNResponse is empty and checkReleaseVersion then does nothing.
    if (!isIdentification(reply)) {
        reply.clear();
    }
    m_strLastIDNResponse = reply;
    return reply;
}

bool CInstrument::CheckCompatibility() {
    // Up to three tries: one now; on slow-answering links a second after the series' pause; and,
    // where the series allows, a third after waiting for old serial firmware.
    bool answered = testConnectionToKVR(true);
    if (!answered && link().slowFirstAnswer) {
        m_view.setWaitCursor(true);
        m_clock.sleepFor(m_series.serialRetryPause);
        answered = testConnectionToKVR(true);
        if (!answered && m_series.waitsForOldSerialFirmware) {
            m_status.WaitIfOldFirmwareUpgrade(std::string(kRs232ComponentRevision), m_BoxReleaseVersion);
            answered = testConnectionToKVR(true);
        }
        m_view.setWaitCursor(false);
    }
    if (!answered) {
        return false;
    }
    // An answer here means the firmware is running, so the instrument is not in upload mode;
    // checkBootRomRevision relies on this to read the revisions again.
    m_bInUploadMode = false;
    // The language is set before the error-queue, release and revision queries that follow.
    setRemoteLangtoSCPI();
    (void)anySystemErrors();
    // Fills the model, serial number and release comparison from the identification just read.
    checkReleaseVersion();
    if (m_series.checksBootRom) {
        // The boot ROM revision can be read only while the firmware runs.
        readRevisions();
    }
    clearTemporaryCalibrationFlag(std::string(m_series.calibrationFlagQuery), m_series.calibrationFlagCommands);
    return true;
}

bool CInstrument::testConnectionToKVR(bool) {
    m_bLiveBox = true;
    if (!m_pConnection) {
        m_bLiveBox = false;
        return false;
    }
    (void)m_pConnection->flushInputBuffer();
    // Stale input is flushed first, so an earlier reply is not taken as this identification.
    if (!isAcceptedIdentification(send_IDN_query())) {
        m_bLiveBox = false;
    } else if (link().abortLeavesBlockOpen) {
        // It answers: whatever block an earlier session left it in has ended.
        InterruptedBlockNote::forget(InterruptedBlockNote::defaultFolder(), serialDevicePath());
    }
    m_status.PumpOneMessage();
    return m_bLiveBox;
}

// Everything before the first comma, or the whole reply when it has no comma.
std::string CInstrument::manufacturerOf(const std::string& reply) { return reply.substr(0, reply.find(',')); }

// The second comma-separated field, trimmed; "M, X1 ,123,A.01" gives "X1". Fewer than two fields
// give "".
std::string CInstrument::modelOf(const std::string& reply) {
    const auto fields = text::split(reply, ',');
    return fields.size() > 1 ? text::trimmed(fields[1]) : std::string();
}

std::string CInstrument::serialNumberOf(const std::string& reply) {
    const auto fields = text::split(reply, ',');
    return fields.size() > 2 ? text::trimmed(fields[2]) : std::string();
}

// Does nothing unless the last identification was accepted. It then extracts the fourth field as
// the instrument's release and compares it with m_strReleaseVersion.
void CInstrument::checkReleaseVersion() {
    if (m_strLastIDNResponse.empty() || !isAcceptedIdentification(m_strLastIDNResponse)) {
        return;
    }
    const auto fields = text::split(m_strLastIDNResponse, ',');
    std::string revision = fields.size() > 3 ? fields[3] : std::string();
    if (!revision.empty() && revision.front() == ' ') {
        revision.erase(0, 1);
    }
    // Drop the line terminator only when there is one: a reply that arrived without it keeps its
    // last character.
    if (!revision.empty() && revision.back() == '\n') {
        revision.pop_back();
    }
    if (!revision.empty() && revision.back() == '\r') {
        revision.pop_back();
    }
    m_BoxReleaseVersion = revision;
    m_strManufacturer = manufacturerOf(m_strLastIDNResponse);
    m_strModel = modelOf(m_strLastIDNResponse);
    m_strSerialNumber = serialNumberOf(m_strLastIDNResponse);

    // The release against the instrument: an older release, or one of the other generation.
    m_bOlderRelease = false;
    m_bSeriesMismatch = false;
    // Reads up to two decimal digits from `at`, stopping at the first non-digit; "A.02.05" gives 2
    // at position 2 and 5 at position 5. Missing or non-digit positions give 0.
    auto number = [](const std::string& text, std::size_t at) {
        int value = 0;
        for (std::size_t i = at; i < at + 2 && i < text.size(); ++i) {
            if (std::isdigit(static_cast<unsigned char>(text[i])) == 0) {
                break;
            }
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    if (m_strReleaseVersion.empty() || m_BoxReleaseVersion.empty()) {
        return;
    }
    const int releaseMajor = number(m_strReleaseVersion, 2);
    const int releaseMinor = number(m_strReleaseVersion, 5);
    const int boxMajor = number(m_BoxReleaseVersion, 2);
    const int boxMinor = number(m_BoxReleaseVersion, 5);
    // Major is compared, then minor. Release A.02.05 against instrument A.03.00 is older. When the
    // release is not older, different first letters (ignoring case) mark a series mismatch and
    // also count as older.
    if (releaseMajor < boxMajor || (releaseMajor == boxMajor && releaseMinor < boxMinor)) {
        m_bOlderRelease = true;
    } else if (std::toupper(static_cast<unsigned char>(m_strReleaseVersion[0])) !=
               std::toupper(static_cast<unsigned char>(m_BoxReleaseVersion[0]))) {
        m_bSeriesMismatch = true;
        m_bOlderRelease = true;
    }
}

// Exact model match ignoring case, otherwise the caller's mapping. An unknown model never matches.
bool CInstrument::isReleaseForInstrument(const std::string& releaseModel,
                                         const std::function<bool(const std::string&)>& mapsReleaseToModel) const {
    if (!m_strModel.empty() && text::iequals(releaseModel, m_strModel)) {
        return true;
    }
    return mapsReleaseToModel && !m_strModel.empty() && mapsReleaseToModel(m_strModel);
}

void CInstrument::setRemoteLangtoSCPI() { (void)sendCommand("\n\nsyst:lang \"SCPI\""); }

bool CInstrument::anySystemErrors() { return firstSystemError() != ErrorQueueReading::State::Empty; }

// Three outcomes: Empty when the first entry is "No error", Silent when nothing but whitespace
// came back, Errors for anything else.
ErrorQueueReading::State CInstrument::firstSystemError() {
    const std::string reply = send_query("\n\nsyst:err?", true, 0);
    if (reply.starts_with(kNoError)) {
        return ErrorQueueReading::State::Empty;
    }
    return text::trimmed(reply).empty() ? ErrorQueueReading::State::Silent : ErrorQueueReading::State::Errors;
}

std::string ErrorQueueReading::text() const {
    std::string joined;
    for (const auto& entry : entries) {
        joined += (joined.empty() ? "" : "; ") + entry;
    }
    return joined;
}

// At most kErrorQueueLimit queries, one entry each. Silent is set only when the very first reply
// is empty; a later empty reply ends the reading with the entries already collected.
ErrorQueueReading CInstrument::readErrorQueue() {
    ErrorQueueReading reading;
    for (int entry = 0; entry < kErrorQueueLimit; ++entry) {
        const std::string reply = text::trimmed(send_query("\n\nsyst:err?", true, 0));
        if (reply.empty()) {
            if (entry == 0) {
                reading.state = ErrorQueueReading::State::Silent;
            }
            break;
        }
        // "+0,..." and "0,..." both end the queue.
        if (reply.starts_with(kNoError) || reply.starts_with("+0,") || reply.starts_with("0,")) {
            break;
        }
        reading.entries.push_back(reply);
        reading.state = ErrorQueueReading::State::Errors;
    }
    return reading;
}

void CInstrument::clearErrorQueue() { (void)sendCommand("*CLS"); }

// Reads the error queue after a store and sets `cause` to the errors, to the lack of an answer, or
// to "" for an empty queue. Only the empty queue returns true.
bool CInstrument::confirmStored(const std::string& what, std::string& cause) {
    // An instrument that is still writing to its flash answers once it is done; one that never
    // answers has not told us the data is stored.
    const auto patience = m_clock.deadlineAfter(std::chrono::seconds(120));
    // Reads one full queue first; only a Silent result is polled again below.
    ErrorQueueReading reading = readErrorQueue();
    // A silent instrument is asked again about once a second for up to 120 s. An abort, or an
    // aborted pause, ends the polling and leaves the state Silent.
    while (reading.state == ErrorQueueReading::State::Silent && m_clock.now() < patience && !isAborted()) {
        // A late, partial reply is flushed so the next query does not read it.
        if (m_pConnection) {
            (void)m_pConnection->flushInputBuffer();
        }
        if (!sleepMs(1000)) {
            break;
        }
        reading = readErrorQueue();
    }
    switch (reading.state) {
    case ErrorQueueReading::State::Empty: cause.clear(); break;
    case ErrorQueueReading::State::Errors: cause = reading.text() + " after " + what; break;
    case ErrorQueueReading::State::Silent: cause = "No answer to syst:err? after " + what; break;
    }
    // Kept for later reporting, and cleared on success through the empty cause.
    m_strLastStoreCause = cause;
    return reading.state == ErrorQueueReading::State::Empty;
}

// Asks at least once, even when the deadline has already passed. An abort returns false, whether
// it is seen by the loop or ends a pause.
bool CInstrument::pollUntilAnswered(IClock::TimePoint deadline) {
    while (!isAborted()) {
        if (testConnectionToKVR(false)) {
            return true;
        }
        if (m_clock.now() >= deadline) {
            return false;
        }
        (void)abortablePause(kOneSecond);
    }
    return false;
}

namespace {
// A restarting instrument is silent. Over GPIB each settle poll listens this long only, so that an
// identification query sent into the restart does not hold the next poll back by the whole reply
// timeout; an instrument that runs answers it within milliseconds.
constexpr std::int32_t kSettlePollReplyMs = 1000;

// Shortens the GPIB reply timeout for the settle polls. restore, or destruction if restore was
// never called, sets it to kNormalTimeoutMs rather than to the earlier value. restore clears the
// pointer, so the destructor does not reset it again. Other transports are left alone.
class SettlePollReplyWindow {
public:
    explicit SettlePollReplyWindow(CConnectionBase* connection)
        : m_gpib(connection != nullptr ? dynamic_cast<CConnection_GPIB*>(&connection->transport()) : nullptr) {
        if (m_gpib != nullptr) {
            (void)m_gpib->setReplyTimeout(kSettlePollReplyMs);
        }
    }
    ~SettlePollReplyWindow() { restore(); }
    SettlePollReplyWindow(const SettlePollReplyWindow&) = delete;
    SettlePollReplyWindow& operator=(const SettlePollReplyWindow&) = delete;
    void restore() {
        if (m_gpib != nullptr) {
            (void)m_gpib->setReplyTimeout(CConnection_GPIB::kNormalTimeoutMs);
            m_gpib = nullptr;
        }
    }

private:
    CConnection_GPIB* m_gpib;
};
} // namespace

// Shows the reset text, waits for the link's restart pause, then polls until the instrument
// answers. After a settle pause it clears any errors the restart left, and ends with the
// upgrade-in-progress text.
bool CInstrument::waitForKVRToSettle(bool showMessage) {
    SetStatusText(kResetting);
    SettlePollReplyWindow pollWindow(m_pConnection.get());
    // The 95 s deadline starts before the restart pause, so the pause counts against it.
    const auto deadline = m_clock.deadlineAfter(std::chrono::seconds(95));
    // A serial instrument restarts its line last.
    (void)abortablePause(link().restartPause);

    bool settled = pollUntilAnswered(deadline);
    if (!settled && !isAborted()) {
        // Some instruments take longer than the deadline to come back: one more minute of tries.
        // An answer here counts as settled too.
        for (int attempt = 0; attempt < 61 && !isAborted(); ++attempt) {
            // An aborted pause ends the extra tries.
            if (!abortablePause(kOneSecond)) {
                break;
            }
            if (testConnectionToKVR(false)) {
                settled = true;
                break;
            }
        }
        if (!settled && showMessage && !isAborted()) {
            showBox(kTimeoutTitle, kTimeoutText, MessageIcon::Stop, MessageButtons::OK, connectionCause());
        }
    }
    // The normal reply timeout is restored before the settle pause and the error query, which may
    // need a full reply time.
    pollWindow.restore();
    if (settled) {
        SetStatusText(kSettling);
        (void)abortablePause(Milliseconds(5000));
    }
    SetStatusText(kUpgradeInProgress);
    // Errors a restart left behind are cleared, so they are not read later as a component's
    // errors.
    if (settled && anySystemErrors()) {
        (void)sendCommand("*CLS");
    }
    // An instrument that answered still gives false when the operator aborted during the settle
    // pause.
    return settled && !isAborted();
}

// --- options and cards ----------------------------------------------------------------------

std::string CInstrument::stripTrailingLineFeeds(std::string text) {
    // Both terminators are removed, in any order and any number, from the end only.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// Queries the detailed options, stores the raw text and the parsed codes, and derives the secured
// flag from that text before passing it to the status object.
bool CInstrument::readInstalledOptions() {
    resetPendingCount();
    if (!m_pConnection) {
        return false;
    }
    (void)m_pConnection->flushInputBuffer();
    m_lstOptions.clear();
    const std::string reply = askInstalledOptions();
    // m_bOptionsAnswered is true for any reply, while the return value needs text left after the
    // terminators are removed; a bare "\n" gives answered but returns false.
    m_bOptionsAnswered = !reply.empty();
    m_strInstalledOptions = stripTrailingLineFeeds(reply);
    m_lstOptions = parseOptionCodes(m_strInstalledOptions);
    // The secured flag is read from m_strInstalledOptions, so it must come after that is set.
    m_bSecured = readSecured();
    m_status.setInstrumentSecured(m_bSecured);
    return !m_strInstalledOptions.empty();
}

std::string CInstrument::askInstalledOptions() {
    if (link().queryReadsWholeLine) {
        return send_query(":DIAG:INFO:OPT:DET?", true, 0);
    }
    if (!writeQuery(":DIAG:INFO:OPT:DET?", kReplyPause)) {
        return {};
    }
    // On links that do not read whole lines, the reply is read only after a half-second status
    // wait.
    m_status.ShowStatusAndWait("Please wait...", Milliseconds(500), true);
    return readReply();
}

// The quotes are part of the search, so only a whole quoted entry matches, not a longer code that
// contains the same letters.
bool CInstrument::readSecured() { return m_strInstalledOptions.find("\"HB6\"") != std::string::npos; }

// Keeps the trimmed part of each quoted entry before its first comma; `"X1,desc","Y2"` gives X1
// and Y2. Empty codes are skipped.
std::vector<std::string> CInstrument::parseOptionCodes(const std::string& reply) {
    std::vector<std::string> codes;
    for (const auto& entry : quotedEntries(reply)) {
        std::string code = text::trimmed(entry.substr(0, entry.find(',')));
        if (!code.empty()) {
            codes.push_back(code);
        }
    }
    return codes;
}

// Parses the same way as the option codes; each code goes to `known` when kKnownCards lists it,
// and to `others` otherwise.
InstalledCards CInstrument::parseCards(const std::string& reply) {
    InstalledCards cards;
    for (const auto& entry : quotedEntries(reply)) {
        std::string card = text::trimmed(entry.substr(0, entry.find(',')));
        if (card.empty()) {
            continue;
        }
        const bool known = std::any_of(kKnownCards.begin(), kKnownCards.end(),
                                       [&](const CardEntry& e) { return e.card == card; });
        (known ? cards.known : cards.others).push_back(card);
    }
    return cards;
}

InstalledCards CInstrument::readInstalledCards() {
    m_cards = parseCards(stripTrailingLineFeeds(send_query("SERV:CARD:DATA?", true, 0)));
    return m_cards;
}

// --- files ----------------------------------------------------------------------------------

bool CInstrument::openFile(const std::string& path, std::ifstream& file) {
    // The stream's state is reset, so a stream left failed or at end of file by an earlier read
    // can open again.
    if (file.is_open()) {
        file.close();
    }
    file.clear();
    // Only a regular file of an image's size: a link to a device would be read without end.
    if (!isRegularFileWithin(path, kLargestImage)) {
        return false;
    }
    file.open(path, std::ios::binary);
    if (!file.is_open()) {
        return false;
    }
    file.seekg(0, std::ios::beg);
    return static_cast<bool>(file);
}

// Returns the bytes actually read. A short last block still comes back although the stream is then
// failed, and the next call returns 0.
std::size_t CInstrument::readFileBytes(std::ifstream& file, std::uint8_t* buffer, std::size_t count) {
    if (!file) {
        return 0;
    }
    file.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(count));
    const auto got = file.gcount();
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

// -1 for anything that is not a regular file of at most kLargestImage bytes, which callers take as
// "no file".
long long CInstrument::fileLength(const std::string& path) {
    std::uint64_t size = 0;
    return isRegularFileWithin(path, kLargestImage, &size) ? static_cast<long long>(size) : -1;
}

// The read-back copy goes through the same regular-file and size check as the local file before
// the bytes are compared.
bool CInstrument::compareFiles(const std::string& localPath, const std::string& retrievedPath) {
    FileOpenStatus status = FileOpenStatus::Ok;
    const UniqueFd fd = openRegularFileDescriptor(retrievedPath, kLargestImage, status);
    return fd && compareWithCopy(localPath, fd.get());
}

namespace {
// Up to `count` bytes of the descriptor; fewer only at its end or on an error.
std::size_t readDescriptor(int fd, std::uint8_t* buffer, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd, buffer + got, count - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return got;
}
} // namespace

bool CInstrument::compareWithCopy(const std::string& localPath, int retrievedFd) {
    std::ifstream local;
    // The retrieved descriptor is rewound, because retrieveFile leaves it at its end after
    // writing.
    if (!openFile(localPath, local) || ::lseek(retrievedFd, 0, SEEK_SET) != 0) {
        return false;
    }
    std::array<std::uint8_t, 4096> localBlock{};
    std::array<std::uint8_t, 4096> retrievedBlock{};
    while (true) {
        const std::size_t got = readFileBytes(local, localBlock.data(), localBlock.size());
        if (got == 0) {
            break;
        }
        // For each local chunk, the copy must supply at least the same number of bytes.
        if (readDescriptor(retrievedFd, retrievedBlock.data(), got) < got) {
            return false;
        }
        if (!std::equal(localBlock.begin(), localBlock.begin() + static_cast<long>(got), retrievedBlock.begin())) {
            return false;
        }
    }
    // The instrument may end what it sends back with a line terminator.
    while (true) {
        const std::size_t extra = readDescriptor(retrievedFd, retrievedBlock.data(), retrievedBlock.size());
        if (extra == 0) {
            return true;
        }
        // After the local file ends, only line terminators may follow: a copy holding "ABC\r\n"
        // matches a local "ABC", while any other extra byte fails.
        if (!std::all_of(retrievedBlock.begin(), retrievedBlock.begin() + static_cast<long>(extra),
                         [](std::uint8_t b) { return b == '\n' || b == '\r'; })) {
            return false;
        }
    }
}

// Reads a file back into the scratch file. The connection's file services are used when the link
// has them; otherwise the bytes after the reply's block header are written by hand. A wrong
// declared length or a short block sets m_strReadBackCause.
bool CInstrument::retrieveFile(const std::string& readBackCommand, ScratchFile& copy, std::uint64_t expectedLength) {
    if (!m_pConnection) {
        return false;
    }
    // The scratch file is emptied before each attempt, so a retry after a correction does not
    // append to the earlier copy.
    if (!copy.valid() || !copy.truncate()) {
        showBox(kTempFileTitle, kTempFileText, MessageIcon::Stop);
        return false;
    }
    // With file services, the connection streams the read-back straight into the scratch
    // descriptor.
    if (link().fileServices) {
        return m_pConnection->readBackToFile(readBackCommand, copy.fd(), expectedLength);
    }
    if (!writeQuery(readBackCommand, kReplyPause)) {
        return false;
    }
    // A block that declares more than the file is refused as soon as its header is in.
    m_pConnection->limitNextBlock(expectedLength);
    ConnectionVariant reply;
    if (!m_pConnection->readResponse(reply)) {
        return false;
    }
    Bytes bytes = reply.toBytes();
    // Take the data after the first definite-length header, by its declared length, which must be
    // the length of the file it is compared with.
    std::size_t dataStart = 0;
    std::size_t dataLength = bytes.size();
    // Looks for the first '#' followed by a digit. "#3128" followed by 128 bytes and "\n" has a
    // 5-byte header, declares 128, and takes exactly those bytes, leaving the line feed out. A
    // reply with no header is written whole.
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == '#' && std::isdigit(bytes[i + 1]) != 0) {
            // "#0" declares no length: the rest of the reply is the data.
            const BlockHeader header = parseBlockHeader(
                std::string_view(reinterpret_cast<const char*>(bytes.data()) + i, bytes.size() - i));
            // Any header other than #0 must have parsed completely, or the read-back fails.
            if (bytes[i + 1] != '0' && header.state != BlockHeader::State::Complete) {
                return false;
            }
            const std::uint64_t declared = header.length;
            // #0 has a two-byte header and no length; other headers skip their own parsed size.
            dataStart = i + (bytes[i + 1] == '0' ? 2 : header.size);
            if (bytes[i + 1] != '0') {
                if (declared != expectedLength) {
                    m_strReadBackCause = "the read-back declares " + std::to_string(declared) +
                                         " bytes, the file compared with has " + std::to_string(expectedLength);
                    return false;
                }
                if (bytes.size() - dataStart < declared) {
                    m_strReadBackCause = "the read-back holds " + std::to_string(bytes.size() - dataStart) + " of " +
                                         std::to_string(declared) + " bytes";
                    return false;
                }
                dataLength = static_cast<std::size_t>(declared);
            } else {
                dataLength = bytes.size() - dataStart;
            }
            break;
        }
    }
    if (dataLength > bytes.size() - dataStart) {
        dataLength = bytes.size() - dataStart;
    }
    const std::uint8_t* data = bytes.data() + dataStart;
    while (dataLength > 0) {
        const ssize_t done = ::write(copy.fd(), data, dataLength);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            showBox("Invalid Operation", kTempFileText, MessageIcon::Stop);
            return false;
        }
        data += done;
        dataLength -= static_cast<std::size_t>(done);
    }
    return true;
}

bool CInstrument::verifyFile(const std::string& localPath, ScratchFile& copy, const std::string& readBackCommand,
                             const std::string& catalogCommand) {
    // Over RS-232 nothing is read back: the file counts as verified when the catalogue lists its
    // name with the local size. `:MMEM:DATA? "/USER/A.STA"` asks `:MMEM:CAT? "/USER/"`, and an
    // entry `"A.STA,BIN,1234"` gives 1234 to compare with the local length.
    if (isRS232()) {
        // The remote path is the quoted text of the read-back command; its directory ends at the second "/".
        std::string remotePath = readBackCommand;
        const auto open = readBackCommand.find('"');
        if (open != std::string::npos) {
            const auto close = readBackCommand.find('"', open + 1);
            remotePath = readBackCommand.substr(open + 1,
                                                close == std::string::npos ? std::string::npos : close - open - 1);
        }
        const auto first = remotePath.find('/');
        const auto second = first == std::string::npos ? std::string::npos : remotePath.find('/', first + 1);
        const std::string directory = second == std::string::npos ? remotePath : remotePath.substr(0, second + 1);
        const std::string fileName = remotePath.substr(
            remotePath.rfind('/') == std::string::npos ? 0 : remotePath.rfind('/') + 1);
        std::string query = catalogCommand.empty() ? std::string(":MMEM:CAT?") : catalogCommand;
        if (query.find('"') == std::string::npos) {
            query += " \"" + directory + "\"";
        }
        const std::string reply = send_query(query, true, 0);
        const auto at = fileName.empty() ? std::string::npos : reply.find(fileName);
        if (at == std::string::npos) {
            return false;
        }
        const auto after = at + fileName.size();
        const auto quote = reply.find('"', after);
        const std::string rest = reply.substr(after, quote == std::string::npos ? std::string::npos : quote - after);
        const std::string sizeText = text::trimmed(
            rest.substr(rest.rfind(',') == std::string::npos ? 0 : rest.rfind(',') + 1));
        if (sizeText.empty() || !std::all_of(sizeText.begin(), sizeText.end(),
                                             [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
            return false;
        }
        // A local file that fails the regular-file check gives -1, which no listed size equals.
        return std::stoll(sizeText) == fileLength(localPath);
    }
    const long long expected = fileLength(localPath);
    if (expected < 0) {
        return false;
    }
    (void)sendCommand(":DIAG:FILE:IKRNQW MSUS_TRUE");
    // Reading a file back changes nothing on the instrument, so the operator may end it (the Abort
    // button, Ctrl-C) even while the rest of the validation cannot be interrupted.
    m_status.EnableAbortButton(true);
    // Only a cause set during this read-back is reported, since it is cleared first.
    m_strReadBackCause.clear();
    const bool retrieved = retrieveFile(readBackCommand, copy, static_cast<std::uint64_t>(expected));
    m_status.EnableAbortButton(false);
    // A cause from retrieveFile takes precedence; otherwise the transport's last failure is used.
    if (!retrieved && m_strReadBackCause.empty()) {
        m_strReadBackCause = connectionCause();
    }
    (void)sendCommand(":DIAG:FILE:IKRNQW MSUS_FALSE");
    // An abort during the read-back counts as a failure even when the copy arrived.
    if (!retrieved || isAborted()) {
        return false;
    }
    if (!compareWithCopy(localPath, copy.fd())) {
        m_strReadBackCause = "the copy read back differs from " + baseName(localPath);
        return false;
    }
    return true;
}

// --- components -----------------------------------------------------------------------------

std::string CInstrument::normaliseVersionReply(std::string reply, int kind) {
    // Terminators and one pair of enclosing quotes are removed. For a baseband kind, `"X,1.2.3,Y"`
    // gives 1.2.3, and a reply without a comma gives "".
    reply = stripTrailingLineFeeds(std::move(reply));
    if (!reply.empty() && reply.front() == '"') {
        reply.erase(0, 1);
    }
    if (!reply.empty() && reply.back() == '"') {
        reply.pop_back();
    }
    if (isBasebandKind(kind)) {
        const auto comma = reply.find(',');
        if (comma == std::string::npos) {
            return {};
        }
        const auto next = reply.find(',', comma + 1);
        reply = reply.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
    }
    return reply;
}

// "" for an invalid kind or one with no version query, without asking the instrument.
std::string CInstrument::readComponentVersion(int kind) {
    if (!isValidKind(kind) || kComponentKinds[static_cast<std::size_t>(kind)].versionQuery.empty()) {
        return {};
    }
    const std::string query(kComponentKinds[static_cast<std::size_t>(kind)].versionQuery);
    return normaliseVersionReply(send_query(query, true, 0), kind);
}

// The prefix, '#', the digit count and the length, with outer whitespace trimmed: `:MMEM:DATA
// "/A", ` with 1234 gives `:MMEM:DATA "/A", #41234`, and a length of 0 gives "#10".
std::string CInstrument::blockHeader(const std::string& prefix, std::uint64_t length) {
    const std::string digits = std::to_string(length);
    return text::trimmed(prefix + "#" + std::to_string(digits.size()) + digits);
}

// Sends a file's bytes after a header the caller has already written, chunk by chunk with
// progress. It returns true only when exactly `length` bytes went out and no abort came; otherwise
// the instrument's half-open block is handed to abandonedBlock.
bool CInstrument::SendDSPNEW(const std::string& itemName, const std::string& path, std::uint64_t length,
                             const std::string& prefix, std::uint64_t& counter) {
    if (!m_pConnection) {
        return false;
    }
    if (link().fileServices) {
        if (!m_pConnection->sendFileBlock(blockHeader(prefix, length), path)) {
            return false;
        }
        // With file services the connection sends header and file together, so the counter and
        // progress advance by the full length at once.
        counter += length;
        m_status.updateProgress();
        return !isAborted();
    }
    // The caller wrote the block's header: from here the instrument counts `length` bytes, and a
    // block left short has to be dealt with however this function is left.
    m_blockBytesLeft = length;
    // Runs on every return below, including the early ones before the file is open; any count
    // still left is passed to abandonedBlock.
    struct BlockEnd {
        CInstrument& driver;
        ~BlockEnd() {
            if (driver.m_blockBytesLeft > 0) {
                driver.abandonedBlock(driver.m_blockBytesLeft);
            }
            driver.m_blockBytesLeft = 0;
        }
    } blockEnd{*this};
    std::ifstream file;
    if (!openFile(path, file)) {
        return false;
    }
    const bool flashPauses = itemName.find("DG3 DSP") != std::string::npos;
    std::array<std::uint8_t, kChunkSize> buffer{};
    std::uint64_t sent = 0;
    std::size_t got = 0;
    do {
        // Each read asks for a full kChunkSize, except for the last piece of `length`.
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, length - sent));
        got = readFileBytes(file, buffer.data(), chunk);
        // The DG3 DSP writes each 64 KiB to flash before it takes more: before the second chunk
        // and every 32 chunks after it.
        if (flashPauses && sent >= chunk && (sent - chunk) % kFlashPauseEvery == 0) {
            SetStatusText("Signal generator is writing a block to Flash memory");
            m_clock.sleepFor(Milliseconds(2000));
            SetStatusText(kUpgradeInProgress);
        }
        // A short read still sends what it got; the loop then ends because got is below
        // kChunkSize, and the final comparison of sent with length decides the result.
        if (got > 0 && !writeRaw(buffer.data(), got)) {
            return false;
        }
        counter += got;
        sent += got;
        // Updated after every write, so BlockEnd knows how many bytes the instrument is still
        // counting.
        m_blockBytesLeft = length - std::min(sent, length);
        m_status.reportBytes(sent, length);
        m_status.updateProgress();
    } while (got == kChunkSize && sent != length && !isAborted());
    if (isAborted()) {
        return false;
    }
    return sent == length;
}

// "" off RS-232, or when the transport is not the serial connection.
std::string CInstrument::serialDevicePath() const {
    if (!isRS232()) {
        return {};
    }
    const auto* serial = dynamic_cast<const CConnection_RS232*>(&m_pConnection->transport());
    return serial != nullptr ? serial->devicePath() : std::string();
}

// Either drops the half-sent block through the link's device clear, or records a note for this
// serial device that a later session can show.
void CInstrument::abandonedBlock(std::uint64_t left) {
    if (link().deviceClearDropsBlock) {
        // A selected device clear makes the instrument drop the block it was counting, so that the
        // next command (and the next session) is heard again.
        (void)m_pConnection->flushInputBuffer();
        return;
    }
    const std::string device = serialDevicePath();
    if (device.empty()) {
        return;
    }
    // RS-232 has no device clear: only a power cycle ends the block. The next session on this
    // device gives the note as the cause when the instrument does not answer.
    const std::time_t now = m_clock.wallTime();
    std::tm local{};
    ::localtime_r(&now, &local);
    std::array<char, 32> when{};
    std::strftime(when.data(), when.size(), "%Y-%m-%d %H:%M", &local);
    const std::string note = "The last upgrade over " + device + " (" + when.data() + ") stopped with " +
                             std::to_string(left) +
                             " bytes of a data block unsent: the signal generator takes whatever it receives as "
                             "data of that block, and answers nothing, until it is power-cycled.";
    (void)InterruptedBlockNote::record(InterruptedBlockNote::defaultFolder(), device, note);
}

// "" when nothing is recorded for this device or when not on RS-232.
std::string CInstrument::interruptedBlockNote() const {
    const std::string device = serialDevicePath();
    if (device.empty()) {
        return {};
    }
    return InterruptedBlockNote::read(InterruptedBlockNote::defaultFolder(), device).value_or(std::string());
}

// Main firmware and kinds without a block command are refused here, and so is a file that fails
// the length check.
bool CInstrument::upgradeComponentByKind(int kind, const std::string& path, std::uint64_t& counter) {
    if (!isValidKind(kind) || kind == kMainFirmwareKind ||
        kComponentKinds[static_cast<std::size_t>(kind)].blockCommand.empty()) {
        return false;
    }
    const auto& entry = kComponentKinds[static_cast<std::size_t>(kind)];
    const long long length = fileLength(path);
    if (length < 0) {
        return false;
    }
    if (!connectionReady()) {
        return false;
    }
    m_status.SetComponentText(std::string(entry.itemText));
    const std::string prefix(entry.blockCommand);
    // Cleared before the header, so the confirmation below sees only this block's errors.
    clearErrorQueue();
    // On raw links the header is written here; SendDSPNEW then counts the data against it.
    if (!link().fileServices) {
        const std::string header = blockHeader(prefix, static_cast<std::uint64_t>(length));
        if (!writeRaw(reinterpret_cast<const std::uint8_t*>(header.data()), header.size())) {
            return false;
        }
    }
    SetStatusText(kUpgradeInProgress);
    if (!SendDSPNEW(std::string(entry.itemText), path, static_cast<std::uint64_t>(length), prefix, counter)) {
        return false;
    }
    (void)sendCommand("");
    // An aborted wait fails the component without asking the error queue.
    if (!sleepMs(4000)) {
        return false;
    }
    std::string cause;
    return confirmStored(describeStoreCommand(prefix), cause);
}

bool CInstrument::prepareMainFirmwareTransfer() { return true; }

// --- checks before main firmware ------------------------------------------------------------

void CInstrument::readRevisions() {
    // An empty reply keeps the earlier revisions, so a failed read in upload mode does not erase
    // what was learned while the firmware ran.
    const std::string reply = send_query(":DIAG:INFO:REV?", true, 0);
    if (!reply.empty()) {
        m_strRevisionsReply = reply;
    }
}

// The third field with trailing whitespace removed; "" when the reply has fewer than four fields.
std::string CInstrument::bootRomRevision() const {
    const auto fields = text::split(m_strRevisionsReply, ',');
    if (fields.size() < 4) {
        return {};
    }
    return std::string(text::trimRight(fields[2]));
}

// `message` is always filled, so the caller can show it on false. No stored reply returns true, a
// reply with fewer than four fields returns false, and otherwise the revision is compared with
// m_strMinBootRom character by character as text.
bool CInstrument::checkBootRomRevision(std::string& message) {
    if (!m_bInUploadMode) {
        readRevisions();
    }
    message = "The Boot ROM revision of the signal generator must be " + m_strMinBootRom + " or later." +
              "\n\nPlease do the following:\n" + "\t1. Press and HOLD 'Recall' key.\n" +
              "\t2. Power-cycle the signal generator.\n" +
              "\t3. Release 'Recall' key only when the last line of text on the instrument screen\n\t      reads "
              "\"Ready for TFTP, GPIB or RS232 upload\".\n" +
              "\nDoes the last line read \"Ready for TFTP, GPIB or RS232 upload\"?";
    if (m_strRevisionsReply.empty()) {
        return true; // nothing is known against the boot ROM
    }
    if (text::split(m_strRevisionsReply, ',').size() < 4) {
        return false;
    }
    return bootRomRevision().compare(m_strMinBootRom) >= 0;
}

// Reads the free space from the /SYS catalogue. `message` is filled for the caller's use on false.
bool CInstrument::checkFlashSpace(std::string& message) {
    std::string reply = send_query(":MMEM:CAT? \"/SYS\"", true, 0);
    if (reply.empty()) {
        // When the first ask gets nothing, a second one waits 200 ms for its reply.
        reply = send_query(":MMEM:CAT? \"/SYS\"", false, 200);
    }
    message = "The signal generator does not have enough flash memory.\n\nDelete unwanted user files and try again.";
    // No answer at all counts as enough space.
    if (reply.empty()) {
        return true;
    }
    // An empty catalogue answers only "<used>,<free>": that is enough to know the free space.
    const auto fields = text::split(reply, ',');
    if (fields.size() < 2) {
        return false;
    }
    const std::string& freeText = fields[1];
    std::uint64_t freeBytes = 0;
    const auto* begin = freeText.data();
    // Leading spaces and '+' are skipped, since from_chars accepts neither; "1024, +5000" gives
    // 5000 free bytes. Text after the digits is ignored.
    while (begin < freeText.data() + freeText.size() && (*begin == ' ' || *begin == '+')) {
        ++begin;
    }
    const auto result = std::from_chars(begin, freeText.data() + freeText.size(), freeBytes);
    if (result.ec != std::errc()) {
        return false;
    }
    return freeBytes >= m_nFlashRequired;
}

// Only links with file services load configuration files this way. The error queue is cleared
// before the FTP transfer and read afterwards, so only errors from this load decide the result.
bool CInstrument::updateConfigurationFileLan(const std::string& path, std::uint64_t length, std::uint64_t& counter) {
    if (!link().fileServices) {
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
    // The counter is set to the whole length rather than added to.
    counter = length;
    std::string cause;
    return confirmStored("the FTP load of /SYS/" + std::filesystem::path(path).filename().string(), cause);
}

// Besides answering, it refreshes the release comparison, the options and the cards; failures of
// the last two do not stop the upgrade.
bool CInstrument::makeReadyForUpgrade() {
    if (!testConnectionToKVR(false)) {
        return false;
    }
    checkReleaseVersion();
    (void)readInstalledOptions();
    (void)readInstalledCards();
    return true;
}

bool CInstrument::finalCheckBeforeRun() {
    if (!testConnectionToKVR(false)) {
        return false;
    }
    checkReleaseVersion();
    return true;
}

// Asks the query, and once more with a 300 ms wait if the first gets no answer. Unless the flag
// reads clear, it sends the series' commands and has the instrument rebooted.
void CInstrument::clearTemporaryCalibrationFlag(const std::string& query, std::span<const char* const> commands) {
    std::string reply = send_query(query, true, 0);
    if (reply.empty()) {
        reply = send_query(query, false, 300);
    }
    // No answer at all leaves the flag alone.
    if (reply.empty()) {
        return;
    }
    // A reply starting "+0.0" means the flag is already clear.
    if (reply.size() >= 4 && reply.starts_with("+0.0")) {
        return;
    }
    SetStatusText("Clearing temporary flag.  Please wait...");
    for (const char* command : commands) {
        (void)sendCommand(command);
    }
    (void)m_status.RebootInstrument();
    SetStatusText("Connecting to the signal generator...");
}

// --- upgrade scripts ------------------------------------------------------------------------

std::string CInstrument::GetParentDirectoryName(const std::vector<std::string>& files) {
    // The directory the files have in common. Folders "/d/ab/" and "/d/ac/" share "/d/a", which is
    // cut back to "/d/" so that only whole directory names remain. No files give "".
    std::string common;
    bool first = true;
    for (const auto& file : files) {
        const auto slash = file.find_last_of("\\/");
        const std::string directory = slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
        if (first) {
            common = directory;
            first = false;
            continue;
        }
        std::size_t same = 0;
        while (same < common.size() && same < directory.size() && common[same] == directory[same]) {
            ++same;
        }
        common.resize(same);
        // Cut back to a whole directory name.
        const auto last = common.find_last_of("\\/");
        common.resize(last == std::string::npos ? 0 : last + 1);
    }
    return common;
}

// Writes the header (except when the link has file services), sends the file and confirms the
// store through the error queue. The item's status text and cause record how it ended.
bool CInstrument::sendItemBlock(CUpgradeItem& item, const std::string& path, const std::string& prefix) {
    const long long length = fileLength(path);
    if (length < 0) {
        item.m_strStatusText = kItemFailed;
        return false;
    }
    if (!connectionReady()) {
        item.m_strStatusText = kItemFailed;
        return false;
    }
    m_status.SetComponentText("Upgrading " + item.m_strDisplayName + "...");
    // Errors already in the queue are not this block's.
    clearErrorQueue();
    if (!link().fileServices) {
        const std::string header = blockHeader(prefix, static_cast<std::uint64_t>(length));
        if (!writeRaw(reinterpret_cast<const std::uint8_t*>(header.data()), header.size())) {
            item.m_strStatusText = kItemFailed;
            return false;
        }
    }
    SetStatusText(kUpgradeInProgress);
    std::uint64_t counter = 0;
    const bool sent = SendDSPNEW(item.m_strDisplayName, path, static_cast<std::uint64_t>(length), prefix, counter);
    // The bytes sent are added to the item even when the block fails, so its count shows what went
    // out.
    item.m_nBytesSent += counter;
    if (!sent) {
        item.m_strStatusText = kItemFailed;
        return false;
    }
    // Only the instrument knows whether it kept the data: a refused block leaves an error.
    std::string cause;
    if (!confirmStored(describeStoreCommand(prefix), cause)) {
        item.m_strStatusText = kItemFailed;
        item.m_strCause = cause;
        return false;
    }
    item.m_strStatusText = kItemSuccessful;
    return true;
}

// Sends every file of the item, each as a block whose command is made by filling the markers. With
// `:MMEM:DATA "/SYS/{{FileName}}",` a file C:\x\f.cfg is sent under `:MMEM:DATA "/SYS/f.cfg", `
// followed by its header.
bool CInstrument::runFileListCommand(CUpgradeItem& item, const std::string& value, bool copyFiles) {
    std::string command = value;
    if (copyFiles) {
        const auto dir = command.find("{{DirName}}");
        if (dir == std::string::npos) {
            item.m_strStatusText = kItemFailed;
            return false;
        }
        command.replace(dir, std::string_view("{{DirName}}").size(), item.m_strDestDir);
    }
    const auto marker = command.find("{{FileName}}");
    if (marker == std::string::npos) {
        item.m_strStatusText = kItemFailed;
        return false;
    }
    const std::string prefix = command.substr(0, marker);
    std::string suffix = command.substr(marker + std::string_view("{{FileName}}").size());
    // The suffix is given a trailing space, which blockHeader's trim removes again after the
    // header is appended.
    if (suffix.empty() || suffix.back() != ' ') {
        suffix += ' ';
    }
    const std::string parent = copyFiles ? GetParentDirectoryName(item.m_lstFiles) : std::string();
    for (const auto& file : item.m_lstFiles) {
        std::string name;
        if (copyFiles) {
            name = file.substr(std::min(parent.size(), file.size()));
            std::replace(name.begin(), name.end(), '\\', '/');
        } else {
            name = baseName(file);
        }
        if (!sendItemBlock(item, file, prefix + name + suffix)) {
            item.m_strStatusText = kItemFailed;
            return false;
        }
        // Recorded for runUpgradeCommands, which checks that every file of the item was delivered.
        m_lstDeliveredFiles.push_back(file);
        (void)sendCommand("");
    }
    return true;
}

// A value starting with "AUTO" (in any case) reboots by command; anything else asks the operator
// for a power cycle.
bool CInstrument::restartFromScript(const std::string& value) {
    m_status.SetComponentText("");
    return text::istartsWith(value, "AUTO") ? m_status.RebootInstrument() : m_status.PowerCycleInstrument();
}

bool CInstrument::runSendQuery(const std::string& value, UpgradeCommandInterpreter* interpreter) {
    // Fields are separated by ";;;": keep every third piece.
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Up to four fields separated by ";;;": the query, a per-ask wait in ms, a retry budget in ms
    // and a variable name. Missing fields are empty and parse as 0.
    while (parts.size() < 4) {
        const auto at = value.find(";;;", start);
        parts.push_back(value.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) {
            break;
        }
        start = at + 3;
    }
    parts.resize(4);
    std::string query = parts[0];
    if (query.size() > 1 && query.front() == '"' && query.back() == '"') {
        query = query.substr(1, query.size() - 2);
    }
    // `"Q?";;;100;;;5000;;;V` asks Q? with a 100 ms wait, asks up to five more times a second
    // apart while the reply is empty, and stores the reply in V.
    const long waitTime = std::strtol(parts[1].c_str(), nullptr, 10);
    const long maximumWait = std::strtol(parts[2].c_str(), nullptr, 10);
    // Within a validation's correction, a query past the validation's bound is not asked.
    std::string reply = validationTimeUp() ? std::string() : send_query(query, false, static_cast<int>(waitTime));
    for (long retry = 0; reply.empty() && retry < maximumWait / 1000 && !validationTimeUp(); ++retry) {
        if (!sleepMs(1000)) {
            break;
        }
        reply = send_query(query, false, static_cast<int>(waitTime));
    }
    reply = stripTrailingLineFeeds(reply);
    const std::string variable = text::trimmed(parts[3]);
    if (interpreter != nullptr && !variable.empty()) {
        (void)interpreter->AssignReceived(variable, reply);
    }
    // This always returns true: an unanswered query stores an empty reply rather than failing the
    // item.
    return true;
}

// Looks the name up without regard to case and runs the command if this series supports it. A
// false return stops the item's script.
bool CInstrument::executeScriptCommand(CUpgradeItem& item, const std::string& name, const std::string& value,
                                       UpgradeCommandInterpreter* interpreter) {
    const auto entry = std::find_if(kScriptCommands.begin(), kScriptCommands.end(),
                                    [&](const ScriptCommandEntry& e) { return text::iequals(e.name, name); });
    if (entry == kScriptCommands.end() || !runsCommand(m_series, entry->command)) {
        return true; // not a command of this series: ignored
    }
    switch (entry->command) {
    case ScriptCommand::Command: {
        // A "{%n}" marker sends file n of the item as a data block under the text before the
        // marker; `:MMEM:DATA "/A", {%2}` sends the second file. With no closing brace, or with n
        // below 1, file 1 is used.
        const auto block = value.find("{%");
        if (block == std::string::npos) {
            return sendCommand(value);
        }
        const auto close = value.find('}', block);
        std::size_t number = 1;
        if (close != std::string::npos) {
            const long n = std::strtol(value.substr(block + 2, close - block - 2).c_str(), nullptr, 10);
            number = n > 0 ? static_cast<std::size_t>(n) : 1;
        }
        const std::string path = item.GetFile(number - 1);
        if (path.empty()) {
            item.m_strStatusText = kItemFailed;
            return false;
        }
        if (!sendItemBlock(item, path, value.substr(0, block))) {
            return false;
        }
        m_lstDeliveredFiles.push_back(path);
        return true;
    }
    case ScriptCommand::FileListCommand: return runFileListCommand(item, value, false);
    case ScriptCommand::CopyFilesCommand: return runFileListCommand(item, value, true);
    case ScriptCommand::Sleep: return sleepMs(std::strtol(value.c_str(), nullptr, 10));
    case ScriptCommand::Reboot:
        if (!restartFromScript(value)) {
            item.m_strStatusText = kItemFailed;
            return false;
        }
        return true;
    // The file must exist and open. For a component other than main firmware that is all this
    // command does, and the file is not recorded as delivered.
    case ScriptCommand::SendFile: {
        const std::string path = item.GetFile(fileNumber(value, 1) - 1);
        const long long length = path.empty() ? -1 : fileLength(path);
        std::ifstream probe;
        if (length < 0 || !openFile(path, probe)) {
            item.m_strStatusText = kItemFailed;
            return false;
        }
        probe.close();
        // Main firmware goes over the LAN path when the link has file services, and through
        // SendMainFw otherwise; only a successful send records the file.
        if (!item.m_bMainFirmware) {
            return true;
        }
        std::uint64_t counter = 0;
        const bool sent = link().fileServices
                              ? sendMainFirmwareOverLan(path, static_cast<std::uint64_t>(length), counter)
                              : SendMainFw(path, static_cast<std::uint64_t>(length), counter);
        item.m_nBytesSent += counter;
        item.m_strStatusText = sent ? kItemSuccessful : kItemFailed;
        if (sent) {
            m_lstDeliveredFiles.push_back(path);
        }
        return sent;
    }
    case ScriptCommand::SetStatusText: SetStatusText(value); return true;
    case ScriptCommand::SetDownloadItemText: m_status.SetComponentText(value); return true;
    case ScriptCommand::DisplayMessage: {
        const int answer = m_status.ScriptMessageAnswer(value);
        // The sixth field names the variable that receives the answer.
        std::size_t start = 0;
        std::string assignTo;
        for (int field = 0; field < 6; ++field) {
            const auto at = value.find(";;;", start);
            if (field == 5) {
                assignTo = text::trimmed(value.substr(start, at == std::string::npos ? std::string::npos : at - start));
            }
            if (at == std::string::npos) {
                break;
            }
            start = at + 3;
        }
        if (interpreter != nullptr && !assignTo.empty()) {
            (void)interpreter->AssignReceived(assignTo, std::to_string(answer));
        }
        return true;
    }
    // Exit returns false, so the script stops after the application has been told to end.
    case ScriptCommand::Exit: m_status.EndApplication(value, ""); return false;
    case ScriptCommand::SetUpgradeStatusText: item.m_strStatusText = value; return true;
    case ScriptCommand::UpdateProgressBar:
        if (!sleepMs(100)) {
            return false;
        }
        m_status.PumpOneMessage();
        m_status.updateProgress();
        return true;
    case ScriptCommand::SendQuery: return runSendQuery(value, interpreter);
    }
    return true;
}

// Runs one item's script command by command, pumping messages between commands. Afterwards it
// marks a Successful item as failed when some of its files never reached the instrument.
bool CInstrument::runUpgradeCommands(CUpgradeItem& item, UpgradeCommandInterpreter& interpreter) {
    const std::string& name = item.m_strDisplayName;
    // For a serial component, the RS-232 settings must be prepared first. A component the serial
    // link does not accept counts as done, and nothing is run for it.
    if (!item.m_bMainFirmware && isRS232()) {
        if (!m_status.PrepareRs232Settings()) {
            item.m_strStatusText = kItemRs232NotPrepared;
            return false;
        }
        if (!acceptsSerialComponentUpgrade(item)) {
            return true;
        }
    }
    if (!interpreter.PrepareItem(item.m_strID)) {
        showBox("Error: Unable To Upgrade",
                "Unable to upgrade \"" + name + "\"\nbecause no upgrade commands were specified.", MessageIcon::Stop);
        item.m_strStatusText = kItemNoCommands;
        return false;
    }
    m_status.SetComponentText("Upgrading " + name + "...");
    // Cleared for each run, so a correction's rerun counts only its own deliveries.
    m_lstDeliveredFiles.clear();
    std::string command;
    std::string value;
    while (interpreter.NextCommand(command, value)) {
        const std::string before = item.m_strStatusText;
        if (!executeScriptCommand(item, command, value, &interpreter)) {
            // A command that failed without setting its own status gets the generic failure,
            // unless the operator aborted.
            if (item.m_strStatusText == before && !isAborted()) {
                item.m_strStatusText = kItemFailed;
            }
            return false;
        }
        // Commands that neither wait nor transfer pump nothing themselves: the operator's abort
        // (the Abort button, Ctrl-C) is taken in here, before the next command.
        m_status.PumpOneMessage();
        if (isAborted()) {
            return false;
        }
    }
    // A component is loaded only when every file of it reached the instrument, whatever the
    // script chose to send.
    std::size_t reached = 0;
    for (const std::string& file : item.m_lstFiles) {
        reached += std::find(m_lstDeliveredFiles.begin(), m_lstDeliveredFiles.end(), file) != m_lstDeliveredFiles.end()
                       ? 1U
                       : 0U;
    }
    // Only a Successful status is lowered. With 1 of 2 files delivered, the cause becomes "1 of
    // the 2 files ...", unless a cause was already set.
    if (reached < item.m_lstFiles.size() && text::trimmed(item.m_strStatusText) == kItemSuccessful) {
        item.m_strStatusText = kItemFailed;
        if (item.m_strCause.empty()) {
            item.m_strCause = std::to_string(reached) + " of the " + std::to_string(item.m_lstFiles.size()) +
                              " files of the component reached the signal generator";
        }
    }
    return true;
}

// No final commands counts as success. Only Command, Sleep and Reboot are run; other names are
// passed over.
bool CInstrument::runFinalCommands(UpgradeCommandInterpreter& interpreter) {
    if (!interpreter.RunFinalCommands()) {
        return true;
    }
    std::string name;
    std::string value;
    while (interpreter.NextFinalCommand(name, value)) {
        // A failed Command does not stop the final commands; only an aborted sleep, a failed
        // restart or an abort does.
        if (text::iequals(name, "Command")) {
            (void)sendCommand(value);
        } else if (text::iequals(name, "Sleep")) {
            if (!sleepMs(std::strtol(value.c_str(), nullptr, 10))) {
                return false;
            }
        } else if (text::iequals(name, "Reboot")) {
            if (!restartFromScript(value)) {
                return false;
            }
        }
        if (isAborted()) {
            return false;
        }
    }
    return !isAborted();
}

// Returns true when the item has no validation or its validation is ignored. Otherwise it compares
// versions and then files, correcting by rerunning the item's script between comparisons, and sets
// the item's status when a comparison still differs.
bool CInstrument::validateItem(CUpgradeItem& item, CConfigSpecMgr& config, UpgradeCommandInterpreter& interpreter) {
    const std::string& id = item.m_strID;
    if (!config.HasValidationCommands(id)) {
        return true;
    }
    if (config.IsValidationIgnored(id)) {
        if (text::trimmed(item.m_strStatusText).empty()) {
            item.m_strStatusText = kItemSuccessful;
        }
        return true;
    }
    constexpr int kAttempts = 4; // the first comparison and three corrections
    // The whole of a component's validation, corrections included, is bounded: a component that
    // never answers is not asked and reloaded for minutes.
    m_validationDeadline = m_clock.deadlineAfter(kValidationBound);
    // Resets the deadline however validateItem returns, so validationTimeUp is false outside it.
    struct EndOfValidation {
        std::optional<IClock::TimePoint>& deadline;
        ~EndOfValidation() { deadline.reset(); }
    } endOfValidation{m_validationDeadline};
    auto correct = [&]() {
        SetStatusText("Correcting the upgrade...");
        if (!runUpgradeCommands(item, interpreter)) {
            return false;
        }
        m_status.SetComponentText("");
        SetStatusText("Validating the upgrade...");
        return true;
    };
    // Compares, and corrects between comparisons while they differ and time is left. Ended: the
    // operator aborted or a correction failed.
    enum class Comparison { Same, Differs, Ended };
    // Compares, corrects and compares again, up to four comparisons and three corrections. It
    // stops early on a match, an abort or a passed deadline; a failed correction or an abort gives
    // Ended.
    auto compareCorrecting = [&](const std::function<bool()>& compare) {
        bool same = false;
        for (int attempt = 1; attempt <= kAttempts; ++attempt) {
            same = compare();
            if (same || isAborted() || attempt == kAttempts || validationTimeUp()) {
                break;
            }
            if (!correct()) {
                return Comparison::Ended;
            }
        }
        if (isAborted()) {
            return Comparison::Ended;
        }
        return same ? Comparison::Same : Comparison::Differs;
    };

    if (config.HasCompareVersions(id)) {
        std::string query;
        int waitTime = 0;
        if (!config.GetVersionQuery(id, query, waitTime)) {
            item.m_strStatusText = kItemNotValidated;
            return false;
        }
        const int kind = componentKindOf(id);
        const Comparison compared = compareCorrecting([&] {
            // The configuration's wait time replaces the default pause for this query.
            const std::string installed = normaliseVersionReply(send_query(query, true, waitTime), kind);
            return !installed.empty() &&
                   config.MatchesVersionMap(id, m_strReleaseVersion, installed, item.m_strVersion);
        });
        if (compared == Comparison::Ended) {
            return false;
        }
        if (compared == Comparison::Differs) {
            item.m_strStatusText = kItemVersionMismatch;
            return false;
        }
    }

    if (config.HasCompareFiles(id)) {
        std::string query;
        std::string compareWith;
        std::string catalog;
        int waitTime = 0;
        if (!config.GetFileQuery(id, query, waitTime, compareWith, catalog)) {
            item.m_strStatusText = kItemNotValidated;
            return false;
        }
        // This is checked after the file query is read, so a missing query still marks the item
        // not validated, even on a connection that skips file validation.
        if (config.IsFileValidationIgnored(id, m_nConnectionType)) {
            return true;
        }
        const std::string local = item.GetFile(fileNumber(compareWith, 1) - 1);
        // Created once, used through its descriptor and removed on every way out of here.
        ScratchFile readBack("tmwkvr-readback");
        if (local.empty()) {
            item.m_strStatusText = kItemNotValidated;
            return false;
        }
        const Comparison compared = compareCorrecting([&] { return verifyFile(local, readBack, query, catalog); });
        if (compared == Comparison::Ended) {
            return false;
        }
        if (compared == Comparison::Differs) {
            item.m_strStatusText = kItemNotValidated;
            // The read-back cause is used only when no earlier step has set one.
            if (item.m_strCause.empty()) {
                item.m_strCause = m_strReadBackCause;
            }
            return false;
        }
    }
    return true;
}

} // namespace tmwkvr

/*
 * Simulates an instrument's firmware and boot ROM behind one mutex, m_mutex. receive routes each
 * port's input by power state: it is dropped while Resetting, handled by the boot loaders in
 * BootRom, and otherwise parsed into SCPI messages. While running, each message goes to
 * executeCommand, or to executeBlock when it carries block data. These consult the command table
 * and update the error queue, the files, the calibration flag and the component versions. Each
 * restart or boot-mode change raises m_generation, which makes ports reset their parsers. The
 * timed changes (end of reset, ACK deadline, end of flash write) happen only when tick is called.
 * The methods named "Locked" expect m_mutex to be held already.
 */
#include "sim/SimulatedInstrument.h"

#include "platform/Text.h"
#include "sim/ScpiHeader.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tmwkvr::sim {

namespace {

constexpr char kEnq = 0x05;
constexpr char kAck = 0x06;
// The newer boot ROM refuses any load record that does not start at this address.
constexpr std::uint32_t kLoadAddress = 0x00060000;
// This caps the total of all records gathered into m_image.
constexpr std::uint64_t kLargestImage = 64u * 1024 * 1024;
// On the older series all 38 DSP flash blocks, numbered 0 to 37, must be erased before a whole
// image is accepted.
constexpr int kFlashBlocks = 38;
// With 30 entries queued, a further error replaces the last one with -350.
constexpr std::size_t kErrorQueueLength = 30;
// findMarker looks only at the first 64 KiB of an image.
constexpr std::size_t kMarkerWindow = 64 * 1024;

// Several table patterns may map to one value, as kError does.
enum Cmd : int {
    kIdn,
    kCls,
    kWai,
    kOpcQuery,
    kOpc,
    kRst,
    kEsrQuery,
    kStbQuery,
    kLanguage,
    kLanguageQuery,
    kError,
    kOptionDetail,
    kCardData,
    kCalQuery,
    kCalBegin,
    kCal,
    kCalEnd,
    kCalStore,
    kPowerUp,
    kFirmwareLoad,
    kInfoRevision,
    kCatalog,
    kData,
    kDataQuery,
    kFileAccess,
    kEcho,
    kEchoQuery,
    kTransmitPace,
    kReceivePace,
    kRts,
    kPowerOnType,
    kDeleteAll,
    kArbBlock,
    kFlexBlock,
    kBertBlock,
    kFlashBlock,
    kFlashErase,
    kDemodBlock,
    kBbgDownload,
    kArbRevision,
    kFlexRevision,
    kBertVersion,
    kDemodRevision,
    kBbgRevision,
};

struct CommandEntry {
    const char* pattern;
    Cmd command;
};

// findCommand takes the first entry that matches. Query and non-query forms of a header cannot
// collide, because headerMatches treats the trailing "?" as part of the match.
constexpr std::array kCommands{
    CommandEntry{"*IDN?", kIdn},
    CommandEntry{"*CLS", kCls},
    CommandEntry{"*WAI", kWai},
    CommandEntry{"*OPC?", kOpcQuery},
    CommandEntry{"*OPC", kOpc},
    CommandEntry{"*RST", kRst},
    CommandEntry{"*ESR?", kEsrQuery},
    CommandEntry{"*STB?", kStbQuery},
    CommandEntry{":SYSTem:LANGuage", kLanguage},
    CommandEntry{":SYSTem:LANGuage?", kLanguageQuery},
    CommandEntry{":SYSTem:ERRor?", kError},
    CommandEntry{":SYSTem:ERRor:NEXT?", kError},
    CommandEntry{":DIAGnostic:INFOrmation:OPTion:DETail?", kOptionDetail},
    CommandEntry{":SERVice:CARD:DATA?", kCardData},
    CommandEntry{":SERVice:CALibration?", kCalQuery},
    CommandEntry{":SERVice:CALibration:BEGin", kCalBegin},
    CommandEntry{":SERVice:CALibration", kCal},
    CommandEntry{":SERVice:CALibration:END", kCalEnd},
    CommandEntry{":SERVice:CALibration:STORe", kCalStore},
    CommandEntry{":SERVice:PUP", kPowerUp},
    CommandEntry{":SYSTem:FWLD", kFirmwareLoad},
    CommandEntry{":DIAGnostic:INFOrmation:REVision?", kInfoRevision},
    CommandEntry{":MMEMory:CATalog?", kCatalog},
    CommandEntry{":MMEMory:DATA", kData},
    CommandEntry{":MMEMory:DATA?", kDataQuery},
    CommandEntry{":DIAGnostic:FILE:IKRNQW", kFileAccess},
    CommandEntry{":SYSTem:COMMunicate:SERial:ECHO", kEcho},
    CommandEntry{":SYSTem:COMMunicate:SERial:ECHO?", kEchoQuery},
    CommandEntry{":SYSTem:COMMunicate:SERial:TRANsmit:PACE", kTransmitPace},
    CommandEntry{":SYSTem:COMMunicate:SERial:RECeive:PACE", kReceivePace},
    CommandEntry{":SYSTem:COMMunicate:SERial:CONTrol:RTS", kRts},
    CommandEntry{":SYSTem:PON:TYPE", kPowerOnType},
    CommandEntry{":MEMory:DELete:ALL", kDeleteAll},
    CommandEntry{":DM:ARB:FIRMware:BLOCk", kArbBlock},
    CommandEntry{"[:SOURce]:RADio:FLEX:FIRMware:BLOCk", kFlexBlock},
    CommandEntry{":DM:BERT:FIRMware:BLOCk", kBertBlock},
    CommandEntry{":DM:BERT:FIRMware:FMEMory:BLOCk", kFlashBlock},
    CommandEntry{":DM:BERT:FIRMware:FMEMory:ERASe", kFlashErase},
    CommandEntry{":SENSe:DEModulation:FIRMware:CDLOad:BLOCk", kDemodBlock},
    CommandEntry{":DIAGnostic:BBG#:FMWR:DOWNload", kBbgDownload},
    CommandEntry{":DIAGnostic:ARB:FMWR:REVision?", kArbRevision},
    CommandEntry{":DIAGnostic:FLEX:FMWR:REVision?", kFlexRevision},
    CommandEntry{":SENSe:BERT:FIRMware:FPGA:VERSion?", kBertVersion},
    CommandEntry{":DIAGnostic:DEMOD:FMWR:REVision?", kDemodRevision},
    CommandEntry{":DIAGnostic:BBG#:FMWR:REVision?", kBbgRevision},
};

// The suffix is written only by the "#" patterns, so callers set a default before the call.
std::optional<Cmd> findCommand(const std::string& header, int* suffix) {
    for (const auto& entry : kCommands) {
        if (headerMatches(entry.pattern, header, suffix)) {
            return entry.command;
        }
    }
    return std::nullopt;
}

// For example, `"qaconfig", 0` becomes `"QACONFIG",0`, so parameter forms compare regardless of
// spacing and case.
std::string squeeze(const std::string& text) {
    std::string result;
    for (char c : text) {
        if (c != ' ' && c != '\t') {
            result.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        }
    }
    return result;
}

// A marker such as "REVISION=C.02.00;" near the start of an image.
std::optional<std::string> findMarker(const std::string& image, const std::string& name) {
    // Only the first occurrence counts. A value longer than 64 characters, or one whose ";" falls
    // outside the window, gives no marker.
    std::string_view window(image.data(), std::min(image.size(), kMarkerWindow));
    std::string key = name + "=";
    std::size_t at = window.find(key);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t start = at + key.size();
    std::size_t end = window.find(';', start);
    if (end == std::string_view::npos || end - start > 64) {
        return std::nullopt;
    }
    return std::string(window.substr(start, end - start));
}

// Reads four bytes from at onward, most significant first. The boot loaders call it on a 10-byte
// "WL" header at offsets 2 and 6.
std::uint32_t bigEndian(const std::string& bytes, std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

// For example, 0x60000 becomes "0x00060000".
std::string hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Cards that carry a component, by component kind.
const char* cardOfKind(int kind) {
    // Kinds 10 to 13 are the four baseband generators, so a BBG suffix n maps to kind 9 + n. Any
    // other kind gives an empty name.
    switch (kind) {
    case 2: return "ARB";
    case 3: return "DG3";
    case 4: return "BERT";
    case 5: return "OPT300";
    case 7: return "QUARL";
    case 10: return "BBG1";
    case 11: return "BBG2";
    case 12: return "BBG3";
    case 13: return "BBG4";
    default: return "";
    }
}

struct CardEntry {
    std::string card;
    std::string revision;
};

// For example, `"ARB,A.02.00","BBG1"` splits only at the outer comma and gives ARB with revision
// A.02.00 and BBG1 with an empty revision. Names are upper-cased so that comparisons ignore case.
std::vector<CardEntry> parseCards(const std::string& text) {
    std::vector<CardEntry> cards;
    for (const auto& item : splitParameters(text)) {
        std::string inner = unquote(item);
        auto comma = inner.find(',');
        cards.push_back(
            {text::toUpper(inner.substr(0, comma)), comma == std::string::npos ? "" : inner.substr(comma + 1)});
    }
    return cards;
}

} // namespace

Instrument::Instrument(Options options, IClock& clock, Recorder& recorder)
    : m_options(withDefaults(std::move(options))), m_clock(clock), m_recorder(recorder) {
    m_firmware = m_options.firmware;
    m_calFlag = m_options.calFlag;
    m_echo = m_options.echo;
    m_firmwareWorks = !m_options.corruptFirmware;
    // Each card listed takes "A.01.00" when it gives no revision. Explicit componentVersions then
    // override these.
    for (const auto& card : parseCards(m_options.cardsText)) {
        for (int kind : {2, 3, 4, 5, 7, 10, 11, 12, 13}) {
            if (card.card == cardOfKind(kind)) {
                m_versions[kind] = card.revision.empty() ? "A.01.00" : card.revision;
            }
        }
    }
    for (const auto& [kind, version] : m_options.componentVersions) {
        m_versions[kind] = version;
    }
    // Corrupt firmware sends the instrument straight into the boot ROM.
    if (!m_firmwareWorks) {
        bootFinishedLocked();
    }
}

// ---------------------------------------------------------------- state queries

bool Instrument::scpiReachable() const {
    std::lock_guard lock(m_mutex);
    return m_power == Power::Running;
}

bool Instrument::acceptsFirmwareImage() const {
    std::lock_guard lock(m_mutex);
    // The older series' boot ROM accepts images only through its own loaders, not as a whole
    // image.
    return m_power == Power::Running || (m_power == Power::BootRom && !isOlderSeries(m_options.series));
}

bool Instrument::fileServerUp() const { return scpiReachable(); }

unsigned Instrument::generation() const {
    std::lock_guard lock(m_mutex);
    return m_generation;
}

Instrument::Power Instrument::power() const {
    std::lock_guard lock(m_mutex);
    return m_power;
}

std::string Instrument::firmwareRevision() const {
    std::lock_guard lock(m_mutex);
    return m_firmware;
}

std::string Instrument::componentVersion(int kind) const {
    std::lock_guard lock(m_mutex);
    auto found = m_versions.find(kind);
    return found == m_versions.end() ? std::string() : found->second;
}

// File keys are normalised, upper-cased paths, so a lookup ignores case, backslashes and doubled
// slashes.
std::optional<std::string> Instrument::file(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    auto found = m_files.find(text::toUpper(normalisePath(path)));
    if (found == m_files.end()) {
        return std::nullopt;
    }
    return found->second.data;
}

bool Instrument::calibrationFlag() const {
    std::lock_guard lock(m_mutex);
    return m_calFlag;
}

std::optional<long long> Instrument::dropAfter(Transport transport) const {
    for (const auto& fault : m_options.faults) {
        // The first DropAfter fault wins if it matches the transport or names none.
        if (fault.kind == Fault::Kind::DropAfter && (!fault.transport || *fault.transport == transport)) {
            return fault.count;
        }
    }
    return std::nullopt;
}

std::optional<Fault> Instrument::tftpError() const {
    for (const auto& fault : m_options.faults) {
        if (fault.kind == Fault::Kind::TftpError) {
            return fault;
        }
    }
    return std::nullopt;
}

bool Instrument::ftpLoginRefused() const {
    return std::any_of(m_options.faults.begin(), m_options.faults.end(),
                       [](const Fault& fault) { return fault.kind == Fault::Kind::FtpLoginRefused; });
}

// A SlowFlash fault's count, in milliseconds, replaces the configured write time. Either value
// goes through the clock's scaling.
Milliseconds Instrument::flashTime() const {
    for (const auto& fault : m_options.faults) {
        if (fault.kind == Fault::Kind::SlowFlash) {
            return m_clock.scaledSleep(Milliseconds{fault.count});
        }
    }
    return m_clock.scaledSleep(m_options.flashWriteTime);
}

nlohmann::json Instrument::stateJson() const {
    std::lock_guard lock(m_mutex);
    nlohmann::json files = nlohmann::json::array();
    for (const auto& [key, file] : m_files) {
        files.push_back({{"path", file.path}, {"size", file.data.size()}, {"sha256", sha256Hex(file.data)}});
    }
    nlohmann::json folders = nlohmann::json::array();
    for (const auto& [key, folder] : m_folders) {
        folders.push_back(folder);
    }
    nlohmann::json versions = nlohmann::json::object();
    for (const auto& [kind, version] : m_versions) {
        versions[std::to_string(kind)] = version;
    }
    // The value names the power state for the JSON snapshot.
    const char* power = m_power == Power::Running ? "running" : m_power == Power::Resetting ? "resetting" : "bootrom";
    return {{"series", seriesName(m_options.series)},
            {"model", m_options.model},
            {"serialNumber", m_options.serialNumber},
            {"firmware", m_firmware},
            {"firmwareWorks", m_firmwareWorks},
            {"bootRom", m_options.bootRom},
            {"power", power},
            {"screen", m_screen},
            {"calFlag", m_calFlag},
            {"secured", m_options.secured},
            {"echo", m_echo},
            {"componentVersions", versions},
            {"files", files},
            {"folders", folders},
            {"flashFree", std::max(0LL, m_options.flashFree - bytesUsed())},
            {"pendingErrors", m_errors.size()}};
}

// ---------------------------------------------------------------- input

void Instrument::waitWhileBusy() {
    // The lock is released before each sleep and m_busyUntil is read again each pass, because
    // another write can extend it. For example, with 120 ms left it sleeps 50, 50 and then 21 ms.
    for (;;) {
        IClock::TimePoint until;
        {
            std::lock_guard lock(m_mutex);
            until = m_busyUntil;
        }
        auto now = m_clock.now();
        if (now >= until) {
            return;
        }
        // Short steps are never scaled; the flash time was scaled when the write began.
        auto left = std::chrono::duration_cast<Milliseconds>(until - now) + Milliseconds{1};
        m_clock.sleepFor(std::min(left, Milliseconds{50}));
    }
}

void Instrument::receive(Port& port, const char* data, std::size_t size, bool eoi, const ReplySink& reply,
                         std::string* echo) {
    std::unique_lock lock(m_mutex);
    // A port compares its generation with the instrument's, so input split across a restart never
    // resumes a stale parse.
    if (port.generation != m_generation) {
        // The instrument restarted since this port last spoke: its parser starts afresh.
        port.reader.reset();
        port.generation = m_generation;
    }
    if (m_power == Power::Resetting) {
        return; // a restarting instrument hears nothing
    }
    if (m_power == Power::BootRom) {
        bootInput(port, data, size);
        return;
    }
    std::vector<ScpiMessage> messages;
    // Echo applies only to the serial port with echo on and a buffer supplied. echoFrom makes sure
    // only the text echoed by this call is sent.
    bool echoing = echo != nullptr && m_echo && port.transport == Transport::Serial;
    std::size_t echoFrom = echoing ? echo->size() : 0;
    port.reader.feed(data, size, eoi, messages, echoing ? echo : nullptr);
    if (echoing && echo->size() > echoFrom) {
        reply(echo->substr(echoFrom)); // the echo precedes any reply
    }
    // This is reported after the echo and before the commands of this input are run.
    if (port.reader.overflowed()) {
        pushError(-223, "Too much data");
    }
    for (const auto& message : messages) {
        // A command such as :SERV:PUP or :SYST:FWLD restarts the instrument, so the messages after
        // it in the same input are dropped.
        if (m_power != Power::Running || port.generation != m_generation) {
            break; // the instrument restarted in the middle of the input
        }
        executeMessage(port, message, reply);
    }
}

void Instrument::clear(Port& port) {
    std::lock_guard lock(m_mutex);
    port.reader.reset();
    // A device clear on GPIB also discards a boot ROM load in progress on that bus.
    if (port.transport == Transport::Gpib) {
        m_gpibLoader = RawLoader{};
    }
}

void Instrument::pushError(int code, const std::string& text) {
    // For example, the 30th error is queued, and each later one overwrites that last entry with
    // -350 until the queue is read.
    if (m_errors.size() >= kErrorQueueLength) {
        m_errors.back() = {-350, "Queue overflow"};
        return;
    }
    m_errors.emplace_back(code, text);
}

// The reply is "manufacturer, model, serial, firmware". Faults apply in list order: a BinaryIdn
// after a GarbledIdn replaces the garbled text, and two GarbledIdn faults swap the pairs back.
std::string Instrument::identification() const {
    std::string text = m_options.manufacturer + ", " + m_options.model + ", " + m_options.serialNumber + ", " +
                       m_firmware;
    for (const auto& fault : m_options.faults) {
        if (fault.kind == Fault::Kind::BinaryIdn) {
            // Each field broken: a lone lead byte, a terminal escape sequence, a stray continuation
            // byte and a C1 control, with a NUL among them.
            text = m_options.manufacturer + "\xc3, " + m_options.model + "\x1b[2J\x07, " + m_options.serialNumber +
                   "\x80\xff, " + m_firmware + std::string("\x00\xc2\x9b", 3);
        }
        if (fault.kind == Fault::Kind::GarbledIdn) {
            // Line noise: neighbouring characters swapped and the top bit set on some.
            for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
                std::swap(text[i], text[i + 1]);
            }
            // The top bit is set on indices 3, 10, 17 and on every seventh after.
            for (std::size_t i = 3; i < text.size(); i += 7) {
                text[i] = static_cast<char>(static_cast<unsigned char>(text[i]) | 0x80);
            }
        }
    }
    return text;
}

bool Instrument::hasCard(const std::string& card) const {
    // The cards text is parsed again on each call.
    for (const auto& entry : parseCards(m_options.cardsText)) {
        if (entry.card == card) {
            return true;
        }
    }
    return false;
}

std::string Instrument::optionsReply() const {
    std::string text = m_options.optionsText;
    // A configured options text is used as it is. Otherwise one quoted item per known card is
    // built, such as "A10,A.02.00,ARB" for an ARB card at A.02.00, and unknown cards are skipped.
    if (text.empty()) {
        static const std::map<std::string, std::pair<std::string, std::string>> kOptionOfCard{
            {"BBG1", {"001", "BASEBAND GENERATOR 1"}},
            {"BBG2", {"002", "BASEBAND GENERATOR 2"}},
            {"BBG3", {"003", "BASEBAND GENERATOR 3"}},
            {"BBG4", {"004", "BASEBAND GENERATOR 4"}},
            {"ARB", {"A10", "ARB"}},
            {"BERT", {"B70", "BERT"}},
            {"DG3", {"D30", "DG3"}},
            {"OPT300", {"300", "OPTION 300"}},
            {"QUARL", {"Q20", "QUARL"}}};
        for (const auto& card : parseCards(m_options.cardsText)) {
            auto found = kOptionOfCard.find(card.card);
            if (found == kOptionOfCard.end()) {
                continue;
            }
            text += (text.empty() ? "\"" : ",\"") + found->second.first + "," + card.revision + "," +
                    found->second.second + "\"";
        }
    }
    // A secured instrument of the newer series reports "HB6" once, even if the configured text
    // lacks it.
    if (m_options.secured && !isOlderSeries(m_options.series) && text.find("\"HB6\"") == std::string::npos) {
        text += text.empty() ? "\"HB6\"" : ",\"HB6\"";
    }
    for (const auto& fault : m_options.faults) {
        if (fault.kind == Fault::Kind::BinaryOptions) {
            text += std::string(text.empty() ? "" : ",") + "\"\xfe\xff\x1b]0;\x07,\xc0\xaf,\x01\x9b\"";
        }
    }
    return text;
}

// A NoReply fault names a command by its own header, which is found in the same table. If the
// fault also gives parameters, they must equal this command's after squeeze. So a fault of
// `:SERV:CAL? "QACONFIG",0` silences only that form.
bool Instrument::faultSuppressesReply(int command, const std::string& parameters) const {
    for (const auto& fault : m_options.faults) {
        if (fault.kind != Fault::Kind::NoReply) {
            continue;
        }
        std::string header;
        std::string faultParameters;
        splitCommand(fault.query, header, faultParameters);
        int suffix = 0;
        auto faulted = findCommand(header, &suffix);
        if (faulted && *faulted == command &&
            (faultParameters.empty() || squeeze(faultParameters) == squeeze(parameters))) {
            return true;
        }
    }
    return false;
}

// Quotes are removed and backslashes become slashes, and relative names go under /USER. For
// example, `"sub\A.BIN"` becomes "/USER/sub/A.BIN". Case is kept; callers upper-case it for keys.
std::string Instrument::normalisePath(const std::string& path) const {
    std::string text = unquote(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    if (text.empty() || text.front() != '/') {
        text = "/USER/" + text;
    }
    // "/USER//A" names the same file as "/USER/A".
    text.erase(std::unique(text.begin(), text.end(), [](char a, char b) { return a == '/' && b == '/'; }), text.end());
    return text;
}

// The sum includes files under /SYS as well as /USER.
long long Instrument::bytesUsed() const {
    long long used = 0;
    for (const auto& [key, file] : m_files) {
        used += static_cast<long long>(file.data.size());
    }
    return used;
}

// This expects a normalised path. The checks run in this order: folder and name, then the
// RefuseStore fault, then space. Each refusal leaves an event and an error, and stores nothing.
bool Instrument::putFile(Transport transport, const std::string& path, const std::string& data) {
    std::string key = text::toUpper(path);
    const bool inSys = key.rfind("/SYS/", 0) == 0;
    const bool inUser = key.rfind("/USER/", 0) == 0;
    const std::string name = path.substr(path.rfind('/') + 1);
    if ((!inSys && !inUser) || name.empty()) {
        m_recorder.add(RecordEntry::Kind::Event, transport, "no such folder for " + path);
        pushError(-257, "File name error");
        return false;
    }
    for (const auto& fault : m_options.faults) {
        // The fault's text matches as a substring of the upper-cased path, in any case.
        if (fault.kind == Fault::Kind::RefuseStore && key.find(text::toUpper(fault.text)) != std::string::npos) {
            m_recorder.add(RecordEntry::Kind::Event, transport, "medium refused " + path + " (fault)");
            pushError(-250, "Mass storage error;medium write failed");
            return false;
        }
    }
    long long replaced = 0;
    if (auto found = m_files.find(key); found != m_files.end()) {
        replaced = static_cast<long long>(found->second.data.size());
    }
    // The file being replaced gives its own size back. For example, with flashFree 1000 and 800
    // used, 300 of which is this file, up to 500 bytes fit.
    if (static_cast<long long>(data.size()) > m_options.flashFree - bytesUsed() + replaced) {
        m_recorder.add(RecordEntry::Kind::Event, transport, "not enough flash for " + path);
        pushError(-250, "Mass storage error");
        return false;
    }
    // The folders below /USER that the path names are made as the file lands.
    for (std::size_t slash = path.find('/', 6); inUser && slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (m_folders.emplace(text::toUpper(folder), folder).second) {
            m_recorder.add(RecordEntry::Kind::Event, transport, "folder " + folder + " made");
        }
    }
    m_files[key] = StoredFile{path, data};
    m_recorder.addData(RecordEntry::Kind::File, transport, path, data);
    return true;
}

void Instrument::executeMessage(Port& port, const ScpiMessage& message, const ReplySink& reply) {
    // A message with block data holds a single command, so it is not split at semicolons.
    if (message.hasBlock) {
        executeBlock(port, message);
        return;
    }
    for (const auto& part : splitMessage(message.text)) {
        if (part.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        // A restart by an earlier part of the same message stops the rest.
        if (m_power != Power::Running) {
            break;
        }
        executeCommand(port, part, reply);
    }
}

void Instrument::executeCommand(Port& port, const std::string& command, const ReplySink& reply) {
    std::string header;
    std::string parameters;
    splitCommand(command, header, parameters);
    // The command is recorded before the lookup, so undefined headers still appear in the log.
    m_recorder.add(RecordEntry::Kind::Command, port.transport, header + (parameters.empty() ? "" : " " + parameters));
    int suffix = 1;
    auto found = findCommand(header, &suffix);
    if (!found) {
        pushError(-113, "Undefined header");
        return;
    }
    const bool older = isOlderSeries(m_options.series);
    std::vector<std::string> params = splitParameters(parameters);
    bool silent = faultSuppressesReply(*found, parameters);
    // Every reply gets a line feed here. A NoReply fault turns the reply into a logged event, but
    // the command's side effects still happen.
    auto answer = [&](const std::string& text) {
        if (silent) {
            m_recorder.add(RecordEntry::Kind::Event, port.transport, "no reply (fault): " + header);
            return;
        }
        reply(text + "\n");
    };
    // When the card is present, m_versions[kind] creates an empty entry if none exists, so the
    // reply is empty text rather than an error.
    auto version = [&](int kind) -> std::optional<std::string> {
        if (!hasCard(cardOfKind(kind))) {
            pushError(-241, "Hardware missing");
            return std::nullopt;
        }
        return m_versions[kind];
    };

    switch (*found) {
    case kIdn: answer(identification()); break;
    case kCls: m_errors.clear(); break;
    case kWai:
    case kOpc:
    case kRst: break;
    case kOpcQuery: answer("1"); break;
    case kEsrQuery:
    case kStbQuery: answer("+0"); break;
    case kLanguage:
        if (params.size() != 1 || text::toUpper(unquote(params[0])) != "SCPI") {
            pushError(-224, "Illegal parameter value");
        }
        break;
    case kLanguageQuery: answer("\"SCPI\""); break;
    case kError:
        // Errors are answered oldest first, and an empty queue gives the "No error" reply.
        if (m_errors.empty()) {
            answer("+0,\"No error\"");
        } else {
            auto [code, text] = m_errors.front();
            m_errors.pop_front();
            answer(std::to_string(code) + ",\"" + text + "\"");
        }
        break;
    case kOptionDetail: answer(optionsReply()); break;
    case kCardData: answer(m_options.cardsText); break;
    case kCalQuery: {
        // Each series has its own forms. The newer series reads the flag with "QACONFIG",0, and
        // the older one with 53,14. The older series' 53,1 answers 69 when secured, else 5.
        std::string form = squeeze(parameters);
        if (!older && form == "\"QACONFIG\",0") {
            answer(formatNr3(m_calFlag ? 1.0 : 0.0));
        } else if (older && form == "53,14") {
            answer(formatNr3(m_calFlag ? 1.0 : 0.0));
        } else if (older && form == "53,1") {
            answer(formatNr3(m_options.secured ? 69.0 : 5.0));
        } else {
            pushError(-224, "Illegal parameter value");
        }
        break;
    }
    case kCalBegin:
        // BEGin opens a session and discards any value set earlier.
        m_calSession = true;
        m_calPending.reset();
        break;
    case kCal: {
        std::string form = squeeze(parameters);
        std::string prefix = older ? "53,14," : "\"QACONFIG\",0,";
        // Setting a value outside a session is -221. Inside a session the squeezed parameters must
        // be the series' prefix followed by exactly 0 or 1. For example, `"QACONFIG", 0, 1` sets a
        // pending true.
        if (!m_calSession) {
            pushError(-221, "Settings conflict");
        } else if (form.rfind(prefix, 0) == 0 &&
                   (form.substr(prefix.size()) == "0" || form.substr(prefix.size()) == "1")) {
            m_calPending = form.substr(prefix.size()) == "1";
        } else {
            pushError(-224, "Illegal parameter value");
        }
        break;
    }
    case kCalEnd: m_calSession = false; break;
    case kCalStore: {
        std::string form = squeeze(parameters);
        if (form != (older ? "53" : "\"QACONFIG\"")) {
            pushError(-224, "Illegal parameter value");
        } else if (m_calPending) {
            m_calFlag = *m_calPending;
            m_calPending.reset();
            m_recorder.add(RecordEntry::Kind::Event, port.transport,
                           std::string("calibration flag stored: ") + (m_calFlag ? "set" : "clear"));
        }
        break;
    }
    case kPowerUp: restartLocked(":SERV:PUP"); break;
    case kFirmwareLoad: enterBootRomLocked(port.transport); break;
    case kInfoRevision: answer(m_firmware + ",2026-03-14," + m_options.bootRom + " ,2019-06-02"); break;
    case kCatalog: {
        // The directory defaults to /USER, and its trailing slashes are removed so that it
        // compares with the parent part of each key.
        std::string directory = text::toUpper(params.empty() ? "/USER" : normalisePath(params[0]));
        while (directory.size() > 1 && directory.back() == '/') {
            directory.pop_back();
        }
        std::string entries;
        for (const auto& [key, folder] : m_folders) {
            if (key.substr(0, key.rfind('/')) == directory) {
                entries += ",\"" + folder.substr(folder.rfind('/') + 1) + ",DIR,0\"";
            }
        }
        // Only direct children are listed, folders first. For example, a 10-byte /USER/A.BIN alone
        // gives `10,<free>,"A.BIN,BIN,10"`.
        for (const auto& [key, file] : m_files) {
            if (key.substr(0, key.rfind('/')) == directory) {
                entries += ",\"" + file.path.substr(file.path.rfind('/') + 1) + ",BIN," +
                           std::to_string(file.data.size()) + "\"";
            }
        }
        long long used = bytesUsed();
        answer(std::to_string(used) + "," + std::to_string(std::max(0LL, m_options.flashFree - used)) + entries);
        break;
    }
    case kDataQuery: {
        if (params.empty()) {
            pushError(-109, "Missing parameter");
            break;
        }
        auto stored = m_files.find(text::toUpper(normalisePath(params[0])));
        if (stored == m_files.end()) {
            pushError(-256, "File name not found");
            break;
        }
        const std::string& data = stored->second.data;
        std::optional<Fault> trickle;
        std::optional<Fault> oversize;
        for (const auto& fault : m_options.faults) {
            if (fault.kind == Fault::Kind::TrickleReadBack) {
                trickle = fault;
            } else if (fault.kind == Fault::Kind::OversizeReadBack) {
                oversize = fault;
            }
        }
        const std::uint64_t extra = oversize ? static_cast<std::uint64_t>(std::max(0LL, oversize->count)) : 0;
        // The reply is a definite-length block: "#", the digit count, the length, then the data.
        // Five bytes "hello" give "#15hello". An OversizeReadBack fault adds its count to the
        // declared length only.
        std::string length = std::to_string(data.size() + extra);
        std::string block = "#" + std::to_string(length.size()) + length + data;
        // On LAN with a read-back fault, the reply is left on the port as a paced reply instead of
        // being sent here. The line feed is added only when the declared length is true.
        if (port.transport == Transport::Lan && (trickle || oversize) && !silent) {
            m_recorder.add(RecordEntry::Kind::Event, port.transport,
                           std::string("read-back ") + (trickle ? "trickled" : "") + (trickle && oversize ? ", " : "") +
                               (oversize ? "declares " + std::to_string(extra) + " bytes more" : "") + " (fault)");
            port.paced = Port::PacedReply{block + (extra == 0 ? "\n" : ""),
                                          trickle ? Milliseconds{trickle->count} : Milliseconds{0}, extra};
            break;
        }
        constexpr std::uint64_t kLargestInlineFiller = 1024 * 1024;
        // Elsewhere the extra declared bytes are sent at once as zero bytes, up to 1 MiB.
        answer(block + std::string(static_cast<std::size_t>(std::min(extra, kLargestInlineFiller)), '\0'));
        break;
    }
    case kFileAccess: {
        // MSUS_TRUE and MSUS_FALSE are accepted with or without quotes, in any case.
        std::string value = text::toUpper(unquote(params.empty() ? "" : params[0]));
        if (value == "MSUS_TRUE" || value == "MSUS_FALSE") {
            m_fileAccess = value == "MSUS_TRUE";
        } else {
            pushError(-224, "Illegal parameter value");
        }
        break;
    }
    case kEcho: {
        std::string value = text::toUpper(params.empty() ? "" : params[0]);
        if (value == "ON" || value == "1" || value == "OFF" || value == "0") {
            m_echo = value == "ON" || value == "1";
        } else {
            pushError(-224, "Illegal parameter value");
        }
        break;
    }
    case kEchoQuery: answer(m_echo ? "1" : "0"); break;
    case kTransmitPace:
    case kReceivePace: {
        std::string value = text::toUpper(params.empty() ? "" : params[0]);
        if (value != "NONE" && value != "XON") {
            pushError(-224, "Illegal parameter value");
        } else {
            (*found == kTransmitPace ? m_transmitPace : m_receivePace) = value;
        }
        break;
    }
    case kRts: {
        std::string value = text::toUpper(params.empty() ? "" : params[0]);
        if (value != "ON" && value != "OFF" && value != "IBF" && value != "IBFULL") {
            pushError(-224, "Illegal parameter value");
        } else {
            m_rts = value;
        }
        break;
    }
    case kPowerOnType: {
        std::string value = text::toUpper(params.empty() ? "" : params[0]);
        if (value != "PRES" && value != "PRESET" && value != "LAST") {
            pushError(-224, "Illegal parameter value");
        } else {
            m_powerOnType = value;
        }
        break;
    }
    case kDeleteAll:
        // Files under /SYS survive; every other file and every folder is removed.
        std::erase_if(m_files, [](const auto& item) { return item.first.rfind("/SYS/", 0) != 0; });
        m_folders.clear();
        break;
    case kFlashErase: {
        if (!hasCard("OPT300")) {
            pushError(-241, "Hardware missing");
            break;
        }
        int block = -1;
        // Only one parameter of one to three decimal digits is taken, which keeps std::stoi in
        // range. Anything else stays -1 and is refused.
        if (params.size() == 1 && !params[0].empty() && params[0].size() < 4 &&
            std::all_of(params[0].begin(), params[0].end(), [](unsigned char c) { return std::isdigit(c); })) {
            block = std::stoi(params[0]);
        }
        if (block < 0 || block >= kFlashBlocks) {
            pushError(-222, "Data out of range");
        } else {
            // This is a set, so erasing a block twice counts once toward the 38 needed.
            m_erasedBlocks.insert(block);
        }
        break;
    }
    case kArbRevision:
        if (auto v = version(2)) answer("\"" + *v + "\"");
        break;
    case kFlexRevision:
        if (auto v = version(3)) answer("\"" + *v + "\"");
        break;
    case kBertVersion:
        if (auto v = version(4)) answer(*v);
        break;
    case kDemodRevision:
        if (auto v = version(5)) answer("\"" + *v + "\"");
        break;
    case kBbgRevision:
        // Suffixes 1 to 4 map to kinds 10 to 13. For example, BBG2 at A.01.00 answers
        // "BBG2,A.01.00,0" in quotes.
        if (suffix < 1 || suffix > 4) {
            pushError(-114, "Header suffix out of range");
        } else if (auto v = version(9 + suffix)) {
            answer("\"BBG" + std::to_string(suffix) + "," + *v + ",0\"");
        }
        break;
    case kData:
    case kArbBlock:
    case kFlexBlock:
    case kBertBlock:
    case kFlashBlock:
    case kDemodBlock:
    // These commands are valid only with block data, and that case goes to executeBlock.
    case kBbgDownload: pushError(-161, "Invalid block data"); break;
    }
}

void Instrument::executeBlock(Port& port, const ScpiMessage& message) {
    std::string header;
    std::string parameters;
    splitCommand(message.text, header, parameters);
    // The block is recorded with its hash before the lookup, even when the header turns out
    // undefined.
    m_recorder.addData(RecordEntry::Kind::Block, port.transport, message.text + message.blockHeader, message.block);
    int suffix = 1;
    auto found = findCommand(header, &suffix);
    if (!found) {
        pushError(-113, "Undefined header");
        return;
    }
    std::vector<std::string> params = splitParameters(parameters);
    int kind = 0;
    switch (*found) {
    case kData: {
        if (params.empty() || unquote(params[0]).empty()) {
            pushError(-109, "Missing parameter");
            return;
        }
        if (!putFile(port.transport, normalisePath(params[0]), message.block)) {
            return;
        }
        // A stored file keeps the instrument busy for the flash time, which waitWhileBusy lets
        // ports honour before they feed more input.
        m_busyUntil = m_clock.now() + flashTime();
        return;
    }
    case kArbBlock: kind = 2; break;
    case kFlexBlock: kind = 3; break;
    case kBertBlock: kind = 4; break;
    case kFlashBlock: kind = 5; break;
    case kDemodBlock: kind = 7; break;
    case kBbgDownload:
        if (suffix < 1 || suffix > 4) {
            pushError(-114, "Header suffix out of range");
            return;
        }
        kind = 9 + suffix;
        break;
    default: pushError(-161, "Invalid block data"); return;
    }
    if (!hasCard(cardOfKind(kind))) {
        pushError(-241, "Hardware missing");
        return;
    }
    // The busy time starts before the kind 5 checks below, so a refused DSP image still occupies
    // the flash time.
    m_busyUntil = m_clock.now() + flashTime();
    if (kind == 5 && !params.empty() && !params[0].empty()) {
        // The older series' DSP flash block write: one block by its identifier.
        m_recorder.add(RecordEntry::Kind::Event, port.transport, "flash block " + unquote(params[0]) + " written");
        return;
    }
    // On the older series a whole DSP image needs all 38 blocks erased. Clearing the set means the
    // next image needs a fresh erase.
    if (kind == 5 && isOlderSeries(m_options.series)) {
        if (static_cast<int>(m_erasedBlocks.size()) < kFlashBlocks) {
            pushError(-200, "Execution error; flash not erased");
            return;
        }
        m_erasedBlocks.clear();
    }
    // An image without the marker leaves the component's version unchanged.
    if (auto version = findMarker(message.block, "VERSION")) {
        m_versions[kind] = *version;
        m_recorder.add(RecordEntry::Kind::Event, port.transport,
                       "component " + std::to_string(kind) + " now at " + *version);
    } else {
        m_recorder.add(RecordEntry::Kind::Event, port.transport,
                       "component " + std::to_string(kind) + " image without a VERSION marker");
    }
}

// ---------------------------------------------------------------- restarts and the boot ROM

void Instrument::setSerialOutput(std::function<void(const std::string&)> writer) {
    // The writer is later called from serialWrite while m_mutex is held.
    std::lock_guard lock(m_mutex);
    m_serialOutput = std::move(writer);
}

void Instrument::serialWrite(const std::string& text) {
    if (m_serialOutput) {
        m_serialOutput(text);
    }
}

std::string Instrument::bannerText() const {
    if (isOlderSeries(m_options.series)) {
        // Both banners end with ENQ, which the older series' host answers with ACK.
        return "\r\nVO KVR Series Bootrom Rev: " + m_options.bootRom + "\r\nCopyright Vantrell-Ossory\r\n" + kEnq;
    }
    return "\r\nKVR-C Series Bootrom Rev: " + m_options.bootRom + "\r\nCopyright Morvane Technologies\r\n" + kEnq;
}

void Instrument::setPowerLocked(Power power) {
    m_power = power;
    // Observers run under m_mutex on every change to a state other than Running, even when the
    // instrument already was not running.
    if (power != Power::Running) {
        for (const auto& observer : m_leftRunningObservers) {
            observer();
        }
    }
}

void Instrument::addLeftRunningObserver(std::function<void()> observer) {
    std::lock_guard lock(m_mutex);
    m_leftRunningObservers.push_back(std::move(observer));
}

void Instrument::restartLocked(const std::string& why) {
    // Files, firmware revision and component versions survive a restart; errors, the calibration
    // session, the busy time and the screen do not.
    ++m_generation;
    setPowerLocked(Power::Resetting);
    m_resetEnd = m_clock.now() + m_clock.scaledSleep(m_options.resetTime);
    m_serialBoot = SerialBoot::Off;
    m_errors.clear();
    m_calSession = false;
    m_busyUntil = {};
    m_screen.clear();
    // With a NoReturn fault tick never ends the reset, and only powerCycle clears this.
    m_neverReturn = std::any_of(m_options.faults.begin(), m_options.faults.end(),
                                [](const Fault& fault) { return fault.kind == Fault::Kind::NoReturn; });
    m_recorder.add(RecordEntry::Kind::Event, Transport::Control,
                   "restart (" + why + ")" + (m_neverReturn ? ", never returns (fault)" : ""));
}

void Instrument::bootFinishedLocked() {
    ++m_generation;
    m_serialLoader = RawLoader{};
    m_gpibLoader = RawLoader{};
    m_image.clear();
    m_serialLine.clear();
    // A hold from powerCycle keeps working firmware in the boot ROM.
    if (m_firmwareWorks && !m_hold) {
        setPowerLocked(Power::Running);
        m_screen.clear();
        m_recorder.add(RecordEntry::Kind::Event, Transport::Control, "running firmware " + m_firmware);
        return;
    }
    setPowerLocked(Power::BootRom);
    // On the older series without working firmware, m_bootReturnsToFirmware is false, so tick
    // sends the banner again at each ACK deadline instead of restarting.
    if (isOlderSeries(m_options.series)) {
        // Without working firmware the older boot ROM calls for a host every two seconds.
        m_screen = "Downloading via VOIB";
        m_bootReturnsToFirmware = false;
        m_serialBoot = SerialBoot::AwaitAck;
        m_ackDeadline = m_clock.now() + m_options.ackWindow;
        serialWrite(bannerText());
    } else {
        m_screen = "Ready for TFTP, GPIB or RS232 upload";
        m_serialBoot = SerialBoot::Off;
    }
    m_recorder.add(RecordEntry::Kind::Event, Transport::Control, "boot ROM: " + m_screen);
}

void Instrument::enterBootRomLocked(Transport from) {
    ++m_generation;
    setPowerLocked(Power::BootRom);
    m_serialLoader = RawLoader{};
    m_gpibLoader = RawLoader{};
    m_image.clear();
    m_serialLine.clear();
    m_errors.clear();
    if (isOlderSeries(m_options.series)) {
        // The banner and ACK window go only to the serial port. If firmware works and no ACK comes
        // in time, tick restarts into it.
        if (from == Transport::Serial) {
            // Banner and ENQ; without ACK within two seconds the firmware comes back.
            m_screen = "Bootrom";
            m_bootReturnsToFirmware = m_firmwareWorks;
            m_serialBoot = SerialBoot::AwaitAck;
            m_ackDeadline = m_clock.now() + m_options.ackWindow;
            serialWrite(bannerText());
        } else {
            // Entered from GPIB or LAN, the older boot ROM takes only GPIB "WL" records.
            m_screen = "Downloading via VOIB";
            m_serialBoot = SerialBoot::Off;
        }
    } else {
        m_screen = "Ready for TFTP, GPIB or RS232 upload";
        m_serialBoot = SerialBoot::Off;
        if (from == Transport::Serial) {
            serialWrite(bannerText());
        }
    }
    m_recorder.add(RecordEntry::Kind::Event, from, "boot ROM upload mode: " + m_screen);
}

void Instrument::powerCycle(bool holdInBootRom) {
    std::lock_guard lock(m_mutex);
    ++m_generation;
    // The hold lasts until a loaded image starts or an ACK deadline passes into firmware.
    m_hold = holdInBootRom;
    m_neverReturn = false;
    m_errors.clear();
    m_calSession = false;
    m_busyUntil = {};
    m_serialLoader = RawLoader{};
    m_gpibLoader = RawLoader{};
    m_image.clear();
    m_serialLine.clear();
    m_recorder.add(RecordEntry::Kind::Event, Transport::Control,
                   std::string("power cycle") + (holdInBootRom ? ", held in boot ROM" : ""));
    // The older series always passes through the boot ROM's ACK window first.
    if (isOlderSeries(m_options.series)) {
        setPowerLocked(Power::BootRom);
        m_screen = "Bootrom";
        m_bootReturnsToFirmware = m_firmwareWorks && !m_hold;
        m_serialBoot = SerialBoot::AwaitAck;
        m_ackDeadline = m_clock.now() + m_options.ackWindow;
        serialWrite(bannerText());
        return;
    }
    serialWrite(bannerText());
    // The newer series writes the banner and then either resets into firmware or stays in the boot
    // ROM.
    if (m_firmwareWorks && !m_hold) {
        setPowerLocked(Power::Resetting);
        m_resetEnd = m_clock.now() + m_clock.scaledSleep(m_options.resetTime);
        m_serialBoot = SerialBoot::Off;
    } else {
        bootFinishedLocked();
    }
}

void Instrument::tick() {
    std::lock_guard lock(m_mutex);
    auto now = m_clock.now();
    // A finished reset goes through bootFinishedLocked, which picks Running or BootRom.
    if (m_power == Power::Resetting && now >= m_resetEnd && !m_neverReturn) {
        bootFinishedLocked();
        return;
    }
    if (m_power != Power::BootRom) {
        return;
    }
    // An expired ACK deadline either restarts into firmware or repeats the banner for another
    // window.
    if (m_serialBoot == SerialBoot::AwaitAck && now >= m_ackDeadline) {
        if (m_bootReturnsToFirmware) {
            m_serialBoot = SerialBoot::Off;
            m_hold = false;
            restartLocked("no ACK from the host");
        } else {
            serialWrite(bannerText());
            m_ackDeadline = now + m_options.ackWindow;
        }
    } else if (m_serialBoot == SerialBoot::Flashing && now >= m_flashEnd) {
        m_serialBoot = SerialBoot::Prompt;
        serialWrite("\r\n->");
    }
}

void Instrument::bootInput(Port& port, const char* data, std::size_t size) {
    // In the boot ROM, LAN input is ignored here; only serial and GPIB are read.
    if (port.transport == Transport::Serial) {
        if (isOlderSeries(m_options.series)) {
            serialBootInput(data, size);
        } else {
            rawLoaderInput(m_serialLoader, Transport::Serial, data, size);
        }
    } else if (port.transport == Transport::Gpib) {
        rawLoaderInput(m_gpibLoader, Transport::Gpib, data, size);
    }
}

void Instrument::acceptRecordHeader(Transport transport, const std::string& header) {
    // The header is "WL", a 4-byte start and a 4-byte end address, both inclusive.
    m_recordStart = bigEndian(header, 2);
    m_recordEnd = bigEndian(header, 6);
    m_record.clear();
    m_recorder.add(RecordEntry::Kind::Event, transport,
                   "load header " + hex32(m_recordStart) + "-" + hex32(m_recordEnd));
}

// The newer boot ROM: "WL" + start + end, the image, "GU" + start. The older one on GPIB: "WL"
// records, then "EF". Bytes between commands (line feeds, a stray ACK) are skipped.
void Instrument::rawLoaderInput(RawLoader& loader, Transport transport, const char* data, std::size_t size) {
    // This is a byte-at-a-time state machine whose step and partial input live in the loader, so a
    // record may span many reads. The loop ends once a started image leaves BootRom.
    const bool older = isOlderSeries(m_options.series);
    std::size_t i = 0;
    while (i < size && m_power == Power::BootRom) {
        switch (loader.step) {
        case RawLoader::Step::Seek: {
            char c = data[i++];
            // Outside a command, only a possible first letter is kept. A second letter that forms
            // no command clears it, and that letter is dropped.
            if (loader.pending.empty()) {
                if (c == 'W' || (!older && c == 'G') || (older && c == 'E')) {
                    loader.pending.push_back(c);
                }
                break;
            }
            loader.pending.push_back(c);
            if (loader.pending == "WL") {
                loader.step = RawLoader::Step::Header;
            } else if (!older && loader.pending == "GU") {
                loader.step = RawLoader::Step::GoAddress;
                loader.pending.clear();
            } else if (older && loader.pending == "EF") {
                loader.pending.clear();
                startLoadedImageLocked(transport);
                return;
            } else {
                loader.pending.clear();
            }
            break;
        }
        case RawLoader::Step::Header:
            loader.pending.push_back(data[i++]);
            if (loader.pending.size() == 10) {
                acceptRecordHeader(transport, loader.pending);
                loader.pending.clear();
                // For example, start 0x00060000 and end 0x000600FF give 256 bytes. An end below
                // the start gives 0, which is refused.
                std::uint64_t length = m_recordEnd >= m_recordStart ? std::uint64_t{m_recordEnd} - m_recordStart + 1
                                                                    : 0;
                if (length == 0 || m_image.size() + length > kLargestImage ||
                    (!older && m_recordStart != kLoadAddress)) {
                    m_recorder.add(RecordEntry::Kind::Event, transport, "load header refused");
                    // After a refusal, the record's data bytes are read as if they were between
                    // commands.
                    loader.step = RawLoader::Step::Seek;
                    break;
                }
                loader.remaining = length;
                loader.step = RawLoader::Step::Data;
            }
            break;
        case RawLoader::Step::Data: {
            // This takes what is left of the record or of this read, whichever is smaller.
            std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(loader.remaining, size - i));
            m_record.append(data + i, take);
            i += take;
            loader.remaining -= take;
            if (loader.remaining == 0) {
                m_recorder.addData(RecordEntry::Kind::BootRecord, transport,
                                   hex32(m_recordStart) + "-" + hex32(m_recordEnd), m_record);
                m_image += m_record;
                m_record.clear();
                loader.step = RawLoader::Step::Seek;
            }
            break;
        }
        case RawLoader::Step::GoAddress:
            loader.pending.push_back(data[i++]);
            // The four address bytes after "GU" are consumed without being used; the image starts
            // regardless.
            if (loader.pending.size() == 4) {
                loader.pending.clear();
                loader.step = RawLoader::Step::Seek;
                startLoadedImageLocked(transport);
                return;
            }
            break;
        }
    }
}

// The older boot ROM's serial dialogue: ENQ/ACK, the "->" prompt, "hm RS232BINARY" records, "gu".
void Instrument::serialBootInput(const char* data, std::size_t size) {
    // The state lives in m_serialBoot, so the dialogue continues across reads. Each step consumes
    // one byte, except that record data is taken in bulk.
    std::size_t i = 0;
    while (i < size && m_power == Power::BootRom) {
        switch (m_serialBoot) {
        case SerialBoot::Off:
        case SerialBoot::Flashing: return; // nothing is read while the flash is being written
        case SerialBoot::AwaitAck:
            if (data[i++] == kAck) {
                m_serialBoot = SerialBoot::Prompt;
                m_serialLine.clear();
                m_screen = "Downloading via RS232";
                m_recorder.add(RecordEntry::Kind::Event, Transport::Serial, "ACK: boot ROM prompt");
                serialWrite("\r\n->");
            }
            break;
        case SerialBoot::Prompt: {
            char c = data[i++];
            if (c != '\n') {
                // Carriage returns are ignored, and a line keeps at most 256 characters. For
                // example, " hm rs232binary \r\n" reads as "HM RS232BINARY".
                if (c != '\r' && m_serialLine.size() < 256) {
                    m_serialLine.push_back(c);
                }
                break;
            }
            std::string line = text::toUpper(m_serialLine);
            m_serialLine.clear();
            line.erase(0, line.find_first_not_of(" \t"));
            while (!line.empty() && line.back() == ' ') {
                line.pop_back();
            }
            if (line.empty()) {
                break;
            }
            m_recorder.add(RecordEntry::Kind::Command, Transport::Serial, line);
            if (line == "HM RS232BINARY") {
                m_serialBoot = SerialBoot::RecordHeader;
                m_serialLoader = RawLoader{};
            } else if (line == "GU") {
                startLoadedImageLocked(Transport::Serial);
                return;
            } else {
                serialWrite("\r\n?\r\n->");
            }
            break;
        }
        case SerialBoot::RecordHeader: {
            char c = data[i++];
            auto& pending = m_serialLoader.pending;
            if (pending.empty() && (c == '\r' || c == '\n')) {
                break;
            }
            pending.push_back(c);
            // Anything but "WL" at the start sends the dialogue back to the prompt with "?".
            if (pending.size() == 2 && pending != "WL") {
                pending.clear();
                m_serialBoot = SerialBoot::Prompt;
                serialWrite("\r\n?\r\n->");
            } else if (pending.size() == 10) {
                acceptRecordHeader(Transport::Serial, pending);
                pending.clear();
                std::uint64_t length = m_recordEnd >= m_recordStart ? std::uint64_t{m_recordEnd} - m_recordStart + 1
                                                                    : 0;
                // The older series accepts any start address, unlike the newer raw loader.
                if (length == 0 || m_image.size() + length > kLargestImage) {
                    m_serialBoot = SerialBoot::Prompt;
                    serialWrite("\r\n?\r\n->");
                    break;
                }
                m_serialLoader.remaining = length;
                m_serialBoot = SerialBoot::RecordData;
            }
            break;
        }
        case SerialBoot::RecordData: {
            std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(m_serialLoader.remaining, size - i));
            m_record.append(data + i, take);
            i += take;
            m_serialLoader.remaining -= take;
            if (m_serialLoader.remaining == 0) {
                m_recorder.addData(RecordEntry::Kind::BootRecord, Transport::Serial,
                                   hex32(m_recordStart) + "-" + hex32(m_recordEnd), m_record);
                m_image += m_record;
                m_record.clear();
                m_serialBoot = SerialBoot::Flashing;
                m_flashEnd = m_clock.now() + flashTime();
                // The rest of this read is dropped, and tick brings back the prompt at m_flashEnd.
                return; // bytes arriving while the flash is written are lost, as on the instrument
            }
            break;
        }
        }
    }
}

void Instrument::startLoadedImageLocked(Transport transport) {
    // An empty image, as after "gu" with no records, restarts with the current firmware. An image
    // without a REVISION marker marks the firmware broken, so the restart ends in the boot ROM.
    if (!m_image.empty()) {
        auto revision = findMarker(m_image, "REVISION");
        m_recorder.addData(RecordEntry::Kind::BootImage, transport, revision.value_or(""), m_image);
        if (revision) {
            m_firmware = *revision;
            m_firmwareWorks = true;
        } else {
            m_firmwareWorks = false;
        }
    }
    m_image.clear();
    m_hold = false;
    restartLocked("start of the loaded firmware");
}

void Instrument::loadFirmwareImage(Transport transport, const std::string& name, const std::string& image) {
    // The whole image arrives at once, for example by file transfer. It is recorded as a file and
    // started like a loaded one.
    std::lock_guard lock(m_mutex);
    m_recorder.addData(RecordEntry::Kind::File, transport, name, image);
    m_image = image;
    startLoadedImageLocked(transport);
}

bool Instrument::storeFile(Transport transport, const std::string& path, const std::string& data) {
    std::lock_guard lock(m_mutex);
    // The path is normalised here, as putFile expects.
    return putFile(transport, normalisePath(path), data);
}

} // namespace tmwkvr::sim

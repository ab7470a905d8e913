/*
 * Builds the two series profiles once and answers lookups over them: by the first letter of a
 * release version, or by an identification reply's maker prefix together with its revision's
 * letter. The table is a function-local static created on first use, so the spans and pointers
 * handed out point into it for the rest of the program. It is ordered newer first, and every
 * lookup returns the first profile that matches, so that order settles any overlap and is what
 * defaultSeries() returns.
 */
#include "instrument/SeriesProfile.h"

#include "instrument/KVRBInstrument.h"
#include "instrument/KvrCInstrument.h"
#include "platform/Text.h"

#include <algorithm>
#include <array>

namespace tmwkvr {

namespace {

constexpr std::string_view kCurrentMakerPrefix = "Morvane Technologies, E";
constexpr std::string_view kFormerMakerPrefix = "Vantrell-Ossory, E";
// The profiles hold spans over these arrays, so they must outlive every profile; namespace-scope
// constexpr arrays have static storage.
constexpr std::array<std::string_view, 2> kBothMakers{kCurrentMakerPrefix, kFormerMakerPrefix};
constexpr std::array<std::string_view, 1> kFormerMakerOnly{kFormerMakerPrefix};

// Both series run the same five steps (begin, set the flag entry, end, store, wait for completion)
// and differ only in how the entry is addressed.
constexpr std::array<const char*, 5> kNewerCalibrationCommands{
    ":SERV:CAL:BEGIN", ":SERV:CAL \"QA CONFIG\",0,0", ":SERV:CAL:END", ":SERV:CAL:STORE \"QA CONFIG\"", "*WAI"};
constexpr std::array<const char*, 5> kOlderCalibrationCommands{":SERV:CAL:BEGIN", ":SERV:CAL 53,14,0", ":SERV:CAL:END",
                                                               ":SERV:CAL:STORE 53", "*WAI"};

// One instantiation per driver gives a plain function pointer matching SeriesProfile::makeDriver,
// so the profile needs no captured state.
template <class Driver>
std::unique_ptr<CInstrument> makeDriver(IInstrumentStatus& status, IFrontEnd& view, IClock& clock,
                                        ConnectionFactory factory) {
    return std::make_unique<Driver>(status, view, clock, std::move(factory));
}

SeriesProfile newerKvrSeries() {
    // The C generation of the KVR series; the TMW series is handled the same way and reports the
    // same release letter.
    SeriesProfile s;
    s.scriptSeries = "C";
    s.releaseLetters = "C";
    // This series answers for either maker prefix; the older one answers only for the former.
    s.makerPrefixes = kBothMakers;
    s.answersQueriesInScripts = true;
    s.copiesFiles = true;
    s.checksBootRom = true;
    s.checksFlashSpace = true;
    s.loadsOverLan = true;
    s.refusesRunWithErrors = true;
    s.waitsForOldSerialFirmware = true;
    s.securedByOptions = true;
    s.mainFirmwareBaudRate = 57600;
    s.uploadScreenText = "Ready for TFTP, GPIB or RS232 upload";
    s.calibrationFlagQuery = ":SERV:CAL? \"QA CONFIG\",0";
    s.calibrationFlagCommands = kNewerCalibrationCommands;
    // restartsAfterRun and mainFirmwareMsPerByte keep their defaults (false and -1), so the
    // configuration's milliseconds per byte stay in force.
    s.makeDriver = makeDriver<C_KvrCInstrument>;
    return s;
}

SeriesProfile olderKvrSeries() {
    // The B generation of the KVR series: RS-232 and GPIB only.
    SeriesProfile s;
    s.scriptSeries = "B";
    s.releaseLetters = "B";
    s.makerPrefixes = kFormerMakerOnly;
    s.supportDecidedByConfiguration = true;
    s.hasDspFlashBlocks = true;
    s.mainFirmwareByScriptAlone = true;
    s.pacedSerialLine = true;
    s.serialAbortIsFinal = true;
    s.mainFirmwareBaudRate = 19200;
    // With mainFirmwareMsPerByte left at -1 the configuration's per-byte figure is used, and its
    // fixed time is dropped.
    s.mainFirmwareTimeIsPerByte = true;
    s.uploadScreenText = "Downloading via VOIB";
    s.calibrationFlagQuery = ":SERV:CAL? 53,14";
    s.calibrationFlagCommands = kOlderCalibrationCommands;
    s.makeDriver = makeDriver<C_KVRBInstrument>;
    return s;
}

const std::array<SeriesProfile, 2>& seriesTable() {
    // The order here is the newer-first order that knownSeries() promises and defaultSeries()
    // relies on.
    static const std::array<SeriesProfile, 2> table{newerKvrSeries(), olderKvrSeries()};
    return table;
}

// The revision field of an identification ("" when it has none).
std::string_view revisionOf(std::string_view identification) {
    // Skips past the third comma: "M,E1,S, C.01.20" ends with `at` just after it, and trimming the
    // rest gives "C.01.20"; with fewer than three commas the result is empty.
    std::size_t at = 0;
    for (int comma = 0; comma < 3; ++comma) {
        at = identification.find(',', at);
        if (at == std::string_view::npos) {
            return {};
        }
        ++at;
    }
    return text::trim(identification.substr(at));
}

} // namespace

bool SeriesProfile::isRelease(std::string_view version) const {
    // Only the first character counts, compared without case: "c.01.20" matches releaseLetters
    // "C"; an empty version matches nothing.
    return !version.empty() && text::ifind(releaseLetters, version.substr(0, 1)) != std::string_view::npos;
}

bool SeriesProfile::acceptsMaker(std::string_view identification) const {
    // A case-sensitive prefix test, so the trailing "E" of each prefix also requires the model
    // field to start with it.
    return std::any_of(makerPrefixes.begin(), makerPrefixes.end(),
                       [&](std::string_view prefix) { return identification.starts_with(prefix); });
}

std::span<const SeriesProfile> knownSeries() { return seriesTable(); }

const SeriesProfile* seriesForRelease(std::string_view version) {
    for (const SeriesProfile& series : knownSeries()) {
        if (series.isRelease(version)) {
            return &series;
        }
    }
    return nullptr;
}

// An identification with the former maker and revision "B.02" fails the newer series on its letter
// and matches the older one; the current maker with a "B" revision matches neither and gives null.
const SeriesProfile* seriesForIdentification(std::string_view identification) {
    if (!isIdentification(identification)) {
        return nullptr;
    }
    const std::string_view revision = revisionOf(identification);
    for (const SeriesProfile& series : knownSeries()) {
        if (series.acceptsMaker(identification) && series.isRelease(revision)) {
            return &series;
        }
    }
    return nullptr;
}

const SeriesProfile& defaultSeries() { return knownSeries().front(); }

bool isIdentification(std::string_view reply) {
    // Only CR and LF are stripped, and only at the end; other trailing characters stay part of the
    // last field.
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) {
        reply.remove_suffix(1);
    }
    const auto fields = text::split(reply, ',');
    // Each of the four fields must be non-blank after trimming, so "A, ,C,D" is rejected.
    return fields.size() == 4 &&
           std::none_of(fields.begin(), fields.end(), [](const std::string& f) { return text::trim(f).empty(); });
}

} // namespace tmwkvr

#pragma once

#include "connection/ConnectionOwner.h"
#include "platform/Clock.h"
#include "platform/FrontEnd.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

namespace tmwkvr {

class CConnectionBase;
class CInstrument;
class IInstrumentStatus;
struct ScriptCommandEntry;

// Makes the transport for a connection type (0 RS-232, 1 GPIB, 2 LAN); null when there is none.
using ConnectionFactory = std::function<std::unique_ptr<CConnectionBase>(std::int32_t type, IConnectionOwner& owner,
                                                                         IFrontEnd& view, IClock& clock)>;

// What one instrument series is to the program: how its releases and identifications are told
// apart, what it can do, how long it takes, and which driver talks to it. Callers ask the
// question they need answered, never which series it is.
struct SeriesProfile {
    // The series as the upgrade scripts are told it ("B", "C").
    std::string_view scriptSeries;
    // First letters of its release versions and firmware revisions (compared without case).
    std::string_view releaseLetters;
    // An identification this series answers begins with one of these (each includes the "E" that
    // every model number begins with).
    std::span<const std::string_view> makerPrefixes;

    // --- capabilities ------------------------------------------------------------------------
    // Scripts may ask the instrument and keep the reply ("SendQuery").
    bool answersQueriesInScripts = false;
    // Scripts may send lists of files and copy folders of files ("FileListCommand",
    // "CopyFilesCommand").
    bool copiesFiles = false;
    // The boot ROM revision is read while the firmware runs and checked before main firmware.
    bool checksBootRom = false;
    // The instrument's file system must have room for the files that stay in it.
    bool checksFlashSpace = false;
    // Firmware and configuration files can be loaded over LAN.
    bool loadsOverLan = false;
    // Whether this program still supports the series is the configuration's decision.
    bool supportDecidedByConfiguration = false;
    // The Option 300 DSP flash is erased and written block by block.
    bool hasDspFlashBlocks = false;
    // Main firmware is loaded by the item's script alone; otherwise the session first prepares the
    // transfer and checks the boot ROM, and the script runs only in a recovery run.
    bool mainFirmwareByScriptAlone = false;
    // Errors in the error queue, or no answer to it, stop the run before it starts.
    bool refusesRunWithErrors = false;
    // Over RS-232, the error queue is read again after the wait for an old firmware.
    bool waitsForOldSerialFirmware = false;
    // Its serial line needs pacing and RTS set before an upgrade.
    bool pacedSerialLine = false;
    // An abort over RS-232 leaves it without firmware: the operator confirms twice.
    bool serialAbortIsFinal = false;
    // The instrument is restarted with ":SERV:PUP" when a run ends.
    bool restartsAfterRun = false;
    // The option reply alone tells whether the instrument is secured; otherwise the calibration
    // word does.
    bool securedByOptions = false;

    // --- figures and texts ---------------------------------------------------------------------
    // The baud rate main firmware is loaded at over RS-232.
    std::int32_t mainFirmwareBaudRate = 0;
    // The main firmware's estimate: the configuration's fixed time is left out, and when the
    // figure is not negative it replaces the configuration's milliseconds per byte.
    bool mainFirmwareTimeIsPerByte = false;
    double mainFirmwareMsPerByte = -1;
    // The last line the instrument's screen shows while its boot ROM waits for an upload.
    std::string_view uploadScreenText;
    // The query and commands that clear the temporary calibration flag earlier firmware left set.
    std::string_view calibrationFlagQuery;
    std::span<const char* const> calibrationFlagCommands;
    // Over RS-232, the pause before the identification is asked a second time.
    Milliseconds serialRetryPause{5000};

    // The series driver.
    std::unique_ptr<CInstrument> (*makeDriver)(IInstrumentStatus& status, IFrontEnd& view, IClock& clock,
                                               ConnectionFactory factory) = nullptr;

    // Whether a release version or firmware revision belongs to this series.
    bool isRelease(std::string_view version) const;
    // Whether an identification reply names a maker this series answers for.
    bool acceptsMaker(std::string_view identification) const;
};

// Every series the program knows, the newer first.
std::span<const SeriesProfile> knownSeries();
// The series of a release version or firmware revision; null when no series has its letter.
const SeriesProfile* seriesForRelease(std::string_view version);
// The series of an identification: its maker prefix and its revision's letter; null when none.
const SeriesProfile* seriesForIdentification(std::string_view identification);
// The series a release without a known letter is loaded with when the connection settles it
// (LAN reaches the newer series only).
const SeriesProfile& defaultSeries();

// Whether a reply is an identification: exactly four comma-separated fields (maker, model, serial
// number, revision), none of them blank, a trailing line terminator aside. A boot ROM banner or
// line noise is no reply at all.
bool isIdentification(std::string_view reply);

} // namespace tmwkvr

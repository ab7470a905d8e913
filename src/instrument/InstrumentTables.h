#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tmwkvr {

// What differs between components, connections and series, written once and shared by both
// series drivers.

inline constexpr int kComponentKindCount = 15;
inline constexpr int kMainFirmwareKind = 1;

struct ComponentKindEntry {
    std::string_view blockCommand; // precedes the definite-length block; empty: no block command
    std::string_view itemText;     // the download-item line while the kind is loaded
    std::string_view versionQuery; // reads the loaded version back; empty: none
};

inline constexpr std::array<ComponentKindEntry, kComponentKindCount> kComponentKinds{{
    {"", "Upgrading...", ""},
    {":SYST:FWLD", "Upgrading Main Firmware...", ""},
    {":DM:ARB:FIRM:BLOC ", "Upgrading ARB DSP...", ":DIAG:ARB:FMWR:REV?"},
    {"SOUR:RAD:FLEX:FIRM:BLOC ", "Upgrading DG3 DSP...", ":DIAG:FLEX:FMWR:REV?"},
    {":DM:BERT:FIRM:BLOC ", "Upgrading BERT DSP...", ":SENS:BERT:FIRM:FPGA:VERS? 0"},
    {":DM:BERT:FIRM:FMEM:BLOC ", "Upgrading Option 300 DSP...", ":DIAG:DEMOD:FMWR:REV?    DSP"},
    {"", "Upgrading...", ""},
    {":SENS:DEM:FIRM:CDLO:BLOC ", "Upgrading QUARL DSP...", ""},
    {":MMEM:DATA \"/SYS/CONFIG_INFO.TXT\", ", "Upgrading Configuration File...", ""},
    {"", "Upgrading Setup File...", ""},
    {":DIAG:BBG1:FMWR:DOWN ", "Upgrading Baseband Generator 1 DSP...", ":DIAG:BBG1:FMWR:REV?"},
    // Generator 2 is loaded and read through the generator 1 commands.
    {":DIAG:BBG1:FMWR:DOWN ", "Upgrading Baseband Generator 2 DSP...", ":DIAG:BBG1:FMWR:REV?"},
    {":DIAG:BBG3:FMWR:DOWN ", "Upgrading Baseband Generator 3 DSP...", ":DIAG:BBG3:FMWR:REV?"},
    {":DIAG:BBG4:FMWR:DOWN ", "Upgrading Baseband Generator 4 DSP...", ":DIAG:BBG4:FMWR:REV?"},
    {"", "Upgrading...", ""},
}};

inline constexpr bool isBasebandKind(int kind) { return kind >= 10 && kind <= 13; }
inline constexpr bool isValidKind(int kind) { return kind >= 0 && kind < kComponentKindCount; }

// The configuration's component identifiers and their kinds.
struct ComponentIdEntry {
    std::string_view id;
    int kind;
};
inline constexpr std::array<ComponentIdEntry, 14> kComponentIds{{
    {"MAINFW", 1},
    {"ARB_DSP", 2},
    {"DG3_DSP", 3},
    {"BERT_DSP", 4},
    {"OPT300_DSP", 5},
    {"QUARL_DSP", 7},
    {"CONFIG_FILE", 8},
    {"SETUP_FILE", 9},
    {"BBG1_DSP", 10},
    {"BBG2_DSP", 11},
    {"BBG3_DSP", 12},
    {"BBG4_DSP", 13},
    {"VESKAR2", 0},
    {"COPYFILES", 14},
}};

// The kind of a configuration identifier (exact), or -1.
constexpr int componentKindOf(std::string_view id) {
    for (const auto& entry : kComponentIds) {
        if (entry.id == id) {
            return entry.kind;
        }
    }
    return -1;
}

// Transfer figures.
inline constexpr std::size_t kChunkSize = 2048;
inline constexpr std::size_t kOlderRecordSize = 0x20000;
// The instrument programs its flash at about this many bytes per second after a transfer.
inline constexpr std::uint64_t kFlashBytesPerSecond = 107450;
inline constexpr double kRs232TimeFactor = 0.34715948;
inline constexpr double kLanTimeFactor = 0.29784256;
inline constexpr double kGpibTimeFactor = 0.402087456;
inline constexpr std::array<double, 10> kGpibTimeFigures{299.008, 1.558,   299.008, 1.558,   299.008,
                                                         1.558,   299.008, 1.558,   299.008, 1.558};
// The flash of the DG3 DSP takes a pause every 64 KiB of data.
inline constexpr std::uint64_t kFlashPauseEvery = 65536;

// The revision from which the newer series takes component upgrades over RS-232.
inline constexpr std::string_view kRs232ComponentRevision = "C.01.20";

// Installed cards: the identifiers of "SERV:CARD:DATA?" that the information dialog knows, with
// the option designator it shows for each.
struct CardEntry {
    std::string_view card;
    std::string_view option;
};
inline constexpr std::array<CardEntry, 8> kKnownCards{{
    {"ARB", "Option A10"},
    {"BERT", "Option B70"},
    {"DG3", "Option D30"},
    {"OPT300", "Option 300"},
    {"BBG1", "Option 001"},
    {"BBG2", "Option 002"},
    {"BBG3", "Option 003"},
    {"BBG4", "Option 004"},
}};

// The primitive commands that an upgrade script hands to a driver.
enum class ScriptCommand {
    Command,
    FileListCommand,
    CopyFilesCommand,
    Sleep,
    Reboot,
    SendFile,
    SetStatusText,
    SetDownloadItemText,
    DisplayMessage,
    Exit,
    SetUpgradeStatusText,
    UpdateProgressBar,
    SendQuery,
};

struct ScriptCommandEntry {
    std::string_view name; // compared without regard to case; the first match wins
    ScriptCommand command;
};

// Every primitive command, in the order names are matched. A series runs those its profile
// allows (lists of files and queries are capabilities) and ignores the others.
inline constexpr std::array<ScriptCommandEntry, 13> kScriptCommands{{
    {"Command", ScriptCommand::Command},
    {"FileListCommand", ScriptCommand::FileListCommand},
    {"CopyFilesCommand", ScriptCommand::CopyFilesCommand},
    {"Sleep", ScriptCommand::Sleep},
    {"Reboot", ScriptCommand::Reboot},
    {"SendFile", ScriptCommand::SendFile},
    {"SetStatusText", ScriptCommand::SetStatusText},
    {"SetDownloadItemText", ScriptCommand::SetDownloadItemText},
    {"DisplayMessage", ScriptCommand::DisplayMessage},
    {"exit", ScriptCommand::Exit},
    {"SetUpgradeStatusText", ScriptCommand::SetUpgradeStatusText},
    {"UpdateProgressBar", ScriptCommand::UpdateProgressBar},
    {"SendQuery", ScriptCommand::SendQuery},
}};

// Item status texts of a run.
inline constexpr const char* kItemSuccessful = "Upgrade Successful";
inline constexpr const char* kItemFailed = "Upgrade Failed";
inline constexpr const char* kItemRs232NotPrepared = "Unable to prepare for upgrade via RS-232.";
inline constexpr const char* kItemNoCommands =
    "One or more upgrades could not be performed because no upgrade commands were specified.";
inline constexpr const char* kItemRs232Unsupported =
    "One or more upgrades could not be performed because the current\nmain firmware revision does not support "
    "component upgrades via RS-232!\nPlease contact Morvane Technologies Customer Support for latest firmware "
    "revisions.";
inline constexpr const char* kItemVersionMismatch =
    "The version of a file read from signal generator does not match the upgrade file version!";
inline constexpr const char* kItemNotValidated = "One or more upgrades could not be validated!";

} // namespace tmwkvr

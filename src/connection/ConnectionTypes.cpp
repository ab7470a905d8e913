/*
 * Collects every supported connection type into one constant table of rows. Each row pairs a
 * type's names, setup texts, command-line option, side options and traits with free functions that
 * build its defaults, parse its option text, derive a target key and produce operator texts.
 * Callers look up a row by stored value or by name and then call through its function pointers,
 * for example makeConnection to build the transport. Target keys canonicalise paths and lowercase
 * hosts so that two spellings of one instrument compare equal. The table is static, so the
 * pointers and spans handed out stay valid for the whole program.
 */
#include "connection/ConnectionTypes.h"

#include "connection/gpib/Connection_GPIB.h"
#include "connection/gpib/GpibBoardTable.h"
#include "connection/lan/Connection_LAN.h"
#include "connection/serial/Connection_RS232.h"
#include "connection/serial/SerialPort.h"
#include "platform/Text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace tmwkvr {

namespace {

// One target under several names (a symbolic link, another spelling of a host) is one key.
std::string canonicalPath(const std::string& path) {
    // weakly_canonical resolves the part of the path that exists; on any error the path is kept as
    // given, so a key can still be formed.
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    return error ? path : canonical.string();
}

// One instantiation per transport class gives each row a plain function pointer that matches the
// row's make signature.
template <typename Connection>
std::unique_ptr<CConnectionBase> make(IConnectionOwner& owner, IFrontEnd& view, IClock& clock) {
    return std::make_unique<Connection>(&owner, view, clock);
}

// --- RS-232 ------------------------------------------------------------------------------------

ConnectionInfo serialDefaults() {
    // Port 1 is the first serial device in the system's list.
    ConnectionInfo info;
    info.port = 1;
    return info;
}

// A port number of the system's list, or a device path.
bool parseSerialOption(const std::string& text, ConnectionInfo& info, std::string& portText, std::string&) {
    // strtol accepts leading spaces and a sign, so " 3" also counts as a port number.
    char* end = nullptr;
    const long port = std::strtol(text.c_str(), &end, 10);
    // Only text consumed entirely is a number: "3" sets port 3, while "3a" or "/dev/ttyUSB0"
    // becomes a device path and the port is reset to 1.
    if (end != text.c_str() && *end == '\0') {
        info.port = static_cast<int>(port);
    } else {
        info.serialDevice = text;
        info.port = 1;
    }
    // The summary shows the text exactly as typed, whichever branch was taken. This parser never
    // refuses its input.
    portText = text;
    return true;
}

std::string serialTargetKey(const ConnectionInfo& info) {
    // An explicit device path takes precedence over the port number, matching how the device is
    // opened.
    const std::string device = info.serialDevice.empty() ? serialDeviceForPort(info.port) : info.serialDevice;
    // When the port number maps to no device, the key is built from the number, e.g.
    // "serial:port2".
    if (device.empty()) {
        return "serial:port" + std::to_string(info.port);
    }
    return "serial:" + canonicalPath(device);
}

std::string serialTargetText(const ConnectionInfo& info) {
    return "RS-232 " + (info.serialDevice.empty() ? "port " + std::to_string(info.port) : info.serialDevice);
}

std::string serialSummary(const ConnectionInfo& info, const std::string& portText) {
    return "RS-232 (Port: " + portText + ",  Baud-rate: " + std::to_string(info.baud_rate) + ")";
}

std::vector<std::string> serialNotResponding(const ConnectionInfo& info, const std::string& portText) {
    return {"RS-232 connection parameters are correct.", "COM port is set to " + portText + " at the PC.",
            "Baud rate is set to " + std::to_string(info.baud_rate) + " at the signal generator.",
            "Communications and connections are valid."};
}

std::vector<std::string> serialRecovery(const ConnectionInfo& info, const std::string& portText) {
    return {"COM port is set to " + portText + " at the PC.",
            "Baud rate is set to " + std::to_string(info.baud_rate) + " at the PC settings.",
            "Communications and connections are valid."};
}

// --- GPIB --------------------------------------------------------------------------------------

ConnectionInfo gpibDefaults() { return ConnectionInfo{}; }

// BOARD:ADDRESS.
bool parseGpibOption(const std::string& text, ConnectionInfo& info, std::string&, std::string& error) {
    // The trailing %c catches anything after the address: "0:19" converts 2 items, "0:19x" or
    // "0:19 " converts 3, and "0" converts 1. Only a count of 2 is accepted.
    int board = 0;
    int address = 0;
    char tail = 0;
    // Addresses are limited to 0 to 30, and the board only has to be non-negative.
    if (std::sscanf(text.c_str(), "%d:%d%c", &board, &address, &tail) != 2 || board < 0 || address < 0 ||
        address > 30) {
        error = "--gpib: give BOARD:ADDRESS, for example 0:19";
        return false;
    }
    // The board number is stored in port, as ConnectionInfo expects for GPIB.
    info.port = board;
    info.address = address;
    return true;
}

// The bus behind the board number: two board tables may give one controller two numbers, or one
// number two controllers.
std::string gpibTargetKey(const ConnectionInfo& info) {
    // Every key ends in the bus address, so two instruments behind one controller get different
    // keys.
    const std::string address = ":" + std::to_string(info.address);
    GpibBoardTable table;
    std::string error;
    // When the board table cannot be loaded, the key falls back to the board number, e.g. board 0
    // at address 19 gives "gpib:0:19".
    if (!GpibBoardTable::load(info.gpibBoardTable, table, error)) {
        return "gpib:" + std::to_string(info.port) + address;
    }
    const GpibBoardConfig board = table.board(info.port);
    // The linux-gpib backend is keyed by its minor number instead of the board number, so two
    // board numbers mapped to one minor yield one key.
    if (board.backend == GpibBackend::LinuxGpib) {
        return "gpib:linux-gpib:" + std::to_string(board.minor) + address;
    }
    // Any other board is keyed by its canonical device path when it has one, otherwise by its
    // lowercased host and TCP port.
    if (!board.device.empty()) {
        return "gpib:prologix:" + canonicalPath(board.device) + address;
    }
    return "gpib:prologix:" + text::toLower(board.host) + ":" + std::to_string(board.tcpPort) + address;
}

std::string gpibTargetText(const ConnectionInfo& info) {
    return "GPIB" + std::to_string(info.port) + "::" + std::to_string(info.address);
}

std::string gpibSummary(const ConnectionInfo& info, const std::string&) {
    return "GPIB (Port: " + std::to_string(info.port) + ",  Address: " + std::to_string(info.address) + ")";
}

std::vector<std::string> gpibNotResponding(const ConnectionInfo& info, const std::string&) {
    return {"GPIB connection parameters are correct.",
            "GPIB port is set to " + std::to_string(info.port) + " at the PC.",
            "GPIB address is the same as in the signal generator.", "Communications and connections are valid."};
}

std::vector<std::string> gpibRecovery(const ConnectionInfo& info, const std::string&) {
    return {"GPIB port is set to " + std::to_string(info.port) + " at the PC.",
            "Communications and connections are valid."};
}

// --- LAN ---------------------------------------------------------------------------------------

ConnectionInfo lanDefaults() {
    ConnectionInfo info;
    info.port = kInstrumentLanPort;
    return info;
}

// HOST or HOST:PORT; a text with more than one ':' is an IPv6 address without a port.
bool parseLanOption(const std::string& text, ConnectionInfo& info, std::string&, std::string& error) {
    // Without a single colon the whole text is the host, and the port keeps the default set before
    // parsing.
    info.hostName = text;
    const std::size_t colon = text.rfind(':');
    if (colon != std::string::npos && text.find(':') == colon) {
        info.hostName = text.substr(0, colon);
        char* end = nullptr;
        const long port = std::strtol(text.c_str() + colon + 1, &end, 10);
        // The port part must be non-empty, fully numeric and in range. "host:" and "host:70000"
        // are refused, with hostName already cut down to the host.
        if (end == text.c_str() + colon + 1 || *end != '\0' || port <= 0 || port > 65535) {
            error = "--lan: the port after ':' must be a number from 1 to 65535";
            return false;
        }
        info.port = static_cast<int>(port);
    }
    return true;
}

std::string lanTargetKey(const ConnectionInfo& info) {
    // Trimmed and lowercased, so "Gen " and "gen" with the same port give the same key.
    return "lan:" + text::toLower(text::trimmed(info.hostName)) + ":" + std::to_string(info.port);
}

std::string lanTargetText(const ConnectionInfo& info) {
    return "LAN " + text::trimmed(info.hostName) + ":" + std::to_string(info.port);
}

std::string lanSummary(const ConnectionInfo& info, const std::string&) {
    return "LAN (Name/IP: " + info.hostName + ")";
}

// LAN uses this one list both when the instrument does not answer and before a recovery.
std::vector<std::string> lanChecks(const ConnectionInfo&, const std::string&) {
    return {"LAN connection parameters are correct.", "Communications and connections are valid."};
}

// Each entry binds exactly one member pointer, leaving the other null: --baud fills a number,
// while --gpib-boards fills a text.
constexpr std::array<ConnectionSideOption, 1> kSerialOptions{{
    {"--baud", "RS-232 baud rate", &ConnectionInfo::baud_rate, nullptr},
}};
constexpr std::array<ConnectionSideOption, 1> kGpibOptions{{
    {"--gpib-boards", "GPIB board table file (backend per board number)", nullptr, &ConnectionInfo::gpibBoardTable},
}};
constexpr std::array<ConnectionSideOption, 2> kLanOptions{{
    {"--tftp-port", "TFTP port of the instrument (LAN)", &ConnectionInfo::tftpPort, nullptr},
    {"--ftp-port", "FTP port of the instrument (LAN)", &ConnectionInfo::ftpPort, nullptr},
}};

// Each type's answers; what is not named keeps the default of ConnectionTraits.
constexpr ConnectionTraits kSerialTraits{.serialLine = true,
                                         .mainFirmwareNeedsBaudRate = true,
                                         .staleInputBeforeQuery = true,
                                         .slowFirstAnswer = true,
                                         .abortLeavesBlockOpen = true,
                                         .restartPause = Milliseconds(30000),
                                         .resetAfterFlash = Milliseconds(55000)};
// Designated initialisers must follow the member order of ConnectionTraits. Members left out keep
// their defaults, such as restartPause at 3000 ms.
constexpr ConnectionTraits kGpibTraits{.busAddress = true,
                                       .mainFirmwareNeedsDefaultAddress = true,
                                       .deviceClearDropsBlock = true,
                                       .noteAddressReset = false};
// LAN turns off two defaults that are true, reachesOlderSeries and abortDuringMainFirmware, and
// turns on fileServices and queryReadsWholeLine.
constexpr ConnectionTraits kLanTraits{.needsHostName = true,
                                      .reachesOlderSeries = false,
                                      .fileServices = true,
                                      .queryReadsWholeLine = true,
                                      .abortDuringMainFirmware = false};

// Fields follow ConnectionTypeRow in declaration order. Rows are listed in stored-value order 0,
// 1, 2, but the option ranks 1, 2 and 0 put LAN first when options are listed.
const std::array<ConnectionTypeRow, 3> kRows{{
    {kConnectionRS232, "RS-232", "&RS-232", "When selected, the firmware will be upgraded using a RS-232 connection.",
     "--serial", "Instrument over RS-232: a device path, or a port number of the system's list", 1, kSerialOptions,
     kSerialTraits, &serialDefaults, &make<CConnection_RS232>, &parseSerialOption, &serialTargetKey, &serialTargetText,
     &serialSummary, &serialNotResponding, &serialRecovery, "RS232"},
    {kConnectionGPIB, "GPIB", "&GPIB", "When selected, the firmware will be upgraded using a GPIB connection.",
     "--gpib", "Instrument over GPIB: BOARD:ADDRESS", 2, kGpibOptions, kGpibTraits, &gpibDefaults,
     &make<CConnection_GPIB>, &parseGpibOption, &gpibTargetKey, &gpibTargetText, &gpibSummary, &gpibNotResponding,
     &gpibRecovery, "GPIB"},
    {kConnectionLAN, "LAN", "&LAN", "When selected, the firmware will be upgraded using the LAN connection.", "--lan",
     "Instrument over LAN: HOST[:PORT] (port 7777 when omitted)", 0, kLanOptions, kLanTraits, &lanDefaults,
     &make<CConnection_LAN>, &parseLanOption, &lanTargetKey, &lanTargetText, &lanSummary, &lanChecks, &lanChecks,
     "LAN"},
}};

} // namespace

// The span views the static table, so it never dangles.
std::span<const ConnectionTypeRow> connectionTypes() { return kRows; }

// A linear search over three rows; null when no row carries the value.
const ConnectionTypeRow* findConnectionType(std::int32_t type) {
    const auto it = std::find_if(kRows.begin(), kRows.end(), [type](const auto& row) { return row.type == type; });
    return it == kRows.end() ? nullptr : &*it;
}

// The comparison is exact and case-sensitive against the display name ("RS-232"), not against
// configName ("RS232").
const ConnectionTypeRow* findConnectionTypeNamed(const std::string& name) {
    const auto it = std::find_if(kRows.begin(), kRows.end(), [&name](const auto& row) { return name == row.name; });
    return it == kRows.end() ? nullptr : &*it;
}

const ConnectionTraits& connectionTraits(std::int32_t type) {
    // A function-local static is used so the returned reference stays valid for an unknown type;
    // it has the struct's defaults, such as reachesOlderSeries being true.
    static const ConnectionTraits kUnknown;
    const ConnectionTypeRow* row = findConnectionType(type);
    return row ? row->traits : kUnknown;
}

// Returns null for an unknown type instead of building any transport.
std::unique_ptr<CConnectionBase> makeConnection(std::int32_t type, IConnectionOwner& owner, IFrontEnd& view,
                                                IClock& clock) {
    const ConnectionTypeRow* row = findConnectionType(type);
    return row ? row->make(owner, view, clock) : nullptr;
}

std::vector<const ConnectionTypeRow*> connectionTypesByOption() {
    std::vector<const ConnectionTypeRow*> rows;
    rows.reserve(kRows.size());
    for (const auto& row : kRows) {
        rows.push_back(&row);
    }
    // std::sort is not stable, but the three ranks are distinct, so the order is always LAN,
    // RS-232, GPIB.
    std::sort(rows.begin(), rows.end(), [](const auto* a, const auto* b) { return a->optionRank < b->optionRank; });
    return rows;
}

std::string connectionOptionList() {
    const std::vector<const ConnectionTypeRow*> rows = connectionTypesByOption();
    std::string list;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Traced for three rows: i=0 adds nothing, i=1 adds ", " and i=2 adds " or ", giving
        // "--lan, --serial or --gpib". Two rows would give "a or b".
        list += i == 0 ? "" : i + 1 == rows.size() ? " or " : ", ";
        list += rows[i]->optionName;
    }
    return list;
}

// Takes the name from the table row, so it matches the names used in messages; any value without a
// row gives "Unknown".
const char* connectionTypeName(std::int32_t type) {
    const ConnectionTypeRow* row = findConnectionType(type);
    return row ? row->name : "Unknown";
}

} // namespace tmwkvr

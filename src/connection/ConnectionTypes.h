#pragma once

#include "connection/ConnectionInfo.h"
#include "platform/Clock.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tmwkvr {

class CConnectionBase;
class IConnectionOwner;
class IFrontEnd;

// What the session and the drivers ask of a connection type instead of comparing type numbers.
// Each answer is a property of the wire and the instrument's side of it, not of one caller.
struct ConnectionTraits {
    // The operator names the instrument by host name or address; an empty name is refused.
    bool needsHostName = false;
    // A serial line: a COM port and a baud rate, the instrument's line settings (echo, pacing)
    // are changed before an upgrade, and the port can be busy with another program.
    bool serialLine = false;
    // A bus address: several instruments may share the bus, so garbled replies may mean two of
    // them have one address.
    bool busAddress = false;
    // Main firmware is only loaded at the default bus address (kDefaultGpibAddress).
    bool mainFirmwareNeedsDefaultAddress = false;
    // Main firmware is only loaded at the series' fixed baud rate.
    bool mainFirmwareNeedsBaudRate = false;
    // The older series can be reached over it (the older series has no such interface otherwise).
    bool reachesOlderSeries = true;
    // The instrument's file services (TFTP, FTP) and definite-length blocks sent from a file and
    // read back into one are available: files travel as files, not as command blocks.
    bool fileServices = false;
    // A query's reply line is read whole by the connection (no separate read after the write).
    bool queryReadsWholeLine = false;
    // Bytes of an earlier reply may still wait in the input and are dropped before a query.
    bool staleInputBeforeQuery = false;
    // A device clear makes the instrument drop a block it was counting.
    bool deviceClearDropsBlock = false;
    // The instrument answers its first query late after the port opens: ask once more after a pause.
    bool slowFirstAnswer = false;
    // The operator may abort while main firmware loads.
    bool abortDuringMainFirmware = true;
    // An abort in the middle of a data block leaves the instrument counting the block until it is
    // power-cycled (the block cannot be cleared from this side).
    bool abortLeavesBlockOpen = false;
    // After main firmware, the instrument's bus address is back at its default: tell the operator
    // (a connection that uses the address already uses the default).
    bool noteAddressReset = true;
    // How long the instrument takes to listen again after a restart, and after a flash write.
    Milliseconds restartPause{3000};
    Milliseconds resetAfterFlash{18000};
};

// A command-line option beside the one that chooses the type, bound to one parameter: a number
// (`number`) or a text (`text`). Numbers show their default in the help.
struct ConnectionSideOption {
    const char* name;
    const char* help;
    std::int32_t ConnectionInfo::*number;
    std::string ConnectionInfo::*text;
};

// One connection type: everything the program knows about it, in one row.
struct ConnectionTypeRow {
    ConnectionType type;
    // "RS-232", "GPIB", "LAN": as messages, summaries and release files name it.
    const char* name;
    // The setup page's choice (with its mnemonic) and tip.
    const char* setupLabel;
    const char* setupTip;
    // The command line's option that chooses it, its help, and where it stands when the options
    // are listed ("give one of ...").
    const char* optionName;
    const char* optionHelp;
    int optionRank;
    // The options listed after it; what they set is passed on whichever type is chosen.
    std::span<const ConnectionSideOption> sideOptions;
    ConnectionTraits traits;
    // The parameters before the operator changes any.
    ConnectionInfo (*defaults)();
    // The transport itself.
    std::unique_ptr<CConnectionBase> (*make)(IConnectionOwner& owner, IFrontEnd& view, IClock& clock);
    // Fills `info` (already holding the defaults and the side options) from the option's text;
    // `portText` is what the summary shows as the port when the option names one. False with
    // `error` when the text names no instrument.
    bool (*parseOption)(const std::string& text, ConnectionInfo& info, std::string& portText, std::string& error);
    // The instrument behind the parameters as one key (two names of one target give one key),
    // and as the operator reads it.
    std::string (*targetKey)(const ConnectionInfo& info);
    std::string (*targetText)(const ConnectionInfo& info);
    // The summary's connection line; `portText` is the port as the setup page shows it.
    std::string (*summaryText)(const ConnectionInfo& info, const std::string& portText);
    // What the operator checks when the instrument does not answer, and before a recovery: the
    // items of the connection, unnumbered, in the order they are listed. `portText` as above.
    std::vector<std::string> (*notRespondingLines)(const ConnectionInfo& info, const std::string& portText);
    std::vector<std::string> (*recoveryLines)(const ConnectionInfo& info, const std::string& portText);
    // How release configurations spell it in element names: <NAME>Connection, Ignore<NAME>Validation.
    const char* configName;
};

// Every connection type, in the order of their stored values.
std::span<const ConnectionTypeRow> connectionTypes();

// The row of a stored value or of a name; null when there is none.
const ConnectionTypeRow* findConnectionType(std::int32_t type);
const ConnectionTypeRow* findConnectionTypeNamed(const std::string& name);

// The traits of a type; an unknown type has the default traits.
const ConnectionTraits& connectionTraits(std::int32_t type);

// The transport of a type; null for an unknown type.
std::unique_ptr<CConnectionBase> makeConnection(std::int32_t type, IConnectionOwner& owner, IFrontEnd& view,
                                                IClock& clock);

// Every connection type in the order the command line lists their options.
std::vector<const ConnectionTypeRow*> connectionTypesByOption();

// The command line's options in their listed order: "--lan, --serial or --gpib".
std::string connectionOptionList();

} // namespace tmwkvr

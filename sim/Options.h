#pragma once

#include "platform/Clock.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tmwkvr::sim {

// The instrument families the simulator models; each has one row in the series table (Options.cpp)
// with its name, its identity defaults and the generation it behaves like. TMW behaves like the
// newer KVR generation (C).
enum class Series { C, TMW, B };

// Whether the series behaves like the older generation (B): boot ROM, loaders, option 300 flash.
bool isOlderSeries(Series series);
const char* seriesName(Series series);
std::optional<Series> parseSeries(const std::string& text);

// The transports over which something reaches the instrument; the record names them.
enum class Transport { Lan, Serial, Gpib, Tftp, Ftp, Control };
const char* transportName(Transport transport);

// A misbehaviour switched on for a test. See faultSyntaxHelp() for the text form.
struct Fault {
    enum class Kind {
        NoReply,          // no reply to one query (`query` holds it, matched by its header)
        GarbledIdn,       // the identification reply is scrambled
        BinaryIdn,        // the identification reply holds bytes that are not text (invalid UTF-8, controls)
        BinaryOptions,    // the option reply holds bytes that are not text
        DropAfter,        // the connection of a transfer is dropped after `count` data bytes
        SlowFlash,        // every flash write takes `count` milliseconds
        TftpError,        // a write request is answered with TFTP error `count` and `text`
        FtpLoginRefused,  // the file server refuses every login
        NoReturn,         // after the next restart the instrument never comes back (until power-cycled)
        RefuseStore,      // a file whose path contains `text` is not stored: a mass storage error instead
        TrickleReadBack,  // a file read back over LAN comes one byte every `count` milliseconds
        OversizeReadBack, // a file read back declares `count` bytes more than it holds, and sends them
    };
    Kind kind;
    std::string query;                  // NoReply
    long long count = 0;                // DropAfter bytes, SlowFlash and TrickleReadBack milliseconds,
                                        // TftpError code, OversizeReadBack bytes
    std::string text;                   // TftpError message, RefuseStore path text
    std::optional<Transport> transport; // DropAfter: only this transport (all when empty)
};

// Parses one `--fault` value; throws std::invalid_argument with a readable reason.
Fault parseFault(const std::string& faultText);
// The syntax of `--fault`, for the program's --help.
const char* faultSyntaxHelp();

// Identity, state and fronts of one simulated instrument. A port of 0 picks a free one; a port
// of -1 leaves that front closed.
struct Options {
    Series series = Series::C;
    std::string model; // empty: E7710C (C), E8810C (TMW), E7720B (B)
    std::string serialNumber = "US00012345";
    std::string firmware;     // empty: C.01.20 (C, TMW) or B.03.80 (B)
    std::string bootRom;      // empty: A.02.10 (C, TMW) or A.02.02 (B)
    std::string manufacturer; // empty: the maker name of the series
    std::string optionsText;  // option-detail reply; empty: derived from the cards
    std::string cardsText;    // card-data reply; empty: a typical set for the series
    long long flashFree = 16 * 1024 * 1024;
    bool calFlag = false;
    bool secured = false;
    bool echo = false;
    bool corruptFirmware = false;
    Milliseconds resetTime{20000};
    Milliseconds flashWriteTime{1000}; // one boot record or one component image written to flash
    // The boot ROM's wait for ACK after its banner (and the older series' banner repetition). Fixed
    // by the boot ROM and never scaled; only tests of the simulator itself shorten it.
    Milliseconds ackWindow{2000};
    std::map<int, std::string> componentVersions; // by component kind (2, 3, 4, 5, 7, 10..13)

    std::string bindAddress = "127.0.0.1";
    int lanPort = 0;
    int tftpPort = 0;
    int ftpPort = 0;
    int gpibPort = 0;
    int controlPort = -1;
    int gpibAddress = 19;
    bool serial = false;     // open a pseudo-terminal for the RS-232 line
    bool gpibSerial = false; // also offer the GPIB controller on a pseudo-terminal

    std::vector<Fault> faults;

    // Factor for the instrument's long delays (reset time, flash writes); 0 reads TMWKVR_TIME_SCALE.
    double timeScale = 0.0;
};

// Fills the empty identity fields with the defaults of the series.
Options withDefaults(Options options);

} // namespace tmwkvr::sim

/*
 * Parses and describes the simulator's options. A table of series rows supplies each series' name,
 * identity defaults and generation, and the series lookups search it. parseFault turns a
 * "name[=value]" text into a Fault with per-kind defaults and throws std::invalid_argument on bad
 * input. withDefaults fills the empty identity fields of an Options from the row of its series.
 */
#include "sim/Options.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <stdexcept>
#include <utility>

namespace tmwkvr::sim {

namespace {
std::string lower(std::string text) {
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

long long parseNumber(const std::string& text, const std::string& faultText) {
    // Only unsigned decimal digits pass, so signs, spaces and empty text are refused; std::stoll
    // still throws std::out_of_range when the digits exceed long long.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
        throw std::invalid_argument("fault '" + faultText + "': '" + text + "' is not a whole number");
    }
    return std::stoll(text);
}

std::optional<Transport> parseTransport(const std::string& text) {
    // The transports whose transfers can be dropped: the serial line has no connection to drop.
    for (Transport transport : {Transport::Lan, Transport::Gpib, Transport::Tftp, Transport::Ftp}) {
        // Matching is case-insensitive against transportName; serial, control and unknown names
        // give nullopt.
        if (lower(text) == transportName(transport)) {
            return transport;
        }
    }
    return std::nullopt;
}
} // namespace

namespace {
// One simulated series: its name, the identity it reports unless told otherwise, and the
// generation it behaves like.
struct SeriesRow {
    Series series;
    const char* name;
    const char* model;
    const char* firmware;
    const char* bootRom;
    const char* manufacturer;
    const char* cards;
    // Marks rows behaving like the older generation; isOlderSeries reads it.
    bool older;
};

// The first row also serves as the fallback of rowOf; the TMW row shares the C row's defaults
// except its model.
constexpr SeriesRow kSeriesRows[] = {
    {Series::C, "C", "E7710C", "C.01.20", "A.02.10", "Morvane Technologies",
     R"("BBG1,A.01.03","BBG2,A.01.03","ARB,A.02.01","BERT,A.01.00","DG3,A.01.00")", false},
    {Series::TMW, "TMW", "E8810C", "C.01.20", "A.02.10", "Morvane Technologies",
     R"("BBG1,A.01.03","BBG2,A.01.03","ARB,A.02.01","BERT,A.01.00","DG3,A.01.00")", false},
    {Series::B, "B", "E7720B", "B.03.80", "A.02.02", "Vantrell-Ossory",
     R"("ARB,A.02.01","BERT,A.01.00","DG3,A.01.00","OPT300,A.01.00")", true},
};

const SeriesRow& rowOf(Series series) {
    for (const SeriesRow& row : kSeriesRows) {
        if (row.series == series) {
            return row;
        }
    }
    // A series value absent from the table behaves like the first row.
    return kSeriesRows[0];
}
} // namespace

bool isOlderSeries(Series series) { return rowOf(series).older; }

const char* seriesName(Series series) { return rowOf(series).name; }

std::optional<Series> parseSeries(const std::string& text) {
    const std::string name = lower(text);
    for (const SeriesRow& row : kSeriesRows) {
        // Case-insensitive, so "tmw" and "TMW" both give Series::TMW.
        if (name == lower(row.name)) {
            return row.series;
        }
    }
    return std::nullopt;
}

const char* transportName(Transport transport) {
    switch (transport) {
    case Transport::Lan: return "lan";
    case Transport::Serial: return "serial";
    case Transport::Gpib: return "gpib";
    case Transport::Tftp: return "tftp";
    case Transport::Ftp: return "ftp";
    case Transport::Control: return "control";
    }
    // Reached only for a value outside the enumerators.
    return "lan";
}

const char* faultSyntaxHelp() {
    return "Faults, each given with --fault (repeatable):\n"
           "  no-reply=QUERY        never answer QUERY (matched by header, e.g. no-reply=*IDN?)\n"
           "  garbled-idn           answer *IDN? with scrambled text\n"
           "  binary-idn            answer *IDN? with its four fields full of bytes that are not\n"
           "                        text (invalid UTF-8, escape sequences, control characters)\n"
           "  binary-options        the same in the option reply\n"
           "  drop-after=N[@T]      drop the connection after N data bytes of a transfer;\n"
           "                        T limits it to one transport: lan, tftp, ftp, gpib\n"
           "  slow-flash[=S]        every flash write takes S seconds (default 45)\n"
           "  tftp-error[=CODE[:TEXT]]  answer TFTP write requests with an error packet\n"
           "                        (default 3:Disk full or allocation exceeded)\n"
           "  ftp-login-refused     the file server refuses every login\n"
           "  no-return             after the next restart the instrument never answers again\n"
           "                        (until power-cycled through the control port)\n"
           "  refuse-store=TEXT     a stored file whose path contains TEXT (any case) is not stored;\n"
           "                        the error queue reports a mass storage error instead\n"
           "  trickle-readback[=MS] a file read back (:MMEM:DATA?) over LAN comes one byte every\n"
           "                        MS milliseconds (default 2000)\n"
           "  oversize-readback[=N] a file read back declares N bytes more than it holds and sends\n"
           "                        them as zeros after it (default 629145600; over LAN they are\n"
           "                        streamed, elsewhere at most 1 MiB of them follow)";
}

Fault parseFault(const std::string& faultText) {
    std::string name = faultText;
    std::string value;
    bool hasValue = false;
    // Splits at the first "=", so "no-reply=A=B" keeps "A=B" as the query; only the name is
    // lowercased.
    if (auto equals = faultText.find('='); equals != std::string::npos) {
        name = faultText.substr(0, equals);
        value = faultText.substr(equals + 1);
        // hasValue separates "slow-flash" (the default) from "slow-flash=" (an empty number, which
        // parseNumber refuses).
        hasValue = true;
    }
    name = lower(name);
    // Every accepted name overwrites the kind below; unknown names throw.
    Fault fault{Fault::Kind::NoReply, {}, 0, {}, std::nullopt};
    if (name == "no-reply") {
        if (value.empty()) {
            throw std::invalid_argument("fault 'no-reply' needs a query, e.g. no-reply=*IDN?");
        }
        fault.kind = Fault::Kind::NoReply;
        fault.query = value;
    } else if (name == "garbled-idn") {
        fault.kind = Fault::Kind::GarbledIdn;
    } else if (name == "binary-idn") {
        fault.kind = Fault::Kind::BinaryIdn;
    } else if (name == "binary-options") {
        fault.kind = Fault::Kind::BinaryOptions;
    } else if (name == "drop-after") {
        fault.kind = Fault::Kind::DropAfter;
        std::string count = value;
        // Example: "drop-after=4096@tftp" gives count 4096 on TFTP only; without "@" the transport
        // stays empty, meaning all of them.
        if (auto at = value.find('@'); at != std::string::npos) {
            count = value.substr(0, at);
            fault.transport = parseTransport(value.substr(at + 1));
            if (!fault.transport) {
                throw std::invalid_argument("fault '" + faultText + "': unknown transport '" + value.substr(at + 1) +
                                            "'");
            }
        }
        fault.count = parseNumber(count, faultText);
    } else if (name == "slow-flash") {
        fault.kind = Fault::Kind::SlowFlash;
        // Seconds become milliseconds: "slow-flash=3" gives 3000, no value gives 45000.
        fault.count = (hasValue ? parseNumber(value, faultText) : 45) * 1000;
    } else if (name == "tftp-error") {
        fault.kind = Fault::Kind::TftpError;
        fault.count = 3;
        fault.text = "Disk full or allocation exceeded";
        if (hasValue) {
            // "5:Nope" gives code 5 and text "Nope"; "2" has no colon, so substr takes the whole
            // value and the default text stays.
            auto colon = value.find(':');
            fault.count = parseNumber(value.substr(0, colon), faultText);
            // Negative codes cannot occur, since parseNumber refuses signs.
            if (fault.count > 7) {
                throw std::invalid_argument("fault '" + faultText + "': TFTP error codes are 0 to 7");
            }
            if (colon != std::string::npos) {
                fault.text = value.substr(colon + 1);
            }
        }
    } else if (name == "ftp-login-refused") {
        fault.kind = Fault::Kind::FtpLoginRefused;
    } else if (name == "no-return") {
        fault.kind = Fault::Kind::NoReturn;
    } else if (name == "refuse-store") {
        if (value.empty()) {
            throw std::invalid_argument("fault 'refuse-store' needs a path text, e.g. refuse-store=/USER/SAMPLES");
        }
        fault.kind = Fault::Kind::RefuseStore;
        fault.text = value;
    } else if (name == "trickle-readback") {
        fault.kind = Fault::Kind::TrickleReadBack;
        fault.count = hasValue ? parseNumber(value, faultText) : 2000;
    } else if (name == "oversize-readback") {
        fault.kind = Fault::Kind::OversizeReadBack;
        // 600 MiB, i.e. the 629145600 stated in the help text.
        fault.count = hasValue ? parseNumber(value, faultText) : 600LL * 1024 * 1024;
    } else {
        throw std::invalid_argument("unknown fault '" + faultText + "'");
    }
    return fault;
}

Options withDefaults(Options options) {
    const SeriesRow& row = rowOf(options.series);
    // Pairs each field's address with the row value; only empty fields are filled, so a given
    // model survives, and serialNumber and optionsText are left as they are.
    for (auto [field, value] :
         {std::pair{&options.model, row.model}, std::pair{&options.firmware, row.firmware},
          std::pair{&options.bootRom, row.bootRom}, std::pair{&options.manufacturer, row.manufacturer},
          std::pair{&options.cardsText, row.cards}}) {
        if (field->empty()) {
            *field = value;
        }
    }
    return options;
}

} // namespace tmwkvr::sim

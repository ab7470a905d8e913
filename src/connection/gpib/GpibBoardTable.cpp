/*
 * Reads the GPIB board table, an INI file with one section per board, into a map from board number
 * to GpibBoardConfig. load chooses the path, rejects directories and files that readRegularFile
 * refuses or that hold a zero byte, and passes the text to parse. inih feeds every key to collect,
 * which groups keys into raw sections in file order. GpibBoardTableBuilder then rejects syntax
 * errors, checks each section with checkSection and replaces the table's map only when every
 * section passed. board() answers unlisted numbers with a linux-gpib configuration.
 */
#include "connection/gpib/GpibBoardTable.h"

#include "platform/RegularFile.h"
#include "platform/Text.h"

#include <ini.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace tmwkvr {

namespace {

// A board table names a few boards; anything larger is not one.
constexpr std::uint64_t kLargestBoardTable = 64 * 1024;

struct RawEntry {
    std::string key;
    std::string value;
};

struct RawSection {
    std::string name;
    std::vector<RawEntry> entries;
};

struct RawTable {
    std::vector<RawSection> sections;
};

// The whole text must be a decimal number. "12 ", "" and "+1" fail, while "-3" parses; the callers
// check the range.
bool parseInt(const std::string& text, std::int32_t& value) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    auto [end, ec] = std::from_chars(first, last, value);
    return ec == std::errc{} && end == last;
}

// inih hands over every key in file order; the table is checked afterwards so that a message can
// name the section and the key.
int collect(void* user, const char* section, const char* name, const char* value) {
    auto& raw = *static_cast<RawTable*>(user);
    if (name == nullptr) {
        return 1; // a section heading without keys
    }
    // Keys join the current section only while its name repeats. [gpib0], [gpib1], [gpib0] make
    // three raw sections, and build then reports board 0 as described twice.
    if (raw.sections.empty() || raw.sections.back().name != section) {
        raw.sections.push_back(RawSection{section, {}});
    }
    raw.sections.back().entries.push_back(RawEntry{name, value});
    // A nonzero return tells inih to go on.
    return 1;
}

// The match is case-insensitive: "GPIB2" gives 2. A bare "gpib" is too short, and "gpib-1" fails
// the sign check.
bool parseSectionName(const std::string& name, std::int32_t& board) {
    if (name.size() < 5 || !text::istartsWith(name, "gpib")) {
        return false;
    }
    return parseInt(name.substr(4), board) && board >= 0;
}

// The first pass settles the backend before any other key is judged, so "host" before "backend =
// prologix" is still accepted. When backend appears more than once, the last one wins. The minor
// number defaults to the board number.
bool checkSection(const RawSection& section, const std::string& file, GpibBoardConfig& config, std::string& error) {
    auto fault = [&](const std::string& what) {
        error = fmt::format("GPIB board table {}: [{}] {}", file, section.name, what);
        return false;
    };
    if (!parseSectionName(section.name, config.board)) {
        error = fmt::format("GPIB board table {}: the section [{}] does not name a board (use [gpib0], [gpib1], ...)",
                            file, section.name);
        return false;
    }
    config.minor = config.board;
    for (const auto& entry : section.entries) {
        if (text::iequals(entry.key, "backend")) {
            if (text::iequals(entry.value, "prologix")) {
                config.backend = GpibBackend::Prologix;
            } else if (text::iequals(entry.value, "linux-gpib")) {
                config.backend = GpibBackend::LinuxGpib;
            } else {
                return fault(fmt::format("has the unknown backend \"{}\" (known: prologix, linux-gpib)", entry.value));
            }
        }
    }
    bool hasHost = false;
    bool hasDevice = false;
    bool hasPort = false;
    bool hasBaud = false;
    for (const auto& entry : section.entries) {
        const bool prologix = config.backend == GpibBackend::Prologix;
        if (text::iequals(entry.key, "backend")) {
            continue;
        }
        if (prologix && text::iequals(entry.key, "host")) {
            config.host = entry.value;
            // An empty host is stored but does not count as given.
            hasHost = !entry.value.empty();
        } else if (prologix && text::iequals(entry.key, "device")) {
            config.device = entry.value;
            hasDevice = !entry.value.empty();
        } else if (prologix && text::iequals(entry.key, "port")) {
            if (!parseInt(entry.value, config.tcpPort) || config.tcpPort < 1 || config.tcpPort > 65535) {
                return fault(fmt::format("has the port \"{}\"; a TCP port is 1 to 65535", entry.value));
            }
            hasPort = true;
        } else if (prologix && text::iequals(entry.key, "baud")) {
            if (!parseInt(entry.value, config.baudRate) || config.baudRate <= 0) {
                return fault(fmt::format("has the baud rate \"{}\"", entry.value));
            }
            hasBaud = true;
        } else if (!prologix && text::iequals(entry.key, "minor")) {
            if (!parseInt(entry.value, config.minor) || config.minor < 0) {
                return fault(fmt::format("has the minor number \"{}\"", entry.value));
            }
        } else if (!prologix && text::iequals(entry.key, "library")) {
            if (entry.value.empty()) {
                return fault("has an empty library name");
            }
            config.library = entry.value;
        } else {
            return fault(fmt::format("has the key \"{}\", which the {} backend does not know", entry.key,
                                     gpibBackendName(config.backend)));
        }
    }
    if (config.backend == GpibBackend::Prologix) {
        // Exactly one of host and device must be given; both or neither is a fault.
        if (hasHost == hasDevice) {
            return fault("needs either host (a TCP controller) or device (a serial or USB controller)");
        }
        if (hasDevice && hasPort) {
            return fault("gives a TCP port for a serial device");
        }
        if (hasHost && hasBaud) {
            return fault("gives a baud rate for a TCP controller");
        }
    }
    return true;
}

// Stops at the first faulty section. The map keeps the sections that passed before it, but finish
// does not install them.
bool build(const RawTable& raw, const std::string& file, std::string& error,
           std::map<std::int32_t, GpibBoardConfig>& boards) {
    for (const auto& section : raw.sections) {
        GpibBoardConfig config;
        if (!checkSection(section, file, config, error)) {
            return false;
        }
        if (!boards.emplace(config.board, config).second) {
            error = fmt::format("GPIB board table {}: board {} is described twice", file, config.board);
            return false;
        }
    }
    return true;
}

} // namespace

// Installs the map only after every check has passed, so a failed parse leaves the existing table
// as it was. A positive inih result is the number of the first bad line.
struct GpibBoardTableBuilder {
    static bool finish(const RawTable& raw, int rc, const std::string& name, GpibBoardTable& table,
                       std::string& error) {
        if (rc > 0) {
            error = fmt::format("GPIB board table {}: line {} is not a section, a key = value pair or a comment", name,
                                rc);
            return false;
        }
        std::map<std::int32_t, GpibBoardConfig> boards;
        if (!build(raw, name, error, boards)) {
            return false;
        }
        table.m_boards = std::move(boards);
        return true;
    }
};

const char* gpibBackendName(GpibBackend backend) {
    return backend == GpibBackend::Prologix ? "prologix" : "linux-gpib";
}

// XDG_CONFIG_HOME is used only when it is absolute. Otherwise HOME is used, or "." when HOME is
// unset or empty; HOME=/home/u gives /home/u/.config/tmwkvr-upgrade/gpib-boards.ini.
std::string GpibBoardTable::defaultPath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
    if (xdg != nullptr && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home != nullptr && *home != '\0' ? home : ".") / ".config";
    }
    return (base / "tmwkvr-upgrade" / "gpib-boards.ini").string();
}

bool GpibBoardTable::load(const std::string& path, GpibBoardTable& table, std::string& error) {
    const bool explicitPath = !path.empty();
    const std::string file = explicitPath ? path : defaultPath();
    std::error_code ec;
    // A missing file at the default path also empties a table that was filled before.
    if (!explicitPath && !std::filesystem::exists(file, ec)) {
        table.m_boards.clear();
        return true;
    }
    if (std::filesystem::is_directory(file, ec)) {
        error = fmt::format("GPIB board table {}: is a directory, not a file", file);
        return false;
    }
    // Only a regular file of a table's size: a link to a device would be read without end.
    std::string text;
    const FileOpenStatus status = readRegularFile(file, kLargestBoardTable, text);
    if (status == FileOpenStatus::OpenFailed) {
        error = fmt::format("GPIB board table {}: cannot be opened ({})", file, std::strerror(errno));
        return false;
    }
    if (status != FileOpenStatus::Ok) {
        error = fmt::format("GPIB board table {}: {}", file, describe(status, kLargestBoardTable));
        return false;
    }
    // ini_parse_string reads the text through c_str, so a zero byte would silently end the table
    // early.
    if (text.find('\0') != std::string::npos) {
        error = fmt::format("GPIB board table {}: holds a zero byte, it is not a text file", file);
        return false;
    }
    return parse(text, file, table, error);
}

bool GpibBoardTable::parse(const std::string& text, const std::string& name, GpibBoardTable& table,
                           std::string& error) {
    RawTable raw;
    int rc = ini_parse_string(text.c_str(), collect, &raw);
    return GpibBoardTableBuilder::finish(raw, rc, name, table, error);
}

// Unlisted numbers get the defaults with the backend set to linux-gpib and the minor number equal
// to the board number.
GpibBoardConfig GpibBoardTable::board(std::int32_t number) const {
    auto found = m_boards.find(number);
    if (found != m_boards.end()) {
        return found->second;
    }
    GpibBoardConfig config;
    config.board = number;
    config.backend = GpibBackend::LinuxGpib;
    config.minor = number;
    return config;
}

} // namespace tmwkvr

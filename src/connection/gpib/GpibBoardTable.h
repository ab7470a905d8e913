#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace tmwkvr {

enum class GpibBackend { Prologix, LinuxGpib };

// How one board number reaches its bus.
struct GpibBoardConfig {
    std::int32_t board = 0;
    GpibBackend backend = GpibBackend::LinuxGpib;

    // prologix: a controller on a TCP port, or on a serial or USB device.
    std::string host;
    std::int32_t tcpPort = 1234;
    std::string device;
    std::int32_t baudRate = 115200;

    // linux-gpib: the board's minor number and the library that drives it.
    std::int32_t minor = 0;
    std::string library = "libgpib.so.0";
};

const char* gpibBackendName(GpibBackend backend);

// The board table: one INI section per board ("[gpib0]", "[gpib1]", ...). A board without a
// section is a linux-gpib board with the same minor number.
class GpibBoardTable {
public:
    // $XDG_CONFIG_HOME/tmwkvr-upgrade/gpib-boards.ini ($HOME/.config when XDG_CONFIG_HOME is unset).
    static std::string defaultPath();

    // Reads `path`, or the default path when it is empty. A missing file at the default path is
    // an empty table; a path given explicitly must exist. False with `error` set on any fault.
    static bool load(const std::string& path, GpibBoardTable& table, std::string& error);
    // Parses the text of a table; `name` only labels the error messages.
    static bool parse(const std::string& text, const std::string& name, GpibBoardTable& table, std::string& error);

    GpibBoardConfig board(std::int32_t number) const;
    std::size_t size() const { return m_boards.size(); }

private:
    std::map<std::int32_t, GpibBoardConfig> m_boards;

    friend struct GpibBoardTableBuilder;
};

} // namespace tmwkvr

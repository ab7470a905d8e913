#pragma once

#include "sim/Options.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tmwkvr::sim {

// One thing that reached the instrument.
struct RecordEntry {
    enum class Kind {
        Command,    // a SCPI command or query (text holds it, without its block data)
        Block,      // a definite-length block (text: the command prefix it followed)
        File,       // a file received by TFTP or FTP, or stored with :MMEM:DATA (text: its name)
        BootRecord, // one "WL" boot load record (text: start and end address)
        BootImage,  // a whole main-firmware image that the boot ROM started (text: its revision)
        Controller, // a "++" command of the GPIB controller
        Event,      // restart, power cycle, boot ROM mode, dropped connection, fault at work
    };
    Kind kind = Kind::Command;
    Transport transport = Transport::Lan;
    double seconds = 0.0; // since the simulator started
    std::string text;
    std::size_t size = 0; // data bytes (blocks, files, records)
    std::string sha256;   // lower-case hex digest of the data bytes
};

const char* recordKindName(RecordEntry::Kind kind);
std::string sha256Hex(const std::uint8_t* data, std::size_t size);
inline std::string sha256Hex(const std::string& data) {
    return sha256Hex(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

// Everything the instrument received, in order; shared by all fronts.
class Recorder {
public:
    Recorder();

    void add(RecordEntry::Kind kind, Transport transport, std::string text);
    void addData(RecordEntry::Kind kind, Transport transport, std::string text, const std::string& data);

    std::vector<RecordEntry> entries() const;
    static nlohmann::json toJson(const std::vector<RecordEntry>& entries);

private:
    mutable std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_start;
    std::vector<RecordEntry> m_entries;
};

} // namespace tmwkvr::sim

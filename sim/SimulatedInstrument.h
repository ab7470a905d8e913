#pragma once

#include "platform/Clock.h"
#include "sim/MessageReader.h"
#include "sim/Options.h"
#include "sim/Record.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace tmwkvr::sim {

// The simulated signal generator itself: identity, state, the SCPI interpreter, the boot ROM and
// restarts. The fronts (LAN, TFTP, FTP, serial line, GPIB controller) hand it what they receive.
// Thread-safe: every public operation takes the instrument's lock.
class Instrument {
public:
    enum class Power { Running, Resetting, BootRom };

    // One way into the instrument's parser: a LAN connection, the serial line, the GPIB interface.
    struct Port {
        explicit Port(Transport t) : transport(t) {}
        Transport transport;
        MessageReader reader;
        unsigned generation = 0;
        // A reply the LAN front sends by itself once the instrument's lock is released (the
        // read-back faults): `text` one byte every `pace` when a pace is set, then `filler` zeros.
        struct PacedReply {
            std::string text;
            Milliseconds pace{0};
            std::uint64_t filler = 0;
        };
        std::optional<PacedReply> paced;
    };
    using ReplySink = std::function<void(const std::string&)>;

    Instrument(Options options, IClock& clock, Recorder& recorder);

    // Bytes received on a port. `eoi` ends a GPIB message. Replies go to `reply`; on the serial
    // line with echo on, `echo` receives the bytes to echo first.
    void receive(Port& port, const char* data, std::size_t size, bool eoi, const ReplySink& reply,
                 std::string* echo = nullptr);
    // Device clear: the port's parser forgets a partial message.
    void clear(Port& port);
    // Waits (scaled) while the instrument is writing to flash; a query answers only afterwards.
    void waitWhileBusy();
    // Runs the instrument's timers: end of a restart, the boot ROM's ACK window, flash writes.
    void tick();

    bool scpiReachable() const;
    bool acceptsFirmwareImage() const;
    bool fileServerUp() const;
    unsigned generation() const;
    // Bytes of a transfer after which the given transport drops the connection (fault).
    std::optional<long long> dropAfter(Transport transport) const;
    std::optional<Fault> tftpError() const;
    bool ftpLoginRefused() const;

    // A main-firmware image received whole (TFTP): the instrument restarts with it.
    void loadFirmwareImage(Transport transport, const std::string& name, const std::string& image);
    // A file for a directory of the instrument (FTP). False when flash space is short.
    bool storeFile(Transport transport, const std::string& path, const std::string& data);

    // Off and on again; with `holdInBootRom` the operator holds the key that keeps the boot ROM.
    void powerCycle(bool holdInBootRom);
    // Called (under the instrument's lock: it must not call back) whenever the firmware stops
    // running, so that network fronts refuse connections from that moment on.
    void addLeftRunningObserver(std::function<void()> observer);
    // Where the instrument's serial output (banners, prompts) goes.
    void setSerialOutput(std::function<void(const std::string&)> writer);

    // The state at this moment, as the record's "state" object.
    nlohmann::json stateJson() const;
    Power power() const;
    std::string firmwareRevision() const;
    std::string componentVersion(int kind) const;
    std::optional<std::string> file(const std::string& path) const;
    bool calibrationFlag() const;

private:
    enum class SerialBoot { Off, AwaitAck, Prompt, RecordHeader, RecordData, Flashing };
    struct RawLoader {
        enum class Step { Seek, Header, Data, GoAddress } step = Step::Seek;
        std::string pending; // bytes of a command or header being assembled
        std::uint64_t remaining = 0;
    };

    void executeMessage(Port& port, const ScpiMessage& message, const ReplySink& reply);
    void executeCommand(Port& port, const std::string& command, const ReplySink& reply);
    void executeBlock(Port& port, const ScpiMessage& message);
    void pushError(int code, const std::string& text);
    bool faultSuppressesReply(int command, const std::string& parameters) const;
    std::string identification() const;
    std::string optionsReply() const;
    bool hasCard(const std::string& card) const;
    std::string normalisePath(const std::string& path) const;
    long long bytesUsed() const;
    // Stores a file, making the folders below /USER that its path names. A file that cannot be
    // stored leaves its error in the queue and false.
    bool putFile(Transport transport, const std::string& path, const std::string& data);

    void setPowerLocked(Power power);
    void restartLocked(const std::string& why);
    void enterBootRomLocked(Transport from);
    void bootFinishedLocked();
    void powerOnBannerLocked();
    void serialWrite(const std::string& text);
    std::string bannerText() const;
    void bootInput(Port& port, const char* data, std::size_t size);
    void serialBootInput(const char* data, std::size_t size);
    void rawLoaderInput(RawLoader& loader, Transport transport, const char* data, std::size_t size);
    void acceptRecordHeader(Transport transport, const std::string& header);
    void startLoadedImageLocked(Transport transport);
    Milliseconds flashTime() const;

    mutable std::mutex m_mutex;
    Options m_options;
    IClock& m_clock;
    Recorder& m_recorder;

    Power m_power = Power::Running;
    IClock::TimePoint m_resetEnd{};
    IClock::TimePoint m_busyUntil{};
    bool m_neverReturn = false;
    bool m_firmwareWorks = true;
    bool m_hold = false;
    unsigned m_generation = 1;
    std::string m_firmware;
    std::string m_screen;

    std::map<int, std::string> m_versions; // component kind -> version
    struct StoredFile {
        std::string path;
        std::string data;
    };
    std::map<std::string, StoredFile> m_files;    // key: upper-case path
    std::map<std::string, std::string> m_folders; // folders made below /USER; key: upper-case path
    std::deque<std::pair<int, std::string>> m_errors;
    bool m_calFlag = false;
    bool m_calSession = false;
    std::optional<bool> m_calPending;
    bool m_echo = false;
    std::string m_transmitPace = "NONE";
    std::string m_receivePace = "XON";
    std::string m_rts = "ON";
    std::string m_powerOnType = "PRES";
    bool m_fileAccess = false;
    std::set<int> m_erasedBlocks;

    // Boot ROM
    SerialBoot m_serialBoot = SerialBoot::Off;
    bool m_bootReturnsToFirmware = false;
    IClock::TimePoint m_ackDeadline{};
    IClock::TimePoint m_flashEnd{};
    std::string m_serialLine;
    RawLoader m_serialLoader;
    RawLoader m_gpibLoader;
    std::uint32_t m_recordStart = 0;
    std::uint32_t m_recordEnd = 0;
    std::string m_record;
    std::string m_image;
    std::function<void(const std::string&)> m_serialOutput;
    std::vector<std::function<void()>> m_leftRunningObservers;
};

} // namespace tmwkvr::sim

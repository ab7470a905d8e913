#pragma once

#include "instrument/Instrument.h"

namespace tmwkvr {

// The driver for the B generation of the KVR series, over RS-232 and GPIB.
class C_KVRBInstrument : public CInstrument {
public:
    using CInstrument::CInstrument;

    std::span<const std::string_view> acceptedPrefixes() const override;
    bool isNewerSeries() const override { return false; }
    [[nodiscard]] bool CheckCompatibility() override;
    // The older series has no LAN: the operator is told and no connection is made.
    [[nodiscard]] bool createConnection() override;

    bool prepareFileSystem() override;
    void eraseStatus(int seconds) override;
    // Erases the 38 blocks of the Option 300 DSP flash.
    [[nodiscard]] bool eraseDspFlash() override;
    // Writes one block of the Option 300 DSP flash by its identifier.
    [[nodiscard]] bool writeDspFlashBlock(const std::string& blockId, const std::string& path) override;
    // The image file holds two segments, each "WL", start and end address, then its data.
    [[nodiscard]] bool SendMainFw(const std::string& path, std::uint64_t length, std::uint64_t& counter) override;
    bool readInstalledOptions() override;
    [[nodiscard]] bool upgradeComponentByKind(int kind, const std::string& path, std::uint64_t& counter) override;

    // The value of an NR3 or integer reply, truncated.
    static long long parseNumberReply(const std::string& reply);

    static constexpr int kDspFlashBlocks = 38;

protected:
    std::span<const ScriptCommandEntry> scriptCommands() const override;
};

} // namespace tmwkvr

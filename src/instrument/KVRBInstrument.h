#pragma once

#include "instrument/Instrument.h"

namespace tmwkvr {

// The driver for the B generation of the KVR series, over RS-232 and GPIB.
class C_KVRBInstrument : public CInstrument {
public:
    C_KVRBInstrument(IInstrumentStatus& status, IFrontEnd& view, IClock& clock, ConnectionFactory factory = {});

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
    [[nodiscard]] bool upgradeComponentByKind(int kind, const std::string& path, std::uint64_t& counter) override;

    // The value of an NR3 or integer reply, truncated.
    static long long parseNumberReply(const std::string& reply);

    static constexpr int kDspFlashBlocks = 38;

protected:
    // Written as a command, answered after the status wait.
    std::string askInstalledOptions() override;
    // Bit 6 of the calibration word marks a secured instrument.
    bool readSecured() override;
};

} // namespace tmwkvr

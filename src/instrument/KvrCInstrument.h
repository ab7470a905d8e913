#pragma once

#include "instrument/Instrument.h"

namespace tmwkvr {

// The driver for the C generation of the KVR series and for the TMW series, over RS-232, GPIB
// and LAN.
class C_KvrCInstrument : public CInstrument {
public:
    C_KvrCInstrument(IInstrumentStatus& status, IFrontEnd& view, IClock& clock, ConnectionFactory factory = {});

    [[nodiscard]] bool SendMainFw(const std::string& path, std::uint64_t length, std::uint64_t& counter) override;
    // The load records without the flash wait; the settle wait decides.
    [[nodiscard]] bool sendMainFirmwarePlain(const std::string& path, std::uint64_t length, std::uint64_t& counter);
    // Main firmware over LAN by TFTP; also the recovery path of an instrument in its boot ROM.
    [[nodiscard]] bool sendMainFirmwareLan(const std::string& path, std::uint64_t length, std::uint64_t& counter);
    [[nodiscard]] bool prepareMainFirmwareTransfer() override;
    [[nodiscard]] bool upgradeComponentByKind(int kind, const std::string& path, std::uint64_t& counter) override;
    // Seconds for the main firmware (index 1) over the current connection.
    double estimateTime(int index);

    // Over RS-232: refreshes the revision and tells the connection whether the instrument takes
    // component upgrades and the faster handshake (C.01.20 or later).
    bool refreshSerialCapability();

    static constexpr const char* kUpgradeFailedTitle = "Error: Upgrade Failed";
    static constexpr const char* kUpgradeFailedText =
        "Firmware was not upgraded successfully.  Please reboot the machine and try again.";

protected:
    bool acceptsSerialComponentUpgrade(CUpgradeItem& item) override;
    [[nodiscard]] bool sendMainFirmwareOverLan(const std::string& path, std::uint64_t length,
                                               std::uint64_t& counter) override {
        return sendMainFirmwareLan(path, length, counter);
    }

private:
    // "WL" record, the image in chunks, "GU"; false on abort or a write the transport refused.
    bool sendLoadRecords(std::ifstream& file, std::uint64_t length, std::uint64_t& counter, std::uint64_t& sent);
    // Opens the image, checks the connection and the length, shows `componentText` and sends the
    // load records; false when any of it failed (the operator has been told where that is his).
    bool sendImageFile(const std::string& path, std::uint64_t length, const char* componentText, std::uint64_t& counter,
                       std::uint64_t& sent);
    void reopenConnection();
    bool sendMainFirmwareBySerialBootUpload(const std::string& path, std::uint64_t& counter);
};

} // namespace tmwkvr

#pragma once

#include "instrument/Instrument.h"

namespace tmwkvr {

// The driver for the C generation of the KVR series and for the TMW series, over RS-232, GPIB
// and LAN.
class C_KvrCInstrument : public CInstrument {
public:
    using CInstrument::CInstrument;

    std::span<const std::string_view> acceptedPrefixes() const override;
    bool isNewerSeries() const override { return true; }
    [[nodiscard]] bool CheckCompatibility() override;

    // The limits the checks compare with, set by the session before they run.
    void setMinimumBootRomRevision(std::string revision) { m_strMinBootRom = std::move(revision); }
    void setRequiredFlashSpace(std::uint64_t bytes) { m_nFlashRequired = bytes; }
    // Both fill `message` with the text the operator sees when the check fails. The boot ROM
    // check asks the running firmware; once the preparation has put the instrument into its boot
    // ROM (which answers nothing in upload mode) it uses the reply read before. Silence is not an
    // old boot ROM.
    [[nodiscard]] bool checkBootRomRevision(std::string& message);
    // Asks the running firmware for its revisions (":DIAG:INFO:REV?") and keeps the reply.
    void readRevisions();
    // The boot ROM revision of the kept reply ("" when none came).
    std::string bootRomRevision() const;
    [[nodiscard]] bool checkFlashSpace(std::string& message);

    [[nodiscard]] bool SendMainFw(const std::string& path, std::uint64_t length, std::uint64_t& counter) override;
    // Over RS-232, load the main firmware with the write-only serial boot upload instead of the
    // load records (for instruments whose boot ROM waits in upload mode on a line that reads
    // nothing back).
    void setUseSerialBootUpload(bool use) { m_bSerialBootUpload = use; }
    // The load records without the flash wait; the settle wait decides.
    [[nodiscard]] bool sendMainFirmwarePlain(const std::string& path, std::uint64_t length, std::uint64_t& counter);
    // Main firmware over LAN by TFTP; also the recovery path of an instrument in its boot ROM.
    [[nodiscard]] bool sendMainFirmwareLan(const std::string& path, std::uint64_t length, std::uint64_t& counter);
    // The instrument's configuration files over LAN by FTP.
    [[nodiscard]] bool updateConfigurationFileLan(const std::string& path, std::uint64_t length,
                                                  std::uint64_t& counter);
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
    std::span<const ScriptCommandEntry> scriptCommands() const override;
    bool acceptsSerialComponentUpgrade(CUpgradeItem& item) override;
    [[nodiscard]] bool sendMainFirmwareOverLan(const std::string& path, std::uint64_t length,
                                               std::uint64_t& counter) override {
        return sendMainFirmwareLan(path, length, counter);
    }

private:
    // "WL" record, the image in chunks, "GU"; false on abort or a write the transport refused.
    bool sendLoadRecords(std::ifstream& file, std::uint64_t length, std::uint64_t& counter, std::uint64_t& sent);
    void reopenConnection();
    bool sendMainFirmwareBySerialBootUpload(const std::string& path, std::uint64_t& counter);

    std::string m_strMinBootRom = "A.02.00";
    // The last ":DIAG:INFO:REV?" reply of the running firmware.
    std::string m_strRevisionsReply;
    // The preparation sent the instrument into its boot ROM's upload mode.
    bool m_bInUploadMode = false;
    std::uint64_t m_nFlashRequired = 0;
    bool m_bSerialBootUpload = false;
};

} // namespace tmwkvr

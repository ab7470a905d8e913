/*
 * Declares the ISessionDriver that the session controller uses. It owns the CInstrument made by
 * the series profile and forwards most calls to it. It also holds the run's single script
 * interpreter, the card list read by readOptionsAndCards, and flags that tie identify and the
 * main-firmware item to earlier calls.
 */
#pragma once

#include "app/SessionDriver.h"
#include "instrument/Instrument.h"
#include "script/UpgradeCommandInterpreter.h"

#include <memory>
#include <string>
#include <vector>

namespace tmwkvr {

class CConfigSpecMgr;
class CWizDlg;

// The session driver over the series driver its series profile makes, which owns the connection of
// the session's type.
class InstrumentSessionDriver final : public ISessionDriver {
public:
    InstrumentSessionDriver(CWizDlg& session, CConfigSpecMgr& config, const SeriesProfile& series,
                            ConnectionFactory factory);
    ~InstrumentSessionDriver() override;

    // This is a non-owning pointer that stays valid only as long as this object lives.
    CInstrument* instrument() override { return m_driver.get(); }
    // Over RS-232: load main firmware through the serial boot upload where the series has one.
    void setUseSerialBootUpload(bool use) { m_driver->setUseSerialBootUpload(use); }
    const SeriesProfile& series() const override { return m_driver->series(); }

    bool openConnection() override;
    bool identify() override;
    std::string identificationReply() const override;
    std::string queryFirmwareRevision() override { return m_driver->boxReleaseVersion(); }
    bool isReleaseCompatible() override;
    void readOptionsAndCards() override;
    bool isSecured() const override { return m_driver->isSecured(); }
    std::string installedOptionsReply() const override { return m_driver->installedOptionsReply(); }
    // Returns a copy of the list from the last readOptionsAndCards; the list is empty before that
    // call.
    std::vector<std::string> installedCards() const override { return m_cards; }
    bool hasEnoughFlash(std::string& message) override;
    std::string bootRomRevision() override;

    RevisionCheck checkRevision(std::string& text) override;
    bool makeReadyForUpgrade() override { return m_driver->makeReadyForUpgrade(); }

    bool finalCheckBeforeRun() override { return m_driver->finalCheckBeforeRun(); }
    bool hasErrors() override { return m_driver->anySystemErrors(); }
    ErrorQueue errorQueue() override;
    bool sendCommand(const std::string& command) override { return m_driver->sendCommand(command); }
    bool waitForSettle(bool showMessage) override { return m_driver->waitForKVRToSettle(showMessage); }
    bool runMainFirmwareProcedure(CUpgradeItem& item, bool recovery) override;
    bool prepareMainFirmwareTransfer() override { return m_driver->prepareMainFirmwareTransfer(); }
    bool checkBootRom(std::string& text) override;
    bool runUpgradeItem(CUpgradeItem& item) override;
    bool runFinalCommands() override;
    bool validateItem(CUpgradeItem& item) override;
    std::string failureCause() const override;
    void clearFailureCause() override;

    std::string readComponentVersion(int kind) override { return m_driver->readComponentVersion(kind); }
    bool loadComponent(int kind, const std::string& path, std::uint64_t& bytes) override;
    bool eraseDspFlash() override { return m_driver->eraseDspFlash(); }
    bool writeDspFlashBlock(const std::string& blockId, const std::string& path) override {
        return m_driver->writeDspFlashBlock(blockId, path);
    }
    bool uploadConfigurationFile(const std::string& path) override;

private:
    CWizDlg& m_session;
    CConfigSpecMgr& m_config;
    // Made once in the constructor and never replaced. The forwarding members dereference it
    // without a null test.
    std::unique_ptr<CInstrument> m_driver;
    // One interpreter for the whole run: the scripts' variables live as long as the run.
    UpgradeCommandInterpreter m_interpreter;
    // Cleared by openConnection and set by the first identify, which decides between the full
    // check and a link test.
    bool m_checked = false;
    // Set by runMainFirmwareProcedure and cleared by the next runUpgradeItem for a main-firmware
    // item, which returns m_mainResult in its place.
    bool m_mainLoaded = false;
    bool m_mainResult = false;
    std::vector<std::string> m_cards;
};

} // namespace tmwkvr

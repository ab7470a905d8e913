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

    CInstrument* instrument() override { return m_pDriver.get(); }
    // Over RS-232: load main firmware through the serial boot upload where the series has one.
    void setUseSerialBootUpload(bool use) { m_pDriver->setUseSerialBootUpload(use); }
    const SeriesProfile& series() const override { return m_pDriver->series(); }

    bool openConnection() override;
    bool identify() override;
    std::string identificationReply() const override;
    std::string queryFirmwareRevision() override { return m_pDriver->boxReleaseVersion(); }
    bool isReleaseCompatible() override;
    void readOptionsAndCards() override;
    bool isSecured() const override { return m_pDriver->isSecured(); }
    std::string installedOptionsReply() const override { return m_pDriver->installedOptionsReply(); }
    std::vector<std::string> installedCards() const override { return m_cards; }
    bool hasEnoughFlash(std::string& message) override;
    std::string bootRomRevision() override;

    RevisionCheck checkRevision(std::string& text) override;
    bool makeReadyForUpgrade() override { return m_pDriver->makeReadyForUpgrade(); }

    bool finalCheckBeforeRun() override { return m_pDriver->finalCheckBeforeRun(); }
    bool hasErrors() override { return m_pDriver->anySystemErrors(); }
    ErrorQueue errorQueue() override;
    bool sendCommand(const std::string& command) override { return m_pDriver->sendCommand(command); }
    bool waitForSettle(bool showMessage) override { return m_pDriver->waitForKVRToSettle(showMessage); }
    bool runMainFirmwareProcedure(CUpgradeItem& item, bool recovery) override;
    bool prepareMainFirmwareTransfer() override { return m_pDriver->prepareMainFirmwareTransfer(); }
    bool checkBootRom(std::string& text) override;
    bool runUpgradeItem(CUpgradeItem& item) override;
    bool runFinalCommands() override;
    bool validateItem(CUpgradeItem& item) override;
    std::string failureCause() const override;
    void clearFailureCause() override;

    std::string readComponentVersion(int kind) override { return m_pDriver->readComponentVersion(kind); }
    bool loadComponent(int kind, const std::string& path, std::uint64_t& bytes) override;
    bool eraseDspFlash() override { return m_pDriver->eraseDspFlash(); }
    bool writeDspFlashBlock(const std::string& blockId, const std::string& path) override {
        return m_pDriver->writeDspFlashBlock(blockId, path);
    }
    bool uploadConfigurationFile(const std::string& path) override;

private:
    CWizDlg& m_session;
    CConfigSpecMgr& m_config;
    std::unique_ptr<CInstrument> m_pDriver;
    // One interpreter for the whole run: the scripts' variables live as long as the run.
    UpgradeCommandInterpreter m_interpreter;
    bool m_bChecked = false;
    bool m_bMainLoaded = false;
    bool m_bMainResult = false;
    std::vector<std::string> m_cards;
};

} // namespace tmwkvr

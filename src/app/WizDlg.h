#pragma once

#include "app/DownloadStatusBase.h"
#include "app/SessionDriver.h"
#include "app/SessionFrontEnd.h"
#include "app/SessionSummary.h"
#include "connection/ConnectionInfo.h"
#include "platform/TargetLock.h"
#include "release/UpgradeItem.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tmwkvr {

class CConfigSpecMgr;
class CReleaseFileInfo;
struct ConnectionTraits;

// What the setup page hands to the controller when the operator presses "Next >".
struct SetupPageValues {
    std::int32_t connectionType = kConnectionGPIB;
    // The COM port as the page shows it: "0" when no free port was found.
    std::string comPortText = "1";
    ConnectionInfo parameters;
    std::string releasePath;
    bool newHardwareAdded = false;
    bool recoverFailedUpgrade = false;
};

// One component as the select page offers it.
struct OfferedComponent {
    std::size_t index = 0; // position in the session's item list
    std::string id;
    std::string displayName;
    long long estimateSeconds = 0;
    std::uint64_t bytes = 0;
};

// Why a step of the session stopped, as front ends report it.
enum class SessionStop {
    None,
    Refused,     // input refused: release, configuration, parameters, password
    Declined,    // a question answered No
    Unreachable, // instrument not answering or not compatible
};

// The owner of one upgrade session, from the connection step to the summary. It keeps the page
// navigation, runs the checks behind every "Next >", drives the instrument through the session
// driver and builds the summary. It knows no widget toolkit: page values come in as arguments,
// boxes and progress go out through the view, page changes, the password question and the summary
// through the session front end, so the wizard and the command-line program run the same code.
class CWizDlg : public CDownloadStatusBase {
public:
    // Makes the session driver for the series of the chosen release.
    using DriverFactory = std::function<std::unique_ptr<ISessionDriver>(const SeriesProfile& series)>;

    CWizDlg(IFrontEnd& view, IClock& clock, CConfigSpecMgr& config, DriverFactory factory);
    ~CWizDlg() override;

    // The configuration path below an installation directory.
    static std::filesystem::path configurationPath(const std::filesystem::path& installDirectory);
    // Loads the configuration; without it the application ends (EndApplicationRequest).
    void InitDialog(const std::filesystem::path& configurationFile);
    const std::string& configurationTitle() const { return m_strConfigTitle; }
    const std::string& configurationVersion() const { return m_strConfigVersion; }

    // The front end's side of the session; none (as it starts) sees no pages, answers no password,
    // shows no summary and finds every serial port free.
    void setFrontEnd(ISessionFrontEnd* frontEnd) { m_frontEnd = frontEnd; }

    // The connection of a service command that runs without the setup page.
    void setConnection(std::int32_t type, const ConnectionInfo& parameters) {
        m_nConnectionType = type;
        m_parameters = parameters;
    }

    // The folder of the per-instrument session locks (TargetLock::defaultFolder() in the front
    // ends); empty, as it starts, takes none.
    void setTargetLockFolder(std::filesystem::path folder) { m_targetLockFolder = std::move(folder); }
    // Takes the session lock of the connection's instrument and keeps it until another
    // instrument is locked or the session ends. None when held; Unreachable when another session
    // holds it, Refused when it cannot be taken (the message box says which).
    SessionStop lockTarget();
    // The lock's name for a connection's instrument, and the instrument in words.
    static std::string targetLockKey(std::int32_t type, const ConnectionInfo& parameters);
    static std::string targetLockText(std::int32_t type, const ConnectionInfo& parameters);
    static constexpr const char* kTargetInUseTitle = "Error: Signal Generator In Use";

    WizardPage currentPage() const { return m_page; }
    SessionStop lastStop() const { return m_lastStop; }
    // Whether the recovery run replaced the normal path of the last connection step.
    bool recoveryRun() const { return m_bRecoveryRun; }

    // --- "Next >" of each page; false leaves the operator on the page --------------------------
    bool OnNextFromSetup(const SetupPageValues& values);
    // `selected` holds one flag per offered component, in the order of offeredComponents().
    bool OnNextFromSelect(const std::vector<bool>& selected, bool allowOldRevisions);
    bool OnNextFromConfirm();
    void OnBack();

    // --- the connection step's parts -----------------------------------------------------------
    bool CheckCompatibility();
    bool IsMandatoryAndDependsOnSelectionsOK();
    bool loadKVR();

    // --- select page ---------------------------------------------------------------------------
    std::vector<OfferedComponent> offeredComponents() const;
    // The estimate of an offered component's group with the given selection of offered components.
    long long groupEstimate(std::size_t offeredPosition, const std::vector<bool>& selected) const;
    long long selectionEstimate(const std::vector<bool>& selected) const;
    long long EstimateItem(CUpgradeItem& item) const;

    // --- confirm page --------------------------------------------------------------------------
    std::string targetText() const;
    std::string connectionText() const;
    std::string releaseText() const;
    std::string selectedComponentsText() const;
    std::string cardsText() const;
    // The heading of the progress page: model + ",  " + serial number.
    std::string targetInstrumentHeading() const;

    // --- progress page -------------------------------------------------------------------------
    // The Abort button: asks the confirmations, then sets the abort flag. `ask` false (nobody can
    // answer) aborts without questions.
    void OnAbortButton(bool ask = true);
    // Whether the Abort button may be pressed now.
    bool abortAllowed() const { return m_bAbortEnabled; }
    void EnableAbortButton(bool enable) override;

    // --- results -------------------------------------------------------------------------------
    // The last run's summary (`started` false before the first run).
    const SessionSummary& summary() const { return m_summary; }

    // --- session values ------------------------------------------------------------------------
    std::int32_t connectionType() const override { return m_nConnectionType; }
    ConnectionInfo connectionParameters() const override { return m_parameters; }
    std::string releaseDirectory() const override;
    std::string releaseVersion() const override { return m_strReleaseVersion; }
    const std::string& releaseModel() const { return m_strReleaseModel; }
    const std::string& releaseDate() const { return m_strReleaseDate; }
    const std::string& instrumentRevision() const { return m_BoxReleaseVersion; }
    ISessionDriver* driver() const { return m_pInstrument.get(); }
    std::vector<CUpgradeItem>& items() { return m_lstSelectedUpgradeItems; }
    const std::vector<bool>& selection() const { return m_selected; }
    const std::vector<CUpgradeItem>& items() const { return m_lstSelectedUpgradeItems; }
    CConfigSpecMgr& configuration() { return m_config; }
    bool sessionSecured() const { return m_bSecured; }

    // The password check (a digest of the fixed password, compared in constant time).
    static bool IsUpgradePassword(const std::string& text);

    // Message texts a front end or a test may need to recognise.
    static constexpr const char* kNotRespondingTitle = "Error: Communications Test Failure";
    static constexpr const char* kIncompatibleTitle = "Error: Incompatible Release File";

protected:
    CInstrument* statusInstrument() override;
    long long computeEstimatedSeconds(const std::string& connectionTypeText) override;
    int endApplicationExitCode() const override { return m_nEndExitCode; }

private:
    // What the chosen connection type asks of the session.
    const ConnectionTraits& traits() const;
    void goToPage(WizardPage page);
    bool stop(SessionStop reason);
    void clearStatus();
    bool loadRelease(const SetupPageValues& values);
    bool createDriver();
    bool askPassword();
    bool recoveryDialogue();
    void rebuildItemsFromRelease();
    void rebuildRecoveryItems();
    void ShowNotRespondingMessage();
    void ShowIncompatibleMessage(const std::string& identification);
    bool checkMainFirmwareRules();
    bool checkConnectionSupport();
    bool checkDeselection();
    bool checkRevision(bool allowOld);
    bool startNormalRun();
    bool runItems();
    void validateItems();
    void buildSummary();
    bool isMainFirmware(const CUpgradeItem& item) const;
    // The size of the files of an item.
    static std::uint64_t itemFileBytes(const CUpgradeItem& item);
    // Gives an item that did not succeed the driver's cause, unless it has its own.
    void takeCause(CUpgradeItem& item);
    bool mainFirmwareSelected() const;
    bool isListed(const CUpgradeItem& item) const;
    std::string connectionLinesForRecovery() const;
    // One flag per item from one flag per offered component (hidden items stay selected).
    std::vector<bool> selectionFromOffered(const std::vector<bool>& selectedOffered) const;

    CConfigSpecMgr& m_config;
    DriverFactory m_factory;
    ISessionFrontEnd* m_frontEnd = nullptr;
    std::unique_ptr<CReleaseFileInfo> m_pRelease;
    // Declared before the driver: the lock is released only after the driver's connection closed.
    std::filesystem::path m_targetLockFolder;
    TargetLock m_targetLock;
    std::string m_lockedTargetKey;
    std::unique_ptr<ISessionDriver> m_pInstrument;

    WizardPage m_page = WizardPage::SetupParameters;
    SessionStop m_lastStop = SessionStop::None;
    int m_nEndExitCode = 1;

    std::int32_t m_nConnectionType = kConnectionGPIB;
    ConnectionInfo m_parameters;
    std::string m_strComPortText;
    std::string m_strReleasePath;
    std::string m_strReleaseVersion;
    std::string m_strReleaseModel;
    std::string m_strReleaseDate;
    std::string m_BoxReleaseVersion;
    std::string m_strConfigTitle;
    std::string m_strConfigVersion;

    bool m_bNewHardwareAdded = false;
    bool m_bRecoverFailedUpgrade = false;
    bool m_bRecoveryRun = false;
    bool m_bSecured = false;
    bool m_bAllowOldRevisions = false;
    bool m_bMainFirmwareSelected = false;
    bool m_bAbortEnabled = false;

    std::vector<CUpgradeItem> m_lstSelectedUpgradeItems;
    std::vector<bool> m_selected;
    std::vector<long long> m_itemSeconds;
    std::vector<long long> m_itemSecondsTaken;
    // The selected item that runs now; those before it have finished and keep their results.
    std::size_t m_nRunningItem = 0;
    mutable std::map<std::string, std::uint64_t> m_itemBytes;

    SessionSummary m_summary;
};

} // namespace tmwkvr

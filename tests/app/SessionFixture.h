/*
 * Builds a wizard session (CWizDlg) for the session tests from an inline XML configuration, a
 * temporary release folder, a manual clock, a scripted view and a scripted front end, with a fake
 * driver that answers from its public fields. SetUp loads the configuration and gives the session
 * a factory. Each time the session asks for a driver, the factory copies driverTemplate, gives the
 * copy the series profile the session chose, applies adjustSeries to it and points `driver` at it.
 * A test therefore sets driverTemplate's answer fields before the session makes its driver.
 * Afterwards it reads the fake's call, command and item logs and the front end's recorded
 * summaries, password prompts and probed ports.
 */
#pragma once

#include "app/SessionDriver.h"
#include "app/SessionFrontEnd.h"
#include "app/WizDlg.h"
#include "instrument/SeriesProfile.h"
#include "release/ConfigSpecMgr.h"
#include "release/UpgradeItem.h"
#include "support/ManualClock.h"
#include "support/ScriptedView.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace tmwkvr::test {

// A small configuration: main firmware, two DSP components (one depending on the ARB), and a
// configuration file that cannot go over RS-232.
inline constexpr const char* kSessionConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<UpgradeParameter-List Title="Session Test" Version="4.1" BuildDate="2026-12-01" SupportedModels="E7710C,E7720B" URL="http://example.invalid/">
  <UpgradeItem ID="MAINFW" Name="NOHARDWARE" DisplayName="Main Firmware" PartNumber="E7710-80001">
    <SpecialTags>Main Firmware</SpecialTags>
    <LANConnection><Supported>1</Supported><EstimatedTimeMultiplier>0.01</EstimatedTimeMultiplier><AdditionalEstimatedTime>90000</AdditionalEstimatedTime></LANConnection>
    <UpgradeCommands><Command>:SYST:FWLD</Command></UpgradeCommands>
  </UpgradeItem>
  <UpgradeItem ID="ARB_DSP" Name="NOHARDWARE" DisplayName="ARB DSP" PartNumber="E4400-60001">
    <RS232Connection><Supported>1</Supported><EstimatedTimeMultiplier>2</EstimatedTimeMultiplier></RS232Connection>
    <GPIBConnection><Supported>1</Supported><EstimatedTimeMultiplier>1</EstimatedTimeMultiplier><AdditionalEstimatedTime>2500</AdditionalEstimatedTime></GPIBConnection>
    <UpgradeCommands><Command>:DIAG:ARB:LOAD</Command></UpgradeCommands>
  </UpgradeItem>
  <UpgradeItem ID="DG3_DSP" Name="NOHARDWARE" DisplayName="DG3 DSP" PartNumber="E4400-60003">
    <UpgradeCommands><Command>:DIAG:DG3:LOAD</Command></UpgradeCommands>
  </UpgradeItem>
  <UpgradeItem ID="CONFIG_FILE" Name="NOHARDWARE" DisplayName="Configuration File" PartNumber="E7710-80002">
    <RS232Connection><Supported>0</Supported></RS232Connection>
    <GPIBConnection><Supported>1</Supported></GPIBConnection>
    <UpgradeCommands><Command>:MMEM:DATA</Command></UpgradeCommands>
  </UpgradeItem>
  <FinalCommands><Command>*CLS</Command></FinalCommands>
  <KVR_B_Specs><Supported>1</Supported><LastSupportedVersion>B.03.70</LastSupportedVersion></KVR_B_Specs>
</UpgradeParameter-List>
)";

// A folder with a release file and its images, removed afterwards.
class ReleaseFolder {
public:
    // mkdtemp replaces the trailing XXXXXX inside the buffer and creates the directory;
    // pattern.data() is writable since C++17. If the call fails, m_path stays empty.
    ReleaseFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tmwkvr-session-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
    }
    ~ReleaseFolder() {
        // The error_code overload of remove_all reports failure through `ignored` instead of
        // throwing, so the destructor never throws.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // Opens the file in binary mode and truncates it, so the content bytes go to disk unchanged
    // and any earlier file of that name is replaced; returns the full path.
    std::string write(const std::string& name, const std::string& content) const {
        std::filesystem::path file = m_path / name;
        std::ofstream(file, std::ios::binary) << content;
        return file.string();
    }
    // A release with the given first line and records; every image gets `size` bytes.
    std::string release(const std::string& firstLine, const std::string& records, std::size_t size = 1000) const {
        // Each call rewrites all four images before the release file, so the records may name any
        // of them. For example, release(line, records, 5000) leaves four 5000-byte files of 'x'.
        for (const char* image : {"main.bin", "arb.bin", "dg3.bin", "config.txt"}) {
            write(image, std::string(size, 'x'));
        }
        // The release file is the first line, one newline, then the records exactly as given, so
        // any trailing newline is the caller's.
        return write("release.kvr", firstLine + "\n" + records);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Lines come in pairs, an item ID then its image file; the DG3_DSP line carries its dependency on
// ARB_DSP. CONFIG_FILE is not listed, although release() still writes config.txt.
inline const std::string kFullRecords = "MAINFW\nmain.bin\nARB_DSP\narb.bin\nDG3_DSP DEPENDS_ON ARB_DSP\ndg3.bin\n";

// A driver that answers as told and records what the session asked of it.
class FakeSessionDriver final : public ISessionDriver {
public:
    // The series the session chose (a copy, so that a test may change its figures).
    SeriesProfile profile = defaultSeries();
    // Applied to the chosen series' profile when the driver is made.
    std::function<void(SeriesProfile&)> adjustSeries;
    // When opens or identifies is false, that call returns false and copies openCause into cause.
    bool opens = true;
    bool identifies = true;
    // runMainFirmwareProcedure rewrites this reply so that it ends with revisionAfterRun.
    std::string idn = "Morvane Technologies, E7710C, MY00112233, C.02.00";
    std::string revision = "C.02.00";
    // queryFirmwareRevision gives revision until runFinalCommands has run, then revisionAfterRun,
    // so the instrument reports a new revision after an upgrade.
    std::string revisionAfterRun = "C.02.10";
    bool compatible = true;
    bool secured = false;
    bool enoughFlash = true;
    RevisionCheck revisionCheck = RevisionCheck::Ok;
    bool ready = true;
    bool errors = false;
    bool bootRomOk = true;
    bool finalCommandsOk = true;
    // IDs listed here make runUpgradeItem return false with the status "Upgrade Failed".
    std::set<std::string> failingItems;
    // The connection's cause: set when opening or identifying fails, or when an item in
    // `itemCauses` fails; forgotten on clearFailureCause.
    std::string openCause;
    // Read only for items that fail; the count check below keeps operator[] from inserting
    // entries.
    std::map<std::string, std::string> itemCauses;
    std::string cause;
    // IDs listed here make validateItem return false and overwrite the item's status text.
    std::set<std::string> unvalidatedItems;
    std::vector<std::string> cards{"ARB", "BBG1"};
    // Runs inside runUpgradeItem, before the item's status is set (a test presses Abort here).
    std::function<void(CUpgradeItem&)> duringItem;

    // The order in which the session called open, identify, options, the main procedure and
    // prepare main.
    std::vector<std::string> calls;
    // Every argument given to sendCommand, in order; sendCommand always reports success.
    std::vector<std::string> commands;
    bool ranFinalCommands = false;
    std::vector<std::string> loadedItems;
    std::vector<std::string> validatedItems;

    CInstrument* instrument() override { return nullptr; }
    const SeriesProfile& series() const override { return profile; }
    bool openConnection() override {
        calls.push_back("open");
        if (!opens) {
            cause = openCause;
        }
        return opens;
    }
    bool identify() override {
        calls.push_back("identify");
        if (!identifies) {
            cause = openCause;
        }
        return identifies;
    }
    std::string identificationReply() const override { return idn; }
    std::string queryFirmwareRevision() override { return ranFinalCommands ? revisionAfterRun : revision; }
    bool isReleaseCompatible() override { return compatible; }
    void readOptionsAndCards() override { calls.push_back("options"); }
    bool isSecured() const override { return secured; }
    std::string installedOptionsReply() const override { return ""; }
    std::vector<std::string> installedCards() const override { return cards; }
    // The message is written even when there is enough flash; only the return value decides.
    bool hasEnoughFlash(std::string& message) override {
        message =
            "The signal generator does not have enough flash memory.\n\nDelete unwanted user files and try again.";
        return enoughFlash;
    }
    std::string bootRomRevision() override { return "A.02.10"; }
    // The warning text is written whatever revisionCheck holds.
    RevisionCheck checkRevision(std::string& text) override {
        text = "The firmware revision you have chosen is older than that on the signal generator.\nUpgrading to an "
               "older revision may result in a corrupted state.\n";
        return revisionCheck;
    }
    bool makeReadyForUpgrade() override { return ready; }
    bool finalCheckBeforeRun() override { return ready; }
    bool hasErrors() override { return errors; }
    bool silentErrorQueue = false; // the error query gets no answer at all
    // silentErrorQueue takes priority: when it is set the answer is Silent whatever `errors`
    // holds; otherwise `errors` chooses between Errors and Empty.
    ErrorQueue errorQueue() override {
        return silentErrorQueue ? ErrorQueue::Silent : errors ? ErrorQueue::Errors : ErrorQueue::Empty;
    }
    bool sendCommand(const std::string& command) override {
        commands.push_back(command);
        return true;
    }
    bool waitForSettle(bool) override { return true; }
    // Sets identifies back to true and puts revisionAfterRun into idn, so a later identify
    // succeeds even when the test made it fail, and identificationReply shows the new revision.
    bool runMainFirmwareProcedure(CUpgradeItem& item, bool recovery) override {
        calls.push_back(std::string("main procedure") + (recovery ? " (recovery)" : ""));
        (void)item;
        // New firmware answers again.
        identifies = true;
        idn = "Morvane Technologies, E7710C, MY00112233, " + revisionAfterRun;
        return true;
    }
    bool prepareMainFirmwareTransfer() override {
        calls.push_back("prepare main");
        return true;
    }
    bool checkBootRom(std::string& text) override {
        text = "The Boot ROM revision of the signal generator must be A.02.00 or later.";
        return bootRomOk;
    }
    // The ID is logged and the duringItem hook runs before the status is set, so any status text
    // the hook writes is overwritten. m_nBytesSent is set to 1000 whether the item passes or
    // fails.
    bool runUpgradeItem(CUpgradeItem& item) override {
        loadedItems.push_back(item.m_strID);
        if (duringItem) {
            duringItem(item);
        }
        bool fails = failingItems.count(item.m_strID) != 0;
        item.m_strStatusText = fails ? "Upgrade Failed" : "Upgrade Successful";
        if (fails && itemCauses.count(item.m_strID) != 0) {
            cause = itemCauses[item.m_strID];
        }
        item.m_nBytesSent = 1000;
        return !fails;
    }
    bool runFinalCommands() override {
        ranFinalCommands = true;
        return finalCommandsOk;
    }
    bool validateItem(CUpgradeItem& item) override {
        validatedItems.push_back(item.m_strID);
        if (unvalidatedItems.count(item.m_strID) != 0) {
            item.m_strStatusText = "One or more upgrades could not be validated!";
            return false;
        }
        return true;
    }
    std::string failureCause() const override { return cause; }
    void clearFailureCause() override { cause.clear(); }
    std::string readComponentVersion(int) override { return "1.0"; }
    // Reports zero bytes loaded and success for any component.
    bool loadComponent(int, const std::string&, std::uint64_t& bytes) override {
        bytes = 0;
        return true;
    }
    bool eraseDspFlash() override { return true; }
    bool writeDspFlashBlock(const std::string&, const std::string&) override { return true; }
    bool uploadConfigurationFile(const std::string&) override { return true; }
};

// The session's front end in the tests: follows the progress page into the scripted view, answers
// the password questions from a list (then Cancel) and keeps the summaries shown.
class ScriptedSessionFrontEnd final : public ISessionFrontEnd {
public:
    explicit ScriptedSessionFrontEnd(ScriptedView& view) : m_view(view) {}
    // progressActive is true only while the Progress page is current.
    void pageChanged(WizardPage page) override { m_view.progressActive = page == WizardPage::Progress; }
    std::optional<std::string> askUpgradePassword() override {
        // passwordsAsked counts every question, including those past the end of the list. With
        // passwords {"a"}, the first question gets "a" and every later one gets nullopt (Cancel).
        // An entry may itself be nullopt, which cancels earlier.
        const std::size_t asked = passwordsAsked++;
        return asked < passwords.size() ? passwords[asked] : std::nullopt;
    }
    void showSummary(const SessionSummary& summary) override { summaries.push_back(summary); }
    // Records each serial device probed and answers with portInUse for all of them.
    bool serialPortInUse(const ConnectionInfo& parameters) override {
        portsProbed.push_back(parameters.serialDevice);
        return portInUse;
    }

    std::vector<std::optional<std::string>> passwords;
    std::size_t passwordsAsked = 0;
    std::vector<SessionSummary> summaries;
    bool portInUse = false;
    std::vector<std::string> portsProbed;

private:
    ScriptedView& m_view;
};

// A session over the small configuration with a fake driver and a scripted view.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An ASSERT in SetUp ends SetUp only; the stream adds the loader's error text to the
        // failure.
        ASSERT_TRUE(config.LoadText(kSessionConfig)) << config.GetLoadError();
        session = std::make_unique<CWizDlg>(view, clock, config, [this](const SeriesProfile& series) {
            ++driversMade;
            // The copy also takes the template's adjustSeries and duringItem hooks.
            auto made = std::make_unique<FakeSessionDriver>(driverTemplate);
            // The template's own profile never reaches the session; the chosen series replaces it,
            // and only then does adjustSeries edit the copy.
            made->profile = series;
            if (made->adjustSeries) {
                made->adjustSeries(made->profile);
            }
            // A non-owning pointer to the newest driver; the session owns it through the returned
            // unique_ptr. driversMade counts how many were built.
            driver = made.get();
            return made;
        });
        session->setFrontEnd(&frontEnd);
        // The session starts with the progress page not current.
        view.progressActive = false;
    }

    // LAN values for host sg-bench-3; the port keeps ConnectionInfo's default.
    SetupPageValues lanValues(const std::string& release) const {
        SetupPageValues values;
        values.connectionType = kConnectionLAN;
        values.parameters.hostName = "sg-bench-3";
        values.releasePath = release;
        return values;
    }
    // GPIB values on board 0, at address 19 unless given.
    SetupPageValues gpibValues(const std::string& release, int address = 19) const {
        SetupPageValues values;
        values.connectionType = kConnectionGPIB;
        values.parameters.port = 0;
        values.parameters.address = address;
        values.releasePath = release;
        return values;
    }
    // One true per offered component.
    std::vector<bool> allOffered() const { return std::vector<bool>(session->offeredComponents().size(), true); }

    // The titles of the message boxes the view was shown, in the order shown.
    std::vector<std::string> titles() const {
        std::vector<std::string> result;
        for (const auto& box : view.boxes) {
            result.push_back(box.title);
        }
        return result;
    }

    ScriptedView view;
    // Declared after view because it holds a reference to it, so view must be built first.
    ScriptedSessionFrontEnd frontEnd{view};
    ManualClock clock;
    CConfigSpecMgr config;
    FakeSessionDriver driverTemplate;
    FakeSessionDriver* driver = nullptr;
    int driversMade = 0;
    // Members are destroyed in reverse order, so session goes before the view, clock and config it
    // was built with, and the release folder is removed last.
    std::unique_ptr<CWizDlg> session;
    ReleaseFolder folder;
};

} // namespace tmwkvr::test

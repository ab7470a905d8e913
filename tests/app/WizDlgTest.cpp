/*
 * Drives the upgrade wizard session through its pages with the fixture's scripted view, front end
 * and driver, and checks the message boxes, stop reasons, current page and summary that each step
 * leaves. Each test writes a release file into the fixture folder, then calls OnNextFromSetup,
 * OnNextFromSelect and OnNextFromConfirm in that order. Answers are queued on the view before the
 * call that asks for them, and they are used in queue order. Settings on driverTemplate shape the
 * driver that the setup step makes, and driver points at the one made last. SessionRunTest adds a
 * helper that reaches the confirm page over LAN with every component selected.
 */
#include "SessionFixture.h"

namespace tmwkvr::test {
namespace {

using Stop = SessionStop;

// A session built with empty configuration shows one box and then throws EndApplicationRequest
// carrying the same title and a non-zero exit code; FAIL is reached only if nothing is thrown.
TEST_F(SessionTest, MissingConfigurationEndsTheApplicationWithItsMessage) {
    CConfigSpecMgr empty;
    CWizDlg fresh(view, clock, empty, {});
    try {
        fresh.InitDialog(folder.path() / "ReleaseDSPMap2.rdm");
        FAIL() << "the session went on without its configuration";
    } catch (const EndApplicationRequest& end) {
        EXPECT_EQ(end.title(), "Error: Configuration File Missing");
        EXPECT_EQ(end.text(), "An important configuration file is missing!  Please reinstall the Upgrade Assistant.");
        EXPECT_NE(end.exitCode(), 0);
    }
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].title, "Error: Configuration File Missing");
}

// The older series is refused over LAN before any driver exists, so driversMade stays 0 and the
// session stays on the setup page with a Refused stop.
TEST_F(SessionTest, OlderSeriesReleaseOverLanIsRefusedBeforeAnyConnection) {
    std::string release = folder.release("E7720B | B.03.10 - 2026-10-01", kFullRecords);
    EXPECT_FALSE(session->OnNextFromSetup(lanValues(release)));
    EXPECT_EQ(driversMade, 0);
    ASSERT_EQ(titles(), std::vector<std::string>{"Upgrade via LAN"});
    EXPECT_EQ(view.boxes[0].text, "The release file you have selected does not support firmware upgrade via LAN.\n\n"
                                  "Please verify the release file and the connection type.");
    EXPECT_EQ(session->lastStop(), Stop::Refused);
    EXPECT_EQ(session->currentPage(), WizardPage::SetupParameters);
}

// The series letter in the release's revision picks the driver's script series. The unknown "X"
// series is refused as an invalid release before a third driver is made, so the count stays at 2.
TEST_F(SessionTest, ReleaseChoosesTheSeriesDriverAndRefusesUnknownVersions) {
    std::string older = folder.release("E7720B | B.03.10 - 2026-10-01", kFullRecords);
    ASSERT_TRUE(session->OnNextFromSetup(gpibValues(older)));
    EXPECT_EQ(driver->profile.scriptSeries, "B");

    std::string newer = folder.release("E7710C | C.02.10 - 2026-10-01", kFullRecords);
    ASSERT_TRUE(session->OnNextFromSetup(gpibValues(newer)));
    EXPECT_EQ(driver->profile.scriptSeries, "C");

    std::string unknown = folder.release("E7710C | X.02.10 - 2026-10-01", kFullRecords);
    EXPECT_FALSE(session->OnNextFromSetup(gpibValues(unknown)));
    EXPECT_EQ(view.boxes.back().title, "Error: Invalid Release File");
    EXPECT_EQ(driversMade, 2);
}

// When the configuration marks the older series as unsupported, the stop box ends by naming the
// last version the configuration lists as supporting it.
TEST_F(SessionTest, UnsupportedOlderSeriesNamesTheLastSupportingVersion) {
    std::string text = kSessionConfig;
    text.replace(text.find("<Supported>1</Supported><LastSupported"), 22, "<Supported>0</Supported>");
    ASSERT_TRUE(config.LoadText(text));
    std::string release = folder.release("E7720B | B.03.10 - 2026-10-01", kFullRecords);
    EXPECT_FALSE(session->OnNextFromSetup(gpibValues(release)));
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].title, "Unsupported Signal Generator Model");
    EXPECT_EQ(view.boxes[0].icon, MessageIcon::Stop);
    EXPECT_NE(view.boxes[0].text.find("\n\nPlease use B.03.70 or an earlier version."), std::string::npos);
}

// If the instrument never identifies and recovery is not checked, exactly one box appears. Its
// detail carries the driver's open cause, the stop is Unreachable, and the session stays on the
// setup page.
TEST_F(SessionTest, SilentInstrumentWithoutRecoveryShowsOnlyTheNotRespondingMessage) {
    driverTemplate.identifies = false;
    driverTemplate.idn.clear();
    driverTemplate.openCause = "the controller 127.0.0.1:1234 refused the connection";
    std::string release = folder.release("E7710C | C.02.10 - 2026-10-01", kFullRecords);
    EXPECT_FALSE(session->OnNextFromSetup(gpibValues(release, 7)));
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].title, "Error: Communications Test Failure");
    EXPECT_EQ(view.boxes[0].text,
              "The signal generator is not responding.\n\nPlease make sure:\n\t1. The signal generator is powered on.\n"
              "\t2. GPIB connection parameters are correct.\n\t3. GPIB port is set to 0 at the PC.\n"
              "\t4. GPIB address is the same as in the signal generator.\n\t5. Communications and connections are "
              "valid.\n\nIf you believe the signal generator's firmware is corrupted:\n\t6. Check \"Recover Failed "
              "Upgrade\" button and try again.\n\nIf none of these correct this problem, try cycling power on the "
              "signal generator.");
    EXPECT_EQ(view.boxes[0].detail, "the controller 127.0.0.1:1234 refused the connection");
    EXPECT_EQ(session->lastStop(), Stop::Unreachable);
    EXPECT_EQ(session->currentPage(), WizardPage::SetupParameters);
}

// The first yes answers the recovery instructions, whose default button is the second one, and the
// second yes answers the question that recovery cannot be aborted. The address is forced to 19
// although 7 was entered, only MAINFW is loaded, abort stays disabled, and the notes ask for the
// other components to be recovered.
TEST_F(SessionTest, RecoveryLoadsOnlyTheMainFirmwareAtAddress19) {
    driverTemplate.identifies = false;
    driverTemplate.idn.clear();
    driverTemplate.revisionAfterRun = "C.02.10";
    std::string release = folder.release("E7710C | C.02.10 - 2026-10-01", kFullRecords);
    SetupPageValues values = gpibValues(release, 7);
    values.recoverFailedUpgrade = true;
    view.answer(IDYES);
    view.answer(IDYES);
    EXPECT_TRUE(session->OnNextFromSetup(values));
    ASSERT_GE(view.boxes.size(), 2u);
    EXPECT_EQ(view.boxes[0].title, "Recover Failed Upgrade");
    EXPECT_NE(view.boxes[0].text.find("\t4. The last line of text on the instrument screen reads \"Ready for TFTP, "
                                      "GPIB or RS232 upload\".\n\n"),
              std::string::npos);
    EXPECT_EQ(view.boxes[0].defaultButton, 2);
    EXPECT_EQ(view.boxes[1].text, "You cannot abort a recovery operation. Do you want to perform this upgrade?");
    EXPECT_EQ(session->connectionParameters().address, 19);
    EXPECT_TRUE(session->recoveryRun());
    EXPECT_EQ(driver->loadedItems, std::vector<std::string>{"MAINFW"});
    EXPECT_NE(std::find(driver->calls.begin(), driver->calls.end(), "main procedure (recovery)"), driver->calls.end());
    EXPECT_FALSE(view.progress.abortEnabled);
    EXPECT_EQ(session->summary().finalStatus, "Upgrade Successful.");
    EXPECT_NE(session->summary().notesText().find("Please do the following to recover all other firmware\ncomponents:"),
              std::string::npos);
}

// Answering no to the first recovery question stops with Declined before anything is loaded.
TEST_F(SessionTest, RecoveryAnsweredNoStops) {
    driverTemplate.identifies = false;
    driverTemplate.idn.clear();
    std::string release = folder.release("E7710C | C.02.10 - 2026-10-01", kFullRecords);
    SetupPageValues values = gpibValues(release);
    values.recoverFailedUpgrade = true;
    view.answer(IDNO);
    EXPECT_FALSE(session->OnNextFromSetup(values));
    EXPECT_EQ(session->lastStop(), Stop::Declined);
    EXPECT_TRUE(driver->loadedItems.empty());
}

// The connection's own items sit between fixed ones, so the numbers after them follow their count.
TEST_F(SessionTest, ChecklistsNumberEachConnectionTypesItems) {
    driverTemplate.identifies = false;
    driverTemplate.idn.clear();
    const std::string release = folder.release("E7710C | C.02.10 - 2026-10-01", kFullRecords);
    SetupPageValues serial;
    serial.connectionType = kConnectionRS232;
    serial.comPortText = "/dev/pts/4";
    serial.parameters.serialDevice = "/dev/pts/4";
    serial.parameters.baud_rate = 9600;
    serial.releasePath = release;
    // Each case holds the part of the checklist that follows item 1, once for the not-responding
    // box and once for the recovery box.
    struct Case {
        SetupPageValues values;
        std::string notResponding;
        std::string recovery;
    };
    // RS-232 inserts COM port and baud lines, so "Communications and connections are valid"
    // becomes item 5 and the firmware check item 6, while LAN has one line of its own and the
    // check becomes item 4. In the recovery box, the RS-232 baud line refers to the PC settings
    // and not to the signal generator.
    const std::vector<Case> cases{
        {serial,
         "\t2. RS-232 connection parameters are correct.\n\t3. COM port is set to /dev/pts/4 at the PC.\n\t4. Baud "
         "rate is set to 9600 at the signal generator.\n\t5. Communications and connections are valid.\n\nIf you "
         "believe the signal generator's firmware is corrupted:\n\t6. Check",
         "\t2. COM port is set to /dev/pts/4 at the PC.\n\t3. Baud rate is set to 9600 at the PC settings.\n\t4. "
         "Communications and connections are valid.\n\t5. The last line of text"},
        {lanValues(release),
         "\t2. LAN connection parameters are correct.\n\t3. Communications and connections are valid.\n\nIf you "
         "believe the signal generator's firmware is corrupted:\n\t4. Check",
         "\t2. LAN connection parameters are correct.\n\t3. Communications and connections are valid.\n\t4. The "
         "last line of text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values.connectionType);
        // The boxes are cleared before each call so that index 0 is the box this call showed.
        view.boxes.clear();
        EXPECT_FALSE(session->OnNextFromSetup(c.values));
        ASSERT_EQ(view.boxes.size(), 1u);
        EXPECT_NE(view.boxes[0].text.find("\t1. The signal generator is powered on.\n" + c.notResponding),
                  std::string::npos)
            << view.boxes[0].text;

        SetupPageValues recovery = c.values;
        recovery.recoverFailedUpgrade = true;
        view.boxes.clear();
        // This no answers the first recovery question, so only that box appears and nothing is
        // loaded.
        view.answer(IDNO);
        EXPECT_FALSE(session->OnNextFromSetup(recovery));
        ASSERT_EQ(view.boxes.size(), 1u);
        EXPECT_NE(view.boxes[0].text.find("\t1. The signal generator is powered on.\n" + c.recovery), std::string::npos)
            << view.boxes[0].text;
    }
}

// The model in the message is "8810C", the reported model without its first letter, and the GPIB
// note gives the entered address 19; the stop counts as Unreachable.
TEST_F(SessionTest, IncompatibleReleaseNamesTheModelAndTheGpibNote) {
    driverTemplate.compatible = false;
    driverTemplate.idn = "Morvane Technologies, E8810C, MY001, C.02.00";
    std::string release = folder.release("E7710C | C.02.10 - 2026-10-01", kFullRecords);
    EXPECT_FALSE(session->OnNextFromSetup(gpibValues(release, 19)));
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].title, "Error: Incompatible Release File");
    EXPECT_EQ(view.boxes[0].text,
              "Selected firmware release file is for a different model.  Please select a firmware file for the\n\t"
              "8810C. Please correct this conflict.\n\nNote:\tIf the error message is garbled, then two or more "
              "instruments connected to this PC\n\thave the same GPIB address of 19");
    EXPECT_EQ(session->lastStop(), Stop::Unreachable);
}

TEST_F(SessionTest, SecuredInstrumentNeedsThePassword) {
    // The match is exact: a different case, a trailing space, a shorter word and a longer word are
    // all rejected.
    EXPECT_TRUE(CWizDlg::IsUpgradePassword("tundra71"));
    for (const char* wrong : {"", "Tundra71", "tundra71 ", "tundra7", "tundra711"}) {
        EXPECT_FALSE(CWizDlg::IsUpgradePassword(wrong)) << wrong;
    }

    driverTemplate.secured = true;
    std::string release = folder.release("E7710C | C.02.10 - 2026-10-01", kFullRecords);
    // The first guess is wrong and gives one error box; the second passes, so the front end is
    // asked twice.
    frontEnd.passwords = {"guess", "tundra71"};
    EXPECT_TRUE(session->OnNextFromSetup(lanValues(release)));
    EXPECT_EQ(frontEnd.passwordsAsked, 2u);
    ASSERT_EQ(titles(), std::vector<std::string>{"Error: Invalid Password!"});
    EXPECT_EQ(view.boxes[0].text, "Incorrect password.  Please try again.");

    // Cancel leaves the operator on the setup page.
    frontEnd.passwords = {"guess"};
    // The count is reset so that prompts from the first round are not counted again.
    frontEnd.passwordsAsked = 0;
    EXPECT_FALSE(session->OnNextFromSetup(lanValues(release)));
    EXPECT_EQ(session->lastStop(), Stop::Refused);
    EXPECT_EQ(session->currentPage(), WizardPage::SetupParameters);
}

// Too little flash on the instrument stops the setup step with a single error box.
TEST_F(SessionTest, InsufficientFlashStops) {
    driverTemplate.enoughFlash = false;
    std::string release = folder.release("E7710C | C.02.10 - 2026-10-01", kFullRecords);
    EXPECT_FALSE(session->OnNextFromSetup(lanValues(release)));
    ASSERT_EQ(titles(), std::vector<std::string>{"Error: Insufficient Flash Memory"});
}

// ARB over GPIB takes 10000 × 1 ms + 2.5 s = 12.5 s, stored as 12. The ARB's group adds the
// selected DG3's 10 for 22, and keeps 12 when DG3 is off. selectionEstimate with main firmware
// unselected adds the ARB group's 22 and the DG3's own 10, so DG3 is counted twice.
TEST_F(SessionTest, OfferedComponentsCarryEstimatesAndGroupEstimates) {
    std::string release = folder.release("E7710C | C.02.10 - 2026-10-01", kFullRecords, 10000);
    ASSERT_TRUE(session->OnNextFromSetup(gpibValues(release)));
    auto offered = session->offeredComponents();
    ASSERT_EQ(offered.size(), 3u);
    EXPECT_EQ(offered[0].displayName, "Main Firmware");
    // ARB over GPIB: 10000 bytes x 1 ms + 2.5 s fixed, truncated: 10 + 2.
    EXPECT_EQ(offered[1].estimateSeconds, 12);
    EXPECT_EQ(offered[1].bytes, 10000u);
    // DG3 depends on the ARB: the ARB's group carries both while the DG3 is selected.
    EXPECT_EQ(offered[2].estimateSeconds, 10);
    EXPECT_EQ(session->groupEstimate(1, {true, true, true}), 22);
    EXPECT_EQ(session->groupEstimate(1, {true, true, false}), 12);
    EXPECT_EQ(session->selectionEstimate({false, true, true}), 22 + 10);
}

TEST_F(SessionTest, OlderSeriesMainFirmwareTakesTheSeriesTimePerByte) {
    // The hook changes the series profile so that main firmware costs 0.5 ms per byte.
    driverTemplate.adjustSeries = [](SeriesProfile& series) { series.mainFirmwareMsPerByte = 0.5; };
    std::string release = folder.release("E7720B | B.03.10 - 2026-10-01", kFullRecords, 10000);
    ASSERT_TRUE(session->OnNextFromSetup(gpibValues(release)));
    // 10000 bytes x 0.5 ms, no fixed time.
    EXPECT_EQ(session->offeredComponents()[0].estimateSeconds, 5);
}

// At GPIB address 18, a selection with main firmware is refused. Leaving main firmware out raises
// a question answered yes and then a warning, and the session still reaches the confirm page.
TEST_F(SessionTest, MainFirmwareRulesOnGpibAddressAndBaudRate) {
    std::string release = folder.release("E7710C | C.02.10 - 2026-10-01", kFullRecords);
    ASSERT_TRUE(session->OnNextFromSetup(gpibValues(release, 18)));
    EXPECT_FALSE(session->OnNextFromSelect(allOffered(), false));
    ASSERT_EQ(titles(), std::vector<std::string>{"Error: Invalid GPIB address for Main Firmware Upgrade"});
    EXPECT_EQ(session->lastStop(), Stop::Refused);

    view.boxes.clear();
    view.answer(IDYES); // the de-selection question
    EXPECT_TRUE(session->OnNextFromSelect({false, true, true}, false));
    EXPECT_EQ(titles(), std::vector<std::string>{"Warning: Required Component Not Selected"});
    EXPECT_EQ(session->currentPage(), WizardPage::Confirm);

    struct BaudCase {
        const char* firstLine;
        int baud;
        bool refused;
    };
    // Each series requires its own RS-232 baud rate for main firmware: 57600 for C and 19200 for
    // B. Each case refuses the other series' rate and accepts its own.
    for (const BaudCase& c : {BaudCase{"E7710C | C.02.10 - 2026-10-01", 19200, true},
                              BaudCase{"E7710C | C.02.10 - 2026-10-01", 57600, false},
                              BaudCase{"E7720B | B.03.10 - 2026-10-01", 57600, true},
                              BaudCase{"E7720B | B.03.10 - 2026-10-01", 19200, false}}) {
        view.boxes.clear();
        SetupPageValues values;
        values.connectionType = kConnectionRS232;
        values.comPortText = "/dev/pts/4";
        values.parameters.baud_rate = c.baud;
        // The release has two records only, main firmware and ARB, and each case repeats the setup
        // step with it.
        values.releasePath = folder.release(c.firstLine, "MAINFW\nmain.bin\nARB_DSP\narb.bin\n");
        ASSERT_TRUE(session->OnNextFromSetup(values));
        bool passed = session->OnNextFromSelect(allOffered(), false);
        EXPECT_EQ(passed, !c.refused) << c.firstLine << " " << c.baud;
        if (c.refused) {
            ASSERT_EQ(view.boxes.size(), 1u);
            EXPECT_EQ(view.boxes[0].title, "Error: Invalid Baud Rate for Main Firmware Upgrade");
            int required = std::string(c.firstLine).find("B.") != std::string::npos ? 19200 : 57600;
            // rfind with position 0 checks only whether the text starts with the required baud
            // sentence.
            EXPECT_EQ(view.boxes[0].text.rfind("You must use Baud Rate of " + std::to_string(required) + " when", 0),
                      0u);
        }
    }
}

// The release marks MAINFW as mandatory, makes DG3_DSP depend on ARB_DSP and adds a configuration
// file, giving four offered components in record order.
TEST_F(SessionTest, SelectionRulesMandatoryDependentsAndConnectionSupport) {
    std::string release = folder.release(
        "E7710C | C.02.10 - 2026-10-01",
        "MAINFW MANDATORY\nmain.bin\nARB_DSP\narb.bin\nDG3_DSP DEPENDS_ON ARB_DSP\ndg3.bin\n"
        "CONFIG_FILE\nconfig.txt\n");
    ASSERT_TRUE(session->OnNextFromSetup(gpibValues(release)));

    // An empty selection is refused with a prompt to pick a component.
    EXPECT_FALSE(session->OnNextFromSelect({false, false, false, false}, false));
    EXPECT_EQ(view.boxes.back().text, "Please select a component to upgrade.");

    // Leaving out the mandatory main firmware is refused, and the box lists it by its display
    // name.
    EXPECT_FALSE(session->OnNextFromSelect({false, true, true, true}, false));
    EXPECT_EQ(view.boxes.back().title, "Error: Mandatory Selection");
    EXPECT_EQ(view.boxes.back().text, "The following component(s) should be selected because they are mandatory\n"
                                      "for the new firmware release:\n\nMain Firmware");

    // Selecting the ARB pulls in the DG3 that depends on it; the configuration file stays out.
    view.answer(IDYES);
    // The queued yes answers the question about adding the dependent DG3, and selection() then has
    // DG3 set and the configuration file clear.
    ASSERT_TRUE(session->OnNextFromSelect({true, true, false, false}, false));
    EXPECT_EQ(session->selection(), (std::vector<bool>{true, true, true, false}));
    EXPECT_EQ(session->selectedComponentsText(), "Main Firmware, ARB DSP, DG3 DSP");

    // Over RS-232 the configuration file cannot go.
    SetupPageValues values;
    values.connectionType = kConnectionRS232;
    // The port text "1" is enough here because only selection rules are checked after this setup
    // step.
    values.comPortText = "1";
    values.parameters.baud_rate = 57600;
    values.releasePath = release;
    ASSERT_TRUE(session->OnNextFromSetup(values));
    EXPECT_FALSE(session->OnNextFromSelect({true, true, true, true}, false));
    EXPECT_EQ(view.boxes.back().title, "Error: Invalid Connection Type");
    EXPECT_EQ(view.boxes.back().text.rfind("The following component(s) cannot be upgraded via RS-232", 0), 0u);
    EXPECT_NE(view.boxes.back().text.find("Configuration File"), std::string::npos);
}

// A serial port held by another program stops the setup step after one probe of the device path. A
// driver exists, but it received no calls.
TEST_F(SessionTest, SerialPortHeldByAnotherProgramStopsTheConnectionStep) {
    SetupPageValues values;
    values.connectionType = kConnectionRS232;
    values.comPortText = "/dev/pts/4";
    values.parameters.serialDevice = "/dev/pts/4";
    values.releasePath = folder.release("E7710C | C.02.10 - 2026-10-01", kFullRecords);
    frontEnd.portInUse = true;
    EXPECT_FALSE(session->OnNextFromSetup(values));
    EXPECT_EQ(frontEnd.portsProbed, std::vector<std::string>{"/dev/pts/4"});
    ASSERT_EQ(titles(), std::vector<std::string>{"Error: Communications Test Failure"});
    EXPECT_EQ(view.boxes[0].text.rfind("The serial port you selected appears to be in use by another application.", 0),
              0u);
    EXPECT_EQ(session->lastStop(), Stop::Refused);
    EXPECT_EQ(session->currentPage(), WizardPage::SetupParameters);
    ASSERT_NE(driver, nullptr);
    EXPECT_TRUE(driver->calls.empty());

    // Once the other program lets go, the same values connect.
    frontEnd.portInUse = false;
    view.boxes.clear();
    // With the port free again, the same values pass the setup step.
    EXPECT_TRUE(session->OnNextFromSetup(values));
}

// With new hardware added and main firmware left out, the incomplete-selection warning answered no
// stops with Declined.
TEST_F(SessionTest, NewHardwareWithoutMainFirmwareAsksAndNoStops) {
    std::string release = folder.release("E7710C | C.02.10 - 2026-10-01", kFullRecords);
    SetupPageValues values = gpibValues(release);
    values.newHardwareAdded = true;
    ASSERT_TRUE(session->OnNextFromSetup(values));
    view.answer(IDNO);
    EXPECT_FALSE(session->OnNextFromSelect({false, true, true}, false));
    ASSERT_EQ(titles(), std::vector<std::string>{"Warning: Incomplete Selection"});
    EXPECT_EQ(session->lastStop(), Stop::Declined);
}

// When the instrument reports a newer revision than the release, the step is refused with a hint
// about the allow box. With that box checked, a Yes/No question appears, and a yes lets the step
// pass.
TEST_F(SessionTest, OldRevisionNeedsTheAllowBox) {
    driverTemplate.revisionCheck = ISessionDriver::RevisionCheck::OlderRelease;
    std::string release = folder.release("E7710C | C.02.10 - 2026-10-01", kFullRecords);
    ASSERT_TRUE(session->OnNextFromSetup(lanValues(release)));
    EXPECT_FALSE(session->OnNextFromSelect(allOffered(), false));
    EXPECT_EQ(view.boxes.back().title, "Warning: Old Firmware Revision");
    EXPECT_NE(view.boxes.back().text.find("check the \"Allow Old Revisions\" button."), std::string::npos);

    view.answer(IDYES);
    EXPECT_TRUE(session->OnNextFromSelect(allOffered(), true));
    EXPECT_EQ(view.boxes.back().title, "Warning: Allow Old Firmware Revision?");
    EXPECT_EQ(view.boxes.back().buttons, MessageButtons::YesNo);
}

// The confirm texts are built from the setup values and the identification reply; the heading is
// the model and serial separated by a comma and two spaces.
TEST_F(SessionTest, ConfirmPageTexts) {
    std::string release = folder.release("E7710C | C.02.10 - 2026-10-01", kFullRecords);
    ASSERT_TRUE(session->OnNextFromSetup(gpibValues(release, 19)));
    EXPECT_EQ(session->connectionText(), "GPIB (Port: 0,  Address: 19)");
    EXPECT_EQ(session->targetText(), "Morvane Technologies, E7710C, MY00112233, C.02.00");
    EXPECT_EQ(session->targetInstrumentHeading(), "E7710C,  MY00112233");
    EXPECT_EQ(session->cardsText(), "ARB, BBG1");
    // A second setup step over LAN replaces the connection text.
    ASSERT_TRUE(session->OnNextFromSetup(lanValues(release)));
    EXPECT_EQ(session->connectionText(), "LAN (Name/IP: sg-bench-3)");
}

class SessionRunTest : public SessionTest {
protected:
    // Connection step and select page over LAN, every component selected.
    void reachConfirm(const std::string& records = kFullRecords) {
        std::string release = folder.release("E7710C | C.02.10 - 2026-10-01", records);
        ASSERT_TRUE(session->OnNextFromSetup(lanValues(release)));
        ASSERT_TRUE(session->OnNextFromSelect(allOffered(), false));
        view.boxes.clear();
    }
    // A component the run never reached gives an empty word.
    std::vector<std::string> resultWords() const {
        std::vector<std::string> words;
        for (const auto& result : session->summary().components) {
            words.push_back(result.word());
        }
        return words;
    }
};

// The yes answers the cannot-be-aborted question. Items load in release order, and only ARB and
// DG3 go through driver validation.
TEST_F(SessionRunTest, SuccessfulRunBuildsTheSummary) {
    reachConfirm();
    view.answer(IDYES);
    EXPECT_TRUE(session->OnNextFromConfirm());
    EXPECT_EQ(view.boxes[0].title, "Upgrade Cannot be Aborted");
    EXPECT_EQ(driver->loadedItems, (std::vector<std::string>{"MAINFW", "ARB_DSP", "DG3_DSP"}));
    EXPECT_EQ(driver->validatedItems, (std::vector<std::string>{"ARB_DSP", "DG3_DSP"}));
    EXPECT_TRUE(driver->ranFinalCommands);
    EXPECT_EQ(session->summary().finalStatus, "Upgrade Successful.");
    EXPECT_EQ(view.progress.status, "Upgrade Successful.");
    ASSERT_EQ(frontEnd.summaries.size(), 1u);
    // The result list joins each display name and word with "@#$" and ends each entry with it as
    // well, including the last.
    EXPECT_EQ(frontEnd.summaries[0].resultList(),
              "Main Firmware@#$Successful@#$ARB DSP@#$Successful@#$DG3 DSP@#$Successful@#$");
    EXPECT_EQ(frontEnd.summaries[0].notesText(),
              "After upgrading via any connection type, the default GPIB\naddress of the instrument is "
              "reset to 19.");
    EXPECT_EQ(view.progress.heading, "E7710C,  MY00112233");
    EXPECT_EQ(view.progress.percent, 100.0f);
    EXPECT_EQ(session->currentPage(), WizardPage::Finished);
    // Main firmware over LAN cannot be interrupted; the other components can.
    EXPECT_FALSE(view.progress.abortEnabled);
}

// Answering no on the confirm page ends the step before anything is loaded, and the summary is
// never started.
TEST_F(SessionRunTest, ConfirmAnsweredNoTransfersNothing) {
    reachConfirm();
    view.answer(IDNO);
    EXPECT_FALSE(session->OnNextFromConfirm());
    EXPECT_TRUE(driver->loadedItems.empty());
    EXPECT_EQ(session->lastStop(), Stop::Declined);
    EXPECT_FALSE(session->summary().started);
}

// The ARB failure stops the run before DG3, so DG3's word stays empty and the final commands are
// skipped.
TEST_F(SessionRunTest, FailedComponentEndsTheRunWithTheNotes) {
    driverTemplate.failingItems = {"ARB_DSP"};
    reachConfirm();
    view.answer(IDYES);
    EXPECT_FALSE(session->OnNextFromConfirm());
    EXPECT_EQ(driver->loadedItems, (std::vector<std::string>{"MAINFW", "ARB_DSP"}));
    EXPECT_FALSE(driver->ranFinalCommands);
    EXPECT_EQ(resultWords(), (std::vector<std::string>{"Successful", "Failed", ""}));
    EXPECT_EQ(session->summary().finalStatus, "Upgrade not successful.");
    EXPECT_NE(
        session->summary().notesText().find("\n\nPlease do the following:\n    1. Power-cycle the signal generator."),
        std::string::npos);
}

// The item's own cause is used first, and the connection's cause only when the item has none. A
// cause left over from an earlier item that succeeded is not carried over.
TEST_F(SessionRunTest, AFailedComponentCarriesTheCauseOfItsOwnFailure) {
    struct Case {
        const char* name;
        std::string ownCause;    // what the driver put in the item itself
        std::string driverCause; // what the connection reported when the item failed
        std::string expected;
    };
    const Case cases[] = {
        {"transfer refused", "", "the TFTP server at 10.0.0.7:69 answered: Disk full or allocation exceeded",
         "the TFTP server at 10.0.0.7:69 answered: Disk full or allocation exceeded"},
        {"instrument's error entry", "-250,\"Mass storage error;Medium full\"", "10.0.0.7:7777 refused the connection",
         "-250,\"Mass storage error;Medium full\""},
        // A failure of the main firmware's settle wait, which then succeeded, explains nothing later.
        {"nothing known", "", "", ""},
    };
    for (const Case& c : cases) {
        // SetUp runs again for each case so that each case starts from rebuilt fixture state.
        SetUp();
        driverTemplate.failingItems = {"ARB_DSP"};
        driverTemplate.itemCauses = {{"ARB_DSP", c.driverCause}};
        reachConfirm();
        // The hook runs while each item loads. For main firmware it sets a driver cause that the
        // successful item must not keep; for the others it sets the case's own cause.
        driver->duringItem = [this, &c](CUpgradeItem& item) {
            if (item.m_strID == "MAINFW") {
                driver->cause = "10.0.0.7:7777 did not accept the connection within 5 s";
            } else {
                item.m_strCause = c.ownCause;
            }
        };
        view.answer(IDYES);
        EXPECT_FALSE(session->OnNextFromConfirm());
        ASSERT_EQ(session->summary().components.size(), 3u) << c.name;
        EXPECT_EQ(session->summary().components[0].cause, "") << c.name; // successful: no cause
        EXPECT_EQ(session->summary().components[1].word(), std::string("Failed")) << c.name;
        EXPECT_EQ(session->summary().components[1].cause, c.expected) << c.name;
        EXPECT_EQ(session->summary().components[2].cause, "") << c.name; // never reached
    }
}

// A component that cannot be validated reads "Not Validated", and the whole run then counts as not
// successful.
TEST_F(SessionRunTest, ValidationOutcomes) {
    // A component that cannot be validated.
    driverTemplate.unvalidatedItems = {"DG3_DSP"};
    reachConfirm();
    view.answer(IDYES);
    EXPECT_FALSE(session->OnNextFromConfirm());
    EXPECT_EQ(resultWords(), (std::vector<std::string>{"Successful", "Successful", "Not Validated"}));
    EXPECT_EQ(session->summary().finalStatus, "Upgrade not successful.");
}

// A revision read back after the run that differs from the release fails main firmware, and the
// cause names both revisions.
TEST_F(SessionRunTest, MainFirmwareRevisionMismatchFailsValidation) {
    driverTemplate.revisionAfterRun = "C.02.00";
    reachConfirm();
    view.answer(IDYES);
    EXPECT_FALSE(session->OnNextFromConfirm());
    ASSERT_FALSE(session->summary().components.empty());
    EXPECT_EQ(session->summary().components[0].statusText,
              "The version of a file read from signal generator does not match the upgrade file version!");
    EXPECT_EQ(session->summary().components[0].word(), std::string("Failed"));
    EXPECT_EQ(session->summary().components[0].cause,
              "the signal generator reports firmware revision C.02.00; the release is C.02.10");
}

// When the final commands fail, no item is validated and every loaded item reads "Not Validated".
TEST_F(SessionRunTest, FailingFinalCommandsLeaveItemsUnvalidated) {
    driverTemplate.finalCommandsOk = false;
    reachConfirm();
    view.answer(IDYES);
    EXPECT_FALSE(session->OnNextFromConfirm());
    EXPECT_TRUE(driver->validatedItems.empty());
    EXPECT_EQ(resultWords(), (std::vector<std::string>{"Not Validated", "Not Validated", "Not Validated"}));
    EXPECT_EQ(session->summary().finalStatus, "Upgrade not successful.");
}

// During the ARB, a no to the first abort press keeps the run going and a yes to the second aborts
// it. The ARB has been loaded, DG3 is skipped, the final commands are not run, and an aborted box
// closes the run.
TEST_F(SessionRunTest, AbortDuringAComponent) {
    reachConfirm();
    driver->duringItem = [this](CUpgradeItem& item) {
        if (item.m_strID == "ARB_DSP") {
            EXPECT_TRUE(session->abortAllowed());
            view.answer(IDNO); // first press: not confirmed
            session->OnAbortButton();
            EXPECT_FALSE(session->isAborted());
            view.answer(IDYES);
            session->OnAbortButton();
        }
    };
    view.answer(IDYES);
    EXPECT_FALSE(session->OnNextFromConfirm());
    EXPECT_TRUE(session->isAborted());
    EXPECT_TRUE(session->summary().aborted);
    EXPECT_EQ(driver->loadedItems, (std::vector<std::string>{"MAINFW", "ARB_DSP"}));
    EXPECT_FALSE(driver->ranFinalCommands);
    EXPECT_EQ(session->summary().finalStatus, "Upgrade Aborted.");
    EXPECT_EQ(titles(), (std::vector<std::string>{"Upgrade Cannot be Aborted", "Confirm Abort Request",
                                                  "Confirm Abort Request", "Upgrade Aborted"}));
    EXPECT_EQ(view.progress.statusHistory.back(), "Upgrade Aborted.");
}

// The older series over RS-232 asks a second question about communication parameters, and a no
// there declines before any load. The progress status spells "Not" with a capital N.
TEST_F(SessionRunTest, OlderSeriesOverRs232ConfirmsSettingsAndAbortTwice) {
    std::string release = folder.release("E7720B | B.03.10 - 2026-10-01", kFullRecords);
    SetupPageValues values;
    values.connectionType = kConnectionRS232;
    values.comPortText = "/dev/pts/4";
    values.parameters.baud_rate = 19200;
    values.releasePath = release;
    ASSERT_TRUE(session->OnNextFromSetup(values));
    ASSERT_TRUE(session->OnNextFromSelect(allOffered(), false));
    view.boxes.clear();
    view.answer(IDYES); // cannot be aborted
    view.answer(IDNO);  // communications parameters
    EXPECT_FALSE(session->OnNextFromConfirm());
    EXPECT_EQ(titles(), (std::vector<std::string>{"Upgrade Cannot be Aborted", "Confirm Communications Parameters"}));
    EXPECT_NE(view.boxes[1].text.find("Transmit Pace\twill be set to\tNone\n"), std::string::npos);
    EXPECT_EQ(view.progress.status, "Upgrade Not Successful.");
    EXPECT_EQ(session->lastStop(), Stop::Declined);
    EXPECT_TRUE(driver->loadedItems.empty());

    // The older series over RS-232 asks a second time before it aborts.
    view.boxes.clear();
    view.answer(IDYES);
    view.answer(IDNO);
    session->OnAbortButton();
    EXPECT_FALSE(session->isAborted());
    EXPECT_EQ(titles(),
              (std::vector<std::string>{"Confirm Abort Request", "Re-Confirm Abort Request for RS-232 Download"}));
}

// When the newer series reports instrument errors, the session returns to the setup page before
// any item loads.
TEST_F(SessionRunTest, NewerSeriesWithInstrumentErrorsReturnsToSetup) {
    driverTemplate.errors = true;
    reachConfirm();
    view.answer(IDYES);
    EXPECT_FALSE(session->OnNextFromConfirm());
    EXPECT_EQ(view.boxes.back().title, "Error: Errors found on the instrument");
    EXPECT_EQ(session->currentPage(), WizardPage::SetupParameters);
    EXPECT_TRUE(driver->loadedItems.empty());
}

// An error query that gets no answer is treated as a communications failure and not as an empty
// error list, so the stop is Unreachable.
TEST_F(SessionRunTest, SilentErrorQueryIsNoErrorsFoundButNoAnswer) {
    driverTemplate.silentErrorQueue = true;
    reachConfirm();
    view.answer(IDYES);
    EXPECT_FALSE(session->OnNextFromConfirm());
    EXPECT_EQ(titles(), (std::vector<std::string>{"Upgrade Cannot be Aborted", "Error: Communications Test Failure"}));
    EXPECT_EQ(session->lastStop(), SessionStop::Unreachable);
    EXPECT_EQ(session->currentPage(), WizardPage::SetupParameters);
    EXPECT_TRUE(driver->loadedItems.empty());
}

// Yes answers the cannot-be-aborted box, and the two noes decline the old boot ROM box and its
// retry; a final attention box then ends the run before any load.
TEST_F(SessionRunTest, OldBootRomAskedTwiceThenRunEnds) {
    driverTemplate.bootRomOk = false;
    reachConfirm();
    view.answer(IDYES);
    view.answer(IDNO);
    view.answer(IDNO);
    EXPECT_FALSE(session->OnNextFromConfirm());
    EXPECT_EQ(titles(), (std::vector<std::string>{"Upgrade Cannot be Aborted", "Error: Old Boot ROM Found!",
                                                  "Retry: Work Around Old Boot ROM!", "User Attention Required"}));
    EXPECT_TRUE(driver->loadedItems.empty());
}

// Surrounding spaces and newlines are ignored. Abort, size mismatch and file problems all read as
// "Failed", and empty or unknown text reads as the empty word.
TEST(ItemResultTest, StatusTextsGiveTheirWords) {
    struct Case {
        const char* status;
        const char* word;
    };
    for (const Case& c : {
             Case{"Upgrade Successful", "Successful"},
             Case{" Upgrade Successful ", "Successful"},
             Case{"Upgrade Failed\n", "Failed"},
             Case{"The upgrade was aborted by user request!", "Failed"},
             Case{"The number of bytes sent to the signal generator does not match the upgrade file size!", "Failed"},
             Case{"One or more upgrades could not be validated!", "Not Validated"},
             Case{"One or more upgrades could not be performed because the current\nmain firmware revision does not "
                  "support component upgrades via RS-232!\nPlease contact Morvane Technologies Customer Support for "
                  "latest firmware revisions.",
                  "Not Performed"},
             Case{"There is a problem with the upgrade file /r/arb.bin", "Failed"},
             Case{"Unable to upgrade - invalid file type found in /r/x", "Failed"},
             Case{"", ""},
             Case{"Something else", ""},
         }) {
        EXPECT_EQ(std::string(resultWord(resultOfStatusText(c.status))), c.word) << c.status;
    }
    // The text the session sets for a result reads back as that result.
    for (ItemResult result : {ItemResult::None, ItemResult::Successful, ItemResult::Failed, ItemResult::NotValidated,
                              ItemResult::NotPerformed}) {
        EXPECT_EQ(resultOfStatusText(resultStatusText(result)), result) << resultWord(result);
    }
}

} // namespace
} // namespace tmwkvr::test

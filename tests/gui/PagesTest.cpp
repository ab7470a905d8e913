/*
 * Tests each wizard page on its own, then the frame that steps through them. Page tests build a
 * page from plain data, drive its widgets or handlers directly and read the results through
 * accessors. Settings come from an in-memory store. The last test adds the four pages to a
 * CMasterDlg and follows the current page id, window title, button states and tooltips as OnNext,
 * OnBack and setRunning change them. A BoxAnswerer answers any message boxes raised along the way.
 */
#include "GuiTestSupport.h"

#include "app/pages/ConfirmSelectionPage.h"
#include "app/pages/MasterDlg.h"
#include "app/pages/SelectComponentsPage.h"
#include "app/pages/SetupParametersPage.h"
#include "app/pages/UpgradeProgressPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

namespace tmwkvr {
namespace {

using test::BoxAnswerer;

// With an empty port list the combo box still holds one entry, shown as "0", while serialDevice
// stays empty. The defaults are GPIB at address 19 on port 0, and 19200 baud out of nine rates
// from 300 to 115200.
TEST(SetupParametersPage, DefaultsPortListBaudRatesAndTheVisibleGroup) {
    CSetupParametersPage none({});
    EXPECT_EQ(none.comPortBox()->count(), 1);
    EXPECT_EQ(none.comPortText(), "0");
    EXPECT_EQ(none.serialDevice(), "");
    EXPECT_EQ(none.connectionType(), CSetupParametersPage::kGpib);
    EXPECT_EQ(none.gpibAddress(), 19);
    EXPECT_EQ(none.gpibPort(), 0);
    ASSERT_EQ(none.baudBox()->count(), 9);
    EXPECT_EQ(none.baudBox()->itemText(0), QStringLiteral("300"));
    EXPECT_EQ(none.baudBox()->itemText(8), QStringLiteral("115200"));
    EXPECT_EQ(none.baudRate(), 19200);
    // Only the group of the selected connection type is visible.
    EXPECT_TRUE(none.gpibGroup()->isVisibleTo(&none));
    EXPECT_FALSE(none.rs232Group()->isVisibleTo(&none));
    EXPECT_FALSE(none.lanGroup()->isVisibleTo(&none));

    // comPort is the 1-based index of the chosen list entry, so the first device gives 1 and the
    // second gives 2.
    CSetupParametersPage page({"/dev/ttyS0", "/dev/ttyUSB0"});
    page.rs232Radio()->click();
    EXPECT_TRUE(page.rs232Group()->isVisibleTo(&page));
    EXPECT_FALSE(page.gpibGroup()->isVisibleTo(&page));
    EXPECT_EQ(page.comPortText(), "/dev/ttyS0");
    EXPECT_EQ(page.comPort(), 1);
    page.comPortBox()->setCurrentIndex(1);
    EXPECT_EQ(page.comPort(), 2);
    // A device that is not in the list may be typed.
    page.comPortBox()->setEditText(QStringLiteral("/dev/pts/7"));
    // Text that matches no list entry is kept as the device, and comPort becomes 0.
    EXPECT_EQ(page.serialDevice(), "/dev/pts/7");
    EXPECT_EQ(page.comPort(), 0);
}

// Checks the & mnemonics in button texts and the address tooltip, which stays up for 25 seconds
// (25000 ms).
TEST(SetupParametersPage, MnemonicsAndTips) {
    CSetupParametersPage page({});
    EXPECT_EQ(page.rs232Radio()->text(), QStringLiteral("&RS-232"));
    EXPECT_EQ(page.browseButton()->text(), QStringLiteral("&Browse..."));
    EXPECT_EQ(page.viewInfoButton()->text(), QStringLiteral("&View Release Information"));
    EXPECT_EQ(page.recoverBox()->text(), QStringLiteral("Recover &Failed Upgrade"));
    EXPECT_EQ(page.gpibAddressBox()->toolTip(),
              QStringLiteral("GPIB address of the signal generator.\nAddress 19 should be selected to upgrade Main "
                             "firmware file."));
    EXPECT_EQ(page.gpibAddressBox()->toolTipDuration(), 25000);
}

// The field is shown and focused, and text goes in through insert() as typed input would. A space
// and a semicolon are refused. A host name, an IPv4 address with a port and a bracketed IPv6
// address with a port all pass unchanged.
TEST(SetupParametersPage, LanFieldTakesNamesAndAddressesWithAPortOnly) {
    CSetupParametersPage page({});
    page.setConnectionType(CSetupParametersPage::kLan);
    page.show();
    page.lanEdit()->setFocus();
    page.lanEdit()->clear();
    page.lanEdit()->insert(QStringLiteral("sg lab;rm"));
    EXPECT_NE(page.lanEdit()->text(), QStringLiteral("sg lab;rm"));
    for (const char* accepted : {"sg-lab-3.example.com", "192.168.1.20:7777", "[fe80::1]:7777"}) {
        page.lanEdit()->clear();
        page.lanEdit()->insert(QString::fromUtf8(accepted));
        EXPECT_EQ(page.lanEdit()->text().toStdString(), accepted);
    }
}

// A .kvr file is proposed over any .tmw file. Among .kvr files M.kvr is chosen over Z.kvr, even
// though Z.kvr was created first. A missing folder gives an empty string.
TEST(SetupParametersPage, TheFirmwareFolderProposesItsFirstKvrFileBeforeAnyTmwFile) {
    QTemporaryDir dir;
    auto touch = [&](const char* name) { std::ofstream(dir.filePath(QString::fromUtf8(name)).toStdString()) << "x"; };
    touch("A.tmw");
    EXPECT_EQ(CSetupParametersPage::firstReleaseFileIn(dir.path().toStdString()), dir.filePath("A.tmw").toStdString());
    touch("Z.kvr");
    touch("M.kvr");
    EXPECT_EQ(CSetupParametersPage::firstReleaseFileIn(dir.path().toStdString()), dir.filePath("M.kvr").toStdString());
    EXPECT_EQ(CSetupParametersPage::firstReleaseFileIn("/no/such/folder"), "");

    // The last release used wins over the folder's proposal.
    MemorySettingsStore settings;
    // With only the folder setting present, loadSettings proposes the folder's first release file.
    ASSERT_TRUE(settings.setText("LatestFirmwareInstallDir", dir.path().toStdString()));
    CSetupParametersPage page({});
    page.loadSettings(settings);
    EXPECT_EQ(page.releaseFileName(), dir.filePath("M.kvr").toStdString());
    ASSERT_TRUE(settings.setText("LastReleaseFileName", "/data/E8810C.kvr"));
    ASSERT_TRUE(settings.setNumber("ConnectionType", 7)); // not a connection type: ignored
    ASSERT_TRUE(settings.setNumber("TftpPort", 6969));
    // A second load replaces that proposal with LastReleaseFileName. The invalid connection type
    // leaves GPIB in place, and the FTP port keeps its default of 21 because no setting gives one.
    page.loadSettings(settings);
    EXPECT_EQ(page.releaseFileName(), "/data/E8810C.kvr");
    EXPECT_EQ(page.connectionType(), CSetupParametersPage::kGpib);
    EXPECT_EQ(page.tftpPort(), 6969u);
    EXPECT_EQ(page.ftpPort(), 21u);
}

// Without a release path the page shows an error box and does not call the handler. Once a path is
// set, the handler receives exactly that path.
TEST(SetupParametersPage, ViewReleaseInformationWithoutAPathSaysSo) {
    CSetupParametersPage page({});
    std::vector<std::string> viewed;
    page.setViewReleaseInformationHandler([&](const std::string& path) { viewed.push_back(path); });
    BoxAnswerer answerer;
    page.OnViewReleaseInformation();
    ASSERT_EQ(answerer.boxes().size(), 1u);
    EXPECT_EQ(answerer.boxes()[0].title, "Error: No Release Information File Found");
    EXPECT_EQ(answerer.boxes()[0].text, "Please enter a release file name to browse for release information.");
    page.setReleaseFileName("/data/E7710C.kvr");
    page.OnViewReleaseInformation();
    EXPECT_EQ(viewed, std::vector<std::string>{"/data/E7710C.kvr"});
}

// The estimator receives the selected row indices; here it counts 65 seconds a row. Three rows
// give 195 seconds, which is shown as 3 minutes 15 seconds.
TEST(SelectComponentsPage, ActivationSelectsEveryEntryAndTheEstimateFollowsTheSelection) {
    CSelectComponentsPage page;
    std::vector<std::vector<int>> asked;
    page.setEstimator([&](const std::vector<int>& rows) {
        asked.push_back(rows);
        return static_cast<long long>(rows.size()) * 65;
    });
    page.setComponents({"Main Firmware", "Baseband Generator 1", "ARB"});
    // An empty installed revision is shown as Unknown.
    page.setInstalledRevision("");
    page.setNewRevision("C.02.10");
    page.OnSetActive();
    EXPECT_EQ(page.installedRevisionText(), "Unknown");
    EXPECT_EQ(page.selectedRows(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(page.estimatedSeconds(), 195);
    EXPECT_EQ(page.estimatedTimeText(), "3 minutes 15 seconds");
    EXPECT_EQ(asked.back(), (std::vector<int>{0, 1, 2}));

    // Deselecting an item runs the estimate again: two rows give 130 seconds, shown as 2 minutes
    // 10 seconds.
    page.componentList()->item(1)->setSelected(false);
    EXPECT_EQ(page.selectedStates(), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(page.estimatedTimeText(), "2 minutes 10 seconds");
    EXPECT_TRUE(page.OnWizardNext());
    // Selected names and all names are each joined with ", " in list order.
    EXPECT_EQ(page.selectedNamesText(), "Main Firmware, ARB");
    EXPECT_EQ(page.allNamesText(), "Main Firmware, Baseband Generator 1, ARB");

    // An empty selection estimates 0, which is printed with the singular unit.
    page.componentList()->clearSelection();
    EXPECT_EQ(page.estimatedTimeText(), "0 second");

    // Coming back shows every entry selected again.
    page.OnSetActive();
    EXPECT_EQ(page.selectedRows(), (std::vector<int>{0, 1, 2}));
}

// Thirty names overflow the components field. The shown text is cut with three dots so it fits
// within kComponentsWidth pixels in the field's font, while the tooltip keeps the whole list after
// its heading.
TEST(ConfirmSelectionPage, LongListsAreCutWithDotsAndTheTipHoldsThemWhole) {
    CConfirmSelectionPage page;
    ConfirmationDetails details{"Unknown Signal Generator", "GPIB (Port: 0,  Address: 19)", "E7710C C.02.10", "",
                                "ARB"};
    for (int i = 1; i <= 30; ++i) {
        details.components += (i > 1 ? ", " : "") + std::string("Component number ") + std::to_string(i);
    }
    page.setDetails(details);
    page.OnSetActive();
    const QString shown = page.componentsEdit()->text();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("...")));
    EXPECT_LE(page.componentsEdit()->fontMetrics().horizontalAdvance(shown), CConfirmSelectionPage::kComponentsWidth);
    EXPECT_TRUE(page.componentsEdit()->toolTip().startsWith(
        QStringLiteral("List of firmware components selected for upgrade:")));
    EXPECT_TRUE(page.componentsEdit()->toolTip().endsWith(QStringLiteral("Component number 29, Component number 30")));
    EXPECT_EQ(page.cardsEdit()->text(), QStringLiteral("ARB"));
    EXPECT_EQ(page.targetGroup()->title(), QStringLiteral("Unknown Signal Generator"));
    EXPECT_EQ(page.connectionEdit()->text(), QStringLiteral("GPIB (Port: 0,  Address: 19)"));
}

// SetProgressPercent clamps values above 100 and drops the fraction, so 42.7 gives 42. The heading
// sets both the group title and the target label, and the remaining time text loses its leading
// space.
TEST(UpgradeProgressPage, DisplayOperationsAndBackReset) {
    CUpgradeProgressPage page;
    EXPECT_EQ(page.statusText(), "Preparing to upgrade...");
    EXPECT_EQ(page.progressBar()->minimum(), 0);
    EXPECT_EQ(page.progressBar()->maximum(), 100);
    page.SetUpgradeHeading("E7710C,  US4411");
    page.SetProgressPercent(150.0f);
    EXPECT_EQ(page.progressBar()->value(), 100);
    page.SetProgressPercent(42.7f);
    EXPECT_EQ(page.progressBar()->value(), 42);
    page.SetRemainingTimeText(" 1 minute 5 seconds");
    page.SetElapsedTimeText("00:01:00");
    page.SetComponentText("Main Firmware");
    EXPECT_EQ(page.headingGroup()->title(), QStringLiteral("E7710C,  US4411"));
    EXPECT_EQ(page.targetLabel()->text(), QStringLiteral("E7710C,  US4411"));
    EXPECT_EQ(page.remainingLabel()->text(), QStringLiteral("1 minute 5 seconds"));
    EXPECT_FALSE(page.estimatedBox()->isVisibleTo(&page));
    page.EnableAbortButton(false);
    EXPECT_FALSE(page.abortButton()->isEnabled());

    // OnWizardBack clears the bar, the status and the text fields, so a later run starts blank.
    page.OnWizardBack();
    EXPECT_EQ(page.progressBar()->value(), 0);
    EXPECT_EQ(page.statusText(), "");
    EXPECT_TRUE(page.componentLabel()->text().isEmpty());
    EXPECT_TRUE(page.remainingLabel()->text().isEmpty());
    EXPECT_TRUE(page.elapsedBox()->text().isEmpty());
}

TEST(MasterDlg, ButtonsTipsAndTitleFollowThePage) {
    MemorySettingsStore settings;
    CMasterDlg frame(settings);
    auto* setup = new CSetupParametersPage({});
    auto* select = new CSelectComponentsPage;
    frame.addPage(setup);
    frame.addPage(select);
    frame.addPage(new CConfirmSelectionPage);
    frame.addPage(new CUpgradeProgressPage);
    select->setComponents({"Main Firmware"});
    setup->setReleaseFileName("/data/E7710C.kvr");

    // All six buttons are children of the frame itself, not of any page.
    for (QPushButton* button : {frame.helpButton(), frame.finishButton(), frame.backButton(), frame.nextButton(),
                                frame.closeButton(), frame.aboutButton()}) {
        EXPECT_EQ(button->parentWidget(), &frame);
    }
    EXPECT_EQ(frame.aboutButton()->text(), QStringLiteral("&About..."));
    EXPECT_EQ(frame.backButton()->text(), QStringLiteral("< Back"));
    // The first added page is current at the start, so Back is disabled there.
    EXPECT_EQ(frame.currentPageId(), 159);
    EXPECT_FALSE(frame.backButton()->isEnabled());
    EXPECT_EQ(frame.nextButton()->toolTip(), QStringLiteral("Click to select and upgrade firmware components."));
    EXPECT_EQ(frame.aboutButton()->toolTip(), QStringLiteral("Click to view supported models."));

    // Each OnNext moves to the next added page, and the window title and Next tooltip follow that
    // page.
    frame.OnNext();
    EXPECT_EQ(frame.currentPageId(), 160);
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("TMW-KVR Upgrade Assistant - Select Components"));
    EXPECT_TRUE(frame.nextButton()->toolTip().startsWith(QStringLiteral("Click to confirm and upgrade")));
    EXPECT_TRUE(frame.backButton()->isEnabled());

    frame.OnNext();
    EXPECT_EQ(frame.currentPageId(), 165);
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("TMW-KVR Upgrade Assistant - Confirm Upgrade"));
    EXPECT_EQ(frame.nextButton()->toolTip(), QStringLiteral("Click to upgrade the selected firmware components."));

    // On the progress page Next is disabled. While a run is marked as running, Back and Close are
    // disabled too, and OnClose refuses to close.
    frame.OnNext();
    EXPECT_EQ(frame.currentPageId(), 161);
    EXPECT_FALSE(frame.nextButton()->isEnabled());
    EXPECT_EQ(frame.closeButton()->toolTip(), QStringLiteral("Click to close the Upgrade Assistant."));
    frame.setRunning(true);
    EXPECT_FALSE(frame.backButton()->isEnabled());
    EXPECT_FALSE(frame.closeButton()->isEnabled());
    EXPECT_FALSE(frame.OnClose());
    frame.setRunning(false);

    // After a recovery run "< Back" leads to the setup page.
    frame.setRecoveryRun(true);
    // In recovery mode Back's tooltip changes, and OnBack jumps straight to the setup page id
    // instead of the previous page.
    EXPECT_EQ(frame.backButton()->toolTip(), QStringLiteral("Click to return to the Setup Parameters dialog."));
    frame.OnBack();
    EXPECT_EQ(frame.currentPageId(), 159);
}

} // namespace
} // namespace tmwkvr

// The wizard's real widgets and the real session, drivers and connections against the simulated
// instrument over each connection type: every page, the modal boxes answered as an operator would,
// the summary.
#include "GuiTestSupport.h"

#include "app/InstrumentSessionDriver.h"
#include "app/WizDlg.h"
#include "app/pages/ConfirmSelectionPage.h"
#include "app/pages/MasterDlg.h"
#include "app/pages/SelectComponentsPage.h"
#include "app/pages/SetupParametersPage.h"
#include "app/pages/SummaryDlg.h"
#include "app/pages/UpgradeProgressPage.h"
#include "app/pages/WizardSession.h"
#include "platform/Clock.h"
#include "platform/TargetLock.h"
#include "release/ConfigSpecMgr.h"
#include "sim/Simulator.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tmwkvr {
namespace {

// Shrinks the waits of both the simulator and the RealClock by the same factor, so the program's
// timeouts and the instrument's delays stay in proportion.
constexpr double kTimeScale = 0.05;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

enum class Route { Lan, Rs232, Gpib };

// Runs one full upgrade for the chosen route against a series-C simulator, then checks the
// instrument now reports the release's revision. Any fatal ASSERT returns from here, and the
// calling TEST fails.
void upgradeThroughTheWizard(Route route) {
    sim::Options options;
    options.series = sim::Series::C;
    options.timeScale = kTimeScale;
    // The simulator only opens its serial pseudo-terminal for the RS-232 route.
    options.serial = route == Route::Rs232;
    sim::Simulator simulator(options);
    simulator.start();
    const auto endpoints = simulator.endpoints();
    // An instrument in use keeps a user file in its flash file system.
    ASSERT_TRUE(simulator.instrument().storeFile(sim::Transport::Ftp, "/SYS/user-setup.txt", "FREQ 1 GHZ\n"));

    // A release of main firmware for the simulated model.
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    // The image starts with a revision marker followed by 64 KiB of fill. After the upgrade the
    // simulator reports the marker's revision, which the last check compares.
    std::ofstream(folder + "/main.bin", std::ios::binary) << "REVISION=C.02.10;" << std::string(64 * 1024, '\x5a');
    // Release descriptor: a heading line, then the item ID, then the file that carries it.
    std::ofstream(folder + "/E7710C.kvr") << "E7710C | C.02.10 - 2026-12-01\nMAINFW\nmain.bin\n";

    CConfigSpecMgr config;
    ASSERT_TRUE(config.LoadText(readFile(TMWKVR_SOURCE_DIR "/config/ReleaseDSPMap2.xml"))) << config.GetLoadError();
    MemorySettingsStore settings;
    // The simulator chooses its own ports, so the TFTP and FTP ports are passed to the program
    // through settings.
    ASSERT_TRUE(settings.setNumber("TftpPort", static_cast<std::uint32_t>(endpoints.tftp)));
    ASSERT_TRUE(settings.setNumber("FtpPort", static_cast<std::uint32_t>(endpoints.ftp)));
    const std::string boards = folder + "/gpib-boards.ini";
    // The board table maps board gpib0 to a prologix backend at the simulator's GPIB port; the
    // GPIB route selects board 0 to match.
    std::ofstream(boards) << "[gpib0]\nbackend = prologix\nhost = 127.0.0.1\nport = " << endpoints.gpib << "\n";
    ASSERT_TRUE(settings.setText("GpibBoardsFile", boards));

    CMasterDlg frame(settings);
    auto* setup = new CSetupParametersPage({});
    auto* select = new CSelectComponentsPage;
    auto* progress = new CUpgradeProgressPage;
    frame.addPage(setup);
    frame.addPage(select);
    frame.addPage(new CConfirmSelectionPage);
    frame.addPage(progress);
    // Must follow the settings writes, because the page reads them here.
    setup->loadSettings(settings);

    RealClock clock(kTimeScale);
    std::unique_ptr<CWizDlg> session;
    // The factory refers to session by reference, and only runs after the make_unique assignment
    // is complete, so *session is valid when a driver is built.
    session = std::make_unique<CWizDlg>(frame.view(), clock, config, [&](const SeriesProfile& series) {
        return std::make_unique<InstrumentSessionDriver>(*session, config, series, ConnectionFactory{});
    });
    WizardSession wiring(frame, *session);
    frame.show();

    test::BoxAnswerer answerer;
    std::vector<std::pair<std::string, std::string>> summary;
    // Captures each summary row's name and result word, then accepts so the modal loop ends.
    answerer.onDialog = [&](QWidget* modal) {
        if (auto* dialog = dynamic_cast<CSummaryDlg*>(modal)) {
            for (int i = 0; i < dialog->resultList()->topLevelItemCount(); ++i) {
                summary.emplace_back(dialog->resultList()->topLevelItem(i)->text(0).toStdString(),
                                     dialog->resultList()->topLevelItem(i)->text(1).toStdString());
            }
            dialog->accept();
        }
    };
    // Joins every recorded box as "[title] text" lines, for failure messages.
    auto boxes = [&] {
        std::string all;
        for (const auto& box : answerer.boxes()) {
            all += "[" + box.title + "] " + box.text + "\n";
        }
        return all;
    };

    switch (route) {
    case Route::Lan:
        setup->setConnectionType(CSetupParametersPage::kLan);
        setup->lanEdit()->setText(QStringLiteral("127.0.0.1:%1").arg(endpoints.lan));
        break;
    case Route::Rs232:
        // The main firmware goes over RS-232 at 57600 baud; the port is typed as a device path.
        setup->setConnectionType(CSetupParametersPage::kRs232);
        // setEditText is used because the device path is typed rather than chosen from the list.
        setup->comPortBox()->setEditText(QString::fromStdString(endpoints.serial));
        setup->baudBox()->setCurrentText(QStringLiteral("57600"));
        break;
    case Route::Gpib:
        setup->setConnectionType(CSetupParametersPage::kGpib);
        setup->gpibPortBox()->setValue(0);
        setup->gpibAddressBox()->setValue(19);
        break;
    }
    setup->setReleaseFileName(folder + "/E7710C.kvr");
    frame.nextButton()->click();
    ASSERT_EQ(frame.currentPageId(), CSelectComponentsPage::kPageId) << boxes();
    ASSERT_GE(select->componentList()->count(), 1);
    EXPECT_EQ(select->componentList()->item(0)->text(), QStringLiteral("Main Firmware"));

    frame.nextButton()->click();
    ASSERT_EQ(frame.currentPageId(), CConfirmSelectionPage::kPageId) << boxes();

    // Answers are taken in order: the warning first, then, on RS-232 only, the extra confirmation
    // of communication parameters.
    answerer.answer(QMessageBox::Yes); // "Upgrade Cannot be Aborted"
    if (route == Route::Rs232) {
        answerer.answer(QMessageBox::Yes); // "Confirm Communications Parameters"
    }
    frame.nextButton()->click();
    EXPECT_EQ(frame.currentPageId(), CUpgradeProgressPage::kPageId);
    EXPECT_EQ(progress->statusText(), "Upgrade Successful.") << boxes();
    ASSERT_FALSE(summary.empty()) << boxes();
    // Every row must read "Successful", whatever the component.
    for (const auto& [name, word] : summary) {
        EXPECT_EQ(word, "Successful") << name;
    }
    EXPECT_EQ(simulator.instrument().firmwareRevision(), "C.02.10");
}

TEST(WizardAgainstSimulator, LanUpgradeReachesTheSummaryWithEveryComponentSuccessful) {
    upgradeThroughTheWizard(Route::Lan);
}

TEST(WizardAgainstSimulator, Rs232UpgradeReachesTheSummaryWithEveryComponentSuccessful) {
    upgradeThroughTheWizard(Route::Rs232);
}

TEST(WizardAgainstSimulator, GpibUpgradeReachesTheSummaryWithEveryComponentSuccessful) {
    upgradeThroughTheWizard(Route::Gpib);
}

} // namespace
} // namespace tmwkvr

namespace tmwkvr {
namespace {

// The wizard takes the same per-instrument lock as the command line: a second session on the
// instrument gets the box that names the other session's process and stays on the setup page.
TEST(WizardSessionLock, AnInstrumentInUseIsRefusedWithTheOtherProcessId) {
    // A self-contained copy of the wizard setup, with no simulator, because the refusal comes
    // before any connection.
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    // A minimal release: a 1 KiB image with a revision marker, and a descriptor naming it.
    std::ofstream(folder + "/main.bin", std::ios::binary) << "REVISION=C.02.10;" << std::string(1024, '\x5a');
    std::ofstream(folder + "/E7710C.kvr") << "E7710C | C.02.10 - 2026-12-01\nMAINFW\nmain.bin\n";
    CConfigSpecMgr config;
    ASSERT_TRUE(config.LoadText(readFile(TMWKVR_SOURCE_DIR "/config/ReleaseDSPMap2.xml"))) << config.GetLoadError();
    MemorySettingsStore settings;
    CMasterDlg frame(settings);
    auto* setup = new CSetupParametersPage({});
    frame.addPage(setup);
    frame.addPage(new CSelectComponentsPage);
    frame.addPage(new CConfirmSelectionPage);
    frame.addPage(new CUpgradeProgressPage);
    setup->loadSettings(settings);

    RealClock clock(kTimeScale);
    std::unique_ptr<CWizDlg> session;
    session = std::make_unique<CWizDlg>(frame.view(), clock, config, [&](const SeriesProfile& series) {
        return std::make_unique<InstrumentSessionDriver>(*session, config, series, ConnectionFactory{});
    });
    // Locks are kept in the temporary folder, so the test neither sees nor leaves other locks.
    session->setTargetLockFolder(folder + "/locks");
    WizardSession wiring(frame, *session);
    frame.show();
    test::BoxAnswerer answerer;

    ConnectionInfo target;
    target.hostName = "127.0.0.1";
    target.port = 7777;
    // This process takes the lock first, under the same key that CWizDlg::targetLockKey yields for
    // the typed host and port. The wizard's own attempt therefore finds it held.
    TargetLock otherSession;
    ASSERT_EQ(otherSession.acquire(folder + "/locks", CWizDlg::targetLockKey(kConnectionLAN, target)),
              TargetLock::Outcome::Acquired);

    setup->setConnectionType(CSetupParametersPage::kLan);
    setup->lanEdit()->setText(QStringLiteral("127.0.0.1:7777"));
    setup->setReleaseFileName(folder + "/E7710C.kvr");
    frame.nextButton()->click();
    EXPECT_EQ(frame.currentPageId(), CSetupParametersPage::kPageId);
    ASSERT_EQ(answerer.boxes().size(), 1u);
    EXPECT_EQ(answerer.boxes()[0].title, CWizDlg::kTargetInUseTitle);
    // The holder is this same process, so the box must name its own process id.
    EXPECT_NE(answerer.boxes()[0].text.find("(process " + std::to_string(::getpid()) + ")"), std::string::npos)
        << answerer.boxes()[0].text;
}

} // namespace
} // namespace tmwkvr

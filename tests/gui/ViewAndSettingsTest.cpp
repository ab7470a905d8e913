/*
 * Tests the Qt side of the view: message boxes built from requests, the answer code a box returns,
 * which page the view treats as active, the INI-backed settings store, closing the wizard, and the
 * launcher for help and web pages. Message box tests either build boxes without showing them or
 * answer them through a BoxAnswerer. Settings tests write to a file in a temporary folder and
 * reopen it to check what was kept. The help tests inject an opener callback that records each URL
 * and returns a chosen result, so no browser is started.
 */
#include "GuiTestSupport.h"

#include "app/pages/HelpLauncher.h"
#include "app/pages/MasterDlg.h"
#include "app/pages/QtSettingsStore.h"
#include "app/pages/QtWizardView.h"
#include "app/pages/SetupParametersPage.h"
#include "app/pages/UpgradeProgressPage.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tmwkvr {
namespace {

using test::BoxAnswerer;
using SB = QMessageBox::StandardButton;

// Sorting compares button sets no matter in which order the box lays out its buttons. The default
// position counts from 1 within the set, so position 2 of AbortRetryIgnore is Retry and position 3
// of YesNoCancel is Cancel. The Stop icon becomes Critical, and text stays plain, so tabs and tags
// show as written.
TEST(QtMessageBox, ButtonSetsIconsAndDefaultsAreThoseAsked) {
    struct Case {
        MessageButtons buttons;
        int defaultPosition;
        std::vector<SB> expected;
        SB expectedDefault;
    };
    const Case cases[] = {
        {MessageButtons::OK, 1, {QMessageBox::Ok}, QMessageBox::Ok},
        {MessageButtons::OKCancel, 2, {QMessageBox::Ok, QMessageBox::Cancel}, QMessageBox::Cancel},
        {MessageButtons::AbortRetryIgnore,
         2,
         {QMessageBox::Abort, QMessageBox::Retry, QMessageBox::Ignore},
         QMessageBox::Retry},
        {MessageButtons::YesNoCancel, 3, {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel}, QMessageBox::Cancel},
        {MessageButtons::YesNo, 2, {QMessageBox::Yes, QMessageBox::No}, QMessageBox::No},
        {MessageButtons::RetryCancel, 2, {QMessageBox::Retry, QMessageBox::Cancel}, QMessageBox::Cancel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(buttonsName(c.buttons));
        auto box = QtWizardView::buildMessageBox(
            nullptr, {"Title", "a\ttab <b>not bold</b>", MessageIcon::Stop, c.buttons, c.defaultPosition});
        std::vector<SB> got;
        for (QAbstractButton* button : box->buttons()) {
            got.push_back(box->standardButton(button));
        }
        std::sort(got.begin(), got.end());
        auto expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected);
        EXPECT_EQ(box->standardButton(box->defaultButton()), c.expectedDefault);
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->text(), QStringLiteral("a\ttab <b>not bold</b>"));
    }
    // The remaining icons map one to one onto Qt's icons.
    const std::pair<MessageIcon, QMessageBox::Icon> icons[] = {{MessageIcon::None, QMessageBox::NoIcon},
                                                               {MessageIcon::Information, QMessageBox::Information},
                                                               {MessageIcon::Warning, QMessageBox::Warning},
                                                               {MessageIcon::Question, QMessageBox::Question}};
    for (const auto& [icon, expected] : icons) {
        EXPECT_EQ(QtWizardView::buildMessageBox(nullptr, {"t", "x", icon, MessageButtons::OK, 1})->icon(), expected);
    }
    // The cause goes behind "Show Details..." and leaves the text as it is; no cause, no details.
    auto withCause = QtWizardView::buildMessageBox(
        nullptr, {"t", "x", MessageIcon::Stop, MessageButtons::OK, 1, "10.0.0.7:7777 refused the connection"});
    EXPECT_EQ(withCause->text(), QStringLiteral("x"));
    EXPECT_EQ(withCause->detailedText(), QStringLiteral("10.0.0.7:7777 refused the connection"));
    // A request given only title, text and icon uses defaults for the rest and gets no detailed
    // text.
    EXPECT_TRUE(QtWizardView::buildMessageBox(nullptr, {"t", "x", MessageIcon::Stop})->detailedText().isEmpty());
}

// Answers come from the queue first, so Yes gives IDYES. With the queue empty, the default at
// position 2 of Yes/No/Cancel, which is No, is pressed and gives IDNO.
TEST(QtMessageBox, ViewReturnsTheAnswerCodeOfThePressedButtonOrTheDefault) {
    MemorySettingsStore settings;
    CMasterDlg frame(settings);
    BoxAnswerer answerer;
    answerer.answer(QMessageBox::Yes);
    const MessageBoxRequest question{"Question", "Go on?", MessageIcon::Question, MessageButtons::YesNoCancel, 2};
    EXPECT_EQ(frame.view().messageBox(question), IDYES);
    EXPECT_EQ(frame.view().messageBox(question), IDNO); // nothing queued: the default button
    ASSERT_EQ(answerer.boxes().size(), 2u);
    EXPECT_EQ(answerer.boxes()[0].title, "Question");
    EXPECT_EQ(answerer.boxes()[0].defaultButton, QMessageBox::No);

    // A box closed without a button gives the default button's answer.
    auto box = QtWizardView::buildMessageBox(nullptr, question);
    // The box was never shown or clicked, so answerOf falls back to the code of its default
    // button.
    EXPECT_EQ(QtWizardView::answerOf(*box, question), IDNO);
}

// activeProgressPage is non-null only while the progress page is current, whereas progressPage
// finds the page as soon as it has been added.
TEST(QtWizardView, ProgressPageIsActiveOnlyWhileCurrent) {
    MemorySettingsStore settings;
    CMasterDlg frame(settings);
    frame.addPage(new CSetupParametersPage({}));
    frame.addPage(new CUpgradeProgressPage);
    EXPECT_EQ(frame.view().activeProgressPage(), nullptr);
    EXPECT_NE(frame.view().progressPage(), nullptr);
    frame.showPage(CUpgradeProgressPage::kPageId);
    EXPECT_EQ(frame.view().activeProgressPage(), frame.progressPage());
}

// Each test gets its own temporary folder, so the settings file starts out absent.
class QtSettingsStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString file() const { return dir.filePath(QStringLiteral("settings.ini")); }
};

// The inner scope destroys the first store before the file is reopened, so the values must have
// reached the file. An empty text is stored and read back as empty, unlike a key never written,
// which has no value at all.
TEST_F(QtSettingsStoreTest, TextsAndNumbersSurviveANewStoreOnTheSameFile) {
    {
        QtSettingsStore store(file());
        EXPECT_TRUE(store.setText("NameOrIPAddress", "bench-sg:5025"));
        EXPECT_TRUE(store.setNumber("ConnectionType", 2));
        EXPECT_TRUE(store.setText("LatestFirmwareInstallDir", ""));
        EXPECT_FALSE(store.getText("InstallDir").has_value());
        EXPECT_FALSE(store.getNumber("TftpPort").has_value());
    }
    QtSettingsStore reopened(file());
    EXPECT_EQ(reopened.getText("NameOrIPAddress"), "bench-sg:5025");
    EXPECT_EQ(reopened.getNumber("ConnectionType"), 2u);
    EXPECT_EQ(reopened.getText("LatestFirmwareInstallDir"), "");
    // A text where a number is expected is no number.
    EXPECT_FALSE(reopened.getNumber("NameOrIPAddress").has_value());
}

// A regular file sits where the folder should be, so every write fails and returns false.
TEST_F(QtSettingsStoreTest, AWriteThatCannotReachTheFileFails) {
    std::ofstream(dir.filePath(QStringLiteral("plain")).toStdString()) << "not a folder";
    QtSettingsStore store(dir.filePath(QStringLiteral("plain/settings.ini")));
    EXPECT_FALSE(store.setText("NameOrIPAddress", "x"));
    EXPECT_FALSE(store.setNumber("ConnectionType", 1));
}

// A settings file that is a device behind a link is not read (it would never end): the store
// holds nothing and keeps nothing.
TEST_F(QtSettingsStoreTest, ASettingsFileThatIsADeviceIsNotRead) {
    // The settings path itself is the link, and it is created before the store opens it.
    std::filesystem::create_symlink("/dev/zero", file().toStdString());
    QtSettingsStore store(file());
    EXPECT_FALSE(store.getText("NameOrIPAddress").has_value());
    EXPECT_FALSE(store.getNumber("ConnectionType").has_value());
    EXPECT_FALSE(store.setText("NameOrIPAddress", "x"));
    // The store still reports the file name it was given.
    EXPECT_EQ(store.fileName(), file());
}

// In the first scope OnClose saves the page's settings and hides the frame. The firmware folder
// setting is emptied, while the release file name is kept. The LAN name is saved trimmed, and
// reloading restores LAN as the connection type with its group visible.
TEST_F(QtSettingsStoreTest, LanAndNameSurviveARestartAndTheFirmwareFolderIsEmptiedOnClose) {
    {
        QtSettingsStore store(file());
        ASSERT_TRUE(store.setText("LatestFirmwareInstallDir", dir.path().toStdString()));
        CMasterDlg frame(store);
        auto* setup = new CSetupParametersPage({});
        frame.addPage(setup);
        setup->loadSettings(store);
        setup->setConnectionType(CSetupParametersPage::kLan);
        setup->lanEdit()->setText(QStringLiteral("  sg-lab-3 "));
        setup->setReleaseFileName("/data/E7710C.kvr");
        frame.show();
        EXPECT_TRUE(frame.OnClose());
        EXPECT_FALSE(frame.isVisible());
    }
    QtSettingsStore store(file());
    EXPECT_EQ(store.getText("LatestFirmwareInstallDir"), "");
    EXPECT_EQ(store.getText("LastReleaseFileName"), "/data/E7710C.kvr");
    CMasterDlg frame(store);
    auto* setup = new CSetupParametersPage({});
    frame.addPage(setup);
    setup->loadSettings(store);
    EXPECT_EQ(setup->connectionType(), CSetupParametersPage::kLan);
    EXPECT_EQ(setup->lanName(), "sg-lab-3");
    EXPECT_EQ(setup->releaseFileName(), "/data/E7710C.kvr");
    EXPECT_TRUE(setup->lanGroup()->isVisibleTo(setup));
    EXPECT_FALSE(setup->gpibGroup()->isVisibleTo(setup));
}

// While the store refuses writes, OnClose fails and the wizard stays open. Once the store is
// writable, OnFinish closes the wizard but writes no LastReleaseFileName.
TEST(WizardClose, AStoreThatCannotBeWrittenKeepsTheWizardOpenAndFinishSavesNothing) {
    MemorySettingsStore store;
    store.setWritable(false);
    CMasterDlg frame(store);
    frame.addPage(new CSetupParametersPage({}));
    frame.show();
    EXPECT_FALSE(frame.OnClose());
    EXPECT_TRUE(frame.isVisible());

    store.setWritable(true);
    EXPECT_TRUE(frame.OnFinish());
    EXPECT_FALSE(frame.isVisible());
    EXPECT_FALSE(store.getText("LastReleaseFileName").has_value());
}

// Members are built in declaration order, so settings and the frame exist before the launcher that
// uses them. The opener records each URL, and openerWorks decides what it reports.
class HelpLauncherTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    MemorySettingsStore settings;
    CMasterDlg frame{settings};
    std::vector<QUrl> opened;
    bool openerWorks = true;
    HelpLauncher launcher{settings, frame.view(), [this](const QUrl& url) {
                              opened.push_back(url);
                              return openerWorks;
                          }};
    // InstallDir points at the temporary folder, which is where the help files are looked for.
    void SetUp() override { ASSERT_TRUE(settings.setText("InstallDir", dir.path().toStdString())); }
    void writeFile(const char* name) {
        std::ofstream(dir.filePath(QString::fromUtf8(name)).toStdString()) << "<html/>";
    }
};

// Missing files are reported without any opener call. Once the files exist, a failing opener gives
// the browser or application error that fits each kind of page.
TEST_F(HelpLauncherTest, MissingFilesAndMissingBrowsersAreReported) {
    BoxAnswerer answerer;
    EXPECT_FALSE(launcher.OpenHelp());
    EXPECT_FALSE(launcher.OpenFaq());
    ASSERT_EQ(answerer.boxes().size(), 2u);
    EXPECT_EQ(answerer.boxes()[0].title, "Error: Help File Not Found");
    EXPECT_EQ(answerer.boxes()[0].text, "The help file " + dir.path().toStdString() +
                                            "/TMW_KVR UpgradeAssistant.htm is not found.  Please reinstall this "
                                            "application.");
    EXPECT_EQ(answerer.boxes()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(answerer.boxes()[1].title, "Error: No FAQ File Found");
    EXPECT_TRUE(opened.empty());

    writeFile("TMW_KVR UpgradeAssistant.htm");
    writeFile("FrequentlyAskedQuestions.htm");
    openerWorks = false;
    EXPECT_FALSE(launcher.OpenHelp());
    EXPECT_FALSE(launcher.OpenFaq());
    EXPECT_FALSE(launcher.OpenWebPage("https://support.example.com/upgrade"));
    ASSERT_EQ(answerer.boxes().size(), 5u);
    EXPECT_EQ(answerer.boxes()[2].title, "Error: No Default Browser Found");
    EXPECT_EQ(answerer.boxes()[2].text, "You must have a browser installed to view the help.");
    EXPECT_EQ(answerer.boxes()[3].title, "Error: No Default Application Found");
    EXPECT_EQ(answerer.boxes()[3].text, "You must have installed an application which supports files of type .htm "
                                        "to view the Frequently Asked Questions.");
    EXPECT_EQ(answerer.boxes()[4].title, "Error: No Default Internet Browser Found");
}

// Installed help opens as a file URL for its path in the install folder, and a web address is
// passed on unchanged. No box is shown when the opener succeeds.
TEST_F(HelpLauncherTest, InstalledPagesOpenAsFileUrls) {
    writeFile("TMW_KVR UpgradeAssistant.htm");
    BoxAnswerer answerer;
    EXPECT_TRUE(launcher.OpenHelp());
    EXPECT_TRUE(launcher.OpenWebPage("https://support.example.com/upgrade"));
    EXPECT_TRUE(answerer.boxes().empty());
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].toLocalFile(), dir.filePath(QStringLiteral("TMW_KVR UpgradeAssistant.htm")));
    EXPECT_EQ(opened[1].toString(), QStringLiteral("https://support.example.com/upgrade"));
}

// Without an InstallDir setting, the launcher falls back to a folder named tmwkvr-upgrade.
TEST(HelpLauncher, WithoutAnInstallDirSettingTheProgramDataFolderIsUsed) {
    MemorySettingsStore settings;
    CMasterDlg frame(settings);
    HelpLauncher launcher(settings, frame.view(), [](const QUrl&) { return true; });
    EXPECT_EQ(launcher.GetInstallDir().filename(), "tmwkvr-upgrade");
}

} // namespace
} // namespace tmwkvr

/*
 * Exercises the script interpreter end to end against a fake instrument: each test writes upgrade
 * files, wraps a script in a configuration document, connects over one interface, runs the item's
 * commands through the series driver and checks the bytes, commands, view messages and item status
 * that result. ScriptFixture owns the configuration, the interpreter bound to it and the item, so
 * load must run before run and before validateItem. Several tests loop over cases, calling load
 * and connect again for each and clearing the item fields a case checks, so one case's result
 * cannot pass for the next.
 */
#include "DriverFixture.h"
#include "instrument/KVRBInstrument.h"
#include "instrument/KvrCInstrument.h"
#include "release/ConfigSpecMgr.h"
#include "release/UpgradeItem.h"
#include "script/UpgradeCommandInterpreter.h"

namespace tmwkvr::test {
namespace {

// Copies the characters byte for byte, so expected block headers can be compared with the raw
// bytes the fake received.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Joins the parts in the order given; an empty list gives an empty Bytes.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// A driver of one series, a configuration holding the scripts under test and an item to run.
template <class Driver> struct ScriptFixture : DriverFixture<Driver> {
    CConfigSpecMgr config;
    UpgradeCommandInterpreter interpreter{config};
    CUpgradeItem item;

    void load(const std::string& id, const std::string& script, const std::string& validation = "",
              const std::string& finalCommands = "") {
        // An empty script leaves out the UpgradeCommands element entirely, which is how the
        // refusal of an item without commands is reached; validation goes inside the item and
        // finalCommands after it, at list level.
        const std::string document = "<UpgradeParameter-List Version=\"4.0\"><UpgradeItem ID=\"" + id +
                                     "\" Name=\"NOHARDWARE\">" +
                                     (script.empty() ? std::string()
                                                     : "<UpgradeCommands>" + script + "</UpgradeCommands>") +
                                     validation + "</UpgradeItem>" + finalCommands + "</UpgradeParameter-List>";
        // On a parse failure the load error is printed, and the assertion only returns from load,
        // so the caller's test goes on with stale configuration.
        ASSERT_TRUE(config.LoadText(document)) << config.GetLoadError();
        item.m_strID = id;
        item.m_strDisplayName = "ARB DSP";
    }
    bool run() { return this->driver->runUpgradeCommands(item, interpreter); }
};

using NewerScript = ScriptFixture<C_KvrCInstrument>;
using OlderScript = ScriptFixture<C_KVRBInstrument>;

TEST_F(NewerScript, DataBlockCommandStreamsTheNumberedFile) {
    const Bytes first = pattern(100, 1);
    const Bytes second = pattern(70000, 2);
    item.m_lstFiles = {writeFile("one.bin", first), writeFile("two.bin", second)};
    load("BBG1_DSP", R"(
        <Command>:DIAG:BBG1:FMWR:STOP</Command>
        <Command>:DIAG:BBG1:FMWR:DOWN {%2}</Command>
        <SetStatusText>Loading the generator</SetStatusText>
        <UpdateProgressBar/>
        <Sleep>1500</Sleep>)");
    connect(kConnectionGPIB);
    ASSERT_TRUE(run());
    // {%2} picks the second file, numbered from 1, and becomes an IEEE 488.2 definite-length
    // block: "#5" says five length digits follow, "70000" is the byte count, then the file's bytes
    // go out raw over GPIB.
    EXPECT_EQ(instrument->raw, concat({text(":DIAG:BBG1:FMWR:DOWN #570000"), second}));
    // The error queue is emptied before the block and read after it.
    EXPECT_EQ(instrument->commands, (std::vector<std::string>{":DIAG:BBG1:FMWR:STOP", "*CLS", "syst:err?"}));
    // Only payload bytes are counted, 70000, not the 13 header characters.
    EXPECT_EQ(item.m_nBytesSent, second.size());
    // The block went through, but the component's first file never reached the instrument.
    EXPECT_EQ(item.m_strStatusText, "Upgrade Failed");
    EXPECT_EQ(item.m_strCause, "1 of the 2 files of the component reached the signal generator");
    EXPECT_EQ(view.progress.component, "Upgrading ARB DSP...");
    EXPECT_EQ(view.progress.status, "Loading the generator");
    // A 1500 ms sleep is taken in slices, so the last recorded sleep is the 500 ms remainder.
    EXPECT_EQ(clock.sleeps().back(), Milliseconds(500)); // 1500 ms: one second, then the rest
}

TEST_F(NewerScript, DataBlockOverLanGoesWithTheFile) {
    const Bytes image = pattern(3000);
    item.m_lstFiles = {writeFile("arb.bin", image)};
    // Over LAN the header "#43000" (four length digits, 3000 bytes) and the file travel together
    // as one file block, and nothing goes to the raw byte stream.
    load("ARB_DSP", "<Command>:DM:ARB:FIRM:BLOC {%1}</Command>");
    connect(kConnectionLAN);
    ASSERT_TRUE(run());
    ASSERT_EQ(instrument->fileBlocks.size(), 1u);
    EXPECT_EQ(instrument->fileBlocks[0].first, ":DM:ARB:FIRM:BLOC #43000");
    EXPECT_EQ(instrument->fileBlocks[0].second, image);
    EXPECT_TRUE(instrument->raw.empty());
}

TEST_F(NewerScript, FailingCommandsMarkTheItemFailed) {
    struct Case {
        const char* name;
        const char* script;
    };
    // The item has one file, so %2 and %3 name files that do not exist, and a FileListCommand or
    // CopyFilesCommand lacking its placeholder cannot name each file.
    const Case cases[] = {
        {"missing file", "<Command>:DM:ARB:FIRM:BLOC {%3}</Command>"},
        {"no file name marker", "<FileListCommand>:MMEM:DATA \"/USER/x\",</FileListCommand>"},
        {"no directory marker", "<CopyFilesCommand>:MMEM:DATA \"{{FileName}}\",</CopyFilesCommand>"},
        {"unreadable SendFile", "<SendFile>%2</SendFile>"},
    };
    item.m_lstFiles = {writeFile("arb.bin", pattern(10))};
    for (const auto& c : cases) {
        load("ARB_DSP", c.script);
        connect(kConnectionGPIB);
        item.m_strStatusText.clear();
        EXPECT_FALSE(run()) << c.name;
        EXPECT_EQ(item.m_strStatusText, "Upgrade Failed") << c.name;
        // Each failure is found before any block is written.
        EXPECT_TRUE(instrument->raw.empty()) << c.name;
    }
}

TEST_F(NewerScript, FileListAndCopyFilesNameEachFile) {
    std::filesystem::create_directories(dir / "set" / "sub");
    const Bytes a = pattern(10, 1);
    const Bytes b = pattern(20, 2);
    // Both files lie under "set", their common parent, so the second one's name relative to it is
    // "sub/b.wfm".
    item.m_lstFiles = {writeFile("set/a.wfm", a), writeFile("set/sub/b.wfm", b)};
    item.m_strDestDir = "/USER/WAVEFORMS";
    // FileListCommand takes only the base name, dropping "sub"; CopyFilesCommand puts the
    // destination directory in {{DirName}} and the path relative to the common parent in
    // {{FileName}}.
    load("COPYFILES", R"(
        <FileListCommand>:MMEM:DATA "/USER/{{FileName}}",</FileListCommand>
        <CopyFilesCommand>:MMEM:DATA "{{DirName}}/{{FileName}}",</CopyFilesCommand>)");
    connect(kConnectionLAN);
    ASSERT_TRUE(run());
    ASSERT_EQ(instrument->fileBlocks.size(), 4u);
    EXPECT_EQ(instrument->fileBlocks[0].first, ":MMEM:DATA \"/USER/a.wfm\", #210");
    EXPECT_EQ(instrument->fileBlocks[1].first, ":MMEM:DATA \"/USER/b.wfm\", #220");
    EXPECT_EQ(instrument->fileBlocks[2].first, ":MMEM:DATA \"/USER/WAVEFORMS/a.wfm\", #210");
    EXPECT_EQ(instrument->fileBlocks[3].first, ":MMEM:DATA \"/USER/WAVEFORMS/sub/b.wfm\", #220");
    EXPECT_EQ(instrument->fileBlocks[3].second, b);
    // Each file goes twice, once per command: (10 + 20) * 2 = 60 bytes.
    EXPECT_EQ(item.m_nBytesSent, 60u);
}

// The common parent is found directory by directory, not character by character: "/r/ab/x" and
// "/r/abc/y" share only "/r/", and paths with no directory share nothing, giving an empty string.
TEST(ParentDirectory, CommonDirectoryOfTheFiles) {
    EXPECT_EQ(CInstrument::GetParentDirectoryName({"C:\\rel\\set\\a.wfm", "C:\\rel\\set\\sub\\b.wfm"}),
              "C:\\rel\\set\\");
    EXPECT_EQ(CInstrument::GetParentDirectoryName({"/r/set1/a", "/r/set2/b"}), "/r/");
    EXPECT_EQ(CInstrument::GetParentDirectoryName({"/r/ab/x", "/r/abc/y"}), "/r/");
    EXPECT_EQ(CInstrument::GetParentDirectoryName({"a", "b"}), "");
}

TEST_F(NewerScript, RebootAutomaticallyOnlyForAuto) {
    struct Case {
        const char* value;
        bool automatic;
    };
    // Case is ignored and "AutoMatic" still counts as automatic; an empty value or "Manual" leaves
    // the power cycle to the operator through a message box.
    const Case cases[] = {{"AUTO", true}, {"auto", true}, {"AutoMatic", true}, {"", false}, {"Manual", false}};
    for (const auto& c : cases) {
        load("ARB_DSP", std::string("<Reboot>") + c.value + "</Reboot>");
        connect(kConnectionLAN);
        view.boxes.clear();
        ASSERT_TRUE(run()) << c.value;
        // An automatic reboot is the single :SERV:PUP command.
        EXPECT_EQ(instrument->count(":SERV:PUP"), c.automatic ? 1 : 0) << c.value;
        EXPECT_EQ(view.findBox("Power cycle the signal generator and click OK.") != nullptr, !c.automatic);
    }
}

TEST_F(NewerScript, SendQueryRetriesWithinItsMaximumWaitAndAssigns) {
    struct Case {
        const char* maximum;
        int answerOn; // the attempt that gets a reply; 0: none
        int sends;
    };
    // With no reply, a 900 ms maximum allows a single send and 3000 ms allows four; a reply on the
    // second send ends the retries there.
    const Case cases[] = {{"900", 0, 1}, {"3000", 0, 4}, {"3000", 2, 2}};
    for (const auto& c : cases) {
        load("ARB_DSP", std::string(R"(<string>Reply("none")</string>
            <SendQuery><Query>":DIAG:ARB:FMWR:REV?"</Query><WaitTime>200</WaitTime>
                <MaximumWaitTime>)") +
                            c.maximum + R"(</MaximumWaitTime><AssignTo>Reply</AssignTo></SendQuery>
)");
        connect(kConnectionGPIB);
        int attempts = 0;
        instrument->responder = [&](const std::string& command) {
            if (command != ":DIAG:ARB:FMWR:REV?") {
                return std::string();
            }
            ++attempts;
            // The reply carries its quotes and a line end; only the line end is expected to be
            // stripped.
            return attempts == c.answerOn ? std::string("\"A.02.01\"\n") : std::string();
        };
        instrument->silent = false;
        ASSERT_TRUE(run());
        EXPECT_EQ(attempts, c.sends) << c.maximum << "/" << c.answerOn;
        std::string type;
        std::string reply;
        ASSERT_TRUE(interpreter.Variables().Lookup("Reply", 0, type, reply));
        // A query with no reply still assigns, replacing the declared "none" with an empty string.
        EXPECT_EQ(reply, c.answerOn != 0 ? "\"A.02.01\"" : "") << c.maximum << "/" << c.answerOn;
    }
}

TEST_F(NewerScript, DisplayMessageAnswerReachesTheScript) {
    load("ARB_DSP", R"(<long>Answer(0)</long>
        <DisplayMessage><Title>"Load"</Title><Message>"Load the ARB?"</Message>
            <Buttons>YesNo</Buttons><Icon>Question</Icon><DefaultButtonNumber>2</DefaultButtonNumber>
            <AssignTo>Answer</AssignTo></DisplayMessage>
        <IF><Condition>Answer == 7</Condition><TRUE><SetUpgradeStatusText>Skipped by the operator</SetUpgradeStatusText></TRUE></IF>)");
    connect(kConnectionLAN);
    // The view has no scripted answer, so the default button (2, No) is taken, and its value
    // satisfies the IF condition, setting the status text.
    ASSERT_TRUE(run()); // no scripted answer: the default button, No
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].buttons, MessageButtons::YesNo);
    EXPECT_EQ(view.boxes[0].defaultButton, 2);
    EXPECT_EQ(item.m_strStatusText, "Skipped by the operator");
}

TEST_F(NewerScript, ExitUnwindsToTheFrontEnd) {
    load("ARB_DSP", "<exit>Stop here</exit><Command>*RST</Command>");
    connect(kConnectionLAN);
    // The exit throws before the next command, so *RST is never sent, and the operator is told
    // first.
    EXPECT_THROW((void)run(), EndApplicationRequest);
    EXPECT_EQ(instrument->count("*RST"), 0);
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].title, "Ending Application...");
}

TEST_F(NewerScript, AbortEndsTheScriptAfterTheCurrentCommand) {
    load("ARB_DSP", "<Command>:A</Command><UpdateProgressBar/><Command>:B</Command>");
    connect(kConnectionLAN);
    // UpdateProgressBar pumps the view, which raises the abort; the run stops before :B and
    // reports failure.
    view.onPump = [&] { session.setAborted(true); };
    EXPECT_FALSE(run());
    EXPECT_EQ(instrument->commands, (std::vector<std::string>{":A"}));
}

TEST_F(NewerScript, AbortIsTakenBetweenCommandsThatNeitherWaitNorTransfer) {
    // The WHILE has no condition, so it repeats until aborted; three *CLS sent shows the abort is
    // checked after every plain command too.
    load("ARB_DSP", "<WHILE><Command>*CLS</Command></WHILE>");
    connect(kConnectionLAN);
    int pumps = 0;
    view.onPump = [&] {
        if (++pumps == 3) {
            session.setAborted(true);
        }
    };
    EXPECT_FALSE(run());
    EXPECT_EQ(instrument->commands, (std::vector<std::string>(3, "*CLS")));
}

TEST_F(NewerScript, ItemWithoutCommandsIsRefused) {
    load("ARB_DSP", "");
    connect(kConnectionLAN);
    EXPECT_FALSE(run());
    EXPECT_EQ(item.m_strStatusText,
              "One or more upgrades could not be performed because no upgrade commands were specified.");
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].text, "Unable to upgrade \"ARB DSP\"\nbecause no upgrade commands were specified.");
}

TEST_F(NewerScript, SerialItemsNeedTheSerialSettingsAndRecentFirmware) {
    load("ARB_DSP", "<Command>:A</Command>");
    connect(kConnectionRS232);
    // Failing line writes makes setting the serial parameters fail, which is reported before any
    // command runs.
    instrument->lineWritesFail = true;
    EXPECT_FALSE(run());
    EXPECT_EQ(item.m_strStatusText, "Unable to prepare for upgrade via RS-232.");
    EXPECT_NE(view.findBox("could not set parameters"), nullptr);

    configure = [](FakeInstrumentConnection& i) { i.identification = "Morvane Technologies, E7710C, US1, C.01.10"; };
    connect(kConnectionRS232);
    // Reading the identification stores the firmware revision C.01.10, which later decides that
    // RS-232 component upgrades are skipped.
    ASSERT_TRUE(driver->testConnectionToKVR(false));
    view.boxes.clear();
    // A skipped item returns true with an explanatory status rather than "Upgrade Failed".
    EXPECT_TRUE(run()); // skipped, not failed
    EXPECT_EQ(instrument->count(":A"), 0);
    EXPECT_NE(item.m_strStatusText.find("main firmware revision does not support component upgrades via RS-232!"),
              std::string::npos);
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].text, "Unable to upgrade \"ARB DSP\"\nbecause the current main firmware revision does not "
                                  "support component upgrades via RS-232.");

    // With the default identification the same item runs its command over RS-232.
    configure = [](FakeInstrumentConnection&) {};
    connect(kConnectionRS232);
    EXPECT_TRUE(run());
    EXPECT_EQ(instrument->commands.back(), ":A");
}

TEST_F(NewerScript, MainFirmwareItemSendsItsFileOverLanByTftp) {
    item.m_lstFiles = {writeFile("main.bin", pattern(5000))};
    item.m_bMainFirmware = true;
    load("MAINFW", "<SendFile>%1</SendFile>");
    connect(kConnectionLAN);
    ASSERT_TRUE(run());
    // Over LAN the main firmware file goes by TFTP, named by its file name only.
    EXPECT_EQ(instrument->calls, (std::vector<std::string>{"tftp main.bin"}));
    EXPECT_EQ(item.m_nBytesSent, 5000u);
    EXPECT_EQ(item.m_strStatusText, "Upgrade Successful");

    // Any other item only checks that its file is there.
    item.m_bMainFirmware = false;
    item.m_nBytesSent = 0;
    connect(kConnectionLAN);
    ASSERT_TRUE(run());
    EXPECT_TRUE(instrument->calls.empty());
    EXPECT_EQ(item.m_nBytesSent, 0u);
}

// SendQuery and FileListCommand produce neither traffic nor failure on the older series; only the
// plain command reaches the instrument.
TEST_F(OlderScript, OlderSeriesKnowsOnlyItsSubset) {
    load("ARB_DSP", R"(<string>Reply("x")</string>
        <SendQuery><Query>"*OPT?"</Query><WaitTime>0</WaitTime><MaximumWaitTime>0</MaximumWaitTime><AssignTo>Reply</AssignTo></SendQuery>
        <FileListCommand>:MMEM:DATA "/USER/{{FileName}}",</FileListCommand>
        <Command>:B</Command>)");
    item.m_lstFiles = {writeFile("a.bin", pattern(10))};
    connect(kConnectionGPIB);
    ASSERT_TRUE(run());
    EXPECT_EQ(instrument->commands, (std::vector<std::string>{":B"}));
    EXPECT_TRUE(instrument->raw.empty());
}

TEST_F(NewerScript, FinalCommandsRunInOrder) {
    // The unknown element is passed over, and commands after the reboot still run once the
    // instrument is back.
    load("ARB_DSP", "<Command>:A</Command>", "",
         "<FinalCommands><Command>:SYST:PRES</Command><Sleep>2000</Sleep><Reboot>AUTO</Reboot>"
         "<Unknown>x</Unknown><Command>*CLS</Command></FinalCommands>");
    connect(kConnectionLAN);
    ASSERT_TRUE(driver->runFinalCommands(interpreter));
    EXPECT_EQ(instrument->commands.front(), ":SYST:PRES");
    EXPECT_EQ(instrument->count(":SERV:PUP"), 1);
    EXPECT_EQ(instrument->commands.back(), "*CLS");

    connect(kConnectionLAN);
    // A restart longer than the reboot wait fails the final commands, and nothing after the reboot
    // is sent.
    instrument->restartTime = std::chrono::hours(1);
    EXPECT_FALSE(driver->runFinalCommands(interpreter));
    EXPECT_EQ(instrument->count("*CLS"), 0);
}

// Reads the version back with :DIAG:ARB:FMWR:REV? after a 100 ms wait and compares it with the
// item's version.
constexpr const char* kVersionValidation =
    "<ValidationCommands><CompareVersions><CommandToGetCurrentVersion>:DIAG:ARB:FMWR:REV?</CommandToGetCurrentVersion>"
    "<WaitTimeToGetCurrentVersion>100</WaitTimeToGetCurrentVersion></CompareVersions></ValidationCommands>";

TEST_F(NewerScript, VersionValidationCorrectsAtMostThreeTimes) {
    item.m_lstFiles = {writeFile("arb.bin", pattern(100))};
    item.m_strVersion = "A.02.01";
    load("ARB_DSP", "<Command>:DM:ARB:FIRM:BLOC {%1}</Command>", kVersionValidation);
    struct Case {
        const char* name;
        int goodFromLoad; // the load after which the version reads right; 0: never
        bool valid;
        int loads;
    };
    // The first load counts as one: a good image needs no correction, "corrected" reads right
    // after the third load, and a wrong image gets three corrections, four loads in all, before
    // failing.
    const Case cases[] = {{"good image", 1, true, 1}, {"corrected", 3, true, 3}, {"wrong image", 0, false, 4}};
    for (const auto& c : cases) {
        connect(kConnectionGPIB);
        int loads = 0;
        instrument->responder = [&](const std::string& command) {
            if (command == ":DIAG:ARB:FMWR:REV?") {
                return c.goodFromLoad != 0 && loads >= c.goodFromLoad ? std::string("\"A.02.01\"\n")
                                                                      : std::string("\"A.01.00\"\n");
            }
            return std::string();
        };
        item.m_strStatusText.clear();
        ASSERT_TRUE(run());
        // Counts the load made by run, since the responder reads loads only from here on.
        ++loads;
        // ":DM:ARB:FIRM:BLOC #3100" is 23 characters, so each load adds 123 raw bytes.
        const std::size_t blockBytes = std::string(":DM:ARB:FIRM:BLOC #3100").size() + 100;
        // Count loads as they reach the instrument during validation.
        view.onPump = [&] { loads = 1 + static_cast<int>((instrument->raw.size() - blockBytes) / blockBytes); };
        EXPECT_EQ(driver->validateItem(item, config, interpreter), c.valid) << c.name;
        view.onPump = nullptr;
        // Total raw bytes over 123 is the number of loads, the first included.
        EXPECT_EQ(instrument->raw.size() / blockBytes, static_cast<std::size_t>(c.loads)) << c.name;
        if (!c.valid) {
            EXPECT_EQ(item.m_strStatusText,
                      "The version of a file read from signal generator does not match the upgrade file version!");
        }
    }
}

TEST_F(NewerScript, FileValidationReadsTheFileBack) {
    const Bytes content = pattern(500);
    item.m_lstFiles = {writeFile("CONFIG_INFO.TXT", content)};
    load("CONFIG_FILE", "<Command>:MMEM:DATA \"/SYS/CONFIG_INFO.TXT\", {%1}</Command>",
         "<ValidationCommands><CompareFiles><CommandToGetCurrentFile>:MMEM:DATA? \"/SYS/CONFIG_INFO.TXT\""
         "</CommandToGetCurrentFile><CompareWith>%1</CompareWith><CommandToGetCatalogResponseForCurrentFile>"
         ":MMEM:CAT? \"/SYS/\"</CommandToGetCatalogResponseForCurrentFile></CompareFiles></ValidationCommands>");
    connect(kConnectionLAN);
    // The fake answers the read-back query with these bytes, which are compared with file %1.
    instrument->files[":MMEM:DATA? \"/SYS/CONFIG_INFO.TXT\""] = content;
    EXPECT_TRUE(driver->validateItem(item, config, interpreter));

    instrument->files[":MMEM:DATA? \"/SYS/CONFIG_INFO.TXT\""] = text("other");
    EXPECT_FALSE(driver->validateItem(item, config, interpreter));
    EXPECT_EQ(item.m_strStatusText, "One or more upgrades could not be validated!");
    // No block was sent before validation, so all three file blocks are corrections made after the
    // mismatch.
    EXPECT_EQ(instrument->fileBlocks.size(), 3u); // three corrections
}

} // namespace
} // namespace tmwkvr::test

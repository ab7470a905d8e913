// Every command that stores data in the instrument is followed by a read of its error queue: a
// file the instrument refused fails the component with the instrument's own words.

#include "DriverFixture.h"
#include "instrument/KVRBInstrument.h"
#include "instrument/KvrCInstrument.h"
#include "release/ConfigSpecMgr.h"
#include "release/UpgradeItem.h"
#include "script/UpgradeCommandInterpreter.h"

#include <deque>
#include <strings.h>

namespace tmwkvr::test {
namespace {

// The instrument's error queue, filled when a block whose header contains `refusedText` arrives
// (over LAN with the file, over RS-232 and GPIB as raw bytes).
struct ErrorQueueModel {
    // Any block header containing this text causes the refusal to be queued.
    std::string refusedText;
    std::string refusal = "-250,\"Mass storage error;medium write failed\"";
    std::deque<std::string> entries;
    bool silent = false;
    bool endless = false; // never reports "+0"
    // How many file blocks and raw bytes were already scanned, so each block is queued at most
    // once.
    std::size_t blocksSeen = 0;
    std::size_t rawSeen = 0;

    // Reassigns a fresh model, so entries, flags, counters and the refusal text all go back to
    // their defaults.
    void reset(std::string refused) {
        *this = ErrorQueueModel();
        refusedText = std::move(refused);
    }
    void install(FakeInstrumentConnection& fake) {
        // Captures this model and the fake by reference, so both must outlive the responder.
        fake.responder = [this, &fake](const std::string& command) -> std::string {
            // Scanning before any answer lets a block sent just before syst:err? already be in the
            // queue.
            lookForRefusedBlocks(fake);
            // Like the instrument, *CLS empties the queue; names are compared without regard to
            // case.
            if (::strcasecmp(command.c_str(), "*CLS") == 0) {
                entries.clear();
            }
            if (::strcasecmp(command.c_str(), "syst:err?") != 0) {
                return {};
            }
            if (silent) {
                return "\n"; // an empty line: no answer
            }
            if (endless) {
                return "-350,\"Queue overflow\"\n";
            }
            if (entries.empty()) {
                return {}; // the fake's own "+0,\"No error\""
            }
            std::string entry = entries.front();
            entries.pop_front();
            return entry + "\n";
        };
    }
    // File blocks are indexed by blocksSeen; in the raw stream each occurrence of the text after
    // the last scanned byte queues one refusal.
    void lookForRefusedBlocks(FakeInstrumentConnection& fake) {
        for (; blocksSeen < fake.fileBlocks.size(); ++blocksSeen) {
            if (fake.fileBlocks[blocksSeen].first.find(refusedText) != std::string::npos) {
                entries.push_back(refusal);
            }
        }
        const std::string raw(fake.raw.begin(), fake.raw.end());
        for (auto at = raw.find(refusedText, rawSeen); at != std::string::npos; at = raw.find(refusedText, at + 1)) {
            entries.push_back(refusal);
        }
        rawSeen = raw.size();
    }
};

template <class Driver> struct StoreFixture : DriverFixture<Driver> {
    CConfigSpecMgr config;
    UpgradeCommandInterpreter interpreter{config};
    CUpgradeItem item;
    ErrorQueueModel queue;

    void load(const std::string& script) {
        const std::string document = "<UpgradeParameter-List Version=\"4.0\"><UpgradeItem ID=\"USER_FILES\" "
                                     "Name=\"NOHARDWARE\"><UpgradeCommands>" +
                                     script + "</UpgradeCommands></UpgradeItem></UpgradeParameter-List>";
        ASSERT_TRUE(config.LoadText(document)) << config.GetLoadError();
        item.m_strID = "USER_FILES";
        item.m_strDisplayName = "User Files";
    }
    bool run() { return this->driver->runUpgradeCommands(item, interpreter); }
    void connectWithQueue(std::int32_t type) {
        // Set before connect, so the fake connect creates answers through this model.
        this->configure = [this](FakeInstrumentConnection& fake) { queue.install(fake); };
        this->connect(type);
    }
};

using NewerStore = StoreFixture<C_KvrCInstrument>;
using OlderStore = StoreFixture<C_KVRBInstrument>;

TEST_F(NewerStore, ARefusedFileFailsTheItemWithTheInstrumentsErrorAndStopsTheList) {
    std::filesystem::create_directories(dir / "set" / "sub");
    // The second file, b.wfm, is refused; the first is accepted and the third must never be sent.
    item.m_lstFiles = {writeFile("set/a.wfm", pattern(10)), writeFile("set/sub/b.wfm", pattern(20)),
                       writeFile("set/c.wfm", pattern(30))};
    item.m_strDestDir = "/USER/SAMPLES";
    struct Case {
        const char* script;
        std::int32_t type;
        const char* refusedCommand;
    };
    const Case cases[] = {
        {"<FileListCommand>:MMEM:DATA \"/USER/{{FileName}}\", </FileListCommand>", kConnectionLAN,
         ":MMEM:DATA \"/USER/b.wfm\""},
        {"<FileListCommand>:MMEM:DATA \"/USER/{{FileName}}\", </FileListCommand>", kConnectionGPIB,
         ":MMEM:DATA \"/USER/b.wfm\""},
        {"<CopyFilesCommand>:MMEM:DATA \"{{DirName}}/{{FileName}}\", </CopyFilesCommand>", kConnectionLAN,
         ":MMEM:DATA \"/USER/SAMPLES/sub/b.wfm\""},
        {"<CopyFilesCommand>:MMEM:DATA \"{{DirName}}/{{FileName}}\", </CopyFilesCommand>", kConnectionGPIB,
         ":MMEM:DATA \"/USER/SAMPLES/sub/b.wfm\""},
    };
    for (const auto& c : cases) {
        // Matches only b.wfm's header, under either command's naming.
        queue.reset("b.wfm");
        load(c.script);
        connectWithQueue(c.type);
        item.m_strStatusText.clear();
        item.m_strCause.clear();
        item.m_nBytesSent = 0;
        EXPECT_FALSE(run()) << c.script;
        EXPECT_EQ(item.m_strStatusText, "Upgrade Failed") << c.script;
        // The cause is the instrument's entry, then " after " and the command text without its
        // block header.
        EXPECT_EQ(item.m_strCause,
                  std::string("-250,\"Mass storage error;medium write failed\" after ") + c.refusedCommand)
            << c.script;
        // Only a (10) and b (20) were sent: the refusal stops the list before c.
        EXPECT_EQ(item.m_nBytesSent, 30u) << "the third file is not sent: " << c.script;
    }
}

TEST_F(NewerStore, ErrorsFromBeforeTheBlockDoNotCountAndAllEntriesAreTold) {
    item.m_lstFiles = {writeFile("a.sta", pattern(10))};
    load("<Command>:MMEM:DATA \"/USER/SETUP.STA\", {%1}</Command>");
    queue.reset("never");
    connectWithQueue(kConnectionGPIB);
    // Set after connect, before the block, so the *CLS sent ahead of the block clears it and the
    // load succeeds.
    queue.entries = {"-113,\"Undefined header\""}; // left by an earlier command
    EXPECT_TRUE(run()) << item.m_strCause;
    EXPECT_EQ(item.m_strStatusText, "Upgrade Successful");
    EXPECT_EQ(instrument->count("*CLS"), 1);

    // Every entry up to "+0" is the cause.
    queue.reset("never");
    connectWithQueue(kConnectionLAN);
    // Wraps the model's responder: the first two syst:err? answers are errors, then the empty
    // model yields the fake's "+0".
    instrument->responder = [inner = instrument->responder, n = 0](const std::string& command) mutable {
        if (command == "syst:err?" && ++n <= 2) {
            return std::string(n == 1 ? "-250,\"Mass storage error\"\n" : "-257,\"File name error\"\n");
        }
        return inner(command);
    };
    ASSERT_FALSE(run());
    // All entries before "+0" are joined with "; ".
    EXPECT_EQ(item.m_strCause, "-250,\"Mass storage error\"; -257,\"File name error\" after :MMEM:DATA "
                               "\"/USER/SETUP.STA\"");
}

TEST_F(NewerStore, SilenceOrAnEndlessQueueIsNoConfirmation) {
    item.m_lstFiles = {writeFile("a.sta", pattern(10))};
    load("<Command>:MMEM:DATA \"/USER/SETUP.STA\", {%1}</Command>");

    queue.reset("never");
    queue.silent = true;
    connectWithQueue(kConnectionLAN);
    const auto started = clock.now();
    EXPECT_FALSE(run());
    EXPECT_EQ(item.m_strCause, "No answer to syst:err? after :MMEM:DATA \"/USER/SETUP.STA\"");
    // A busy instrument is given two minutes to answer, asked once a second.
    EXPECT_GE(clock.now() - started, std::chrono::seconds(120));
    EXPECT_LE(clock.now() - started, std::chrono::seconds(122));

    queue.reset("never");
    queue.endless = true;
    connectWithQueue(kConnectionLAN);
    EXPECT_FALSE(run());
    // An endless queue is read exactly the limit's number of times, then the load fails.
    EXPECT_EQ(instrument->count("syst:err?"), CInstrument::kErrorQueueLimit);
}

TEST_F(NewerStore, ServiceLoadsConfirmTheirStoreToo) {
    const std::string image = writeFile("arb.bin", pattern(100));
    std::uint64_t counter = 0;
    queue.reset(":DM:ARB:FIRM:BLOC");
    queue.refusal = "-241,\"Hardware missing\"";
    connectWithQueue(kConnectionGPIB);
    EXPECT_FALSE(driver->upgradeComponentByKind(2, image, counter));
    // The cause is kept on the driver, since no item is involved.
    EXPECT_EQ(driver->lastStoreCause(), "-241,\"Hardware missing\" after :DM:ARB:FIRM:BLOC");

    queue.reset("never");
    connectWithQueue(kConnectionGPIB);
    EXPECT_TRUE(driver->upgradeComponentByKind(2, image, counter));
    EXPECT_EQ(driver->lastStoreCause(), "");

    // The FTP load of a configuration file: the instrument tells of a refusal in its queue.
    queue.reset("never");
    connectWithQueue(kConnectionLAN);
    queue.entries = {"-113,\"Undefined header\""};
    // Adds one error, then clears the request path, the first time the queue is read empty after
    // an FTP request, so the earlier -113 is not counted.
    instrument->responder = [inner = instrument->responder, this](const std::string& command) {
        if (command == "syst:err?" && !instrument->ftpRequest.localPath.empty() && queue.entries.empty()) {
            queue.entries.push_back("-250,\"Mass storage error\"");
            instrument->ftpRequest.localPath.clear();
        }
        return inner(command);
    };
    EXPECT_FALSE(driver->updateConfigurationFileLan(image, 100, counter));
    EXPECT_EQ(driver->lastStoreCause(), "-250,\"Mass storage error\" after the FTP load of /SYS/arb.bin");
}

TEST_F(OlderStore, OlderSeriesConfirmsItsBlocks) {
    item.m_lstFiles = {writeFile("dg3.bin", pattern(100))};
    load("<Command>SOUR:RAD:FLEX:FIRM:BLOC {%1}</Command>");
    // Any header containing "FLEX" is refused, here the older series' only block command.
    queue.reset("FLEX");
    queue.refusal = "-200,\"Execution error\"";
    connectWithQueue(kConnectionGPIB);
    EXPECT_FALSE(run());
    EXPECT_EQ(item.m_strCause, "-200,\"Execution error\" after SOUR:RAD:FLEX:FIRM:BLOC");
}

} // namespace
} // namespace tmwkvr::test

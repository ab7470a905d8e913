/*
 * Tests the two instrument drivers against FakeInstrumentConnection under a manual clock. Each
 * fixture test connects over a chosen connection type and sets the fake's identification, replies
 * or responder. It then calls driver or session methods and checks their results, the commands the
 * fake recorded, and the boxes and progress the fake view shows. Timing tests read simulated time,
 * so waits and restart deadlines are checked to the second. The InstrumentParsing tests call
 * static CInstrument helpers directly, without a connection.
 */
#include "DriverFixture.h"
#include "instrument/KVRBInstrument.h"
#include "instrument/KvrCInstrument.h"
#include "platform/ScratchFile.h"

namespace tmwkvr::test {
namespace {

using NewerDriver = DriverFixture<C_KvrCInstrument>;
using OlderDriver = DriverFixture<C_KVRBInstrument>;

// Each case says whether the newer driver's connection test and the older driver's identification
// check accept the reply. The first maker is accepted only by the newer driver, the second by
// both. Changing or dropping the model's leading E, or giving only three fields, makes both
// refuse.
TEST_F(NewerDriver, IdentificationIsAcceptedByMakerPrefixAndNeedsFourFields) {
    struct Case {
        const char* reply;
        bool newer;
        bool older;
    };
    const Case cases[] = {
        {"Morvane Technologies, E7710C, US00000001, C.02.10", true, false},
        {"Vantrell-Ossory, E7720B, GB00000002, B.03.80", true, true},
        {"Vantrell-Ossory, X7720B, GB00000002, B.03.80", false, false},
        {"Morvane Technologies, 7710C, US1, C.02.10", false, false},
        // A boot ROM banner is no identification at all.
        {"VO KVR Series Bootrom Rev: A.02.02", false, false},
        {"Morvane Technologies, E7710C, US1", false, false},
    };
    connect(kConnectionGPIB);
    // The older driver only judges the string the newer driver read, so it needs no connection of
    // its own here.
    C_KVRBInstrument older(session, view, clock);
    for (const auto& c : cases) {
        instrument->identification = c.reply;
        // The connection test sends its own identification query, so each pass sees the
        // identification just set.
        EXPECT_EQ(driver->testConnectionToKVR(false), c.newer) << c.reply;
        EXPECT_EQ(older.isAcceptedIdentification(driver->send_IDN_query()), c.older) << c.reply;
    }
}

TEST_F(NewerDriver, SerialEchoIsRemovedFromTheIdentification) {
    connect(kConnectionRS232);
    // The fake now prefixes "\n\n*IDN?\n". The query result must hold only the identification and
    // its terminator, and the four fields are split from that.
    instrument->echo = true;
    EXPECT_EQ(driver->send_IDN_query(), "Morvane Technologies, E7710C, US00000001, C.02.10\n");
    driver->checkReleaseVersion();
    EXPECT_EQ(driver->boxReleaseVersion(), "C.02.10");
    EXPECT_EQ(driver->manufacturer(), "Morvane Technologies");
    EXPECT_EQ(driver->model(), "E7710C");
    EXPECT_EQ(driver->serialNumber(), "US00000001");
}

TEST_F(NewerDriver, RevisionKeepsItsLastCharacterWhenNoTerminatorCame) {
    connect(kConnectionLAN);
    // Unlike the default reply, this one has no trailing newline, so the revision's last character
    // must not be cut as if it were a terminator.
    instrument->responder = [](const std::string& c) {
        return c == "*IDN?" ? std::string("Morvane Technologies, E7710C, US1, C.02.10") : std::string();
    };
    ASSERT_TRUE(driver->testConnectionToKVR(false));
    driver->checkReleaseVersion();
    EXPECT_EQ(driver->boxReleaseVersion(), "C.02.10");
}

// Each case pairs the box revision with the release to install. Equal or newer releases are not
// older, and every B release is older than a C box. Only B.03.90 sets the mismatch flag here, so
// that flag depends on more than the letter.
TEST_F(NewerDriver, ReleaseComparisonSetsOlderAndSeriesFlags) {
    struct Case {
        const char* box;
        const char* release;
        bool older;
        bool mismatch;
    };
    const Case cases[] = {
        {"C.02.10", "C.01.50", true, false},  {"C.01.20", "B.03.90", true, true},   {"C.01.20", "B.01.10", true, false},
        {"C.01.20", "C.01.20", false, false}, {"C.01.20", "C.02.00", false, false},
    };
    connect(kConnectionLAN);
    for (const auto& c : cases) {
        instrument->identification = std::string("Morvane Technologies, E7710C, US1, ") + c.box;
        driver->setReleaseVersion(c.release);
        ASSERT_TRUE(driver->testConnectionToKVR(false));
        driver->checkReleaseVersion();
        EXPECT_EQ(driver->olderRelease(), c.older) << c.box << " / " << c.release;
        EXPECT_EQ(driver->seriesMismatch(), c.mismatch) << c.box << " / " << c.release;
    }
}

// The lowercase model still fits, so the model comparison ignores case. Another model fits only
// when the supplied function maps it to the box's model.
TEST_F(NewerDriver, ReleaseFitsByModelOrByModelMap) {
    connect(kConnectionLAN);
    ASSERT_TRUE(driver->testConnectionToKVR(false));
    driver->checkReleaseVersion();
    EXPECT_TRUE(driver->isReleaseForInstrument("e7710c"));
    EXPECT_FALSE(driver->isReleaseForInstrument("E8810C"));
    EXPECT_TRUE(driver->isReleaseForInstrument("E8810C", [](const std::string& model) { return model == "E7710C"; }));
}

TEST_F(NewerDriver, SystemErrorReplies) {
    connect(kConnectionGPIB);
    struct Case {
        const char* reply;
        bool error;
    };
    // Only the exact no-error reply counts as clean; an empty reply and a cut-off one both count
    // as errors.
    const Case cases[] = {
        {"+0,\"No error\"\n", false}, {"-113,\"Undefined header\"\n", true}, {"", true}, {"+0,\"No", true}};
    for (const auto& c : cases) {
        instrument->replies["syst:err?"] = c.reply;
        EXPECT_EQ(driver->anySystemErrors(), c.error) << c.reply;
    }
}

TEST_F(NewerDriver, SleepIsCutIntoAbortableSeconds) {
    connect(kConnectionLAN);
    // 2500 ms becomes two whole seconds and a 500 ms remainder.
    EXPECT_TRUE(driver->sleepMs(2500));
    EXPECT_EQ(clock.sleeps(), (std::vector<Milliseconds>{Milliseconds(1000), Milliseconds(1000), Milliseconds(500)}));

    const auto before = clock.sleeps().size();
    // The pump sets the abort during the first slice of the second call, so only one more sleep is
    // recorded and the call returns false.
    view.onPump = [&] { session.setAborted(true); };
    EXPECT_FALSE(driver->sleepMs(5000));
    EXPECT_EQ(clock.sleeps().size(), before + 1);
}

// An abort on its way (an interrupt wakes the clock) ends a pause at once, not at the next whole
// second; a wake that does not turn into an abort leaves the pause its full length.
TEST_F(NewerDriver, AWakeEndsAnAbortablePauseAtOnce) {
    connect(kConnectionLAN);
    // The wake fires 300 ms into the pause and the pump turns it into an abort. Exactly 300 ms
    // must have passed, not a whole second.
    clock.schedule(Milliseconds(300), [&] { clock.wake(); });
    view.onPump = [&] {
        if (clock.wakePending()) {
            session.setAborted(true);
        }
    };
    auto start = clock.now();
    EXPECT_FALSE(driver->sleepMs(10000));
    EXPECT_EQ(clock.now() - start, Milliseconds(300));

    session.setAborted(false);
    EXPECT_FALSE(clock.wakePending());
    // Clearing the wake in the pump means no abort, so the pause runs its full 3000 ms and
    // succeeds.
    view.onPump = [&] { clock.clearWake(); }; // the operator declines
    clock.schedule(Milliseconds(300), [&] { clock.wake(); });
    start = clock.now();
    EXPECT_TRUE(driver->sleepMs(3000));
    EXPECT_EQ(clock.now() - start, Milliseconds(3000));
}

// comesBackAfter is how long the fake stays down; elapsedSeconds is the simulated time the wait
// should take, checked to within a second.
struct SettleCase {
    std::int32_t type;
    long comesBackAfter; // seconds after the reset; -1: never
    bool settles;
    long elapsedSeconds;
};

TEST_F(NewerDriver, SettleWaitFollowsItsSchedule) {
    const SettleCase cases[] = {
        // First look after 3 s, answered at 10 s, then 5 s to settle.
        {kConnectionLAN, 10, true, 15},
        // A serial instrument gets 30 s before the first look.
        {kConnectionRS232, 10, true, 35},
        // Back only after the 95 s deadline, within the extra minute: settled.
        {kConnectionGPIB, 120, true, 125},
        // Never back: 95 s, 61 more tries, the timeout box.
        {kConnectionLAN, -1, false, 156},
    };
    for (const auto& c : cases) {
        view.boxes.clear();
        connect(c.type);
        // A negative comesBackAfter becomes a 1,000,000 ms outage, longer than the 156 s the wait
        // can last, so the instrument never answers.
        instrument->restartTime = c.comesBackAfter < 0 ? Milliseconds(1000000) : std::chrono::seconds(c.comesBackAfter);
        // restart reads restartTime when it sets the deadline, so it must come after restartTime
        // is set.
        instrument->restart();
        const auto start = clock.now();
        EXPECT_EQ(driver->waitForKVRToSettle(true), c.settles) << c.comesBackAfter;
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start).count();
        EXPECT_NEAR(elapsed, c.elapsedSeconds, 1) << c.type << "/" << c.comesBackAfter;
        // The timeout box appears exactly when the wait fails, and the progress status is set in
        // every case.
        EXPECT_EQ(view.findBox("did not respond following a reset") != nullptr, !c.settles);
        EXPECT_EQ(view.progress.status, "Upgrade in progress...");
    }
}

TEST_F(NewerDriver, SettleWaitClearsErrorsLeftByTheRestart) {
    connect(kConnectionLAN);
    int errorQueries = 0;
    // The first error query reports a self-test failure and later ones report none, so exactly one
    // clear is expected.
    instrument->responder = [&](const std::string& command) {
        if (command == "syst:err?") {
            return ++errorQueries == 1 ? std::string("-330,\"Self-test failed\"\n") : std::string("+0,\"No error\"\n");
        }
        return std::string();
    };
    ASSERT_TRUE(driver->waitForKVRToSettle(false));
    EXPECT_EQ(instrument->count("*CLS"), 1);
}

TEST_F(NewerDriver, RebootSendsPowerUpAndWaits) {
    connect(kConnectionLAN);
    // With a 20 s restart, the reboot must spend at least 25 s of simulated time and show no box.
    instrument->restartTime = std::chrono::seconds(20);
    EXPECT_TRUE(session.RebootInstrument());
    EXPECT_EQ(instrument->count(":SERV:PUP"), 1);
    EXPECT_GE(clock.elapsed(), std::chrono::seconds(25));
    EXPECT_TRUE(view.boxes.empty());

    // A one-hour restart outlasts the wait, so the reboot fails with a single timeout box, and the
    // wait cursor is gone afterwards.
    instrument->restartTime = std::chrono::hours(1);
    EXPECT_FALSE(session.RebootInstrument());
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].title, "Error: Timeout");
    // The connection's last word is the cause beside the message.
    EXPECT_EQ(view.boxes[0].detail, "10.0.0.7:7777 refused the connection");
    EXPECT_FALSE(view.waitCursor);
}

TEST_F(NewerDriver, PowerCycleAsksTheOperatorFirst) {
    connect(kConnectionGPIB);
    // The power cycle returns true after showing exactly one attention box to the operator.
    EXPECT_TRUE(session.PowerCycleInstrument());
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].title, "User Attention Required");
    EXPECT_EQ(view.boxes[0].text, "Power cycle the signal generator and click OK.");
}

TEST_F(NewerDriver, SerialPreparationOfEachSeries) {
    connect(kConnectionRS232);
    EXPECT_TRUE(session.PrepareRs232Settings());
    // The newer series needs only the clear and the echo-off commands; the older series below also
    // sets pacing and RTS.
    EXPECT_EQ(instrument->commands, (std::vector<std::string>{"*CLS", "SYST:COMM:SER:ECHO OFF"}));

    C_KVRBInstrument older(session, view, clock,
                           [this](std::int32_t t, IConnectionOwner& owner, IFrontEnd& v, IClock&) {
                               auto made = std::make_unique<FakeInstrumentConnection>(&owner, v, clock, t);
                               instrument = made.get();
                               return made;
                           });
    ASSERT_TRUE(older.createConnection());
    // The session uses the older driver for the second preparation and is set back to the
    // fixture's driver afterwards.
    session.driver = &older;
    EXPECT_TRUE(session.PrepareRs232Settings());
    EXPECT_EQ(instrument->commands,
              (std::vector<std::string>{"*CLS", "SYST:COMM:SER:ECHO OFF", "SYST:COMM:SER:TRAN:PACE None",
                                        "SYST:COMM:SER:REC:PACE Xon", "SYST:COMM:SER:CONT:RTS ON"}));
    session.driver = driver.get();
}

TEST_F(NewerDriver, SecuredInstrumentIsTheQuotedHB6Option) {
    struct Case {
        std::int32_t type;
        const char* reply;
        bool secured;
    };
    // Only a quoted option exactly equal to HB6 secures the instrument; HB60 at the head of a
    // longer entry does not.
    const Case cases[] = {
        {kConnectionGPIB, "\"001,A.01.03,BASEBAND GENERATOR 1\",\"A10,A.02.01,ARB\",\"HB6\"\n", true},
        {kConnectionLAN, "\"001,A.01.03,BASEBAND GENERATOR 1\",\"HB6\"\n", true},
        {kConnectionRS232, "\"001,A.01.03,BASEBAND GENERATOR 1\",\"A10,A.02.01,ARB\"\n", false},
        {kConnectionGPIB, "\"HB60,A.01.00,SOMETHING\"\n", false},
    };
    for (const auto& c : cases) {
        connect(c.type);
        instrument->replies[":DIAG:INFO:OPT:DET?"] = c.reply;
        // The flag starts at the opposite of the expected value, so a value left over from an
        // earlier case cannot pass.
        session.setInstrumentSecured(!c.secured);
        EXPECT_TRUE(driver->readInstalledOptions());
        EXPECT_EQ(session.instrumentSecured(), c.secured) << c.reply;
        // The stored reply ends at the closing quote, so its trailing newline has been removed.
        EXPECT_EQ(driver->installedOptionsReply().back(), '"');
    }
    // After the last case the list holds only HB60, the part of the single entry before its first
    // comma.
    EXPECT_EQ(driver->installedOptions(), (std::vector<std::string>{"HB60"}));
}

TEST_F(OlderDriver, SecuredInstrumentIsBitSixOfTheCalibrationWord) {
    struct Case {
        const char* reply;
        bool secured;
    };
    // For the older series the flag is bit 6 (64) of the calibration reply in any notation. An
    // integer 192 = 128 + 64 sets it, and a reply that opens with an empty line is still read.
    const Case cases[] = {
        {"+6.90000000E+001\n", true},                                  // 69 = 64 + 5
        {"+5.00000000E+000\n", false},  {"+1.28000000E+002\n", false}, // 128: bit 7 only
        {"\n+6.40000000E+001\n", true}, {"192\n", true},
    };
    for (const auto& c : cases) {
        connect(kConnectionGPIB);
        instrument->replies[":DIAG:INFO:OPT:DET?"] = "\"A10,A.02.01,ARB\"\n";
        instrument->replies[":SERV:CAL? 53,1"] = c.reply;
        EXPECT_TRUE(driver->readInstalledOptions());
        EXPECT_EQ(session.instrumentSecured(), c.secured) << c.reply;
    }
}

// Option codes are the text before the first comma of each quoted entry. Cards are split into
// known ones and others, and has() also finds a card in the others list.
TEST(InstrumentParsing, OptionCodesAndCards) {
    EXPECT_EQ(CInstrument::parseOptionCodes("\"001,A.01.03,BASEBAND GENERATOR 1\",\"A10,A.02.01,ARB\",\"HB6\""),
              (std::vector<std::string>{"001", "A10", "HB6"}));
    const auto cards = CInstrument::parseCards("\"ARB,A.02.01\",\"BBG2,A.01.00\",\"XYZ9,B.00.01\"");
    EXPECT_EQ(cards.known, (std::vector<std::string>{"ARB", "BBG2"}));
    EXPECT_EQ(cards.others, (std::vector<std::string>{"XYZ9"}));
    EXPECT_TRUE(cards.has("XYZ9"));
    EXPECT_FALSE(cards.has("DG3"));
}

TEST(InstrumentParsing, VersionRepliesAreNormalised) {
    struct Case {
        const char* reply;
        int kind;
        const char* version;
    };
    // The kind picks how the reply is cut. A quoted version loses its quotes and a bare one its
    // newlines. Kinds 10 and 11 take the second comma field, which is empty when there is none,
    // and kind 3 removes only the outer pair of quotes.
    const Case cases[] = {
        {"\"A.02.01\"\n", 2, "A.02.01"},       {"1.0.3\n\n", 4, "1.0.3"}, {"\"BBG1,A.03.10,0\"\n", 10, "A.03.10"},
        {"\"BBG2,A.03.11\"\n", 11, "A.03.11"}, {"\"BBG3\"\n", 12, ""},    {"\"\"A.01\"\"", 3, "\"A.01\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CInstrument::normaliseVersionReply(c.reply, c.kind), c.version) << c.reply;
    }
}

TEST(InstrumentParsing, BlockHeaderIsTrimmedAndCountsDigits) {
    // The header is the trimmed command, a space, then '#', the digit count of the length and the
    // length. 70000 has 5 digits, giving #570000; a ten-digit length gives #10 followed by it, and
    // an empty command leaves no space.
    EXPECT_EQ(CInstrument::blockHeader(":DM:ARB:FIRM:BLOC ", 70000), ":DM:ARB:FIRM:BLOC #570000");
    EXPECT_EQ(CInstrument::blockHeader("  :X ", 7), ":X #17");
    EXPECT_EQ(CInstrument::blockHeader("", 1234567890), "#101234567890");
}

// retrieved is the copy read back, and same is whether compareFiles should accept it.
struct CompareCase {
    const char* name;
    std::string local;
    std::string retrieved;
    bool same;
};

TEST_F(NewerDriver, RetrievedCopyMayOnlyAddLineTerminators) {
    const std::string big(5000, 'x');
    // Only CR and LF may follow the local content. A trailing space, a missing last byte or a
    // changed byte at offset 4095 must fail, and two missing files do not compare equal.
    const CompareCase cases[] = {
        {"equal", "abc", "abc", true},
        {"crlf", "abc", "abc\r\n", true},
        {"lf-only", big, big + "\n", true},
        {"blank", "abc", "abc\r\n ", false},
        {"shorter", big, big.substr(0, 4999), false},
        {"different", big, std::string(4095, 'x') + "y" + std::string(904, 'x'), false},
    };
    for (const auto& c : cases) {
        const auto local = writeFile(std::string(c.name) + ".local", Bytes(c.local.begin(), c.local.end()));
        const auto back = writeFile(std::string(c.name) + ".back", Bytes(c.retrieved.begin(), c.retrieved.end()));
        EXPECT_EQ(CInstrument::compareFiles(local, back), c.same) << c.name;
    }
    EXPECT_FALSE(CInstrument::compareFiles((dir / "missing").string(), (dir / "missing2").string()));
}

TEST_F(NewerDriver, FileVerifiedByReadBackOverGpib) {
    connect(kConnectionGPIB);
    const Bytes content = pattern(3000);
    const auto local = writeFile("CONFIG_INFO.TXT", content);
    // Over GPIB the file comes back as a definite-length block, '#4' then 3000, followed by the
    // data and a newline, and it must match the local file byte for byte.
    std::string block = "#43000" + std::string(content.begin(), content.end()) + "\n";
    bool abortLiveDuringReadBack = false;
    instrument->responder = [&](const std::string& command) {
        if (command.rfind(":MMEM:DATA?", 0) != 0) {
            return std::string();
        }
        // Records whether Abort was enabled when the read-back query arrived.
        abortLiveDuringReadBack = view.progress.abortEnabled;
        return block;
    };
    view.progress.abortEnabled = false;
    ScratchFile temp("tmwkvr-test");
    EXPECT_TRUE(driver->verifyFile(local, temp, ":MMEM:DATA? \"/SYS/CONFIG_INFO.TXT\"", ""));
    // A successful verification sends the TRUE and FALSE forms of the diagnostic file command once
    // each.
    EXPECT_EQ(instrument->count(":DIAG:FILE:IKRNQW MSUS_TRUE"), 1);
    EXPECT_EQ(instrument->count(":DIAG:FILE:IKRNQW MSUS_FALSE"), 1);

    // Index 10 is the fifth data byte after the six-character header, so flipping a bit there
    // changes the content but not the length.
    block[10] ^= 1;
    EXPECT_FALSE(driver->verifyFile(local, temp, ":MMEM:DATA? \"/SYS/CONFIG_INFO.TXT\"", ""));
    // A reply that falls short of its declared length is no copy, and neither is a block that
    // declares another length than the file's, whatever follows it.
    for (std::string other :
         {std::string("#43000abc\n"), "#43001" + std::string(content.begin(), content.end()) + "\n\n",
          "#3999" + std::string(content.begin(), content.begin() + 999)}) {
        block = other;
        EXPECT_FALSE(driver->verifyFile(local, temp, ":MMEM:DATA? \"/SYS/CONFIG_INFO.TXT\"", "")) << other.substr(0, 6);
    }
    // The Abort button is live while the file is read back, and only then.
    EXPECT_TRUE(abortLiveDuringReadBack);
    // Abort is off again after the calls, as it was before them.
    EXPECT_FALSE(view.progress.abortEnabled);
}

TEST_F(NewerDriver, FileVerifiedByCatalogueSizeOverRs232) {
    connect(kConnectionRS232);
    const auto local = writeFile("CONFIG_INFO.TXT", pattern(1234));
    std::string size = "1234";
    // Over RS-232 no data is read back; instead, the size in the file's catalogue entry must equal
    // the local size.
    instrument->responder = [&](const std::string& command) {
        if (command == ":MMEM:CAT? \"/SYS/\"") {
            return "20480,1048576,\"FIXED_SETUP.TXT,BIN,99\",\"CONFIG_INFO.TXT,BIN," + size + "\"\n";
        }
        return std::string();
    };
    ScratchFile unused("tmwkvr-test");
    EXPECT_TRUE(driver->verifyFile(local, unused, ":MMEM:DATA? \"/SYS/CONFIG_INFO.TXT\"", ":MMEM:CAT?"));
    // 1233 against a 1234-byte file must fail.
    size = "1233";
    EXPECT_FALSE(driver->verifyFile(local, unused, ":MMEM:DATA? \"/SYS/CONFIG_INFO.TXT\"", ":MMEM:CAT?"));
}

TEST_F(NewerDriver, ComponentVersionByKind) {
    connect(kConnectionLAN);
    instrument->replies[":DIAG:BBG1:FMWR:REV?"] = "\"BBG1,A.03.10,0\"\n";
    instrument->replies[":DIAG:ARB:FMWR:REV?"] = "\"A.02.01\"\n";
    // Kind 11 is answered from the BBG1 revision reply and keeps the second field, kind 2 from the
    // ARB reply, and kind 7 yields an empty version.
    EXPECT_EQ(driver->readComponentVersion(11), "A.03.10");
    EXPECT_EQ(driver->readComponentVersion(2), "A.02.01");
    EXPECT_EQ(driver->readComponentVersion(7), "");
}

} // namespace
} // namespace tmwkvr::test

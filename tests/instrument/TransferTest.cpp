/*
 * Drives the two instrument series through firmware, component, calibration and flash checks
 * against a fake connection. It checks the exact bytes written, the commands sent, the dialog
 * boxes shown and the time that passes on the fixture's manual clock. Each test first calls
 * connect with a connection type, which builds a fresh driver and fake instrument; a configure
 * callback set beforehand shapes that fake. Aborts are injected from view.onPump, which the driver
 * calls while it works, so counting pumps picks the moment. Expected streams are assembled with
 * the small byte helpers below.
 */
#include "DriverFixture.h"
#include "instrument/KVRBInstrument.h"
#include "instrument/KvrCInstrument.h"

#include <cmath>

namespace tmwkvr::test {
namespace {

using NewerTransfer = DriverFixture<C_KvrCInstrument>;
using OlderTransfer = DriverFixture<C_KVRBInstrument>;

// Four bytes, most significant first: 0x60000 becomes 00 06 00 00, the address form the load
// records use.
Bytes bigEndian(std::uint32_t value) {
    return Bytes{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                 static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// Joins the parts in order into one buffer, so an expected stream reads like the sequence sent.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The characters of s as bytes, with no terminator.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST_F(NewerTransfer, MainFirmwareOverGpibLoadsRecordsThenWaitsForFlashAndRestart) {
    connect(kConnectionGPIB);
    const Bytes image = pattern(1048576);
    const auto path = writeFile("main.bin", image);
    std::uint64_t counter = 0;
    std::vector<std::string> statusAtGo;
    ASSERT_TRUE(driver->SendMainFw(path, image.size(), counter));
    // The counter holds image bytes only. The expected stream is one record: "WL", start address
    // 0x60000 and inclusive end address 0x60000 + size - 1, then the image, then "GU" with the
    // start address to run it.
    EXPECT_EQ(counter, image.size());
    EXPECT_EQ(instrument->raw, concat({text("WL"), bigEndian(0x60000), bigEndian(0x60000 + 1048576 - 1), image,
                                       text("GU"), bigEndian(0x60000)}));
    // 1048576 / 107450 = 9 s of flash programming, 18 s of restart, 3 s before the first look,
    // 5 s to settle, and the two one-second pauses around "GU".
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock.elapsed()).count();
    // The whole seconds total 37; duration_cast drops any fraction of the elapsed time.
    EXPECT_EQ(seconds, 2 + 9 + 18 + 3 + 5);
    EXPECT_EQ(view.progress.component, "Upgrading Main Firmware...");
    // A successful load shows no message box.
    EXPECT_TRUE(view.boxes.empty());
}

TEST_F(NewerTransfer, MainFirmwareOverRs232WaitsLongerAndReidentifies) {
    connect(kConnectionRS232);
    const Bytes image = pattern(5000);
    const auto path = writeFile("main.bin", image);
    std::uint64_t counter = 0;
    ASSERT_TRUE(driver->SendMainFw(path, image.size(), counter));
    // Around the 5000-byte image sit 10 bytes of record header ("WL" and two 4-byte addresses) and
    // 6 bytes of "GU" with its address, the same layout as over GPIB.
    EXPECT_EQ(instrument->raw.size(), 10 + image.size() + 6);
    // 55 s restart and the 30-second first look of a serial line.
    EXPECT_GE(clock.elapsed(), std::chrono::seconds(2 + 55 + 30 + 5));
    // Identified again after the restart, and the port reopened for the new firmware.
    EXPECT_GE(instrument->count("*IDN?"), 2);
    // The driver prepares first and closes the port last. Its two opens are the first connection
    // and the reopen after the restart.
    EXPECT_EQ(instrument->calls.front(), "prepare");
    EXPECT_EQ(instrument->calls.back(), "close");
    EXPECT_EQ(instrument->opens.size(), 2u);
}

TEST_F(NewerTransfer, MainFirmwareFailures) {
    connect(kConnectionGPIB);
    const auto empty = writeFile("empty.bin", {});
    std::uint64_t counter = 0;
    // An empty file with size 0 is refused before anything is sent, with an error box naming the
    // problem.
    EXPECT_FALSE(driver->SendMainFw(empty, 0, counter));
    ASSERT_NE(view.findBox("select a valid release file"), nullptr);
    EXPECT_EQ(view.boxes.back().title, "Error: Invalid Release File");
    EXPECT_TRUE(instrument->raw.empty());

    // A file that does not exist fails as well.
    EXPECT_FALSE(driver->SendMainFw((dir / "missing.bin").string(), 100, counter));

    // A transport that cannot send raw bytes fails the load instead of counting them.
    const auto path = writeFile("main.bin", pattern(10000));
    instrument->rawWritesFail = true;
    EXPECT_FALSE(driver->SendMainFw(path, 10000, counter));
    // No byte is counted when the raw write fails.
    EXPECT_EQ(counter, 0u);
}

TEST_F(NewerTransfer, AbortStopsTheMainFirmwareAfterTheCurrentChunk) {
    connect(kConnectionGPIB);
    const auto path = writeFile("main.bin", pattern(100000));
    int pumps = 0;
    // One pump per 2048-byte chunk. Setting the abort during the third pump lets that chunk finish
    // and stops before the fourth.
    view.onPump = [&] {
        if (++pumps == 3) {
            session.setAborted(true);
        }
    };
    std::uint64_t counter = 0;
    EXPECT_FALSE(driver->SendMainFw(path, 100000, counter));
    // Three chunks of 2048 are 6144 bytes counted.
    EXPECT_EQ(counter, 3 * 2048u);
    EXPECT_EQ(instrument->raw.size(), 10 + 3 * 2048u); // no "GU": the old firmware is not started
    // Well under a second passes, since no flash or restart wait follows an aborted load.
    EXPECT_LT(clock.elapsed(), std::chrono::seconds(1));
}

TEST_F(NewerTransfer, MainFirmwareOverLanGoesByTftp) {
    connect(kConnectionLAN);
    const auto path = writeFile("E7710C_C0230.bin", pattern(300000));
    std::uint64_t counter = 0;
    ASSERT_TRUE(driver->sendMainFirmwareLan(path, 300000, counter));
    EXPECT_EQ(counter, 300000u);
    // Over LAN the file goes by TFTP under its base name, with no raw record stream; the fake is
    // handed the full path.
    EXPECT_EQ(instrument->calls, (std::vector<std::string>{"tftp E7710C_C0230.bin"}));
    EXPECT_EQ(instrument->tftpPath, path);
    // Two seconds of flash programming, then the settle wait: back ten seconds after the
    // transfer, settled five seconds later.
    EXPECT_EQ(clock.elapsed(), std::chrono::seconds(10 + 5));
}

TEST_F(NewerTransfer, ConfigurationFileOverLanGoesByFtp) {
    connect(kConnectionLAN);
    const auto path = writeFile("CONFIG_INFO.TXT", text("CONFIG"));
    std::uint64_t counter = 0;
    ASSERT_TRUE(driver->updateConfigurationFileLan(path, 6, counter));
    EXPECT_EQ(counter, 6u);
    // The FTP request carries the local path, the SYS directory and the login name checked below;
    // the counter takes the file's 6 bytes.
    EXPECT_EQ(instrument->ftpRequest.localPath, path);
    EXPECT_EQ(instrument->ftpRequest.remoteDirectory, "SYS");
    EXPECT_EQ(instrument->ftpRequest.user, "unlock");
    EXPECT_EQ(view.progress.component, "Updating Configuration Files...");
}

TEST_F(NewerTransfer, PreparationPutsTheBootRomInUploadMode) {
    connect(kConnectionGPIB);
    ASSERT_TRUE(driver->prepareMainFirmwareTransfer());
    // The revisions first: once in upload mode the boot ROM answers nothing.
    EXPECT_EQ(instrument->commands, (std::vector<std::string>{":DIAG:INFO:REV?", ":SYST:FWLD"}));
    // The GPIB preparation takes 5.1 s of manual-clock time in all.
    EXPECT_EQ(clock.elapsed(), std::chrono::milliseconds(5100));

    // Reconnecting resets the fake's command log. Over LAN only the revision query is sent and
    // upload mode is not entered.
    connect(kConnectionLAN);
    ASSERT_TRUE(driver->prepareMainFirmwareTransfer());
    EXPECT_EQ(instrument->commands, (std::vector<std::string>{":DIAG:INFO:REV?"}));
}

TEST_F(NewerTransfer, BootRomRevisionIsTheOneReadBeforeUploadMode) {
    struct Case {
        std::int32_t type;
        const char* bootRom; // "" : the firmware does not answer the query either
        bool passes;
    };
    const Case cases[] = {
        {kConnectionRS232, "A.02.10", true}, {kConnectionGPIB, "A.02.10", true}, {kConnectionRS232, "A.01.90", false},
        {kConnectionGPIB, "A.01.90", false}, {kConnectionGPIB, "", true}, // silence is not an old boot ROM
    };
    for (const auto& c : cases) {
        bool inBootRom = false;
        // The responder is installed through configure, before connect builds the fake, so it
        // answers from the first command.
        configure = [&](FakeInstrumentConnection& fake) {
            fake.responder = [&](const std::string& command) -> std::string {
                // Latches on the upload-mode command: from then on every query goes unanswered, as
                // the boot ROM would.
                inBootRom = inBootRom || command == ":SYST:FWLD";
                if (inBootRom || command != ":DIAG:INFO:REV?" || std::string(c.bootRom).empty()) {
                    return {};
                }
                // A revision reply has four fields: firmware revision, a date, boot ROM revision
                // with a trailing space, and another date.
                return std::string("C.01.20,2026-03-14,") + c.bootRom + " ,2019-06-02\n";
            };
        };
        connect(c.type);
        ASSERT_TRUE(driver->prepareMainFirmwareTransfer());
        std::string message;
        // A.02.10 passes and A.01.90 fails over both serial and GPIB, and an unanswered query
        // passes.
        EXPECT_EQ(driver->checkBootRomRevision(message), c.passes) << c.bootRom << " over " << c.type;
        // The stored revision is the one read before upload mode, or empty when none came.
        EXPECT_EQ(driver->bootRomRevision(), c.bootRom);
        // Asked once, while the firmware ran; never of the boot ROM in upload mode.
        EXPECT_EQ(instrument->count(":DIAG:INFO:REV?"), 1) << c.bootRom << " over " << c.type;
        EXPECT_EQ(instrument->commands.back(), ":SYST:FWLD");
    }
}

TEST_F(NewerTransfer, ComponentByKindSendsItsBlockCommand) {
    const Bytes image = pattern(70000);
    const auto path = writeFile("bbg2.bin", image);
    struct Case {
        std::int32_t type;
    };
    for (std::int32_t type : {kConnectionGPIB, kConnectionLAN}) {
        connect(type);
        std::uint64_t counter = 0;
        // Kind 11 is the second baseband generator. Each pass reconnects, so the fake's logs start
        // empty.
        ASSERT_TRUE(driver->upgradeComponentByKind(11, path, counter)) << type;
        EXPECT_EQ(counter, image.size());
        EXPECT_EQ(view.progress.component, "Upgrading Baseband Generator 2 DSP...");
        // The header is an IEEE 488.2 definite-length block: "#", the digit count 5, then the
        // length 70000. Over GPIB header and image go as one raw stream; over LAN they arrive as a
        // header and data pair.
        if (type == kConnectionGPIB) {
            // Generator 2 is loaded with the generator 1 command.
            EXPECT_EQ(instrument->raw, concat({text(":DIAG:BBG1:FMWR:DOWN #570000"), image}));
        } else {
            ASSERT_EQ(instrument->fileBlocks.size(), 1u);
            EXPECT_EQ(instrument->fileBlocks[0].first, ":DIAG:BBG1:FMWR:DOWN #570000");
            EXPECT_EQ(instrument->fileBlocks[0].second, image);
        }
    }
    std::uint64_t counter = 0;
    // Kind 9 has no block command and is refused; kind 3 fails on a missing file.
    EXPECT_FALSE(driver->upgradeComponentByKind(9, path, counter)); // no block command
    EXPECT_FALSE(driver->upgradeComponentByKind(3, (dir / "missing").string(), counter));
}

// An abort in the middle of a block leaves the instrument counting bytes that never come; over
// GPIB a device clear ends that. A block sent whole needs none.
TEST_F(NewerTransfer, AbortInTheMiddleOfABlockOverGpibClearsTheDevice) {
    connect(kConnectionGPIB);
    const auto path = writeFile("arb.bin", pattern(20000));
    std::uint64_t counter = 0;
    int clearsBefore = instrument->clears;
    // A block sent whole leaves the clear count unchanged.
    ASSERT_TRUE(driver->upgradeComponentByKind(2, path, counter));
    EXPECT_EQ(instrument->clears, clearsBefore);

    int pumps = 0;
    int clearsAtAbort = -1;
    bool openAtAbort = false;
    // At the third pump the block has been started but not finished. The open state and the clear
    // count are captured there before the abort.
    view.onPump = [&] {
        if (++pumps == 3 && clearsAtAbort < 0) {
            openAtAbort = driver->dataBlockOpen();
            clearsAtAbort = instrument->clears;
            session.setAborted(true);
        }
    };
    EXPECT_FALSE(driver->upgradeComponentByKind(2, path, counter));
    EXPECT_TRUE(openAtAbort);
    // Exactly one device clear follows the abort, and the block is no longer marked open.
    EXPECT_EQ(instrument->clears, clearsAtAbort + 1);
    EXPECT_FALSE(driver->dataBlockOpen());
}

TEST_F(NewerTransfer, Dg3FlashPausesEverySixtyFourKibibytes) {
    connect(kConnectionGPIB);
    const auto path = writeFile("dg3.bin", pattern(70000));
    std::vector<std::pair<IClock::TimePoint, std::size_t>> pumps;
    // Each pump records the manual time and the bytes sent so far, so gaps between pumps show
    // pauses.
    view.onPump = [&] { pumps.emplace_back(clock.now(), instrument->raw.size()); };
    std::uint64_t counter = 0;
    ASSERT_TRUE(driver->upgradeComponentByKind(3, path, counter));
    // The block header's length is subtracted to turn stream sizes into offsets into the image.
    const std::size_t header = std::string("SOUR:RAD:FLEX:FIRM:BLOC #570000").size();
    std::vector<std::size_t> pausedBefore;
    for (std::size_t i = 1; i < pumps.size(); ++i) {
        // A 2000 ms gap between pumps marks a flash-write pause taken before the later pump.
        if (pumps[i].first - pumps[i - 1].first == Milliseconds(2000)) {
            pausedBefore.push_back(pumps[i - 1].second - header);
        }
    }
    // Pauses come after the first 2048-byte chunk and after 67584 = 2048 + 65536 bytes, one 64 KiB
    // step later; the flash status appears twice in the history.
    EXPECT_EQ(pausedBefore, (std::vector<std::size_t>{2048, 67584}));
    EXPECT_EQ(std::count(view.progress.statusHistory.begin(), view.progress.statusHistory.end(),
                         "Signal generator is writing a block to Flash memory"),
              2);
}

TEST_F(NewerTransfer, SerialComponentLoadNeedsRecentFirmware) {
    // The identification's firmware revision, C.01.10, is what the serial path refuses.
    configure = [](FakeInstrumentConnection& i) { i.identification = "Morvane Technologies, E7710C, US1, C.01.10"; };
    connect(kConnectionRS232);
    const auto path = writeFile("arb.bin", pattern(100));
    std::uint64_t counter = 0;
    EXPECT_FALSE(driver->upgradeComponentByKind(2, path, counter));
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].title, "Error: Unable To Upgrade");
    // Refused before any byte is written, with a single error box.
    EXPECT_TRUE(instrument->raw.empty());
}

TEST_F(NewerTransfer, CalibrationFlagIsClearedOnceWithARestart) {
    connect(kConnectionGPIB);
    // A reply of 1 means the calibration flag is set.
    instrument->replies[":SERV:CAL? \"QA CONFIG\",0"] = "+1.00000000E+000\n";
    ASSERT_TRUE(driver->CheckCompatibility());
    const std::vector<std::string> expected{
        ":SERV:CAL:BEGIN", ":SERV:CAL \"QA CONFIG\",0,0", ":SERV:CAL:END", ":SERV:CAL:STORE \"QA CONFIG\"", "*WAI",
        ":SERV:PUP"};
    // The six commands must come back to back from :SERV:CAL:BEGIN: open, set to 0, close, store,
    // wait, then one restart.
    auto begin = std::find(instrument->commands.begin(), instrument->commands.end(), ":SERV:CAL:BEGIN");
    ASSERT_NE(begin, instrument->commands.end());
    EXPECT_EQ(std::vector<std::string>(begin, begin + 6), expected);
    EXPECT_EQ(instrument->count(":SERV:PUP"), 1);
    EXPECT_EQ(view.progress.status, "Connecting to the signal generator...");

    connect(kConnectionGPIB);
    // With the flag at 0 nothing is cleared and no restart is sent, but the SCPI language command
    // is still sent once.
    instrument->replies[":SERV:CAL? \"QA CONFIG\",0"] = "+0.00000000E+000\n";
    ASSERT_TRUE(driver->CheckCompatibility());
    EXPECT_EQ(instrument->count(":SERV:CAL:BEGIN"), 0);
    EXPECT_EQ(instrument->count(":SERV:PUP"), 0);
    EXPECT_EQ(instrument->count("syst:lang \"SCPI\""), 1);
}

TEST_F(OlderTransfer, CalibrationFlagOfTheOlderSeries) {
    configure = [](FakeInstrumentConnection& i) {
        i.identification = "Vantrell-Ossory, E7720B, GB1, B.03.80";
        // The older series addresses the flag by two numbers, 53,14, and stores it by the first.
        i.replies[":SERV:CAL? 53,14"] = "+1.00000000E+000\n";
    };
    connect(kConnectionGPIB);
    ASSERT_TRUE(driver->CheckCompatibility());
    // Each of the set, store and restart commands is sent exactly once.
    for (const char* command : {":SERV:CAL 53,14,0", ":SERV:CAL:STORE 53", ":SERV:PUP"}) {
        EXPECT_EQ(instrument->count(command), 1) << command;
    }
}

TEST_F(NewerTransfer, BootRomAndFlashChecks) {
    connect(kConnectionLAN);
    struct Case {
        const char* reply;
        bool passes;
    };
    const Case bootRom[] = {
        {"C.02.10,20260101,A.02.00 ,20250101\n", true},
        {"C.02.10,20260101,A.03.01 ,20250101\n", true},
        {"C.02.10,20260101,A.01.09 ,20250101\n", false},
        {"C.02.10,20260101,A.02.00\n", false},
    };
    std::string message;
    for (const auto& c : bootRom) {
        // A.02.00 and A.03.01 pass, A.01.09 fails, and a reply missing the last field fails; the
        // message states the requirement every time.
        instrument->replies[":DIAG:INFO:REV?"] = c.reply;
        EXPECT_EQ(driver->checkBootRomRevision(message), c.passes) << c.reply;
        EXPECT_NE(message.find("must be A.02.00 or later."), std::string::npos);
    }
    // Sets the threshold that the second field of the catalog reply is compared with.
    driver->setRequiredFlashSpace(500000);
    const Case flash[] = {
        {"20480,1048576,\"CONFIG_INFO.TXT,BIN,1234\"\n", true},
        {"20480,499999,\"CONFIG_INFO.TXT,BIN,1234\"\n", false},
        {"20480,1048576\n", true}, // nothing stored yet
        {"20480,499999\n", false},
        {"1048576\n", false},
        {"", true},
    };
    for (const auto& c : flash) {
        // A second field of 1048576 passes and 499999 fails, with or without file entries. A reply
        // of one field fails, and an empty reply passes.
        instrument->replies[":MMEM:CAT? \"/SYS\""] = c.reply;
        EXPECT_EQ(driver->checkFlashSpace(message), c.passes) << c.reply;
    }
    EXPECT_NE(message.find("does not have enough flash memory"), std::string::npos);
}

TEST_F(NewerTransfer, MainFirmwareEstimatePerConnection) {
    connect(kConnectionGPIB);
    // Each expected value is a product of fixed constants for the connection type; on GPIB the
    // argument picks between two bases.
    EXPECT_NEAR(driver->estimateTime(1), 1.558 * 0.402087456, 1e-9);
    EXPECT_NEAR(driver->estimateTime(0), 299.008 * 0.402087456, 1e-9);
    connect(kConnectionLAN);
    EXPECT_NEAR(driver->estimateTime(1), 1000.0 * 0.29784256, 1e-9);
    connect(kConnectionRS232);
    EXPECT_NEAR(driver->estimateTime(1), 1000.0 * 0.34715948, 1e-9);
}

// An older-series image: two segments of "WL", start, end and data.
Bytes olderImage(std::uint32_t start1, const Bytes& data1, std::uint32_t start2, const Bytes& data2) {
    // End addresses are inclusive: a 100-byte segment at 0x1000 ends at 0x1063.
    return concat({text("WL"), bigEndian(start1), bigEndian(start1 + static_cast<std::uint32_t>(data1.size()) - 1),
                   data1, text("WL"), bigEndian(start2),
                   bigEndian(start2 + static_cast<std::uint32_t>(data2.size()) - 1), data2});
}

TEST_F(OlderTransfer, MainFirmwareGoesInRecordsOfTheSegments) {
    configure = [](FakeInstrumentConnection& i) { i.identification = "Vantrell-Ossory, E7720B, GB1, B.03.80"; };
    connect(kConnectionGPIB);
    // Identification comes first, and entering upgrade mode with argument 1 is the first recorded
    // call.
    ASSERT_TRUE(driver->testConnectionToKVR(false));
    const Bytes first = pattern(200000, 3);
    const Bytes second = pattern(1000, 7);
    const auto path = writeFile("main.bin", olderImage(0x1000, first, 0x80000, second));
    std::uint64_t counter = 0;
    // With a size argument of 0, the segments' own headers give the lengths, and the counter sums
    // the data, 200000 + 1000.
    ASSERT_TRUE(driver->SendMainFw(path, 0, counter));
    EXPECT_EQ(counter, 201000u);
    // Only data reaches the wire; the driver consumes the "WL" headers.
    EXPECT_EQ(instrument->raw, concat({first, second}));
    // The 200000-byte segment at 4096 splits into records of at most 131072 bytes, 4096-135167
    // then 135168-204095; the 1000-byte segment at 524288 fits one. Each record is begun, written
    // and followed by prompt 3, and finish closes the load.
    EXPECT_EQ(instrument->calls,
              (std::vector<std::string>{"enterUpgradeMode 1", "prepare", "begin", "record 4096-135167", "prompt 3",
                                        "begin", "record 135168-204095", "prompt 3", "begin", "record 524288-525287",
                                        "prompt 3", "finish"}));
}

TEST_F(OlderTransfer, MainFirmwareWithABadHeaderIsRefused) {
    connect(kConnectionGPIB);
    Bytes image = olderImage(0x1000, pattern(100), 0x2000, pattern(100));
    // Breaks the "WL" of the first segment.
    image[0] = 'X';
    const auto path = writeFile("main.bin", image);
    std::uint64_t counter = 0;
    EXPECT_FALSE(driver->SendMainFw(path, 0, counter));
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].title, "Error: Invalid Selection");
    EXPECT_EQ(view.boxes[0].text,
              "The header block in the main firmware file is invalid.\nContact your local Customer Support office.");
    // Refused before any data goes out.
    EXPECT_TRUE(instrument->raw.empty());
}

TEST_F(OlderTransfer, DspFlashEraseCoversThirtyEightBlocks) {
    connect(kConnectionGPIB);
    ASSERT_TRUE(driver->eraseDspFlash());
    // There are 38 erase commands, blocks 0 to 37, each 2000 ms after the one before.
    ASSERT_EQ(instrument->commands.size(), 38u);
    EXPECT_EQ(instrument->commands.front(), ":DM:BERT:FIRM:FMEM:ERAS 0");
    EXPECT_EQ(instrument->commands.back(), ":DM:BERT:FIRM:FMEM:ERAS 37");
    EXPECT_EQ(instrument->commandTimes[1] - instrument->commandTimes[0], Milliseconds(2000));

    connect(kConnectionGPIB);
    int pumps = 0;
    // The display is kept alive once a second: two pumps per block, the abort in the fourth.
    view.onPump = [&] {
        if (++pumps == 8) {
            session.setAborted(true);
        }
    };
    EXPECT_FALSE(driver->eraseDspFlash());
    // The abort in the fourth block's wait stops after four commands.
    EXPECT_EQ(instrument->commands.size(), 4u);
}

TEST_F(OlderTransfer, DspFlashBlockWrite) {
    connect(kConnectionGPIB);
    const Bytes block = pattern(3000);
    const auto path = writeFile("block.bin", block);
    ASSERT_TRUE(driver->writeDspFlashBlock("B07", path));
    // "#43000" is a 4-digit length of 3000 bytes, placed after the block name and ahead of the
    // block's data.
    EXPECT_EQ(instrument->raw, concat({text(":DM:BERT:FIRMware:FMEMory:BLOCk B07, #43000"), block}));
}

TEST_F(OlderTransfer, LanIsRefused) {
    session.type = kConnectionLAN;
    bool made = false;
    // The factory sets made, showing whether createConnection got as far as building a transport.
    C_KVRBInstrument older(session, view, clock, [&](std::int32_t, IConnectionOwner&, IFrontEnd&, IClock&) {
        made = true;
        return std::unique_ptr<CConnectionBase>();
    });
    EXPECT_FALSE(older.createConnection());
    // LAN is rejected before the factory is called, leaving no connection and one error box.
    EXPECT_FALSE(made);
    EXPECT_EQ(older.connection(), nullptr);
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].title, "Error: Incompatible Connection Type");
}

TEST_F(OlderTransfer, FileSystemPreparationAndEraseStatus) {
    connect(kConnectionGPIB);
    EXPECT_TRUE(driver->prepareFileSystem());
    // Power-on type preset, then delete all memory, in that order.
    EXPECT_EQ(instrument->commands, (std::vector<std::string>{":SYST:PON:TYPE PRES", ":MEM:DEL:ALL"}));
    const auto before = clock.elapsed();
    // Argument 0 waits one second and shows the erase status.
    driver->blockTimeNotification(0);
    EXPECT_EQ(clock.elapsed() - before, Milliseconds(1000));
    EXPECT_EQ(view.progress.status, "Signal generator is erasing memory blocks");
}

} // namespace
} // namespace tmwkvr::test

/*
 * Runs the program's own drivers for the newer and older series against the simulated instrument
 * over real sockets and pseudo-terminals. Timing is shrunk on both sides. The fixture's start()
 * launches a simulator, builds connection parameters for LAN, GPIB or RS-232 from the endpoints it
 * reports, and connects a driver through the test session. After each step, tests check the
 * simulator's record: commands, data blocks, transferred files and boot images, compared by size,
 * SHA-256 hash and count. Parameterised suites repeat the main firmware tests over GPIB and
 * RS-232.
 */
#include "DriverFixture.h"
#include "instrument/KVRBInstrument.h"
#include "instrument/KvrCInstrument.h"
#include "release/ConfigSpecMgr.h"
#include "release/UpgradeItem.h"
#include "script/UpgradeCommandInterpreter.h"
#include "sim/Simulator.h"

#include <unistd.h>

#include <thread>

namespace tmwkvr::test {
namespace {

namespace fs = std::filesystem;

// The marker comes first, then byte i is (i*13) mod 256 up to size; for example, position 20 holds
// 4. A marker longer than size is returned as it stands.
std::string withMarker(const std::string& marker, std::size_t size) {
    std::string image = marker;
    for (std::size_t i = image.size(); i < size; ++i) {
        image.push_back(static_cast<char>((i * 13) % 256)); // every byte value, line feeds included
    }
    return image;
}

// Four bytes, most significant first; 0x60000 gives 00 06 00 00.
std::string bigEndian(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

// A driver with the program's own transports, talking to the simulated instrument over real
// sockets and pseudo-terminals; both run with their long waits shrunk.
template <class Driver> struct SimulatorDriverTest : ::testing::Test {
    // The same factor that start() gives the simulator, so both sides wait in proportion.
    RealClock clock{0.01};
    ScriptedView view;
    TestSession session{view, clock};
    std::unique_ptr<sim::Simulator> simulator;
    std::unique_ptr<Driver> driver;
    fs::path dir;
    std::string tablePath;

    void SetUp() override {
        // The process id and test name keep folders apart across parallel processes and tests.
        dir = fs::temp_directory_path() / ("driver-sim-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override {
        // The driver is destroyed before the simulator, so its connections close while the
        // endpoints still exist.
        driver.reset();
        simulator.reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Overrides the caller's time scale, serial flag and GPIB address. Only the series,
    // calibration flag and secured flag that tests set are taken from the caller.
    void start(sim::Options options, std::int32_t type) {
        options.timeScale = 0.01;
        options.serial = type == kConnectionRS232;
        options.gpibAddress = 7;
        simulator = std::make_unique<sim::Simulator>(options);
        simulator->start();
        const auto endpoints = simulator->endpoints();
        ConnectionInfo info;
        info.hostName = "127.0.0.1";
        info.port = endpoints.lan;
        info.tftpPort = endpoints.tftp;
        info.ftpPort = endpoints.ftp;
        if (type == kConnectionGPIB) {
            tablePath = (dir / "gpib.ini").string();
            // The table names board gpib1, so info.port is set to 1 and the address to 7, the same
            // address the simulator was given.
            std::ofstream(tablePath) << "[gpib1]\nbackend = prologix\nhost = 127.0.0.1\nport = " << endpoints.gpib
                                     << "\n";
            info.port = 1;
            info.address = 7;
            info.gpibBoardTable = tablePath;
        }
        if (type == kConnectionRS232) {
            info.serialDevice = endpoints.serial;
            // The simulated port takes 19200 baud here, instead of the 57600 the wizard test
            // selects.
            info.baud_rate = 19200;
        }
        session.type = type;
        session.parameters = info;
        driver = std::make_unique<Driver>(session, view, clock);
        session.driver = driver.get();
        ASSERT_TRUE(driver->createConnection());
    }

    std::string writeFile(const std::string& name, const std::string& content) {
        const auto path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Keeps the simulator's recorded entries of one kind, in the order they were recorded.
    std::vector<sim::RecordEntry> entries(sim::RecordEntry::Kind kind) const {
        std::vector<sim::RecordEntry> out;
        for (const auto& entry : simulator->record()) {
            if (entry.kind == kind) {
                out.push_back(entry);
            }
        }
        return out;
    }
    // Counts commands whose text matches exactly, arguments included.
    int commandCount(const std::string& command) const {
        int count = 0;
        for (const auto& entry : entries(sim::RecordEntry::Kind::Command)) {
            count += entry.text == command ? 1 : 0;
        }
        return count;
    }
};

using NewerOnSimulator = SimulatorDriverTest<C_KvrCInstrument>;
using OlderOnSimulator = SimulatorDriverTest<C_KVRBInstrument>;

TEST_F(NewerOnSimulator, CompatibilityClearsTheCalibrationFlagOnce) {
    sim::Options options;
    options.calFlag = true;
    start(options, kConnectionLAN);
    driver->setReleaseVersion("C.02.00");
    // The first check clears the flag. The second one must not repeat the service commands, so
    // each is counted once.
    ASSERT_TRUE(driver->CheckCompatibility());
    EXPECT_FALSE(simulator->instrument().calibrationFlag());
    EXPECT_EQ(driver->boxReleaseVersion(), "C.01.20");
    EXPECT_EQ(driver->model(), "E7710C");
    EXPECT_FALSE(driver->olderRelease());
    ASSERT_TRUE(driver->CheckCompatibility());
    EXPECT_EQ(commandCount(":SERV:CAL:BEGIN"), 1);
    EXPECT_EQ(commandCount(":SERV:PUP"), 1);
    EXPECT_TRUE(view.boxes.empty());
}

TEST_F(NewerOnSimulator, SecuredFlagBothWays) {
    for (bool secured : {true, false}) {
        sim::Options options;
        options.secured = secured;
        start(options, kConnectionLAN);
        // The session flag starts out as the opposite of the simulator's, so only the driver's
        // read can make it match.
        session.setInstrumentSecured(!secured);
        ASSERT_TRUE(driver->readInstalledOptions());
        EXPECT_EQ(session.instrumentSecured(), secured);
        EXPECT_FALSE(driver->readInstalledCards().known.empty());
    }
}

TEST_F(NewerOnSimulator, ComponentItemLoadsAndValidatesOverLan) {
    start({}, kConnectionLAN);
    const std::string image = withMarker("VERSION=A.05.00;", 150000);
    CConfigSpecMgr config;
    // A one-item configuration: the block command takes the file in place of %1, and validation
    // reads the revision back with no wait.
    ASSERT_TRUE(config.LoadText(
        "<UpgradeParameter-List Version=\"4.0\"><UpgradeItem ID=\"ARB_DSP\" Name=\"A10\"><UpgradeCommands>"
        "<Command>:DM:ARB:FIRM:BLOC {%1}</Command><Sleep>1000</Sleep></UpgradeCommands>"
        "<ValidationCommands><CompareVersions><CommandToGetCurrentVersion>:DIAG:ARB:FMWR:REV?"
        "</CommandToGetCurrentVersion><WaitTimeToGetCurrentVersion>0</WaitTimeToGetCurrentVersion>"
        "</CompareVersions></ValidationCommands></UpgradeItem></UpgradeParameter-List>"));
    UpgradeCommandInterpreter interpreter(config);
    CUpgradeItem item;
    item.m_strID = "ARB_DSP";
    item.m_strDisplayName = "ARB DSP";
    item.m_lstFiles = {writeFile("arb.bin", image)};
    item.m_strVersion = "A.05.00";
    ASSERT_TRUE(driver->runUpgradeCommands(item, interpreter));
    EXPECT_EQ(item.m_strStatusText, "Upgrade Successful");
    const auto blocks = entries(sim::RecordEntry::Kind::Block);
    ASSERT_EQ(blocks.size(), 1u);
    // Size and hash match the image exactly, so every byte value, line feeds included, went
    // through unchanged.
    EXPECT_EQ(blocks[0].size, image.size());
    EXPECT_EQ(blocks[0].sha256, sim::sha256Hex(image));
    EXPECT_EQ(driver->readComponentVersion(2), "A.05.00");
    EXPECT_TRUE(driver->validateItem(item, config, interpreter));

    // The release expects another version than the image carries: three corrections, then failure.
    item.m_strVersion = "A.06.00";
    EXPECT_FALSE(driver->validateItem(item, config, interpreter));
    // One original block plus three corrections makes four.
    EXPECT_EQ(entries(sim::RecordEntry::Kind::Block).size(), 4u);
    EXPECT_EQ(item.m_strStatusText,
              "The version of a file read from signal generator does not match the upgrade file version!");
}

TEST_F(NewerOnSimulator, MainFirmwareOverLan) {
    start({}, kConnectionLAN);
    const std::string image = withMarker("REVISION=C.02.30;", 400000);
    std::uint64_t counter = 0;
    ASSERT_TRUE(driver->sendMainFirmwareLan(writeFile("main.bin", image), image.size(), counter));
    EXPECT_EQ(simulator->instrument().firmwareRevision(), "C.02.30");
    // The connection is re-established after the firmware load, before the new revision is read
    // back.
    ASSERT_TRUE(driver->testConnectionToKVR(false));
    driver->checkReleaseVersion();
    EXPECT_EQ(driver->boxReleaseVersion(), "C.02.30");
}

TEST_F(NewerOnSimulator, ConfigurationFileOverLanByFtp) {
    start({}, kConnectionLAN);
    std::uint64_t counter = 0;
    ASSERT_TRUE(driver->updateConfigurationFileLan(writeFile("CONFIG_INFO.TXT", "OPTION=1\n"), 9, counter));
    // The counter advances by the nine bytes of "OPTION=1\n".
    EXPECT_EQ(counter, 9u);
    const auto files = entries(sim::RecordEntry::Kind::File);
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files.back().sha256, sim::sha256Hex(std::string("OPTION=1\n")));
}

class NewerMainFirmware : public NewerOnSimulator, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(NewerMainFirmware, LoadRecordsThroughTheBootRom) {
    start({}, GetParam());
    const std::string image = withMarker("REVISION=C.02.40;", 60000);
    ASSERT_TRUE(driver->testConnectionToKVR(false));
    // Must come before SendMainFw, which sends the records through the boot ROM it prepares.
    ASSERT_TRUE(driver->prepareMainFirmwareTransfer());
    std::uint64_t counter = 0;
    ASSERT_TRUE(driver->SendMainFw(writeFile("main.bin", image), image.size(), counter));
    EXPECT_EQ(counter, image.size());
    EXPECT_EQ(simulator->instrument().firmwareRevision(), "C.02.40");
    const auto images = entries(sim::RecordEntry::Kind::BootImage);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].sha256, sim::sha256Hex(image));
    EXPECT_TRUE(view.boxes.empty()) << view.boxes[0].text;
}

TEST_P(NewerMainFirmware, ComponentByKind) {
    start({}, GetParam());
    const std::string image = withMarker("VERSION=A.07.01;", 70000);
    std::uint64_t counter = 0;
    ASSERT_TRUE(driver->upgradeComponentByKind(11, writeFile("bbg2.bin", image), counter));
    const auto blocks = entries(sim::RecordEntry::Kind::Block);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].sha256, sim::sha256Hex(image));
    EXPECT_EQ(driver->readComponentVersion(11), "A.07.01");
}

INSTANTIATE_TEST_SUITE_P(Transports, NewerMainFirmware, ::testing::Values(kConnectionGPIB, kConnectionRS232),
                         [](const auto& info) {
                             // gtest parameter names allow only letters, digits and underscores,
                             // so "RS-232" becomes "RS232".
                             return std::string(connectionTypeName(info.param)) == "RS-232"
                                        ? std::string("RS232")
                                        : std::string(connectionTypeName(info.param));
                         });

TEST_F(NewerOnSimulator, MainFirmwareBySerialBootUpload) {
    start({}, kConnectionRS232);
    const std::string image = withMarker("REVISION=C.02.50;", 50000);
    ASSERT_TRUE(driver->prepareMainFirmwareTransfer());
    // Switches the transfer to serial boot upload, which asks the operator to power cycle the
    // instrument.
    driver->setUseSerialBootUpload(true);
    std::uint64_t counter = 0;
    ASSERT_TRUE(driver->SendMainFw(writeFile("main.bin", image), image.size(), counter));
    EXPECT_EQ(counter, image.size());
    EXPECT_EQ(simulator->instrument().firmwareRevision(), "C.02.50");
    EXPECT_NE(view.findBox("Power cycle the signal generator and click OK."), nullptr);
    EXPECT_EQ(driver->boxReleaseVersion(), "C.02.50");
}

class OlderMainFirmware : public OlderOnSimulator, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(OlderMainFirmware, TwoSegmentsInRecords) {
    sim::Options options;
    options.series = sim::Series::B;
    start(options, GetParam());
    const std::string first = withMarker("REVISION=B.04.10;", 150000);
    const std::string second = withMarker("", 5000);
    // Two records, each "WL", a big-endian start address, an inclusive end address and the data.
    // Each header adds 10 bytes, so the file is 155020 bytes long.
    const std::string file = "WL" + bigEndian(0x60000) + bigEndian(0x60000 + 150000 - 1) + first + "WL" +
                             bigEndian(0x200000) + bigEndian(0x200000 + 5000 - 1) + second;
    ASSERT_TRUE(driver->testConnectionToKVR(false));
    std::uint64_t counter = 0;
    ASSERT_TRUE(driver->SendMainFw(writeFile("main.bin", file), file.size(), counter));
    // Only record data counts: 150000 + 5000 = 155000, and the headers are left out.
    EXPECT_EQ(counter, 155000u);
    EXPECT_EQ(simulator->instrument().firmwareRevision(), "B.04.10");
    std::size_t recorded = 0;
    for (const auto& record : entries(sim::RecordEntry::Kind::BootRecord)) {
        recorded += record.size;
    }
    EXPECT_EQ(recorded, 155000u);
}

TEST_P(OlderMainFirmware, SecuredBitAndDspFlash) {
    sim::Options options;
    options.series = sim::Series::B;
    options.secured = true;
    start(options, GetParam());
    ASSERT_TRUE(driver->readInstalledOptions());
    EXPECT_TRUE(session.instrumentSecured());
    // The erase is sent exactly once.
    ASSERT_TRUE(driver->eraseDspFlash());
    EXPECT_EQ(commandCount(":DM:BERT:FIRM:FMEM:ERAS 37"), 1);
    const std::string image = withMarker("VERSION=B.02.00;", 20000);
    std::uint64_t counter = 0;
    ASSERT_TRUE(driver->upgradeComponentByKind(5, writeFile("opt300.bin", image), counter));
    const auto blocks = entries(sim::RecordEntry::Kind::Block);
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.back().sha256, sim::sha256Hex(image));
}

INSTANTIATE_TEST_SUITE_P(Transports, OlderMainFirmware, ::testing::Values(kConnectionGPIB, kConnectionRS232),
                         [](const auto& info) {
                             return std::string(connectionTypeName(info.param)) == "RS-232"
                                        ? std::string("RS232")
                                        : std::string(connectionTypeName(info.param));
                         });

} // namespace
} // namespace tmwkvr::test

namespace tmwkvr::test {
namespace {

// A reply that nobody read (it came after its query's pause) is not taken for the next query's:
// the flash check reads the catalogue, not the identification left on the line.
TEST_F(NewerOnSimulator, SerialQueryDoesNotTakeAnEarlierReply) {
    start({}, kConnectionRS232);
    // The reply to this query is never read; the sleep lets it arrive and sit on the line.
    ASSERT_TRUE(driver->sendCommand("*IDN?"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string message;
    // Succeeds only if the catalogue query gets its own reply rather than the identification left
    // over.
    EXPECT_TRUE(driver->checkFlashSpace(message));
    EXPECT_EQ(commandCount(":MMEM:CAT? \"/SYS\""), 1);
}

} // namespace
} // namespace tmwkvr::test

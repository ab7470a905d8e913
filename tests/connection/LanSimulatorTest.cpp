/*
 * Runs the LAN connection against the simulator, which serves commands, TFTP and FTP on loopback
 * ports, and checks results through the simulator's record of what it received. start builds and
 * starts a simulator with the given options, including any faults, then opens the connection with
 * all three ports; each test calls start itself so it can choose faults first. The record fills on
 * the simulator's own threads, so checks after a transfer poll it through awaitEntries.
 */
#include "connection/lan/Connection_LAN.h"
#include "connection/support/TestOwner.h"
#include "sim/Simulator.h"
#include "support/ScriptedView.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace tmwkvr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the whole file as raw bytes; an unopenable file gives an empty string.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct LanSimulatorTest : ::testing::Test {
    void start(sim::Options options = {}) {
        // Overrides any timeScale the caller set.
        options.timeScale = 0.01;
        simulator = std::make_unique<sim::Simulator>(options);
        simulator->start();
        ConnectionInfo info;
        info.hostName = "127.0.0.1";
        info.port = simulator->endpoints().lan;
        info.tftpPort = simulator->endpoints().tftp;
        info.ftpPort = simulator->endpoints().ftp;
        // Calling start again after reset builds a new simulator and reopens the connection with
        // its new ports.
        ASSERT_TRUE(lan.openConnection(info));
    }
    void SetUp() override {
        // One directory per process, shared by the tests of a run and removed after each test.
        directory = fs::temp_directory_path() / ("lan-sim-" + std::to_string(::getpid()));
        fs::create_directories(directory);
    }
    void TearDown() override { fs::remove_all(directory); }

    // The instrument works on what it received on its own threads: give it a moment.
    std::vector<sim::RecordEntry> awaitEntries(sim::RecordEntry::Kind kind, std::size_t count) const {
        // Polls every 10 ms for up to 5 s and returns what it found, which may hold fewer than
        // count; callers assert the size.
        auto deadline = std::chrono::steady_clock::now() + 5s;
        auto found = entries(kind);
        while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
            found = entries(kind);
        }
        return found;
    }

    std::vector<sim::RecordEntry> entries(sim::RecordEntry::Kind kind) const {
        std::vector<sim::RecordEntry> out;
        // Keeps entries of the given kind in record order.
        for (const auto& entry : simulator->record()) {
            if (entry.kind == kind) {
                out.push_back(entry);
            }
        }
        return out;
    }

    RealClock clock{1.0};
    test::ScriptedView view;
    test::TestOwner owner;
    CConnection_LAN lan{&owner, view, clock};
    std::unique_ptr<sim::Simulator> simulator;
    fs::path directory;
};

TEST_F(LanSimulatorTest, CommandsAndQueries) {
    start();
    ConnectionVariant reply;
    ASSERT_TRUE(lan.query(ConnectionVariant("*IDN?"), reply, false));
    EXPECT_EQ(reply.toText(), "Morvane Technologies, E7710C, US00012345, C.01.20\n");
    ASSERT_TRUE(lan.writeString("*CLS"));
    ASSERT_TRUE(lan.query(ConnectionVariant("syst:err?"), reply, false));
    EXPECT_EQ(reply.toText(), "+0,\"No error\"\n");
    auto commands = entries(sim::RecordEntry::Kind::Command);
    // Three commands arrive: *IDN?, *CLS and syst:err?, so *CLS is second.
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[1].text, "*CLS");
}

TEST_F(LanSimulatorTest, LongReplyIsReadWhole) {
    sim::Options options;
    std::string optionsText;
    while (optionsText.size() < 1500) {
        // Entries named A10 to A99 follow one another until the text reaches 1500 characters; a
        // last entry ends it without a trailing comma.
        optionsText += "\"A" + std::to_string(optionsText.size() % 90 + 10) + ",A.02.01,ARBITRARY WAVEFORM OPTION\",";
    }
    optionsText += "\"HB6\"";
    options.optionsText = optionsText;
    start(options);
    ConnectionVariant reply;
    ASSERT_TRUE(lan.query(ConnectionVariant(":DIAG:INFO:OPT:DET?"), reply, false));
    EXPECT_EQ(reply.toText(), optionsText + "\n");
}

TEST_F(LanSimulatorTest, InstrumentDroppingTheConnectionFailsTheQuery) {
    sim::Options options;
    // The fault makes the simulator drop the LAN connection; the query must fail in under 5 s
    // instead of running out the reply deadline.
    options.faults.push_back(sim::parseFault("drop-after=3@lan"));
    start(options);
    auto before = clock.now();
    ConnectionVariant reply;
    EXPECT_FALSE(lan.query(ConnectionVariant("*IDN?"), reply, false));
    EXPECT_LT(clock.now() - before, 5s);
}

TEST_F(LanSimulatorTest, FileBlockStreamsIntactAndReadsBackWithHashCharacters) {
    start();
    std::string content;
    for (int i = 0; content.size() < 3 * CConnection_LAN::kFileChunk + 77; ++i) {
        // Each piece is "#", a number, a line feed and one byte i % 251, so hash characters and
        // line feeds run all through the data.
        content += "#" + std::to_string(i) + "\n" + std::string(1, static_cast<char>(i % 251));
    }
    fs::path source = directory / "setup.bin";
    std::ofstream(source, std::ios::binary) << content;
    std::string length = std::to_string(content.size());
    // The header is "#", the count of length digits, then the length: 12345 bytes would give
    // "#512345".
    std::string header = ":MMEM:DATA \"/USER/setup.bin\",#" + std::to_string(length.size()) + length;
    ASSERT_TRUE(lan.sendFileBlock(header, source.string()));

    auto blocks = awaitEntries(sim::RecordEntry::Kind::Block, 1);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].size, content.size());
    // The simulator recorded one block of the right size and hash.
    EXPECT_EQ(blocks[0].sha256, sim::sha256Hex(content));

    fs::path copy = directory / "readback.bin";
    // Reading back, the "#" characters inside the data must not be taken for a header.
    ASSERT_TRUE(lan.queryToFile(":MMEM:DATA? \"/USER/setup.bin\"", copy.string()));
    EXPECT_TRUE(readFile(copy) == content);
}

std::string makeImage(const fs::path& path, std::size_t size) {
    // The content begins with a revision text and is padded to size bytes with (position * 7) mod
    // 256; it is returned for comparison.
    std::string content = "REVISION=C.01.30;";
    while (content.size() < size) {
        content += static_cast<char>(content.size() * 7 % 256);
    }
    std::ofstream(path, std::ios::binary) << content;
    return content;
}

TEST_F(LanSimulatorTest, TftpPutDeliversTheImage) {
    start();
    std::string content = makeImage(directory / "main.bin", 300000);
    ASSERT_TRUE(lan.sendFileByTftp((directory / "main.bin").string(), ""));
    auto files = awaitEntries(sim::RecordEntry::Kind::File, 1);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].transport, sim::Transport::Tftp);
    EXPECT_EQ(files[0].size, content.size());
    EXPECT_EQ(files[0].sha256, sim::sha256Hex(content));
    // bytesDone reached the whole file and the owner was pumped during the transfer.
    EXPECT_EQ(owner.bytesDone, content.size());
    EXPECT_GT(owner.pumps, 0);
}

TEST_F(LanSimulatorTest, TftpErrorCarriesTheServersText) {
    sim::Options options;
    options.faults.push_back(sim::parseFault("tftp-error=3:Disk full or allocation exceeded"));
    start(options);
    makeImage(directory / "main.bin", 5000);
    EXPECT_FALSE(lan.sendFileByTftp((directory / "main.bin").string(), ""));
    // The server's text is reported raw in lastTransferError and, with the server's address, in
    // lastCause.
    EXPECT_EQ(lan.lastTransferError(), "Disk full or allocation exceeded");
    EXPECT_EQ(lan.lastCause(), "the TFTP server at 127.0.0.1:" + std::to_string(simulator->endpoints().tftp) +
                                   " answered: Disk full or allocation exceeded");
    // A transfer that then succeeds leaves no cause behind.
    simulator.reset();
    // The new simulator has no faults, so the same transfer succeeds and clears lastCause.
    start();
    EXPECT_TRUE(lan.sendFileByTftp((directory / "main.bin").string(), ""));
    EXPECT_EQ(lan.lastCause(), "");
}

TEST_F(LanSimulatorTest, TftpAbortStopsTheTransfer) {
    start();
    makeImage(directory / "main.bin", 2'000'000);
    // The owner reports an abort after its first pump; the transfer ends in under 5 s and the
    // simulator records no file.
    owner.abortAfterPumps = 1;
    auto before = clock.now();
    EXPECT_FALSE(lan.sendFileByTftp((directory / "main.bin").string(), ""));
    EXPECT_LT(clock.now() - before, 5s);
    EXPECT_TRUE(entries(sim::RecordEntry::Kind::File).empty());
}

TEST_F(LanSimulatorTest, FtpUploadIntoADirectory) {
    start();
    std::string content = makeImage(directory / "config.cfg", 70000);
    // Uploads into /USER; the recorded entry's text must name the file and its hash must match.
    FtpUploadRequest request{(directory / "config.cfg").string(), "/USER", "", "unlock", "vapid"};
    ASSERT_TRUE(lan.sendFileByFtp(request));
    auto files = awaitEntries(sim::RecordEntry::Kind::File, 1);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].transport, sim::Transport::Ftp);
    EXPECT_NE(files[0].text.find("config.cfg"), std::string::npos);
    EXPECT_EQ(files[0].sha256, sim::sha256Hex(content));
}

TEST_F(LanSimulatorTest, FtpRefusedLoginIsReportedInTheServersWords) {
    sim::Options options;
    options.faults.push_back(sim::parseFault("ftp-login-refused"));
    start(options);
    makeImage(directory / "config.cfg", 100);
    FtpUploadRequest request{(directory / "config.cfg").string(), "/USER", "", "unlock", "vapid"};
    EXPECT_FALSE(lan.sendFileByFtp(request));
    EXPECT_EQ(lan.lastTransferError(), "530 Login incorrect");
    EXPECT_EQ(lan.lastCause(), "the FTP server at 127.0.0.1:" + std::to_string(simulator->endpoints().ftp) +
                                   " answered: 530 Login incorrect");
    // A refused login leaves no file recorded.
    EXPECT_TRUE(entries(sim::RecordEntry::Kind::File).empty());
}

TEST_F(LanSimulatorTest, FtpAbortStopsTheUpload) {
    start();
    // 8 million bytes keep the upload running long enough for the first pump's abort to stop it.
    makeImage(directory / "big.cfg", 8'000'000);
    owner.abortAfterPumps = 1;
    FtpUploadRequest request{(directory / "big.cfg").string(), "/USER", "", "unlock", "vapid"};
    EXPECT_FALSE(lan.sendFileByFtp(request));
    EXPECT_EQ(lan.lastTransferError(), "Transfer aborted");
    EXPECT_EQ(lan.lastCause(), ""); // an abort is no failure to explain
}

} // namespace
} // namespace tmwkvr

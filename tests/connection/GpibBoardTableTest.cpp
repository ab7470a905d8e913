/*
 * Tests reading the GPIB board table, and the resource manager that opens sessions through that
 * table. The table is INI-style text with one [gpibN] section per board. parse works on text plus
 * a file name that every error message must contain. load adds the file handling: a default path
 * under XDG_CONFIG_HOME that may be absent, a given path that must exist, and refusal of a link to
 * a device, a pipe or an oversized file. The resource manager turns "GPIBn::a" texts into a board
 * and an address, and reports open failures through its error info.
 */
#include "connection/gpib/GpibBoardTable.h"
#include "connection/gpib/GpibResourceManager.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tmwkvr {
namespace {

TEST(GpibBoardTable, ReadsBothBackendsAndDefaultsTheRest) {
    // Text after ';' is cut from values, section and backend names ignore case, and a prologix
    // board takes either a host and TCP port or a serial device with a baud rate.
    const char* text = "; boards of the production line\n"
                       "[gpib0]\n"
                       "backend = prologix\n"
                       "host = 127.0.0.1      ; a TCP controller\n"
                       "port = 1234\n"
                       "[gpib1]\n"
                       "backend = linux-gpib\n"
                       "minor = 3\n"
                       "[GPIB2]\n"
                       "backend = Prologix\n"
                       "device = /dev/ttyUSB0\n"
                       "baud = 115200\n";
    GpibBoardTable table;
    std::string error;
    ASSERT_TRUE(GpibBoardTable::parse(text, "boards.ini", table, error)) << error;

    auto tcp = table.board(0);
    EXPECT_EQ(tcp.backend, GpibBackend::Prologix);
    EXPECT_EQ(tcp.host, "127.0.0.1");
    EXPECT_EQ(tcp.tcpPort, 1234);
    // A board reached over TCP keeps an empty device.
    EXPECT_TRUE(tcp.device.empty());

    auto kernel = table.board(1);
    EXPECT_EQ(kernel.backend, GpibBackend::LinuxGpib);
    EXPECT_EQ(kernel.minor, 3);
    // With no library key, the kernel backend gets the default library name.
    EXPECT_EQ(kernel.library, "libgpib.so.0");

    auto serial = table.board(2);
    EXPECT_EQ(serial.backend, GpibBackend::Prologix);
    EXPECT_EQ(serial.device, "/dev/ttyUSB0");

    // A board without a section is the kernel driver's board of the same minor number.
    auto absent = table.board(5);
    EXPECT_EQ(absent.backend, GpibBackend::LinuxGpib);
    // The minor number falls back to the board number, so board 5 gets minor 5.
    EXPECT_EQ(absent.minor, 5);
}

TEST(GpibBoardTable, RefusesFaultyTablesWithAMessageNamingTheFault) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Each text carries one fault. A prologix board needs exactly one of host and device, a port
    // belongs only with a host, keys of the other backend are unknown, and a repeated section is
    // refused even with another section between.
    const Case cases[] = {
        {"[gpib0]\nbackend = usbtmc\n", "unknown backend \"usbtmc\""},
        {"[gpib0]\nbackend = prologix\n", "needs either host"},
        {"[gpib0]\nbackend = prologix\nhost = a\ndevice = /dev/ttyUSB0\n", "needs either host"},
        {"[gpib0]\nbackend = prologix\nhost = a\nport = 70000\n", "port \"70000\""},
        {"[gpib0]\nbackend = prologix\ndevice = /dev/ttyS0\nport = 1234\n", "TCP port for a serial device"},
        {"[gpib0]\nbackend = prologix\nhots = a\n", "key \"hots\""},
        {"[gpib0]\nbackend = linux-gpib\nminor = -1\n", "minor number \"-1\""},
        {"[gpib0]\nbackend = linux-gpib\nhost = a\n", "key \"host\""},
        {"[board0]\nbackend = linux-gpib\n", "does not name a board"},
        {"[gpib0]\nminor = 1\n[gpib1]\nminor = 2\n[gpib0]\nminor = 3\n", "board 0 is described twice"},
        {"[gpib0]\nthis line is no pair\n", "line 2"},
    };
    for (const auto& c : cases) {
        GpibBoardTable table;
        std::string error;
        EXPECT_FALSE(GpibBoardTable::parse(c.text, "boards.ini", table, error)) << c.text;
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.text << " gave: " << error;
        // Besides naming the fault, every message must name the file given to parse.
        EXPECT_NE(error.find("boards.ini"), std::string::npos) << error;
    }
}

TEST(GpibBoardTable, DefaultFileMayBeAbsentButAGivenOneMustExist) {
    // The process id in the name keeps parallel test processes apart.
    auto dir = std::filesystem::temp_directory_path() / ("gpib-table-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "tmwkvr-upgrade");
    // The variable is saved and restored at the end, since setenv changes it for every later test
    // in this process.
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    std::string saved = previous != nullptr ? previous : "";
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);

    EXPECT_EQ(GpibBoardTable::defaultPath(), (dir / "tmwkvr-upgrade" / "gpib-boards.ini").string());
    GpibBoardTable table;
    std::string error;
    // An empty path means the default file; while that file is missing, load still succeeds with
    // an empty table.
    EXPECT_TRUE(GpibBoardTable::load("", table, error)) << error;
    EXPECT_EQ(table.size(), 0u);

    std::ofstream(dir / "tmwkvr-upgrade" / "gpib-boards.ini") << "[gpib4]\nbackend = linux-gpib\nminor = 0\n";
    EXPECT_TRUE(GpibBoardTable::load("", table, error)) << error;
    // Minor 0 differs from the minor 4 an absent section would give, so this proves the default
    // file was read.
    EXPECT_EQ(table.board(4).minor, 0);

    const std::string missing = (dir / "nowhere.ini").string();
    // An explicitly given path must exist; the message names it and says it cannot be opened.
    EXPECT_FALSE(GpibBoardTable::load(missing, table, error));
    EXPECT_NE(error.find(missing), std::string::npos) << error;
    EXPECT_NE(error.find("cannot be opened"), std::string::npos) << error;

    if (previous != nullptr) {
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
    std::filesystem::remove_all(dir);
}

// A table that is a device (through a link) or a pipe is refused without being read.
TEST(GpibBoardTable, ATableThatIsNoRegularFileIsRefusedAtOnce) {
    const auto dir = std::filesystem::temp_directory_path() / ("gpib-special-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Reading these would not end: /dev/zero yields bytes forever, and opening a FIFO with no
    // writer blocks. The test would hang if the file type were not checked first.
    std::filesystem::create_symlink("/dev/zero", dir / "zero.ini");
    ASSERT_EQ(::mkfifo((dir / "pipe.ini").c_str(), 0600), 0);
    // This table would parse; its only fault is its size, from a 70000-character comment line.
    std::ofstream(dir / "large.ini") << "[gpib0]\nbackend = prologix\nhost = h\n; " << std::string(70000, 'x') << "\n";
    for (const char* name : {"zero.ini", "pipe.ini", "large.ini"}) {
        GpibBoardTable table;
        std::string error;
        EXPECT_FALSE(GpibBoardTable::load((dir / name).string(), table, error)) << name;
        EXPECT_NE(error.find(name), std::string::npos) << error;
    }
    std::filesystem::remove_all(dir);
}

TEST(GpibResourceManager, ParsesResourceTexts) {
    struct Case {
        const char* text;
        bool valid;
        int board;
        int address;
    };
    // Accepted texts have the form "GPIBn::a". The prefix ignores case, the board must be plain
    // digits, and the address may not be negative or above 30. A single colon, a trailing
    // character or an extra part fails.
    const Case cases[] = {
        {"GPIB0::19", true, 0, 19}, {"GPIB1::7", true, 1, 7},    {"gpib2::30", true, 2, 30},
        {"GPIB0::31", false, 0, 0}, {"GPIB0::-1", false, 0, 0},  {"GPIB::19", false, 0, 0},
        {"GPIB0:19", false, 0, 0},  {"GPIB0::19x", false, 0, 0}, {"TCPIP0::host", false, 0, 0},
        {"GPIB0::", false, 0, 0},   {"GPIB+1::2", false, 0, 0},  {"GPIB0::19::X", false, 0, 0},
    };
    for (const auto& c : cases) {
        // Both outputs start at -1, so a valid case proves that they were written.
        std::int32_t board = -1;
        std::int32_t address = -1;
        EXPECT_EQ(GpibResourceManager::parseResource(c.text, board, address), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(board, c.board) << c.text;
            EXPECT_EQ(address, c.address) << c.text;
        }
    }
}

TEST(GpibResourceManager, ReportsWhyAnOpenFailed) {
    test::ManualClock clock;
    GpibBoardTable table;
    std::string error;
    // The library path leads nowhere, so opening board 1 gets past the table and fails at library
    // loading.
    ASSERT_TRUE(GpibBoardTable::parse("[gpib1]\nbackend = linux-gpib\nlibrary = /nonexistent/libgpib.so.0\n", "t",
                                      table, error));
    GpibResourceManager manager(table, clock);
    std::unique_ptr<IGpibSession> session;

    // A single colon is refused before any library is loaded, and the description quotes the text.
    EXPECT_EQ(manager.open("GPIB1:7", session), kGpibErrorInvalidResource);
    EXPECT_NE(manager.errorInfo().description.find("GPIB1:7"), std::string::npos);

    // The failure leaves no session. The description names the library, and the source names the
    // resource.
    EXPECT_EQ(manager.open("GPIB1::7", session), kGpibErrorLibrary);
    EXPECT_EQ(session, nullptr);
    EXPECT_NE(manager.errorInfo().description.find("/nonexistent/libgpib.so.0"), std::string::npos)
        << manager.errorInfo().description;
    EXPECT_NE(manager.errorInfo().source.find("GPIB1::7"), std::string::npos) << manager.errorInfo().source;

    GpibErrorInfo info;
    // create reads the table file itself and returns null when it is missing, putting the path
    // into the error info.
    EXPECT_EQ(GpibResourceManager::create("/nonexistent/boards.ini", clock, info), nullptr);
    EXPECT_NE(info.description.find("/nonexistent/boards.ini"), std::string::npos);
}

} // namespace
} // namespace tmwkvr

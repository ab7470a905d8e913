/*
 * Checks the linux-gpib backend, first through pure checks of the timeout-code table and of
 * library loading, then through sessions opened by GpibResourceManager against a board table that
 * names the library given by TMWKVR_GPIB_STANDIN. An environment variable holding a loopback
 * address points that library at a GpibFakeController, which serves on its own thread in real time
 * because the library's calls block. The fixture also opens the library with dlopen to call two
 * hooks: one reports the last timeout code the library was given, the other how many descriptors
 * are open. After each test it removes the variable and drops its handle.
 */
#include "connection/GpibFakeController.h"
#include "connection/gpib/GpibResourceManager.h"
#include "connection/gpib/LinuxGpibLibrary.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>

namespace tmwkvr {
namespace {

using test::GpibFakeController;

TEST(LinuxGpibLibrary, TimeoutsRoundUpToTheNextStep) {
    struct Case {
        std::int32_t ms;
        int code;
    };
    // Each code is one step, and a timeout that falls between steps takes the next longer one. So
    // 3000 ms gives 12 while 3001 ms already gives 13, the same code as 5000 and 10000 ms. 300001
    // ms and anything larger give 17.
    const Case cases[] = {{1, 5},     {2, 6},      {3, 6},      {100, 9},     {1000, 11},   {3000, 12},   {3001, 13},
                          {5000, 13}, {10000, 13}, {50000, 15}, {300000, 16}, {300001, 17}, {2000000, 17}};
    for (const auto& c : cases) {
        EXPECT_EQ(linuxGpibTimeoutCode(c.ms), c.code) << c.ms;
    }
}

TEST(LinuxGpibLibrary, MissingLibraryOrCallsAreReportedNotFatal) {
    std::string error;
    // A path that cannot be opened yields no library and an error that names the path.
    EXPECT_EQ(LinuxGpibLibrary::load("/nonexistent/libgpib.so.0", error), nullptr);
    EXPECT_NE(error.find("/nonexistent/libgpib.so.0"), std::string::npos) << error;
    // A library that is there but is not the GPIB library.
    EXPECT_EQ(LinuxGpibLibrary::load("libm.so.6", error), nullptr);
    // libm opens but lacks the GPIB entry points, so the error lists missing symbols such as ibdev
    // and ThreadIbcntl.
    EXPECT_NE(error.find("ibdev"), std::string::npos) << error;
    EXPECT_NE(error.find("ThreadIbcntl"), std::string::npos) << error;
}

// The binding loaded with dlopen from the stand-in library, which carries the calls to a
// controller on its own thread (the library blocks, as the real one does).
class LinuxGpibSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        controller.setResponder([](int address, const std::string& message) -> std::optional<std::string> {
            if (message == "*IDN?\n") {
                return "Morvane Technologies, E8810C, US40000002, C.02.10\n";
            }
            if (message == "ADDR?\n") {
                return std::to_string(address) + "\n";
            }
            // A definite-length block. "#6" says six length digits follow, then come 100000 data
            // bytes and a line feed, 100009 bytes in all. Data byte i is i*7 mod 256, so every
            // byte value occurs.
            if (message == ":MMEM:DATA? \"/USER/big.bin\"\n") {
                std::string block = "#6100000";
                for (int i = 0; i < 100000; ++i) {
                    block.push_back(static_cast<char>(i * 7 % 256));
                }
                return block + "\n";
            }
            return std::nullopt;
        });
        // Serving on a thread keeps replies coming while the test thread is blocked inside a
        // library call.
        controller.startThread();
        ::setenv("TMWKVR_GPIB_STANDIN_CONTROLLER", ("127.0.0.1:" + std::to_string(controller.port())).c_str(), 1);
        std::string error;
        ASSERT_TRUE(GpibBoardTable::parse(std::string("[gpib1]\nbackend = linux-gpib\nminor = 0\nlibrary = ") +
                                              TMWKVR_GPIB_STANDIN + "\n",
                                          "t", table, error))
            << error;
        // This handle keeps one loaded instance of the library. A later dlopen of the same path by
        // the session reuses it, so the two hooks read the state the session's calls leave.
        standin = ::dlopen(TMWKVR_GPIB_STANDIN, RTLD_NOW);
        ASSERT_NE(standin, nullptr);
        lastTimeout = reinterpret_cast<int (*)()>(::dlsym(standin, "tmwkvr_standin_last_timeout"));
        openDescriptors = reinterpret_cast<int (*)()>(::dlsym(standin, "tmwkvr_standin_open_descriptors"));
    }
    void TearDown() override {
        ::unsetenv("TMWKVR_GPIB_STANDIN_CONTROLLER");
        if (standin != nullptr) {
            ::dlclose(standin);
        }
    }

    // A fresh manager is made for each call. On failure the EXPECT records the manager's error and
    // a null session is returned.
    std::unique_ptr<IGpibSession> open(const char* resource) {
        GpibResourceManager manager(table, clock);
        std::unique_ptr<IGpibSession> session;
        EXPECT_EQ(manager.open(resource, session), kGpibSuccess) << manager.errorInfo().description;
        return session;
    }

    std::string read(IGpibSession& session) {
        ConnectionVariant reply;
        EXPECT_EQ(session.readFormatted(reply, "K"), kGpibSuccess) << session.errorInfo().description;
        return reply.toText();
    }

    // A scale of 1.0 runs at real speed, which the threaded controller and the library's blocking
    // waits need.
    RealClock clock{1.0};
    GpibFakeController controller{clock};
    GpibBoardTable table;
    void* standin = nullptr;
    int (*lastTimeout)() = nullptr;
    int (*openDescriptors)() = nullptr;
};

TEST_F(LinuxGpibSessionTest, CommandsRepliesAndBlocksThroughTheLibrary) {
    auto session = open("GPIB1::7");
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(session->writeFormatted(ConnectionVariant("ADDR?\n")), kGpibSuccess);
    EXPECT_EQ(read(*session), "7\n");
    ASSERT_EQ(session->writeFormatted(ConnectionVariant("*IDN?\n")), kGpibSuccess);
    EXPECT_EQ(read(*session), "Morvane Technologies, E8810C, US40000002, C.02.10\n");

    // Larger than one ibrd: read on until the library reports END.
    ASSERT_EQ(session->writeFormatted(ConnectionVariant(":MMEM:DATA? \"/USER/big.bin\"\n")), kGpibSuccess);
    std::string big = read(*session);
    // Eight header bytes, 100000 data bytes and the closing line feed.
    ASSERT_EQ(big.size(), 8u + 100000u + 1u);
    EXPECT_EQ(big.substr(0, 8), "#6100000");
    // The last data byte must be 99999*7 mod 256 = 89, so the tail arrived in order across several
    // ibrd calls.
    EXPECT_EQ(static_cast<unsigned char>(big[8 + 99999]), 99999 * 7 % 256);

    std::vector<std::uint8_t> block;
    for (int i = 0; i < 256; ++i) {
        block.push_back(static_cast<std::uint8_t>(i));
    }
    // All 256 byte values followed by the text of a controller command, which must reach the
    // instrument as data.
    block.insert(block.end(), {'+', '+', 'c', 'l', 'r', '\n'});
    ASSERT_EQ(session->writeRaw(static_cast<std::int32_t>(block.size()), block), kGpibSuccess);
    ASSERT_EQ(session->clear(), kGpibSuccess);
    ASSERT_EQ(session->writeRaw(0, block), kGpibSuccess);

    std::vector<GpibFakeController::Message> messages;
    // The controller serves on its own thread, so the test waits up to 200 × 5 ms, one real
    // second, for the clear to reach it.
    for (int attempt = 0; attempt < 200 && controller.commandCount("++clr") == 0; ++attempt) {
        clock.sleepFor(Milliseconds(5));
    }
    messages = controller.messages();
    // The four messages are ADDR?, *IDN?, the file query and the raw block; clear() and the
    // zero-count write add none.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[3].bytes, std::string(block.begin(), block.end()));
    EXPECT_EQ(messages[3].address, 7);
    EXPECT_TRUE(messages[3].eoi);
    // The single ++clr comes from clear(); the same text inside the raw block stayed data.
    EXPECT_EQ(controller.commandCount("++clr"), 1);
}

TEST_F(LinuxGpibSessionTest, TimeoutsAreSetAsStepsAndAReadThatTimesOutFails) {
    auto session = open("GPIB1::7");
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(session->setTimeout(5000), kGpibSuccess);
    // The library receives the same step codes as in the table above: 5000 ms gives 13 and 50000
    // ms gives 15.
    EXPECT_EQ(lastTimeout(), 13);
    ASSERT_EQ(session->setTimeout(50000), kGpibSuccess);
    EXPECT_EQ(lastTimeout(), 15);

    ASSERT_EQ(session->setTimeout(100), kGpibSuccess);
    // The responder answers nothing to *RST, so the 100 ms read must fail as a timeout. Its
    // description carries EABO and its source names the resource.
    ASSERT_EQ(session->writeFormatted(ConnectionVariant("*RST\n")), kGpibSuccess);
    ConnectionVariant reply;
    EXPECT_EQ(session->readFormatted(reply, "K"), kGpibErrorTimeout);
    EXPECT_NE(session->errorInfo().description.find("EABO"), std::string::npos) << session->errorInfo().description;
    EXPECT_NE(session->errorInfo().source.find("GPIB1::7"), std::string::npos);

    // The descriptor is taken off line when the session ends.
    EXPECT_EQ(openDescriptors(), 1);
    session.reset();
    // Ending the session brings the library's open descriptor count from 1 to 0.
    EXPECT_EQ(openDescriptors(), 0);
}

TEST_F(LinuxGpibSessionTest, NoDeviceGivesAnOpenError) {
    ::setenv("TMWKVR_GPIB_STANDIN_CONTROLLER", "127.0.0.1:1", 1);
    GpibResourceManager manager(table, clock);
    std::unique_ptr<IGpibSession> session;
    // With the library pointed at port 1 instead of the controller, the open fails as
    // resource-not-found and the description carries ENEB.
    EXPECT_EQ(manager.open("GPIB1::7", session), kGpibErrorResourceNotFound);
    EXPECT_NE(manager.errorInfo().description.find("ENEB"), std::string::npos) << manager.errorInfo().description;
}

} // namespace
} // namespace tmwkvr

/*
 * Tests file transfer into the Simulator over TFTP and FTP, mostly by running curl against its
 * ports and then reading the simulator's record and instrument state. A TFTP upload whose image
 * carries a REVISION= tag restarts the instrument with that revision; one without stays in the
 * boot ROM, from which another TFTP upload recovers it. A raw UDP client checks the block-size
 * negotiation, and the FTP tests check storing, catalog figures, credentials and injected faults.
 */
#include "sim/SimClient.h"
#include "sim/Simulator.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace tmwkvr::sim {
namespace {

using namespace std::chrono_literals;
using test::runProgram;

// Keeps every port but GPIB open, at time scale 0.01.
Options fastOptions() {
    Options options;
    options.timeScale = 0.01;
    options.gpibPort = -1;
    return options;
}

// Deterministic filler: the same seed always gives the same bytes, each taken from the low 8 bits
// of one generator output.
std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(generator() & 0xff);
    }
    return bytes;
}

// Returns the first File entry sent over the given transport, or nullptr; the pointer points into
// record, so that vector must outlive any use of it, which is why the tests that dereference it
// keep the record in a local.
const RecordEntry* findFile(const std::vector<RecordEntry>& record, Transport transport) {
    for (const auto& entry : record) {
        if (entry.kind == RecordEntry::Kind::File && entry.transport == transport) {
            return &entry;
        }
    }
    return nullptr;
}

// The identification once the instrument answers again after a restart.
std::string idnAfterRestart(int port) {
    // Each try waits at most 500 ms within a 3 s budget; a refused or empty reply counts as not
    // yet up, and "<no reply>" makes a failed EXPECT_EQ show a readable value.
    auto deadline = std::chrono::steady_clock::now() + 3s;
    std::optional<std::string> reply;
    while (std::chrono::steady_clock::now() < deadline) {
        reply = test::lanQuery(port, "*IDN?\n", 500ms);
        if (reply && !reply->empty()) {
            return *reply;
        }
        std::this_thread::sleep_for(10ms);
    }
    return "<no reply>";
}

TEST(SimulatorTftp, CurlLoadsMainFirmwareAndTheInstrumentRestartsWithItsRevision) {
    Simulator simulator(fastOptions());
    simulator.start();
    const auto endpoints = simulator.endpoints();
    // Several blocks, and an image whose size is an exact multiple of the block size (ends with an empty block).
    const std::string image = "KVR IMAGE REVISION=C.02.50;" + randomBytes(1468 * 40 - 27, 7);
    std::string path = test::writeTemporaryFile("kvr_c0250.bin", image);
    // --tftp-blksize asks for 1468-byte blocks, the largest size the simulator grants, as the
    // raw-client test shows.
    ASSERT_EQ(runProgram({"curl", "-sS", "-T", path, "--tftp-blksize", "1468",
                          "tftp://127.0.0.1:" + std::to_string(endpoints.tftp) + "/"}),
              0);
    auto record = simulator.record();
    const RecordEntry* file = findFile(record, Transport::Tftp);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->size, image.size());
    // The hash must match the whole image, so no block was lost or repeated.
    EXPECT_EQ(file->sha256, sha256Hex(image));
    EXPECT_EQ(idnAfterRestart(endpoints.lan), "Morvane Technologies, E7710C, US00012345, C.02.50\n");
}

TEST(SimulatorTftp, AnImageWithoutRevisionLeavesTheInstrumentInItsBootRom) {
    Simulator simulator(fastOptions());
    simulator.start();
    const auto endpoints = simulator.endpoints();
    // "VERSION=" is not the "REVISION=" tag the working images carry, so the instrument stays in
    // its boot ROM.
    std::string path = test::writeTemporaryFile("wrong.bin", "VERSION=A.01.00;" + randomBytes(3000, 3));
    ASSERT_EQ(runProgram({"curl", "-sS", "-T", path, "tftp://127.0.0.1:" + std::to_string(endpoints.tftp) + "/"}), 0);
    std::this_thread::sleep_for(400ms); // past the 200 ms restart
    EXPECT_EQ(simulator.instrument().power(), Instrument::Power::BootRom);
    // While the instrument is in its boot ROM the LAN port refuses connections, so lanQuery gives
    // no value.
    EXPECT_FALSE(test::lanQuery(endpoints.lan, "*IDN?\n").has_value());
    // The boot ROM still takes a good image by TFTP (the recovery path).
    std::string good = test::writeTemporaryFile("good.bin", "REVISION=C.01.30;" + randomBytes(2000, 4));
    ASSERT_EQ(runProgram({"curl", "-sS", "-T", good, "tftp://127.0.0.1:" + std::to_string(endpoints.tftp) + "/"}), 0);
    EXPECT_EQ(idnAfterRestart(endpoints.lan), "Morvane Technologies, E7710C, US00012345, C.01.30\n");
}

// A raw client shows what curl hides: the negotiated block size is capped at 1468.
TEST(SimulatorTftp, CapsTheBlockSizeOptionAndAnswersFromANewPort) {
    Simulator simulator(fastOptions());
    simulator.start();
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(simulator.endpoints().tftp));
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    // A TFTP write request (opcode 2) for fw.bin in octet mode asking for 9000-byte blocks; the
    // length 28 is given because the embedded NUL bytes would end a plain C string.
    std::string request("\0\2fw.bin\0octet\0blksize\0"
                        "9000\0",
                        28);
    ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
    pollfd entry{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, 2000), 1);
    char reply[512];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ssize_t count = ::recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    ::close(fd);
    // The reply is an option acknowledgement (opcode 6) granting 1468, not the 9000 asked for.
    EXPECT_EQ(std::string(reply, static_cast<std::size_t>(count)), std::string("\0\6blksize\0"
                                                                               "1468\0",
                                                                               15));
    // The answer comes from a port other than the listening one, a fresh transfer port as TFTP
    // uses.
    EXPECT_NE(ntohs(from.sin_port), simulator.endpoints().tftp);
}

TEST(SimulatorTftp, ErrorPacketFaultFailsTheTransfer) {
    Options options = fastOptions();
    // "3:Disk full" makes the simulator answer with TFTP error code 3 and that message, so curl
    // must exit non-zero.
    options.faults = {parseFault("tftp-error=3:Disk full")};
    Simulator simulator(options);
    simulator.start();
    std::string path = test::writeTemporaryFile("fw.bin", "REVISION=C.09.99;" + randomBytes(5000, 5));
    EXPECT_NE(
        runProgram({"curl", "-sS", "-T", path, "tftp://127.0.0.1:" + std::to_string(simulator.endpoints().tftp) + "/"}),
        0);
    EXPECT_EQ(findFile(simulator.record(), Transport::Tftp), nullptr);
    // A failed transfer leaves the starting revision C.01.20 in place.
    EXPECT_EQ(simulator.instrument().firmwareRevision(), "C.01.20");
}

TEST(SimulatorFtp, CurlStoresAConfigurationFileInSys) {
    Simulator simulator(fastOptions());
    simulator.start();
    const auto endpoints = simulator.endpoints();
    const std::string contents = "[config]\r\nkey=value\n" + randomBytes(70000, 9);
    std::string path = test::writeTemporaryFile("CONFIG_INFO.TXT", contents);
    std::string url = "ftp://127.0.0.1:" + std::to_string(endpoints.ftp) + "/SYS/";
    // The upload goes into the /SYS/ folder under the local file's name, with the accepted user
    // and password.
    ASSERT_EQ(runProgram({"curl", "-sS", "-T", path, "-u", "unlock:vapid", url}), 0);
    // Also through PASV rather than EPSV.
    ASSERT_EQ(runProgram({"curl", "-sS", "--disable-epsv", "-T", path, "-u", "unlock:vapid", url}), 0);
    // Both uploads used the same name, so the file holds the contents once and the catalog lists a
    // single entry.
    EXPECT_EQ(simulator.instrument().file("/SYS/CONFIG_INFO.TXT"), contents);
    auto record = simulator.record();
    const RecordEntry* file = findFile(record, Transport::Ftp);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->sha256, sha256Hex(contents));
    const std::string size = std::to_string(contents.size());
    // Catalog reply: bytes used, bytes free out of 16 MiB, then name,BIN,size; here 70020 used and
    // 16707196 free.
    EXPECT_EQ(test::lanQuery(endpoints.lan, ":MMEM:CAT? \"/SYS\"\n"),
              size + "," + std::to_string(16 * 1024 * 1024 - contents.size()) + ",\"CONFIG_INFO.TXT,BIN," + size +
                  "\"\n");

    // A wrong password must make curl fail.
    EXPECT_NE(runProgram({"curl", "-sS", "-T", path, "-u", "unlock:wrong", url}), 0);
}

TEST(SimulatorFtp, FaultsRefuseTheLoginAndDropTheDataConnection) {
    struct Case {
        const char* fault;
    };
    // One fault refuses the login, the other is set to drop the FTP transfer after 1000 of the
    // 5000 bytes; either way curl fails and nothing is stored.
    for (const char* fault : {"ftp-login-refused", "drop-after=1000@ftp"}) {
        SCOPED_TRACE(fault);
        Options options = fastOptions();
        options.faults = {parseFault(fault)};
        // Each fault gets a fresh simulator, so no state from one case reaches the next.
        Simulator simulator(options);
        simulator.start();
        std::string path = test::writeTemporaryFile("CONFIG_INFO.TXT", randomBytes(5000, 1));
        EXPECT_NE(runProgram({"curl", "-sS", "-T", path, "-u", "unlock:vapid",
                              "ftp://127.0.0.1:" + std::to_string(simulator.endpoints().ftp) + "/SYS/"}),
                  0);
        EXPECT_FALSE(simulator.instrument().file("/SYS/CONFIG_INFO.TXT").has_value());
    }
}

} // namespace
} // namespace tmwkvr::sim

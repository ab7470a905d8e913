/*
 * Runs the built simulator as a separate process and checks it from outside. Program spawns it
 * with standard output on a pipe, so a test reads the line of endpoint JSON it prints first, then
 * drives its LAN and control sockets through the SimClient helpers, and finally signals or waits
 * for it and checks the exit status. Its destructor kills and reaps any child not yet waited for,
 * so a failed assertion leaves no process behind. The control helper opens one TCP connection per
 * command line and returns the first reply line.
 */
#include "sim/SimClient.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace tmwkvr::sim {
namespace {

using namespace std::chrono_literals;

// Path of the program under test, built from the build directory macro; it is both the path
// posix_spawn runs and argv[0].
const std::string kProgram = std::string(TMWKVR_BINARY_DIR) + "/bin/tmwkvr-sim";

// The program started with its output on a pipe.
class Program {
public:
    // Takes the arguments by value because it puts the program path at their front and hands their
    // buffers to posix_spawn as argv, so the strings must outlive that call.
    explicit Program(std::vector<std::string> arguments) {
        int pipes[2];
        EXPECT_EQ(::pipe(pipes), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's stdout becomes the pipe's write end, and closing the read end in the child
        // leaves the parent as its only reader.
        posix_spawn_file_actions_adddup2(&actions, pipes[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipes[0]);
        arguments.insert(arguments.begin(), kProgram);
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        // EXPECT rather than ASSERT, because ASSERT only works in a function returning void and
        // cannot stop a constructor.
        EXPECT_EQ(::posix_spawn(&m_pid, kProgram.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipes[1]);
        m_output = pipes[0];
    }
    ~Program() {
        // m_pid is 0 after wait() or terminate(), so only a child not yet reaped gets SIGKILL.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_output);
    }
    // Returns whatever arrived by the time a line feed shows up, the pipe closes or 10 s pass; it
    // can hold more than one line if the child wrote them together, and an empty string means end
    // of output.
    std::string readLine() { return test::readUntil(m_output, "\n", 10s); }
    int terminate(int signal) {
        ::kill(m_pid, signal);
        return wait();
    }
    // Blocks until the child exits and returns its exit code, or -1 when a signal killed it;
    // clearing m_pid keeps the destructor from signalling a pid already reaped.
    int wait() {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = 0;
    int m_output = -1;
};

// Sends one command line on a fresh connection to the control port and returns the first reply
// line with its line feed, or "<refused>" when nothing listens.
std::string control(int port, const std::string& line) {
    int fd = test::connectTcp(port);
    if (fd < 0) {
        return "<refused>";
    }
    test::sendAll(fd, line + "\n");
    std::string reply = test::readUntil(fd, "\n", 2s);
    ::close(fd);
    return reply;
}

// Port 0 for each listener makes the program choose free ports and print them; --serial adds a
// pseudo-terminal path, and the fault names one query that must go unanswered.
TEST(SimulatorProgram, PrintsItsEndpointsServesAndWritesTheRecordOnSigterm) {
    std::string recordPath = test::writeTemporaryFile("record.json", "");
    Program program({"--series",
                     "B",
                     "--model",
                     "E7720B",
                     "--serial-number",
                     "GB123",
                     "--lan-port",
                     "0",
                     "--tftp-port",
                     "0",
                     "--ftp-port",
                     "0",
                     "--gpib-port",
                     "0",
                     "--control-port",
                     "0",
                     "--serial",
                     "--reset-seconds",
                     "0.2",
                     "--record",
                     recordPath,
                     "--fault",
                     "no-reply=:SERV:CARD:DATA?"});
    // The first stdout line is one JSON object mapping each listener name to its port and "serial"
    // to a path.
    std::string line = program.readLine();
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    auto endpoints = nlohmann::json::parse(line);
    for (const char* key : {"lan", "tftp", "ftp", "gpib", "control"}) {
        ASSERT_TRUE(endpoints[key].is_number_integer()) << key << " in " << line;
        EXPECT_GT(endpoints[key].get<int>(), 0);
    }
    ASSERT_TRUE(endpoints["serial"].is_string());
    const int lan = endpoints["lan"];
    const int controlPort = endpoints["control"];

    EXPECT_EQ(test::lanQuery(lan, "*IDN?\n"), "Vantrell-Ossory, E7720B, GB123, B.03.80\n");
    // The query named in --fault, sent here without its leading colon, still gets no reply, so the
    // 300 ms read returns empty.
    EXPECT_EQ(test::lanQuery(lan, "SERV:CARD:DATA?\n", 300ms), "");

    // Power-cycled and held in the boot ROM: no SCPI socket until a plain power cycle.
    EXPECT_EQ(control(controlPort, "POWER-CYCLE BOOTROM"), "OK\n");
    EXPECT_EQ(nlohmann::json::parse(control(controlPort, "STATE?"))["power"], "bootrom");
    // No value means connectTcp was refused: the LAN listener is down while the instrument sits in
    // the boot ROM.
    EXPECT_FALSE(test::lanQuery(lan, "*IDN?\n").has_value());
    EXPECT_EQ(control(controlPort, "POWER-CYCLE"), "OK\n");
    EXPECT_EQ(control(controlPort, "JUMP"), "ERROR unknown command: JUMP\n");

    // SIGTERM must lead to a normal exit with status 0, and the record file is read only after
    // that exit.
    EXPECT_EQ(program.terminate(SIGTERM), 0);
    std::ifstream file(recordPath);
    auto record = nlohmann::json::parse(file);
    EXPECT_EQ(record["state"]["serialNumber"], "GB123");
    bool sawIdn = false;
    // Each record entry has a kind, a text and a transport; the *IDN? sent over LAN must be among
    // them as a command.
    for (const auto& entry : record["entries"]) {
        sawIdn = sawIdn || (entry["kind"] == "command" && entry["text"] == "*IDN?" && entry["transport"] == "lan");
    }
    EXPECT_TRUE(sawIdn);
}

TEST(SimulatorProgram, HelpDocumentsEveryOptionAndTheFaultSyntax) {
    Program program({"--help"});
    std::string text;
    // readLine returns empty only at end of output or after its 10 s timeout, so this gathers the
    // whole help text.
    for (std::string chunk = program.readLine(); !chunk.empty(); chunk = program.readLine()) {
        text += chunk;
    }
    for (const char* option : {"--series",        "--model",        "--serial-number",  "--firmware",
                               "--bootrom",       "--options",      "--cards",          "--flash-free",
                               "--cal-flag",      "--secured",      "--echo",           "--corrupt-firmware",
                               "--reset-seconds", "--lan-port",     "--tftp-port",      "--ftp-port",
                               "--gpib-port",     "--gpib-address", "--control-port",   "--serial",
                               "--gpib-serial",   "--record",       "--fault",          "no-reply=QUERY",
                               "drop-after=N",    "slow-flash",     "tftp-error",       "ftp-login-refused",
                               "no-return",       "garbled-idn",    "TMWKVR_TIME_SCALE"}) {
        // Each option name and fault keyword must appear somewhere in the help text.
        EXPECT_NE(text.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(program.wait(), 0);
}

TEST(SimulatorProgram, RefusesABadFaultSpecification) {
    Program program({"--fault", "lightning", "--lan-port", "0"});
    // An unknown fault kind must print nothing on stdout and make the program exit with status 2.
    EXPECT_EQ(program.readLine(), "");
    EXPECT_EQ(program.wait(), 2);
}

} // namespace
} // namespace tmwkvr::sim

// Measures, with tmwkvr-upgrade and tmwkvr-sim as child processes:
//  - a whole GPIB upgrade of the sample release, start to exit, with the time scale 0.05 that
//    shortens the instrument's restarts and flash writes but none of the controller's reads;
//  - the time from SIGINT to exit in every phase of run and load-component that may be aborted,
//    at real speed over LAN (goal: under 0.1 s).
// Prints one line per figure.

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Converts a steady-clock duration to fractional seconds.
double seconds(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }

// A child process and the parent's read ends of its output pipes. -1 marks an end that is not
// kept.
struct Child {
    pid_t pid = -1;
    int outFd = -1; // standard output (the simulator's endpoints)
    int errFd = -1; // standard error, line by line
};

// Forks and execs `program`. Its standard input is /dev/null, its standard error goes to a pipe,
// and its standard output goes to a pipe or to /dev/null depending on `keepOut`.
Child spawn(const std::string& program, const std::vector<std::string>& arguments, const std::string& timeScale,
            bool keepOut) {
    int outPipe[2], errPipe[2];
    // O_CLOEXEC closes the unused pipe ends in the child at exec. The dup2 copies below do not
    // carry the flag, so the child's stdout and stderr stay open.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    Child child;
    child.pid = ::fork();
    if (child.pid == 0) {
        // Standard input from /dev/null, so the child never waits on terminal input.
        int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(keepOut ? outPipe[1] : devNull, STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        ::setenv("TMWKVR_TIME_SCALE", timeScale.c_str(), 1);
        // `words` outlives the execv call, so the pointers in argv stay valid. execv does not
        // search PATH, so `program` must be a path.
        std::vector<std::string> words{program};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    child.outFd = outPipe[0];
    child.errFd = errPipe[0];
    if (!keepOut) {
        ::close(child.outFd);
        child.outFd = -1;
    }
    return child;
}

// The exit status, or 128 plus the signal number when a signal ended the child; SIGTERM (15) gives
// 143.
int reap(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// tmwkvr-sim on free ports; stopped with SIGTERM.
class Simulator {
public:
    // Every port is 0. The simulator's first line on standard output is a JSON object of its
    // endpoints.
    explicit Simulator(const std::string& timeScale) {
        m_child = spawn(TMWKVR_SIM_PROGRAM,
                        {"--series", "C", "--lan-port", "0", "--tftp-port", "0", "--ftp-port", "0", "--gpib-port", "0",
                         "--reset-seconds", "8", "--options",
                         "\"A10,A.02.01,ARB\",\"B70,A.01.00,BERT\",\"D30,A.01.00,DG3\"", "--cards",
                         "\"ARB,A.02.01\",\"BERT,A.01.00\",\"DG3,A.01.00\""},
                        timeScale, true);
        ::close(m_child.errFd);
        std::string line;
        char c = 0;
        // Reads one byte at a time so that nothing past the first line is taken from the pipe.
        while (::read(m_child.outFd, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        // With no callback and exceptions off, bad input yields a discarded value rather than a
        // throw, which the is_object check catches.
        m_endpoints = nlohmann::json::parse(line, nullptr, false);
        if (!m_endpoints.is_object()) {
            std::fprintf(stderr, "the simulator did not start\n");
            std::exit(1);
        }
    }
    // Stops the simulator and waits for it, so no child is left behind when a benchmark section
    // ends.
    ~Simulator() {
        ::kill(m_child.pid, SIGTERM);
        reap(m_child.pid);
        ::close(m_child.outFd);
    }
    int port(const char* name) const { return m_endpoints[name].get<int>(); }
    std::string lan() const { return "127.0.0.1:" + std::to_string(port("lan")); }

private:
    Child m_child;
    nlohmann::json m_endpoints;
};

struct Outcome {
    int exitCode = -1;
    double total = 0;                     // start to exit
    std::optional<double> afterInterrupt; // SIGINT to exit
};

// Runs tmwkvr-upgrade; when a line of its standard error contains `trigger`, SIGINT follows
// `delay` later.
Outcome runProgram(const std::vector<std::string>& arguments, const std::string& timeScale,
                   const std::string& trigger = {}, std::chrono::milliseconds delay = 0ms) {
    // The clock starts before the fork, so `total` includes the program's start-up.
    const auto start = SteadyClock::now();
    Child child = spawn(TMWKVR_UPGRADE_PROGRAM, arguments, timeScale, false);
    // SIGINT is due at `interruptAt` while `armed`; `interrupted` tells when it went.
    bool armed = false;
    SteadyClock::time_point interruptAt{};
    std::optional<SteadyClock::duration> interrupted;
    std::string pending;
    for (;;) {
        // Unarmed, poll wakes every 200 ms. Armed, it wakes when the interrupt is due: with a 20
        // ms delay and 5 ms gone, after 15 ms; if the moment has passed, at once.
        int timeout = 200;
        if (armed) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(interruptAt - SteadyClock::now());
            timeout = static_cast<int>(std::max<long long>(0, left.count()));
        }
        pollfd entry{child.errFd, POLLIN, 0};
        int ready = ::poll(&entry, 1, timeout);
        // Checked after every wake-up, so the signal goes out on time even while standard error
        // keeps producing lines.
        if (armed && SteadyClock::now() >= interruptAt) {
            ::kill(child.pid, SIGINT);
            interrupted = SteadyClock::now() - start;
            armed = false;
        }
        // A timeout or an interrupted poll just loops again.
        if (ready <= 0) {
            continue;
        }
        char buffer[4096];
        ssize_t got = ::read(child.errFd, buffer, sizeof buffer);
        // End of file: every writer of the pipe has closed it, normally because the child exited.
        if (got <= 0) {
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        // Handles each complete line. A partial tail stays in `pending` until its newline arrives.
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            // Only the first matching line arms the interrupt; once SIGINT has been sent, no later
            // line arms it again.
            if (!trigger.empty() && !interrupted && !armed &&
                pending.substr(0, end).find(trigger) != std::string::npos) {
                armed = true;
                interruptAt = SteadyClock::now() + delay;
            }
        }
    }
    ::close(child.errFd);
    Outcome outcome;
    outcome.exitCode = reap(child.pid);
    const auto end = SteadyClock::now();
    outcome.total = seconds(end - start);
    if (interrupted) {
        // Time from SIGINT to exit: a total of 3.20 s with SIGINT at 3.15 s gives 0.05 s.
        outcome.afterInterrupt = seconds(end - start - *interrupted);
    }
    return outcome;
}

// A component image: its version near the start, then random bytes.
void writeImage(const fs::path& path, std::size_t size, const std::string& version) {
    std::vector<char> bytes(size);
    std::mt19937 generator(7);
    for (char& byte : bytes) {
        byte = static_cast<char>(generator() & 0xff);
    }
    const std::string tag = "VERSION=" + version + ";";
    std::copy(tag.begin(), tag.end(), bytes.begin());
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // it is used.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A full upgrade over a GPIB board table whose backend points at the simulator's GPIB port. It is
// never interrupted, because no trigger is given.
void gpibUpgrade(const fs::path& work) {
    const std::string scale = "0.05";
    Simulator sim(scale);
    const fs::path table = work / "gpib-boards.ini";
    // Written and closed in one statement, so the table is on disk before the program reads it.
    std::ofstream(table) << "[gpib0]\nbackend = prologix\nhost = 127.0.0.1\nport = " << sim.port("gpib") << "\n";
    Outcome run = runProgram(
        {"run", "--gpib", "0:19", "--gpib-boards", table.string(), "--release", TMWKVR_SAMPLE_RELEASE, "--yes"}, scale);
    std::printf("GPIB upgrade of the sample release (time scale 0.05): %.1f s (exit %d)\n", run.total, run.exitCode);
}

void interrupts(const fs::path& work) {
    // 256 MiB, 268435456 bytes, which writeImage holds whole in memory while writing.
    constexpr std::size_t kBlockBytes = 256u << 20;
    const fs::path release = work / "release";
    fs::create_directories(release);
    writeImage(release / "arb.bin", kBlockBytes, "A.02.10");
    std::ofstream(release / "E7710C_C0210.kvr") << "E7710C | C.02.10 - 2026-12-01\nARB_DSP VERSION A.02.10\narb.bin\n";

    struct Phase {
        const char* command;
        const char* name;
        const char* trigger;
        std::chrono::milliseconds delay;
    };
    // Each trigger is text of a line the program writes to standard error with --trace. The delay
    // is how long after that line SIGINT goes out.
    const Phase phases[] = {
        // The session log's SHA-256 of the file comes before the block; it does not pump.
        {"load-component", "digest of the 256 MiB file for the log", "> writeString \"*CLS\"", 100ms},
        {"load-component", "block transfer (256 MiB)", "> sendFileBlock", 20ms},
        {"load-component", "settle after the block", "> writeString \"\" (0 bytes)", 1000ms},
        {"run", "block transfer (256 MiB)", "> sendFileBlock", 20ms},
        {"run", "programming wait", "The signal generator is programming the ARB DSP...", 300ms},
    };
    for (const Phase& phase : phases) {
        // A new simulator at real speed for each phase, so no phase inherits state from the one
        // before.
        Simulator sim("1");
        std::vector<std::string> arguments{phase.command,
                                           "--lan",
                                           sim.lan(),
                                           "--tftp-port",
                                           std::to_string(sim.port("tftp")),
                                           "--ftp-port",
                                           std::to_string(sim.port("ftp"))};
        if (std::string(phase.command) == "run") {
            arguments.insert(arguments.end(), {"--release", (release / "E7710C_C0210.kvr").string(), "--yes",
                                               "--components", "ARB_DSP", "--trace"});
        } else {
            arguments.insert(arguments.end(), {"--kind", "2", "--file", (release / "arb.bin").string(), "--trace"});
        }
        Outcome outcome = runProgram(arguments, "1", phase.trigger, phase.delay);
        // No interruption means the trigger line never appeared before the program exited.
        if (outcome.afterInterrupt) {
            std::printf("SIGINT to exit, %s, %s: %.3f s (exit %d)\n", phase.command, phase.name,
                        *outcome.afterInterrupt, outcome.exitCode);
        } else {
            std::printf("SIGINT to exit, %s, %s: phase not reached (exit %d after %.1f s)\n", phase.command, phase.name,
                        outcome.exitCode, outcome.total);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    // "gpib" or "interrupt" runs only that part. Any other argument runs neither.
    std::string only = argc > 1 ? argv[1] : "";
    // mkdtemp replaces the XXXXXX in place, so `pattern` then holds the created folder's name.
    char pattern[] = "/tmp/tmwkvr-session-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    // The children inherit these variables, so their runtime and state files go into the work
    // folder, which is removed at the end.
    const fs::path work = pattern;
    ::setenv("XDG_RUNTIME_DIR", work.c_str(), 1);
    ::setenv("XDG_STATE_HOME", work.c_str(), 1);
    if (only.empty() || only == "gpib") {
        gpibUpgrade(work);
    }
    if (only.empty() || only == "interrupt") {
        interrupts(work);
    }
    // The error code keeps a failed removal from throwing; it is ignored.
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return 0;
}

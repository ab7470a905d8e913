/*
 * Runs the tmwkvr-upgrade and tmwkvr-sim programs from the build tree as child processes for
 * end-to-end tests and collects what they leave behind. spawn is the common start: it redirects
 * output, gives stdin /dev/null, sets the time scale and an XDG_STATE_HOME shared with stateHome,
 * then execs. SimulatorProcess takes the simulator's first output line as JSON naming its
 * endpoints and reads its record file after stop. runUpgrade passes standard error line by line to
 * a callback, may send a scheduled SIGINT, and gathers the exit code and standard output. The
 * real-speed switch and the pending interrupt are file-level settings that apply to the next
 * programs started.
 */
#include "ProgramRunner.h"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tmwkvr::test {

namespace {

// Read by spawn, so it affects every later start, the simulator included.
bool g_realSpeed = false;
// Zero means no interrupt; runUpgrade takes the value and resets it, so it covers one run only.
std::chrono::milliseconds g_interruptAfter{0};

// The pointers point into the buffers of words, so they stay valid only while words lives
// unchanged; the trailing null is what execv requires.
std::vector<char*> argvOf(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    return argv;
}

// Starts `program`; its standard output and error go to the given descriptors.
pid_t spawn(const std::filesystem::path& program, const std::vector<std::string>& arguments, int outFd, int errFd) {
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // Built before fork, so the child only hands it to putenv, which keeps the pointer; the first
    // stateHome call also creates that folder in the parent.
    std::string stateVariable = "XDG_STATE_HOME=" + stateHome().string();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outFd, STDOUT_FILENO);
        ::dup2(errFd, STDERR_FILENO);
        // The program reads end of file at once instead of the test runner's own input.
        int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0) {
            ::dup2(devNull, STDIN_FILENO);
        }
        if (g_realSpeed) {
            ::unsetenv("TMWKVR_TIME_SCALE");
        } else {
            ::setenv("TMWKVR_TIME_SCALE", "0.05", 1);
        }
        ::putenv(stateVariable.data());
        // _exit(127) runs only if execv fails; unlike exit it skips static destructors, so the
        // child cannot remove the parent's state folder.
        std::vector<char*> argv = argvOf(words);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Polls every 20 ms with WNOHANG and returns the exit status, or 128 plus the signal (SIGINT gives
// 130). Past the deadline it sends SIGKILL, reaps the child and returns -1.
int waitFor(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    while (true) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

void runAtRealSpeed(bool on) { g_realSpeed = on; }

void interruptNextProgramAfter(std::chrono::milliseconds after) { g_interruptAfter = after; }

// mkdtemp fills in the XXXXXX and creates the folder; if it fails, m_path stays empty.
ScratchDir::ScratchDir(const std::string& tag) {
    std::string pattern = (std::filesystem::temp_directory_path() / ("tmwkvr-e2e-" + tag + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) {
        m_path = pattern;
    }
}

ScratchDir::~ScratchDir() {
    // The error_code overload keeps the destructor from throwing.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::filesystem::path ScratchDir::write(const std::string& name, const std::string& content) const {
    std::filesystem::path file = m_path / name;
    // The temporary stream closes at the end of the statement, so the file is complete when its
    // path is returned; write errors go unreported.
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

std::filesystem::path stateHome() {
    // Created on the first call and shared by every program started; removed when the test process
    // ends.
    static const ScratchDir home("state");
    return home.path();
}

std::filesystem::path binaryPath(const std::string& program) {
    return std::filesystem::path(TMWKVR_BINARY_DIR) / "bin" / program;
}

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file gives an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string sha256Hex(const std::string& bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // One-shot digest; for SHA-256 length becomes 32, giving 64 lowercase hex characters.
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

SimulatorProcess::SimulatorProcess(const std::vector<std::string>& options, const std::filesystem::path& recordPath)
    : m_record(recordPath) {
    // If the pipe fails, m_pid stays -1 and started() reports false.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return;
    }
    // Port 0 for each service lets the system choose, and the simulator reports the chosen ports
    // in its first line.
    std::vector<std::string> arguments{"--lan-port", "0",           "--tftp-port", "0",        "--ftp-port",
                                       "0",          "--gpib-port", "0",           "--record", recordPath.string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    int errFd = ::open("/dev/null", O_WRONLY);
    m_pid = spawn(binaryPath("tmwkvr-sim"), arguments, pipeFds[1], errFd);
    ::close(pipeFds[1]);
    if (errFd >= 0) {
        ::close(errFd);
    }
    // The first line names the endpoints.
    std::string line;
    // Waits at most 10 s for a whole line; one read may go past the newline, which substr cuts off
    // below.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline && line.find('\n') == std::string::npos) {
        pollfd fd{pipeFds[0], POLLIN, 0};
        if (::poll(&fd, 1, 100) > 0) {
            char buffer[512];
            ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
            // Zero means the simulator closed its output, for example by exiting early.
            if (got <= 0) {
                break;
            }
            line.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(pipeFds[0]);
    // Parses without exceptions; a partial or empty line is discarded and reset to null, which
    // makes started() false.
    m_endpoints = nlohmann::json::parse(line.substr(0, line.find('\n')), nullptr, false);
    if (m_endpoints.is_discarded()) {
        m_endpoints = nullptr;
    }
}

SimulatorProcess::~SimulatorProcess() { (void)stop(); }

int SimulatorProcess::port(const char* name) const {
    return m_endpoints.is_object() && m_endpoints[name].is_number() ? m_endpoints[name].get<int>() : -1;
}

std::string SimulatorProcess::serialDevice() const {
    return m_endpoints.is_object() && m_endpoints["serial"].is_string() ? m_endpoints["serial"].get<std::string>()
                                                                        : std::string();
}

// SIGTERM, then up to 10 s before waitFor kills. Clearing m_pid keeps the destructor's call from
// signalling again, though it still rereads the record; a missing or invalid record gives null.
nlohmann::json SimulatorProcess::stop() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        (void)waitFor(m_pid, std::chrono::steady_clock::now() + std::chrono::seconds(10));
        m_pid = -1;
    }
    nlohmann::json record = nlohmann::json::parse(readAll(m_record), nullptr, false);
    return record.is_discarded() ? nlohmann::json() : record;
}

// All of standard output must be one JSON document; anything else gives null.
nlohmann::json ProgramResult::json() const {
    nlohmann::json parsed = nlohmann::json::parse(out, nullptr, false);
    return parsed.is_discarded() ? nlohmann::json() : parsed;
}

ProgramResult runUpgrade(const std::vector<std::string>& arguments, std::chrono::seconds limit,
                         const std::function<void(const std::string&, pid_t)>& onErrLine) {
    ProgramResult result;
    // Standard output goes to a file that is read after exit, so only standard error has to be
    // drained while the program runs.
    char outName[] = "/tmp/tmwkvr-e2e-out-XXXXXX";
    int outFd = ::mkstemp(outName);
    int errPipe[2];
    // Returns with exitCode -1 and no program started.
    if (outFd < 0 || ::pipe(errPipe) != 0) {
        return result;
    }
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = spawn(binaryPath("tmwkvr-upgrade"), arguments, outFd, errPipe[1]);
    ::close(errPipe[1]);
    auto deadline = started + limit;
    auto interruptAt = started + g_interruptAfter;
    bool interruptPending = g_interruptAfter.count() > 0;
    g_interruptAfter = std::chrono::milliseconds(0);
    std::string pending;
    while (std::chrono::steady_clock::now() < deadline) {
        if (interruptPending && std::chrono::steady_clock::now() >= interruptAt) {
            ::kill(pid, SIGINT);
            result.interruptedAt = std::chrono::steady_clock::now() - started;
            interruptPending = false;
        }
        pollfd fd{errPipe[0], POLLIN, 0};
        // While an interrupt is pending, a 2 ms poll keeps the SIGINT close to its time; otherwise
        // 100 ms.
        if (::poll(&fd, 1, interruptPending ? 2 : 100) <= 0) {
            continue;
        }
        char buffer[4096];
        ssize_t got = ::read(errPipe[0], buffer, sizeof buffer);
        // Zero means standard error was closed, normally at exit; the loop also ends at the
        // deadline, where waitFor then kills.
        if (got <= 0) {
            break;
        }
        result.err.append(buffer, static_cast<std::size_t>(got));
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t end;
        // Chunks "ab\ncd" then "e\n" give the lines "ab" and "cde"; a trailing piece without a
        // newline reaches only result.err.
        while ((end = pending.find('\n')) != std::string::npos) {
            if (onErrLine) {
                onErrLine(pending.substr(0, end), pid);
            }
            pending.erase(0, end + 1);
        }
    }
    ::close(errPipe[0]);
    // If the loop ended at the deadline, waitFor kills at once and returns -1.
    result.exitCode = waitFor(pid, deadline);
    result.ranFor = std::chrono::steady_clock::now() - started;
    ::close(outFd);
    result.out = readAll(outName);
    ::unlink(outName);
    return result;
}

bool seedInstrumentFile(int lanPort, const std::string& name, const std::string& content) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(lanPort));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    std::string length = std::to_string(content.size());
    // A definite-length block: '#', the digit count of the length, the length, then the bytes; 801
    // bytes give "#3801".
    std::string message = ":MMEM:DATA \"/SYS/" + name + "\",#" + std::to_string(length.size()) + length + content +
                          "\n";
    // A single send; the result is true only if the whole message went out in that one call.
    bool sent = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
    ::close(fd);
    return sent;
}

} // namespace tmwkvr::test

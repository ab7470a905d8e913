#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tmwkvr::test {

// A folder of its own under the system temporary folder, removed with everything in it.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path write(const std::string& name, const std::string& content) const;

private:
    std::filesystem::path m_path;
};

// tmwkvr-sim as a child process: started with its options (ports chosen by the system), stopped
// with SIGTERM, after which its record (what the instrument received) is read.
class SimulatorProcess {
public:
    SimulatorProcess(const std::vector<std::string>& options, const std::filesystem::path& recordPath);
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    bool started() const { return m_pid > 0 && !m_endpoints.is_null(); }
    int port(const char* name) const;
    std::string serialDevice() const;
    // Stops the simulator and returns its record.
    nlohmann::json stop();

private:
    pid_t m_pid = -1;
    nlohmann::json m_endpoints;
    std::filesystem::path m_record;
};

struct ProgramResult {
    int exitCode = -1;
    std::string out;
    std::string err;
    // From the start to the exit, and to the interrupt when one was sent.
    std::chrono::steady_clock::duration ranFor{};
    std::chrono::steady_clock::duration interruptedAt{};
    nlohmann::json json() const;
};

// Programs started from now on run without the time scale (true) or with 0.05 (false, the default).
void runAtRealSpeed(bool on);
// The next program runUpgrade starts receives SIGINT this long after its start.
void interruptNextProgramAfter(std::chrono::milliseconds after);

// Runs tmwkvr-upgrade with the arguments (time scale 0.05 unless runAtRealSpeed) and waits for it, at most `limit`.
// `onErrLine` sees standard error line by line as it arrives and may signal the program.
ProgramResult runUpgrade(const std::vector<std::string>& arguments,
                         std::chrono::seconds limit = std::chrono::seconds(120),
                         const std::function<void(const std::string& line, pid_t pid)>& onErrLine = {});

std::filesystem::path binaryPath(const std::string& program);
// The XDG_STATE_HOME of every program the tests start: a folder of this test process, removed at
// its end, so that session logs never land in the home folder.
std::filesystem::path stateHome();
std::string sha256Hex(const std::string& bytes);
std::string readAll(const std::filesystem::path& path);

// Writes one file into the simulator's /SYS over its SCPI socket, as instruments come with files there.
bool seedInstrumentFile(int lanPort, const std::string& name, const std::string& content);

} // namespace tmwkvr::test

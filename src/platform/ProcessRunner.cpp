/*
 * Runs a helper program to its end, to a deadline or to an abort. It spawns the program by PATH
 * lookup with input from /dev/null and its output sent to our standard error. It then loops: reap
 * the child if it has ended, check the deadline, ask the service hook, then wait one step. A step
 * waits on a process descriptor that becomes readable at exit, or polls in short sleeps where the
 * kernel gives none. A child still running at the loop's end is killed and reaped.
 */
#include "platform/ProcessRunner.h"

#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace tmwkvr {

namespace {
// Longest single wait, so `service` runs at least this often.
constexpr Milliseconds kServiceStep{1000};
// Polling interval used only when no process descriptor could be opened.
constexpr Milliseconds kReapPollStep{20};

// A descriptor that becomes readable when the child ends, or none where the kernel has none.
UniqueFd openProcessDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    // When the call fails, the owner is left empty and the wait loop falls back to polling.
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    return UniqueFd(fd < 0 ? -1 : static_cast<int>(fd));
#else
    (void)pid;
    return {};
#endif
}

bool reaped(pid_t pid, int& status) {
    for (;;) {
        pid_t rc = ::waitpid(pid, &status, WNOHANG);
        if (rc == pid) {
            return true;
        }
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        // A zero return means the child is still running.
        return rc < 0; // an error means nothing is left to wait for
    }
}
} // namespace

ProcessResult runProcess(const std::vector<std::string>& arguments, IClock& clock, Milliseconds limit,
                         const std::function<bool()>& service) {
    ProcessResult result;
    // Nothing is spawned, and `started` stays false.
    if (arguments.empty() || arguments.front().empty()) {
        result.error = "no program given";
        return result;
    }
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments) {
        // posix_spawnp takes non-const pointers; the strings live in `arguments` for the whole
        // spawn.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Standard output carries only the program's results: what a helper prints is diagnostics.
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t pid = -1;
    // posix_spawnp returns an error number rather than setting errno, hence strerror(rc).
    int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        result.error = std::strerror(rc);
        return result;
    }
    result.started = true;

    const UniqueFd processFd = openProcessDescriptor(pid);
    auto deadline = clock.now() + limit;
    int status = 0;
    bool done = false;
    for (;;) {
        // Reaping comes before the deadline check, so a child that ended just as time ran out
        // still counts as exited, not timed out.
        if (reaped(pid, status)) {
            done = true;
            break;
        }
        if (clock.now() >= deadline) {
            result.timedOut = true;
            break;
        }
        // An absent hook never aborts.
        if (service && !service()) {
            result.aborted = true;
            break;
        }
        // For example, with 2500 ms left the step ends 1000 ms ahead; with 300 ms left it ends at
        // the deadline itself.
        auto step = std::min(deadline, clock.now() + kServiceStep);
        if (processFd) {
            clock.waitReadable(processFd.get(), step);
        } else {
            // Sleeps the poll step or the time left in this step, whichever is shorter: 7 ms left
            // sleeps 7 ms.
            clock.sleepFor(std::min(kReapPollStep, std::chrono::duration_cast<Milliseconds>(step - clock.now())));
        }
    }
    // After a timeout or an abort, the blocking wait, retried on EINTR, leaves no zombie behind.
    if (!done) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    } else if (WIFEXITED(status)) {
        result.exited = true;
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

} // namespace tmwkvr

/*
 * Runs a program as a child process without a shell and hands back its exit code and everything it
 * wrote to standard output and standard error. Two temporary files are created first. Spawn file
 * actions point the child's standard input at /dev/null and its standard output and standard error
 * at those files. The parent then waits for the child, reads both files and deletes them. Both
 * files are read even when the spawn itself fails; in that case exitCode keeps its default of -1.
 */
#include "ProgramRun.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tmwkvr::test {

namespace {

// Reads the whole file byte for byte and then deletes it. The inner block closes the stream before
// the removal. A file that cannot be opened yields an empty string.
std::string takeFile(const std::string& path) {
    std::string content;
    {
        std::ifstream in(path, std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove(path);
    return content;
}

// mkstemp rewrites the six X's inside the pattern's own buffer and creates the file, so the
// returned string is the real name. For example, tag "out" gives "tmwkvr-out-" plus six unique
// characters in the temp directory. The descriptor is closed at once because the child reopens the
// file by name.
std::string temporaryFile(const char* tag) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string("tmwkvr-") + tag + "-XXXXXX")).string();
    int descriptor = ::mkstemp(pattern.data());
    if (descriptor < 0) {
        throw std::runtime_error("cannot create a temporary file");
    }
    ::close(descriptor);
    return pattern;
}

} // namespace

// TMWKVR_BINARY_DIR is a compile-time macro, so the path points into the build tree.
std::string upgradeProgram() { return std::string(TMWKVR_BINARY_DIR) + "/bin/tmwkvr-upgrade"; }

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments) {
    const std::string outPath = temporaryFile("out");
    const std::string errPath = temporaryFile("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // O_CREAT is not needed because temporaryFile already created both files. O_TRUNC empties
    // them, so the mode argument 0 is unused.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_TRUNC, 0);

    // argv[0] is the program path and the array ends in nullptr. The pointers borrow from strings
    // that outlive the spawn.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    ProgramResult result;
    pid_t child = 0;
    // posix_spawn, unlike posix_spawnp, does no PATH search, so program must be a path. It returns
    // an error number rather than -1, and the child inherits this process's environment.
    int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned == 0) {
        int status = 0;
        pid_t waited = 0;
        // Retries when a signal interrupts the wait. Tests in this suite raise SIGINT themselves.
        do {
            waited = ::waitpid(child, &status, 0);
        } while (waited < 0 && errno == EINTR);
        // A child killed by a signal, or a failed wait, gives -1. Otherwise the exit status is in
        // 0–255.
        result.exitCode = waited == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    result.out = takeFile(outPath);
    result.err = takeFile(errPath);
    return result;
}

} // namespace tmwkvr::test

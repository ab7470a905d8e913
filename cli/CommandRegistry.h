#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <vector>

namespace tmwkvr::cli {

// Exit codes of tmwkvr-upgrade; scripts and production lines depend on them.
enum ExitCode : int {
    kExitSuccess = 0,       // every selected component "Successful"
    kExitNotSuccessful = 1, // an upgrade ran and something is not "Successful", or the script's "exit"
    kExitRefused = 2,       // usage or input refused
    kExitAborted = 3,       // aborted, or a question answered No that stops the session
    kExitUnreachable = 4,   // instrument not reachable or not compatible
};

// Each subcommand registers the function that runs it; after parsing, the deepest subcommand that
// was given runs and its result is the program's exit code.
class CommandRegistry {
public:
    void add(CLI::App* command, std::function<int()> run) { m_commands.push_back({command, std::move(run)}); }

    // Returns -1 when no registered subcommand was given.
    int dispatch() const {
        for (auto entry = m_commands.rbegin(); entry != m_commands.rend(); ++entry) {
            if (entry->command->parsed()) {
                return entry->run();
            }
        }
        return -1;
    }

private:
    struct Entry {
        CLI::App* command;
        std::function<int()> run;
    };
    std::vector<Entry> m_commands;
};

// The groups of subcommands; each lives in its own source file.
// `config` is the parent of the configuration author's tools.
void registerCipherCommands(CLI::App& config, CommandRegistry& registry);
// eval, dry-run and lint: the script tools.
void registerScriptCommands(CLI::App& config, CommandRegistry& registry);
void registerReleaseCommand(CLI::App& app, CommandRegistry& registry);
// run, check and load-component.
void registerRunCommands(CLI::App& app, CommandRegistry& registry);

} // namespace tmwkvr::cli

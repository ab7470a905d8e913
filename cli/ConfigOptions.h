#pragma once

#include <CLI/CLI.hpp>
#include <filesystem>
#include <string>

namespace tmwkvr {
class CConfigSpecMgr;
}

namespace tmwkvr::cli {

// Where a subcommand takes the upgrade configuration from: the enciphered document (by default the
// one installed with the program) or, for configuration authors, a plain one.
struct ConfigOptions {
    std::string configPath;
    std::string plainConfigPath;
};

// Adds --config FILE and --plain-config FILE to a subcommand that reads the configuration.
void addConfigOptions(CLI::App& command, ConfigOptions& options);

// The installed configuration: ReleaseDSPMap2.rdm in the program's data folder.
std::filesystem::path defaultConfigurationPath();

// Loads the configuration the options name. On failure it prints the missing-configuration
// message to standard error (the reason only with --trace) and returns false; the caller exits 2.
[[nodiscard]] bool loadConfiguration(const ConfigOptions& options, CConfigSpecMgr& config);

// A message as the operator sees it: the title, then the text, indented, on standard error.
void printMessage(const std::string& title, const std::string& text);

} // namespace tmwkvr::cli

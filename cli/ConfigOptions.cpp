/*
 * Shared by the subcommands that read the upgrade configuration. addConfigOptions binds two
 * options that exclude each other. loadConfiguration uses the plain document if one is named, else
 * the enciphered path given, else the installed default. printMessage prints a title and indented
 * text to standard error.
 */
#include "ConfigOptions.h"

#include "platform/DataPaths.h"
#include "release/ConfigSpecMgr.h"

#include <iostream>
#include <spdlog/spdlog.h>

namespace tmwkvr::cli {

void addConfigOptions(CLI::App& command, ConfigOptions& options) {
    CLI::Option* enciphered = command.add_option("--config", options.configPath,
                                                 "Enciphered configuration document (default: the installed " +
                                                     std::string(kConfigurationFileName) + ")");
    CLI::Option* plain = command.add_option("--plain-config", options.plainConfigPath,
                                            "Configuration document as plain XML");
    // CLI11 refuses a command line that gives both options.
    enciphered->excludes(plain);
}

std::filesystem::path defaultConfigurationPath() { return programDataDirectory() / kConfigurationFileName; }

void printMessage(const std::string& title, const std::string& text) {
    std::cerr << title << '\n';
    std::size_t start = 0;
    // `<=` makes text ending in a newline, or empty text, still print a final line: "a\n" prints "
    // a" and then a line holding only the indent.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::cerr << "  " << text.substr(start, end - start) << '\n';
        start = end + 1;
    }
    std::cerr << std::flush;
}

bool loadConfiguration(const ConfigOptions& options, CConfigSpecMgr& config) {
    bool loaded = false;
    std::string source;
    if (!options.plainConfigPath.empty()) {
        source = options.plainConfigPath;
        loaded = config.LoadPlainFile(source);
    } else {
        source = options.configPath.empty() ? defaultConfigurationPath().string() : options.configPath;
        loaded = config.Load(source);
    }
    if (!loaded) {
        // The reason is logged only at debug level; the operator sees the fixed message.
        spdlog::debug("configuration {} not loaded: {}", source, config.GetLoadError());
        printMessage(kConfigurationMissingTitle, kConfigurationMissingText);
    }
    return loaded;
}

} // namespace tmwkvr::cli

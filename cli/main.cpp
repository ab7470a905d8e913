/*
 * Entry point of tmwkvr-upgrade. It builds the CLI11 command tree, with the configuration tools
 * under "config" and the release and run commands at top level, and each registration hands its
 * runner to the CommandRegistry. After parsing, the registry runs the selected command. Failures
 * become the exit codes in the footer.
 */
#include "CommandRegistry.h"

#include "app/SessionLog.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    using namespace tmwkvr::cli;

    CLI::App app{"Loads firmware releases into TMW and KVR signal generators over LAN, GPIB and RS-232.",
                 "tmwkvr-upgrade"};
    // Exactly one subcommand is required, at top level and under config.
    app.require_subcommand(1);
    app.set_version_flag("--version", "tmwkvr-upgrade " TMWKVR_VERSION);
    bool trace = false;
    app.add_flag("--trace", trace, "Write a diagnostic trace to standard error");
    app.footer("Exit codes: 0 every selected component successful; 1 an upgrade ran and something is not\n"
               "successful; 2 usage or input refused; 3 aborted; 4 instrument not reachable or not compatible.\n"
               "TMWKVR_TIME_SCALE (a factor such as 0.05) shortens long waits; it is a testing aid.");

    CommandRegistry registry;
    CLI::App* config = app.add_subcommand("config", "The configuration author's tools");
    config->require_subcommand(1);
    registerCipherCommands(*config, registry);
    registerScriptCommands(*config, registry);
    registerReleaseCommand(app, registry);
    registerRunCommands(app, registry);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // app.exit prints help, version or the parse error. Help and version keep 0, and every
        // parse error maps to kExitRefused.
        int code = app.exit(error);
        return code == 0 ? 0 : kExitRefused;
    }
    // The trace goes to standard error; standard output carries only results.
    tmwkvr::SessionTrace programTrace(nullptr, trace);

    // The trace stays in scope across dispatch. A negative runner result and any escaping
    // std::exception both become kExitRefused, the latter printed with the program name.
    try {
        int code = registry.dispatch();
        return code < 0 ? kExitRefused : code;
    } catch (const std::exception& error) {
        std::cerr << "tmwkvr-upgrade: " << error.what() << '\n';
        return kExitRefused;
    }
}

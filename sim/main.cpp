// tmwkvr-sim: a simulated signal generator of either series, reachable over LAN (SCPI socket,
// TFTP, FTP), an RS-232 pseudo-terminal and a GPIB controller port.

#include "sim/Simulator.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>

namespace {

// The help text promises one JSON line of endpoints once the simulator is ready. main prints it
// only after Simulator::start succeeds, so a caller can read standard output up to the first
// newline to learn the ports.
std::string programDescription() {
    return "Simulated TMW/KVR signal generator. Serves until SIGINT or SIGTERM. When ready it prints one JSON "
           "line with its endpoints on standard output:\n"
           "  {\"lan\": PORT, \"tftp\": PORT, \"ftp\": PORT, \"gpib\": PORT, \"control\": PORT, "
           "\"serial\": \"/dev/pts/N\" or null}\n"
           "A port of 0 picks a free one. Control port commands (one per line): POWER-CYCLE, "
           "POWER-CYCLE BOOTROM (held in the boot ROM), STATE?, RECORD?.\n"
           "TMWKVR_TIME_SCALE (e.g. 0.05) shortens the reset time and flash writes; the boot ROM's "
           "2-second ACK window is never shortened.\n";
}

} // namespace

// Exit codes: 2 for option values rejected after parsing, 1 when the simulator cannot start or the
// record cannot be written, and 0 after a stop on SIGINT or SIGTERM. CLI11_PARSE returns from main
// by itself on its own parse errors and on --help.
int main(int argc, char** argv) {
    using tmwkvr::sim::Options;
    Options options;
    // The series is kept as text and turned into a series by parseSeries after parsing. An unknown
    // value is therefore reported with the other option errors and exit code 2.
    std::string series = "C";
    // These times are seconds as doubles and are converted below to whole milliseconds,
    // truncating: 0.05 gives 50 ms, and 0.0004 gives 0.
    double resetSeconds = 20.0;
    double flashSeconds = 1.0;
    std::string recordPath;
    std::vector<std::string> faults;
    std::vector<std::string> versions;

    CLI::App app{programDescription(), "tmwkvr-sim"};
    app.get_formatter()->column_width(34);
    app.add_option("--series", series, "Instrument series: C, TMW or B")->default_val("C");
    app.add_option("--model", options.model, "Model number (default E7710C, E8810C or E7720B by series)");
    app.add_option("--serial-number", options.serialNumber, "Serial number")->default_val(options.serialNumber);
    app.add_option("--firmware", options.firmware, "Firmware revision, e.g. C.01.20 (default by series)");
    app.add_option("--bootrom", options.bootRom, "Boot ROM revision, e.g. A.02.10 (default by series)");
    app.add_option("--manufacturer", options.manufacturer, "Maker name in the identification (default by series)");
    app.add_option(
        "--options", options.optionsText,
        "Option-detail reply, e.g. '\"001,A.01.03,BASEBAND GENERATOR 1\",\"HB6\"' (default: from the cards)");
    app.add_option("--cards", options.cardsText, "Installed-card reply, e.g. '\"ARB,A.02.01\",\"BBG1,A.01.03\"'");
    // Each entry is split below as KIND=VERSION. A kind given twice keeps the version from its
    // last occurrence in componentVersions.
    app.add_option("--component-version", versions,
                   "KIND=VERSION: version reported for a component kind (2 ARB, 3 DG3, 4 BERT, 5 Option 300, "
                   "7 QUARL, 10-13 baseband generators); repeatable");
    app.add_option("--flash-free", options.flashFree, "Free flash bytes on /SYS")->default_val(options.flashFree);
    app.add_flag("--cal-flag", options.calFlag, "The temporary calibration flag is set");
    app.add_flag("--secured", options.secured, "The instrument is secured");
    app.add_flag("--echo", options.echo, "RS-232 echo is on");
    app.add_flag("--corrupt-firmware", options.corruptFirmware,
                 "No working firmware: the instrument starts in its boot ROM");
    app.add_option("--reset-seconds", resetSeconds, "Time a restart takes")->default_val(20.0);
    app.add_option("--flash-seconds", flashSeconds, "Time one flash write takes")->default_val(1.0);
    app.add_option("--bind", options.bindAddress, "Address the network fronts listen on")->default_val("127.0.0.1");
    app.add_option("--lan-port", options.lanPort, "SCPI socket port (-1: closed)")->default_val(7777);
    app.add_option("--tftp-port", options.tftpPort, "TFTP port (-1: closed)")->default_val(69);
    app.add_option("--ftp-port", options.ftpPort, "FTP port (-1: closed)")->default_val(21);
    app.add_option("--gpib-port", options.gpibPort, "GPIB controller TCP port (-1: closed)")->default_val(1234);
    app.add_option("--gpib-address", options.gpibAddress, "The instrument's GPIB address")
        ->default_val(19)
        ->check(CLI::Range(0, 30));
    app.add_option("--control-port", options.controlPort, "Control port (power cycle, state, record; -1: closed)")
        ->default_val(-1);
    app.add_flag("--serial", options.serial, "Open a pseudo-terminal for the RS-232 line");
    app.add_flag("--gpib-serial", options.gpibSerial,
                 "Also offer the GPIB controller on a pseudo-terminal (its path is the \"gpibSerial\" endpoint)");
    app.add_option("--record", recordPath,
                   "Write the record (commands, blocks, files, final state) as JSON here on exit");
    app.add_option("--fault", faults, std::string("Switch on a fault; repeatable.\n") + tmwkvr::sim::faultSyntaxHelp());
    CLI11_PARSE(app, argc, argv);

    try {
        auto parsedSeries = tmwkvr::sim::parseSeries(series);
        if (!parsedSeries) {
            throw std::invalid_argument("--series must be C, TMW or B");
        }
        options.series = *parsedSeries;
        // Negative times are rejected before conversion, so the casts below only ever see values
        // of zero or more.
        if (resetSeconds < 0 || flashSeconds < 0) {
            throw std::invalid_argument("times must not be negative");
        }
        // For example, the default 20.0 seconds gives 20000 ms and 1.5 gives 1500 ms.
        options.resetTime = tmwkvr::Milliseconds{static_cast<long long>(resetSeconds * 1000)};
        options.flashWriteTime = tmwkvr::Milliseconds{static_cast<long long>(flashSeconds * 1000)};
        for (const auto& faultText : faults) {
            options.faults.push_back(tmwkvr::sim::parseFault(faultText));
        }
        for (const auto& item : versions) {
            auto equals = item.find('=');
            if (equals == std::string::npos) {
                throw std::invalid_argument("--component-version wants KIND=VERSION");
            }
            // The split is at the first '=', so the version text may itself contain '='. std::stoi
            // accepts a leading integer ("7x" gives 7) and throws on an empty or non-numeric kind,
            // which lands in the catch below and exits with 2.
            options.componentVersions[std::stoi(item.substr(0, equals))] = item.substr(equals + 1);
        }
    } catch (const std::exception& error) {
        std::cerr << "tmwkvr-sim: " << error.what() << "\n";
        return 2;
    }

    // The signals are taken by sigwait below, so every thread started after this ignores them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // sigwait can only take signals that are blocked, so the mask must be set before the simulator
    // creates its threads. New threads inherit it, and the signals stay pending for this thread.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // With SIGPIPE ignored, writing to a peer that has closed its socket fails with an error
    // instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    tmwkvr::sim::Simulator simulator(options);
    try {
        simulator.start();
    } catch (const std::exception& error) {
        std::cerr << "tmwkvr-sim: " << error.what() << "\n";
        return 1;
    }
    // std::endl flushes, so a reader waiting on a pipe sees the endpoint line at once rather than
    // when the buffer fills.
    std::cout << simulator.endpoints().toJson().dump() << std::endl;

    int received = 0;
    // This blocks until SIGINT or SIGTERM arrives; either one leads to the same shutdown.
    sigwait(&signals, &received);
    // The record is taken only after stop, so it reflects the state the simulator ended in.
    simulator.stop();
    if (!recordPath.empty()) {
        std::ofstream file(recordPath, std::ios::binary | std::ios::trunc);
        // error_handler_t::replace writes invalid UTF-8 in recorded bytes as U+FFFD instead of
        // throwing during dump. The output is indented by two spaces.
        file << simulator.recordJson().dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        // The check comes after the write, so the stream's fail state covers both a file that
        // would not open and a write that failed.
        if (!file) {
            std::cerr << "tmwkvr-sim: cannot write the record to " << recordPath << "\n";
            return 1;
        }
    }
    return 0;
}

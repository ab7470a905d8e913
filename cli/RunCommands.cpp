// The session subcommands: run (a whole upgrade), check (the connection step and a report) and
// load-component (one image by its kind).

#include "CommandRegistry.h"
#include "TerminalView.h"

#include "app/InstrumentSessionDriver.h"
#include "app/SessionLog.h"
#include "app/WizDlg.h"
#include "connection/ConnectionTypes.h"
#include "instrument/Instrument.h"
#include "instrument/InstrumentTables.h"
#include "instrument/SeriesProfile.h"
#include "platform/Clock.h"
#include "platform/DataPaths.h"
#include "platform/DisplayText.h"
#include "platform/TargetLock.h"
#include "release/ConfigSpecMgr.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace tmwkvr::cli {

namespace {

// Runs the three session subcommands over one SessionOptions object that CLI11 fills from the
// command line. Each subcommand runs inside inSession, which opens the session log and the trace
// around it. run and check go through withSetupSession: the options become setup-page values, a
// CliSession builds the terminal, view, configuration and CWizDlg and loads the configuration, and
// then the body steps through the wizard pages. load-component locks the target and builds its own
// driver, switching it to the series named by the firmware revision before it loads one image.
// Results go to standard output as text or as JSON cleaned by safeJson, questions and messages go
// to standard error, and each path picks its own exit code.
struct SessionOptions {
    // The text of each connection type's option ("" when not given), and the side options.
    std::map<std::int32_t, std::string> connection;
    // Holds the side-option values of every connection type, bound directly through member
    // pointers; setupValues copies all of them over the chosen type's defaults.
    ConnectionInfo given;
    std::string release;
    // chooseComponents treats "all" or an empty text as every offered component.
    std::string components = "all";
    bool newHardware = false;
    bool recover = false;
    bool allowOld = false;
    // nullopt means --password was not given, which askUpgradePassword keeps apart from an empty
    // password that was given.
    std::optional<std::string> password;
    std::string config;
    bool directSerialUpload = false;
    // policyOf checks yes before no, so --yes wins when both flags are given.
    bool yes = false;
    bool no = false;
    bool json = false;
    bool trace = false;
    std::string log;
    // The log of the session that runs (set while it runs).
    SessionLog* sessionLog = nullptr;
    // load-component
    int kind = -1;
    std::string file;
    // Used only when the series has DSP flash blocks and the kind is 5; an empty value loads the
    // whole image instead.
    std::string block;
};

// Registers the connection options, the side options and the shared flags on one subcommand; run,
// check and load-component each call it with the same SessionOptions.
void addConnectionOptions(CLI::App* command, SessionOptions& o) {
    // One option per connection type, each excluding the others, each followed by its side options.
    std::vector<CLI::Option*> chosen;
    for (const ConnectionTypeRow* row : connectionTypesByOption()) {
        // operator[] creates an empty entry for every type while registering, so setupValues finds
        // "" for each connection option that was not given.
        CLI::Option* option = command->add_option(row->optionName, o.connection[row->type], row->optionHelp);
        // Each new option is made to exclude every earlier one, so each pair of connection options
        // is joined once.
        for (CLI::Option* other : chosen) {
            other->excludes(option);
        }
        chosen.push_back(option);
        for (const ConnectionSideOption& side : row->sideOptions) {
            if (side.number != nullptr) {
                // A numeric side option shows the value already in o.given as its default, so its
                // help text reports what applies when it is left out.
                command->add_option(side.name, o.given.*side.number, side.help)->default_val(o.given.*side.number);
            } else {
                command->add_option(side.name, o.given.*side.text, side.help);
            }
        }
    }
    command->add_option("--config", o.config, "Upgrade configuration file (default: the installed one)");
    command->add_flag("--yes", o.yes, "Answer every question Yes (and OK)");
    command->add_flag("--no", o.no, "Answer every question No");
    command->add_flag("--json", o.json, "Write the result as JSON to standard output");
    command->add_option("--password", o.password, "Upgrade password of a secured instrument");
    command->add_flag("--trace", o.trace, "Write a diagnostic trace to standard error");
    command->add_option("--log", o.log,
                        "Write the session log to FILE (default: a new file in "
                        "$XDG_STATE_HOME/tmwkvr-upgrade/logs)");
    command->add_flag("--direct-serial-upload", o.directSerialUpload,
                      "Load main firmware over RS-232 through the serial boot upload");
}

// The view of a session: the terminal, and the last box shown (the message that stopped a session).
class SessionView final : public IFrontEnd {
public:
    explicit SessionView(TerminalView& terminal) : m_terminal(terminal) {}
    // Cleans the title, text and detail with displayText before tracing and showing them. The
    // cleaned copy is kept in last so that a session which stops reports the same words the
    // terminal showed.
    int messageBox(const MessageBoxRequest& request) override {
        MessageBoxRequest shown = request;
        shown.title = displayText(request.title);
        shown.text = displayText(request.text);
        shown.detail = displayText(request.detail);
        last = shown;
        traceLine("message \"" + shown.title + "\": " + shown.text +
                  (shown.detail.empty() ? std::string() : "\n(" + shown.detail + ")"));
        const int answer = m_terminal.messageBox(shown);
        traceLine(fmt::format("message \"{}\" answered {}", shown.title, answer));
        return answer;
    }
    void pumpOneEvent() override { m_terminal.pumpOneEvent(); }
    void setWaitCursor(bool on) override { m_terminal.setWaitCursor(on); }
    IProgressDisplay* activeProgressPage() override { return m_terminal.activeProgressPage(); }
    IProgressDisplay* progressPage() override { return m_terminal.progressPage(); }

    // Stays empty until the first box; writeNotStartedFromLastBox then falls back to an empty
    // title and text.
    std::optional<MessageBoxRequest> last;

private:
    TerminalView& m_terminal;
};

// Without --yes or --no, questions are asked only when both standard input and standard error are
// terminals, because the question is written to standard error and the answer is read from
// standard input; otherwise they are refused.
AnswerPolicy policyOf(const SessionOptions& o) {
    if (o.yes) {
        return AnswerPolicy::Yes;
    }
    if (o.no) {
        return AnswerPolicy::No;
    }
    return ::isatty(STDIN_FILENO) && ::isatty(STDERR_FILENO) ? AnswerPolicy::Ask : AnswerPolicy::Refuse;
}

// The setup page's values from the options; false (with `error`) when they do not name one connection.
bool setupValues(const SessionOptions& o, SetupPageValues& values, std::string& error) {
    // Copies the release and flag values first, so they are set even when the function then fails
    // for want of a connection.
    values.releasePath = o.release;
    values.newHardwareAdded = o.newHardware;
    values.recoverFailedUpgrade = o.recover;
    // Takes the first row in option order whose option text is not empty; because the options
    // exclude each other, at most one can be filled.
    for (const ConnectionTypeRow* row : connectionTypesByOption()) {
        const auto given = o.connection.find(row->type);
        if (given == o.connection.end() || given->second.empty()) {
            continue;
        }
        values.connectionType = row->type;
        ConnectionInfo& p = values.parameters;
        // Starts from the type's defaults, so any field that no side option covers keeps that
        // type's value.
        p = row->defaults();
        // What the side options set reaches every type, as the setup page passes all its fields.
        for (const ConnectionTypeRow& each : connectionTypes()) {
            for (const ConnectionSideOption& side : each.sideOptions) {
                if (side.number != nullptr) {
                    p.*side.number = o.given.*side.number;
                } else {
                    p.*side.text = o.given.*side.text;
                }
            }
        }
        // The result of parsing the option text into the parameters and the port text is the
        // result of the whole function.
        return row->parseOption(given->second, p, values.comPortText, error);
    }
    // Reached when no connection option has any text.
    error = "give one of " + connectionOptionList();
    return false;
}

// A JSON value whose texts are all safe to write (see displayText).
nlohmann::json safeJson(const nlohmann::json& value) {
    // Recurses through objects and arrays, cleaning every string and object key; numbers, booleans
    // and null come back unchanged.
    if (value.is_string()) {
        return displayText(value.get_ref<const std::string&>());
    }
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [key, item] : value.items()) {
            out[displayText(key)] = safeJson(item);
        }
        return out;
    }
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& item : value) {
            out.push_back(safeJson(item));
        }
        return out;
    }
    return value;
}

// Cleans first, then indents by two spaces for output.
std::string jsonText(const nlohmann::json& value) { return safeJson(value).dump(2); }

// Declined maps to aborted and Unreachable to unreachable; Refused and None both fall through to
// the refused code.
int exitCodeOf(SessionStop stop) {
    switch (stop) {
    case SessionStop::Declined: return kExitAborted;
    case SessionStop::Unreachable: return kExitUnreachable;
    case SessionStop::Refused:
    case SessionStop::None: break;
    }
    return kExitRefused;
}

// One session of the command line: the terminal, the controller and the driver factory; it is
// also the session's front end (pages, password, serial port).
class CliSession final : public ISessionFrontEnd {
public:
    // Members are built in declaration order, so m_config exists before m_session receives it. The
    // factory lambda builds a driver for whichever series the session chooses, carrying the
    // --direct-serial-upload choice. The front end is set last, after the interrupt handler, the
    // abort handler and the lock folder are in place.
    explicit CliSession(const SessionOptions& o)
        : m_options(o), m_terminal(policyOf(o), std::cerr, std::cin, ::isatty(STDERR_FILENO) != 0), m_view(m_terminal),
          m_session(m_view, systemClock(), m_config, [this](const SeriesProfile& series) {
              auto driver = std::make_unique<InstrumentSessionDriver>(m_session, m_config, series,
                                                                      tracedConnectionFactory());
              driver->setUseSerialBootUpload(m_options.directSerialUpload);
              return driver;
          }) {
        TerminalView::installInterruptHandler(systemClock());
        // Ctrl-C reaches the wizard as its Abort button; the flag from the terminal says whether
        // to confirm first.
        m_terminal.setAbortHandler([this](bool confirm) { m_session.OnAbortButton(confirm); });
        m_session.setTargetLockFolder(TargetLock::defaultFolder());
        m_session.setFrontEnd(this);
    }

    void pageChanged(WizardPage page) override {
        // The progress display is shown only on the Progress page. Each page change also tries to
        // name the log, which succeeds once a driver exists.
        m_terminal.showProgressPage(page == WizardPage::Progress);
        nameLog();
    }

    std::optional<std::string> askUpgradePassword() override {
        // A given --password is returned only on the first call; later calls get nullopt, so a
        // wrong password is not retried.
        if (m_options.password && !m_passwordGiven) {
            m_passwordGiven = true;
            return m_options.password;
        }
        // With no --password and an Ask policy, it prompts once on standard error. End of input
        // falls through to return nullopt.
        if (!m_options.password && policyOf(m_options) == AnswerPolicy::Ask && !m_passwordGiven) {
            m_passwordGiven = true;
            std::cerr << "Secured Instrument\n  Please enter the upgrade password: " << std::flush;
            std::string line;
            if (std::getline(std::cin, line)) {
                return line;
            }
        }
        // Only when prompting was not possible; because m_passwordGiven stays false here, the hint
        // is printed on every such call.
        if (!m_options.password && !m_passwordGiven) {
            std::cerr << "The instrument is secured: give its upgrade password with --password.\n";
        }
        return std::nullopt;
    }

    // The summary goes to standard output once the command has finished (writeSummary).
    void showSummary(const SessionSummary&) override {}

    bool serialPortInUse(const ConnectionInfo& parameters) override {
        return serialPortHeldByAnotherProgram(parameters);
    }

    // Loads the configuration; false (with the JSON written) when it is missing.
    bool init(int& exitCode) {
        // With no --config, the default path comes from CWizDlg inside the program data directory.
        std::filesystem::path path = m_options.config.empty() ? CWizDlg::configurationPath(programDataDirectory())
                                                              : std::filesystem::path(m_options.config);
        try {
            // A missing configuration surfaces as EndApplicationRequest and becomes a "Not
            // started" JSON result with the refused exit code.
            m_session.InitDialog(path);
        } catch (const EndApplicationRequest& end) {
            writeNotStarted(end.title(), end.text());
            exitCode = kExitRefused;
            return false;
        }
        return true;
    }

    ~CliSession() override {
        // m_session is declared last and so is destroyed first, so clearing the front end
        // beforehand stops it calling back into this object while it is destroyed. The final
        // nameLog still renames the log.
        m_session.setFrontEnd(nullptr);
        nameLog();
    }
    CliSession(const CliSession&) = delete;
    CliSession& operator=(const CliSession&) = delete;

    CWizDlg& session() { return m_session; }
    TerminalView& terminal() { return m_terminal; }
    SessionView& view() { return m_view; }

    // The session log takes the serial number once the instrument has told it.
    void nameLog() {
        // Needs both a session log and a driver; the driver's identification reply carries the
        // serial number.
        if (m_options.sessionLog != nullptr && m_session.driver() != nullptr) {
            m_options.sessionLog->nameAfterIdentification(m_session.driver()->identificationReply());
        }
    }

    // Writes nothing without --json; otherwise writes the base fields, the result "Not started"
    // and the stopping message.
    void writeNotStarted(const std::string& title, const std::string& text) {
        if (!m_options.json) {
            return;
        }
        nlohmann::json out = baseJson();
        out["result"] = "Not started";
        out["message"] = {{"title", title}, {"text", text}};
        std::cout << jsonText(out) << std::endl;
    }
    void writeNotStartedFromLastBox() {
        if (m_view.last) {
            writeNotStarted(m_view.last->title, m_view.last->text);
        } else {
            writeNotStarted("", "");
        }
    }

    // The target is left empty until a driver exists; the release and connection fields are always
    // filled from the session.
    nlohmann::json baseJson() {
        nlohmann::json out;
        out["target"] = m_session.driver() ? m_session.targetText() : std::string();
        out["release"] = {{"model", m_session.releaseModel()},
                          {"version", m_session.releaseVersion()},
                          {"date", m_session.releaseDate()}};
        out["connection"] = m_session.connectionText();
        return out;
    }

    void writeSummary() {
        // Clears any partial progress line on the terminal before the summary is printed.
        m_terminal.progress().clearLine();
        const SessionSummary& summary = m_session.summary();
        if (m_options.json) {
            nlohmann::json out = baseJson();
            out["result"] = summary.finalStatus;
            out["components"] = nlohmann::json::array();
            for (const ComponentResult& r : summary.components) {
                nlohmann::json component = {{"id", r.id},         {"display_name", r.displayName},
                                            {"result", r.word()}, {"status", r.statusText},
                                            {"bytes", r.bytes},   {"seconds", r.seconds}};
                // The cause key appears only for a component that has one.
                if (!r.cause.empty()) {
                    component["cause"] = r.cause;
                }
                out["components"].push_back(std::move(component));
            }
            out["notes"] = summary.notes;
            std::cout << jsonText(out) << std::endl;
            return;
        }
        std::cout << "Target:     " << displayText(m_session.targetText())
                  << "\nRelease:    " << m_session.releaseText() << "\nConnection: " << m_session.connectionText()
                  << "\n\n";
        for (const ComponentResult& r : summary.components) {
            const std::string word = r.word();
            // Pads names to 28 columns; for example, a 10-character name gets 18 spaces, while a
            // name of 28 or more characters gets a single space.
            std::cout << "  " << r.displayName
                      << std::string(r.displayName.size() < 28 ? 28 - r.displayName.size() : 1, ' ')
                      << (word.empty() ? "-" : word) << "  (" << r.bytes << " bytes, " << r.seconds << " s)\n";
            if (!r.cause.empty()) {
                std::cout << "    Cause: " << oneLine(displayText(r.cause)) << "\n";
            }
        }
        std::cout << "\n" << summary.finalStatus << "\n";
        if (!summary.notes.empty()) {
            std::cout << "\n" << summary.notesText() << "\n";
        }
    }

    // The exit code of a session whose run started.
    int runExitCode() const {
        // Abort is checked before success, so an aborted run never reports success.
        if (m_session.summary().aborted) {
            return kExitAborted;
        }
        return m_session.summary().succeeded ? kExitSuccess : kExitNotSuccessful;
    }

    // The question nobody could answer.
    int unanswered(const UnansweredQuestion& question) {
        // Reached when a question needed an answer and the policy refused to ask; it names the
        // question and points to --yes and --no.
        std::cerr << "tmwkvr-upgrade: stopped at the question \"" << question.title()
                  << "\": give --yes or --no to answer the session's questions without a terminal.\n";
        writeNotStarted(question.title(), question.text());
        return kExitRefused;
    }

private:
    // A copy of the caller's options, including the sessionLog pointer that inSession has set.
    SessionOptions m_options;
    TerminalView m_terminal;
    SessionView m_view;
    CConfigSpecMgr m_config;
    CWizDlg m_session;
    // Set on the first password request that returns or prompts, so each session asks at most
    // once.
    bool m_passwordGiven = false;
};

// Returns one flag per offered component, in the order offered. Each comma-separated ID selects
// every offered entry with that ID. IDs that match nothing are appended to error, separated by
// commas; for example, "a,x,b" with a and b offered selects both and leaves error as "x".
std::vector<bool> chooseComponents(CWizDlg& session, const std::string& components, std::string& error) {
    std::vector<OfferedComponent> offered = session.offeredComponents();
    std::vector<bool> selected(offered.size(), components == "all" || components.empty());
    if (components == "all" || components.empty()) {
        return selected;
    }
    std::stringstream list(components);
    std::string id;
    while (std::getline(list, id, ',')) {
        bool found = false;
        for (std::size_t i = 0; i < offered.size(); ++i) {
            if (offered[i].id == id) {
                selected[i] = true;
                found = true;
            }
        }
        if (!found) {
            error += (error.empty() ? "" : ", ") + id;
        }
    }
    return selected;
}

// Runs a subcommand that starts on the setup page: the page's values from the options, a session
// with its configuration loaded, then `body` with both.
template <typename Body> int withSetupSession(const SessionOptions& o, const char* command, Body body) {
    // The options are checked before any session is built, so a bad connection option ends with
    // the refused code before any CliSession or configuration is made.
    SetupPageValues values;
    std::string error;
    if (!setupValues(o, values, error)) {
        std::cerr << "tmwkvr-upgrade " << command << ": " << error << '\n';
        return kExitRefused;
    }
    CliSession cli(o);
    int code = kExitSuccess;
    // init sets code only when it fails.
    if (!cli.init(code)) {
        return code;
    }
    return body(cli, values);
}

// Declared ahead so runUpgrade's lambda can call it.
int upgradeSession(const SessionOptions& o, CliSession& cli, const SetupPageValues& values);

int runUpgrade(const SessionOptions& o) {
    return withSetupSession(
        o, "run", [&o](CliSession& cli, const SetupPageValues& values) { return upgradeSession(o, cli, values); });
}

// Walks the setup, select and confirm pages in order. At each step, whether the run actually
// started decides between printing the summary and reporting "Not started" from the last message
// box.
int upgradeSession(const SessionOptions& o, CliSession& cli, const SetupPageValues& values) {
    std::string error;
    CWizDlg& session = cli.session();
    try {
        if (!session.OnNextFromSetup(values)) {
            // The setup page can fail after a run has started, and then it is reported like any
            // other run.
            if (session.summary().started) {
                cli.writeSummary();
                return cli.runExitCode();
            }
            cli.writeNotStartedFromLastBox();
            return exitCodeOf(session.lastStop());
        }
        if (session.summary().started) { // a recovery run
            cli.writeSummary();
            return cli.runExitCode();
        }
        // error gathers every unknown ID, so one message names all of them.
        std::vector<bool> selected = chooseComponents(session, o.components, error);
        if (!error.empty()) {
            std::string text = "These components are not offered for this release and instrument: " + error;
            std::cerr << "tmwkvr-upgrade run: " << text << '\n';
            cli.writeNotStarted("Error: Invalid Selection", text);
            return kExitRefused;
        }
        // allowOld lets the select page accept a release older than the instrument's firmware.
        if (!session.OnNextFromSelect(selected, o.allowOld)) {
            cli.writeNotStartedFromLastBox();
            return exitCodeOf(session.lastStop());
        }
        bool ran = session.OnNextFromConfirm();
        // Whether the run started, read from the summary, decides the report; the return value of
        // the confirm step does not.
        if (!session.summary().started) {
            cli.writeNotStartedFromLastBox();
            return exitCodeOf(session.lastStop());
        }
        (void)ran;
        cli.writeSummary();
        return cli.runExitCode();
    } catch (const UnansweredQuestion& question) {
        return cli.unanswered(question);
    } catch (const EndApplicationRequest& end) {
        if (session.summary().started) {
            cli.writeSummary();
        } else {
            cli.writeNotStarted(end.title(), end.text());
        }
        return kExitNotSuccessful;
    }
}

int checkSession(const SessionOptions& o, CliSession& cli, const SetupPageValues& values);

int runCheck(const SessionOptions& o) {
    return withSetupSession(
        o, "check", [&o](CliSession& cli, const SetupPageValues& values) { return checkSession(o, cli, values); });
}

// Goes only through the setup page, then queries the connected instrument and reports on it; no
// component is loaded.
int checkSession(const SessionOptions& o, CliSession& cli, const SetupPageValues& values) {
    CWizDlg& session = cli.session();
    try {
        if (!session.OnNextFromSetup(values)) {
            cli.writeNotStartedFromLastBox();
            // The last box is written even when a run started; the exit code then follows the
            // summary.
            return session.summary().started ? cli.runExitCode() : exitCodeOf(session.lastStop());
        }
    } catch (const UnansweredQuestion& question) {
        return cli.unanswered(question);
    }
    // A successful setup page leaves a driver and an instrument, which the rest of the function
    // uses without checks.
    ISessionDriver* driver = session.driver();
    CInstrument* instrument = driver->instrument();
    nlohmann::json report = cli.baseJson();
    report["identification"] = session.targetText();
    report["firmware_revision"] = session.instrumentRevision();
    std::string revisions = instrument->send_query(":DIAG:INFO:REV?", true, 0);
    std::vector<std::string> fields;
    std::stringstream split(revisions);
    for (std::string field; std::getline(split, field, ',');) {
        fields.push_back(field);
    }
    // The boot ROM revision is the third comma field of the reply, with trailing spaces, CR and LF
    // removed; for example, "A,B,C\r\n" gives "C", and a reply with fewer than three fields gives
    // "".
    std::string bootRom = fields.size() > 2 ? fields[2] : std::string();
    while (!bootRom.empty() && (bootRom.back() == ' ' || bootRom.back() == '\n' || bootRom.back() == '\r')) {
        bootRom.pop_back();
    }
    report["boot_rom_revision"] = bootRom;
    std::string flashMessage;
    // Only the yes/no result is reported; the message is not used.
    report["flash_ok"] = driver->hasEnoughFlash(flashMessage);
    // Without a reply to the option query the options are unknown, which is not "none".
    report["options"] = instrument->optionsAnswered() ? nlohmann::json(instrument->installedOptions())
                                                      : nlohmann::json();
    report["cards"] = driver->installedCards();
    report["secured"] = session.sessionSecured();
    nlohmann::json installed = nlohmann::json::object();
    nlohmann::json offered = nlohmann::json::array();
    for (const OfferedComponent& component : session.offeredComponents()) {
        int kind = componentKindOf(component.id);
        // Kinds above 1 are read from the instrument, the main firmware kind takes the
        // instrument's revision instead, and any other kind gets "".
        std::string version = kind > 1 ? driver->readComponentVersion(kind) : std::string();
        if (kind == kMainFirmwareKind) {
            version = session.instrumentRevision();
        }
        installed[component.id] = version;
        offered.push_back({{"id", component.id},
                           {"display_name", component.displayName},
                           {"bytes", component.bytes},
                           {"estimate_seconds", component.estimateSeconds}});
    }
    report["installed_versions"] = installed;
    report["offered_components"] = offered;
    // The JSON report is cleaned inside jsonText, so the text path below cleans its own copies.
    if (o.json) {
        std::cout << jsonText(report) << std::endl;
        return kExitSuccess;
    }
    // The text output reads the cleaned copies, so option names and IDs are cleaned as well.
    report = safeJson(report);
    installed = safeJson(installed);
    offered = safeJson(offered);
    std::cout << "Identification:    " << displayText(session.targetText())
              << "\nFirmware revision: " << displayText(session.instrumentRevision())
              << "\nBoot ROM revision: " << displayText(bootRom) << "\nFlash:             "
              << (report["flash_ok"].get<bool>() ? "enough for the release" : "not enough for the release")
              << "\nOptions:           "
              << (report["options"].is_null() ? std::string("unknown (the option query was not answered)")
                                              : report["options"].dump())
              << "\nCards:             " << displayText(session.cardsText()) << "\n\nOffered components:\n";
    for (const auto& entry : offered) {
        std::string id = entry["id"].get<std::string>();
        std::cout << "  " << entry["display_name"].get<std::string>() << "  installed "
                  << (installed[id].get<std::string>().empty() ? "-" : installed[id].get<std::string>())
                  << ", estimate " << CDownloadStatusBase::FormatDuration(entry["estimate_seconds"].get<long long>())
                  << "\n";
    }
    return kExitSuccess;
}

// "  Cause: <text>" and a line feed under a message, or nothing when the cause is unknown.
std::string causeLine(const std::string& cause) {
    // Used under the "not responding" messages on standard error.
    return cause.empty() ? std::string() : "  Cause: " + oneLine(displayText(cause)) + "\n";
}

// Loads one image on a locked target without the setup, select and confirm pages and without
// calling CliSession::init; it uses the session's configuration as it stands.
int runLoadComponent(const SessionOptions& o) {
    SetupPageValues values;
    std::string error;
    if (!setupValues(o, values, error)) {
        std::cerr << "tmwkvr-upgrade load-component: " << error << '\n';
        return kExitRefused;
    }
    // Both the options and the kind are checked before the CliSession is built, so an invalid kind
    // ends without locking the target.
    if (!isValidKind(o.kind)) {
        std::cerr << "tmwkvr-upgrade load-component: --kind must be a component kind from 0 to "
                  << kComponentKindCount - 1 << '\n';
        return kExitRefused;
    }
    CliSession cli(o);
    CWizDlg& session = cli.session();
    session.setConnection(values.connectionType, values.parameters);
    // A target that cannot be locked gives the unreachable code when it is Unreachable, and the
    // refused code otherwise.
    if (SessionStop locked = session.lockTarget(); locked != SessionStop::None) {
        return locked == SessionStop::Unreachable ? kExitUnreachable : kExitRefused;
    }
    // Ctrl-C is the Abort button here as well, although no progress page shows.
    cli.terminal().setAbortableWithoutProgressPage(true);
    try {
        // Identify with the driver of the series that accepts every maker; a revision of another
        // series chooses that series' driver.
        auto driver = std::make_unique<InstrumentSessionDriver>(session, session.configuration(), defaultSeries(),
                                                                tracedConnectionFactory());
        // identify runs only after the connection has opened.
        const bool identified = driver->openConnection() && driver->identify();
        // The log is named even when identification failed, using whatever reply the driver holds.
        if (o.sessionLog != nullptr) {
            o.sessionLog->nameAfterIdentification(driver->identificationReply());
        }
        // An abort during connection or identification gives the aborted code rather than the
        // unreachable one.
        if (!identified && session.isAborted()) {
            return kExitAborted;
        }
        if (!identified) {
            std::cerr << "tmwkvr-upgrade load-component: the signal generator is not responding\n"
                      << causeLine(driver->failureCause());
            return kExitUnreachable;
        }
        // Compares the series addresses; when the revision names another series, the assignment
        // destroys the first driver before the new one opens its connection.
        const SeriesProfile* revisionSeries = seriesForRelease(driver->queryFirmwareRevision());
        if (revisionSeries != nullptr && revisionSeries != &driver->series()) {
            driver = std::make_unique<InstrumentSessionDriver>(session, session.configuration(), *revisionSeries,
                                                               tracedConnectionFactory());
            if (!driver->openConnection() || !driver->identify()) {
                std::cerr << "tmwkvr-upgrade load-component: the signal generator is not responding\n"
                          << causeLine(driver->failureCause());
                return kExitUnreachable;
            }
        }
        bool ok = false;
        std::uint64_t bytes = 0;
        const bool dspFlashBlocks = driver->series().hasDspFlashBlocks;
        // Cleared so that any reported cause comes from the load, not from identification.
        driver->clearFailureCause();
        // For kind 5 on a series with DSP flash blocks, --block writes that one block; otherwise
        // the flash is erased and the whole image is loaded. On both of these paths, and on the
        // LAN configuration upload, bytes stays 0.
        if (dspFlashBlocks && o.kind == 5 && !o.block.empty()) {
            ok = driver->writeDspFlashBlock(o.block, o.file);
        } else if (dspFlashBlocks && o.kind == 5) {
            ok = driver->eraseDspFlash() && driver->loadComponent(o.kind, o.file, bytes);
        } else if (o.kind == 8 && values.connectionType == kConnectionLAN) {
            ok = driver->uploadConfigurationFile(o.file);
        } else {
            ok = driver->loadComponent(o.kind, o.file, bytes);
        }
        // Taken before the version query, whose success would leave no cause behind.
        const std::string cause = ok || session.isAborted() ? std::string() : driver->failureCause();
        // The version is queried only after a successful load that was not aborted.
        std::string version = ok && !session.isAborted() ? driver->readComponentVersion(o.kind) : std::string();
        // Read after the version query, so an abort during that query is still reported as
        // Aborted.
        const bool aborted = session.isAborted();
        const char* result = aborted ? "Aborted" : ok ? "Successful" : "Failed";
        if (o.json) {
            nlohmann::json report{
                {"kind", o.kind}, {"file", o.file}, {"result", result}, {"bytes", bytes}, {"version", version}};
            if (!cause.empty()) {
                report["cause"] = cause;
            }
            std::cout << jsonText(report) << std::endl;
        } else {
            std::cout << result << " (" << bytes << " bytes)"
                      << (version.empty() ? "" : ", version " + displayText(version)) << "\n";
            if (!cause.empty()) {
                std::cout << "    Cause: " << oneLine(displayText(cause)) << "\n";
            }
        }
        // An abort gives the aborted code even when the load had succeeded.
        if (aborted) {
            return kExitAborted;
        }
        return ok ? kExitSuccess : kExitNotSuccessful;
    } catch (const UnansweredQuestion& question) {
        return cli.unanswered(question);
    }
}

// Runs one session subcommand with its session log: every line of the trace goes there (and to
// standard error with --trace); a session that does not end successfully names its log last.
int inSession(SessionOptions& o, const char* command, int (*body)(const SessionOptions&)) {
    std::string error;
    // With no --log, a new file is created in the default directory; otherwise the named file is
    // used.
    std::unique_ptr<SessionLog> log = o.log.empty() ? SessionLog::openInDirectory(SessionLog::defaultDirectory(), error)
                                                    : SessionLog::openFile(o.log, error);
    // When the default log cannot be opened, the session goes on without one; only a failed --log
    // refuses.
    if (!log) {
        std::cerr << "tmwkvr-upgrade " << command << ": " << error << '\n';
        if (!o.log.empty()) {
            return kExitRefused; // the log the operator asked for cannot be written
        }
    }
    // spdlog's trace level also sends the trace to standard error, even without --trace.
    const bool traceToStandardError = o.trace || spdlog::should_log(spdlog::level::trace);
    int code = kExitRefused;
    {
        // The trace is scoped to this block, so it is closed before the log is finished below.
        SessionTrace trace(log.get(), traceToStandardError);
        traceLine(fmt::format("tmwkvr-upgrade {} {}", TMWKVR_VERSION, command));
        // Set only while the body runs; CliSession copies the pointer, and load-component reads it
        // directly from o.
        o.sessionLog = log.get();
        try {
            code = body(o);
        } catch (const std::exception& failure) {
            const std::string text = displayText(failure.what());
            std::cerr << "tmwkvr-upgrade: " << text << '\n';
            traceLine("failed: " + text);
            code = kExitRefused;
        }
        o.sessionLog = nullptr;
        traceLine(fmt::format("session ended with exit code {}", code));
    }
    if (log) {
        log->finish();
        // Only a session that did not succeed prints its log path, as the last line on standard
        // error.
        if (code != kExitSuccess) {
            std::cerr << "tmwkvr-upgrade: session log: " << log->path().string() << '\n';
        }
    }
    return code;
}

} // namespace

void registerRunCommands(CLI::App& app, CommandRegistry& registry) {
    // One SessionOptions serves all three subcommands; each registry callback holds the shared
    // pointer, so it outlives this function.
    auto options = std::make_shared<SessionOptions>();

    CLI::App* run = app.add_subcommand("run", "Upgrade a signal generator with a firmware release");
    addConnectionOptions(run, *options);
    // run and check each require --release.
    run->add_option("--release", options->release, "Release file (*.kvr)")->required();
    run->add_option("--components", options->components, "all, or a comma-separated list of component IDs")
        ->default_val("all");
    run->add_flag("--new-hardware", options->newHardware, "New hardware was added to the signal generator");
    run->add_flag("--recover", options->recover, "Recover an instrument whose last upgrade failed");
    run->add_flag("--allow-old", options->allowOld, "Allow a release older than the instrument's firmware");
    run->footer("Questions go to the terminal; without one, --yes or --no must answer them. Every message is\n"
                "written to standard error; standard output carries only the summary (JSON with --json).\n"
                "Ctrl-C is the Abort button.");
    // Each callback runs its subcommand through inSession, with the log and trace around it.
    registry.add(run, [options]() { return inSession(*options, "run", runUpgrade); });

    CLI::App* check = app.add_subcommand("check", "Connect, check the release against the instrument and report");
    addConnectionOptions(check, *options);
    check->add_option("--release", options->release, "Release file (*.kvr)")->required();
    registry.add(check, [options]() { return inSession(*options, "check", runCheck); });

    CLI::App* load = app.add_subcommand("load-component", "Load one component image by its kind (service)");
    addConnectionOptions(load, *options);
    load->add_option("--kind", options->kind, "Component kind (1 main firmware, 2 ARB, ... 8 configuration file)")
        ->required();
    // CLI11 checks that the image file exists before any session starts.
    load->add_option("--file", options->file, "Image file")->required()->check(CLI::ExistingFile);
    // Read only by runLoadComponent for kind 5 on a series with DSP flash blocks.
    load->add_option("--block", options->block, "Older series, kind 5: write this one flash block");
    registry.add(load, [options]() { return inSession(*options, "load-component", runLoadComponent); });
}

} // namespace tmwkvr::cli

// The configuration author's script tools: evaluate one expression, run an item's script without an
// instrument, and check a whole configuration document.
#include "CommandRegistry.h"
#include "ConfigOptions.h"

#include "platform/RegularFile.h"
#include "release/ConfigSpecMgr.h"
#include "release/CryptDecrypt.h"
#include "script/ConfigLint.h"
#include "script/ExprEval.h"
#include "script/ScriptText.h"
#include "script/UpgradeCommandInterpreter.h"
#include "script/VariableList.h"

#include <pugixml.hpp>

#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

namespace tmwkvr::cli {

namespace {

// The dry run stops at the interpreter's per-item command count, so a script that keeps waiting
// for replies it never gets ends with an error instead of printing forever.
constexpr std::size_t kMaxDryRunCommands = UpgradeCommandInterpreter::kMaxCommandsPerItem;

struct EvalOptions {
    std::string expression;
    // registerScriptCommands limits this to string, long, float, double or bool.
    std::string type = "string";
};

struct DryRunOptions {
    ConfigOptions config;
    std::string item;
    std::vector<std::string> replies;
    // Button code fed to every DisplayMessage that names an answer variable; --answer limits it to
    // 1 through 7.
    int answer = 1;
    bool final = false;
    std::string series = "C";
};

struct LintOptions {
    std::string path;
};

// Evaluates with a fresh evaluator and variable list, without loading any configuration. On
// failure, the text left in `result` goes to standard error and the exit is refused; on success,
// the result is printed to standard output.
int runEval(const EvalOptions& options) {
    CExprEval evaluator;
    VariableList variables(evaluator);
    std::string result;
    if (!variables.EvaluateExpression(options.expression, options.type, result)) {
        std::cerr << result << '\n';
        return kExitRefused;
    }
    std::cout << result << '\n';
    return kExitSuccess;
}

// One line per command: control characters of the value are written as \n, \r and \t.
std::string printable(std::string_view text) {
    // Only these three characters are escaped; every other character, backslash included, passes
    // through unchanged.
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

// Splits on ";;;" and always returns at least one element. For example, "a;;;b;;;" gives {"a",
// "b", ""} and "" gives {""}.
std::vector<std::string> fields(const std::string& value) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end = value.find(";;;"); end != std::string::npos; end = value.find(";;;", start)) {
        parts.push_back(value.substr(start, end - start));
        start = end + 3;
    }
    parts.push_back(value.substr(start));
    return parts;
}

// Replies given on the command line, per query in the order given; the last one repeats.
class ReplyBook {
public:
    // Splits at the first '=', so a reply may itself contain '=', and "Q=" stores an empty reply.
    // It fails when there is no '=' or the query is empty, and repeated queries append in order.
    bool add(const std::string& replyText) {
        std::size_t equals = replyText.find('=');
        if (equals == std::string::npos || equals == 0) {
            return false;
        }
        m_replies[replyText.substr(0, equals)].push_back(replyText.substr(equals + 1));
        return true;
    }
    // An unknown query gets an empty reply. Otherwise a per-query counter, created at 0, picks the
    // next reply, clamped to the last one. With replies A and B, successive takes give A, B, B, B.
    // The vector is never empty because add always pushes.
    std::string take(const std::string& query) {
        auto entry = m_replies.find(query);
        if (entry == m_replies.end()) {
            return {};
        }
        std::size_t& next = m_next[query];
        std::string reply = entry->second[std::min(next, entry->second.size() - 1)];
        ++next;
        return reply;
    }

private:
    std::map<std::string, std::vector<std::string>> m_replies;
    std::map<std::string, std::size_t> m_next;
};

int runDryRun(const DryRunOptions& options) {
    // Every --reply is checked before the configuration is loaded, so a malformed one is refused
    // without reading any file.
    if (options.item.empty() && !options.final) {
        std::cerr << "config dry-run: give --item ID, --final or both\n";
        return kExitRefused;
    }
    ReplyBook replies;
    for (const std::string& replyText : options.replies) {
        if (!replies.add(replyText)) {
            std::cerr << "config dry-run: --reply takes QUERY=REPLY, not \"" << replyText << "\"\n";
            return kExitRefused;
        }
    }
    auto config = std::make_unique<CConfigSpecMgr>();
    if (!loadConfiguration(options.config, *config)) {
        return kExitRefused;
    }
    UpgradeCommandInterpreter interpreter(*config);
    // Set before PrepareItem so the item's script runs with the chosen series.
    interpreter.SetInstrumentSeries(options.series);
    std::string name;
    std::string value;

    if (!options.item.empty()) {
        if (!interpreter.PrepareItem(options.item)) {
            std::cerr << "config dry-run: the configuration has no upgrade commands for " << options.item << '\n';
            return kExitRefused;
        }
        std::size_t count = 0;
        while (interpreter.NextCommand(name, value)) {
            // The count rises before the comparison, so exactly kMaxDryRunCommands commands are
            // printed before the run is reported as not successful.
            if (++count > kMaxDryRunCommands) {
                std::cerr << "config dry-run: stopped after " << kMaxDryRunCommands << " commands; the script of "
                          << options.item << " does not end with these replies\n";
                return kExitNotSuccessful;
            }
            std::cout << name << '\t' << printable(value) << '\n';
            // An exit command is printed first and then ends the dry run as not successful; final
            // commands are not run even with --final.
            if (name == "exit") {
                std::cout << std::flush;
                std::cerr << "config dry-run: the script ends the application here\n";
                return kExitNotSuccessful;
            }
            // A SendQuery's field 0 is the query and field 3 the variable for its reply; a
            // DisplayMessage's field 5 is the variable for the button code. Both are used only
            // when that field is present and non-empty.
            std::vector<std::string> parts = fields(value);
            if (name == "SendQuery" && parts.size() >= 4 && !parts[3].empty()) {
                // The driver sends the query without the quotes around it.
                std::string query = parts[0];
                // Strips the quotes only when both ends are quotes and the text is longer than one
                // character. For example, "\"Q\"" becomes "Q", while a lone quote is kept.
                if (query.size() > 1 && query.front() == '"' && query.back() == '"') {
                    query = query.substr(1, query.size() - 2);
                }
                // An undeclared target only warns, and the script goes on with the next command.
                if (!interpreter.AssignReceived(parts[3], replies.take(query))) {
                    std::cerr << "config dry-run: the reply goes to " << parts[3] << ", which is not declared\n";
                }
            } else if (name == "DisplayMessage" && parts.size() >= 6 && !parts[5].empty()) {
                // The code is passed as decimal text, for example 6 becomes "6".
                if (!interpreter.AssignReceived(parts[5], std::to_string(options.answer))) {
                    std::cerr << "config dry-run: the answer goes to " << parts[5] << ", which is not declared\n";
                }
            }
        }
    }
    if (options.final) {
        // Final commands are only printed, on the same interpreter, with no reply fed back. A
        // configuration without any still ends in success.
        if (interpreter.RunFinalCommands()) {
            while (interpreter.NextFinalCommand(name, value)) {
                std::cout << name << '\t' << printable(value) << '\n';
            }
        } else {
            std::cerr << "config dry-run: the configuration has no final commands\n";
        }
    }
    return kExitSuccess;
}

// The plain text of a configuration file, enciphered or not.
bool documentText(const std::string& path, std::string& text) {
    // Only a regular file of a document's size: a link to a device would be read without end.
    std::string bytes;
    // Any status other than Ok, a too-large file included, is reported as "cannot read" by
    // runLint.
    if (readRegularFile(path, CConfigSpecMgr::kMaxDocumentSize, bytes) != FileOpenStatus::Ok) {
        return false;
    }
    pugi::xml_document plain;
    // Text that parses as XML with a root element counts as plain. Anything else is deciphered
    // with the program's key and returned without further checks; ConfigLint then judges the
    // result.
    if (plain.load_buffer(bytes.data(), bytes.size()) && plain.document_element()) {
        text = std::move(bytes);
        return true;
    }
    text = CCryptDecrypt::Decipher(bytes, programConfigurationKey());
    return true;
}

int runLint(const LintOptions& options) {
    // With no FILE, the installed configuration's default path is checked.
    std::string path = options.path.empty() ? defaultConfigurationPath().string() : options.path;
    std::string text;
    if (!documentText(path, text)) {
        std::cerr << "config lint: cannot read " << path << '\n';
        return kExitRefused;
    }
    ConfigLint lint;
    std::vector<ConfigLint::Finding> findings = lint.Check(text);
    std::size_t errors = 0;
    for (const ConfigLint::Finding& finding : findings) {
        std::cout << ConfigLint::Format(finding) << '\n';
        errors += finding.error ? 1 : 0;
    }
    // Standard output is flushed first so the findings appear before the summary when both streams
    // share a terminal. Warnings alone still exit in success: for example, 3 findings with 1 error
    // print "1 error(s), 2 warning(s)" and exit not successful.
    std::cout << std::flush;
    std::cerr << path << ": " << errors << " error(s), " << findings.size() - errors << " warning(s)\n";
    return errors == 0 ? kExitSuccess : kExitNotSuccessful;
}

} // namespace

void registerScriptCommands(CLI::App& config, CommandRegistry& registry) {
    // Each options struct is held by a shared_ptr captured in its runner, so the storage CLI11
    // writes into outlives this function until the registry dispatches.
    auto eval = std::make_shared<EvalOptions>();
    CLI::App* evalCommand = config.add_subcommand("eval", "Evaluate one script expression and print its result");
    evalCommand->add_option("EXPR", eval->expression, "The expression")->required();
    evalCommand->add_option("--type", eval->type, "Result type (default string)")
        ->check(CLI::IsMember({"string", "long", "float", "double", "bool"}));
    // Without "--", an expression starting with "-" would be parsed as an option.
    evalCommand->footer("An expression that begins with \"-\" follows \"--\": config eval -- '-(2)'");
    registry.add(evalCommand, [eval] { return runEval(*eval); });

    auto dryRun = std::make_shared<DryRunOptions>();
    CLI::App* dryRunCommand = config.add_subcommand(
        "dry-run", "Print the commands an item's script hands the driver, one NAME<TAB>VALUE a line");
    // Optional here; runDryRun refuses a run that has neither --item nor --final.
    dryRunCommand->add_option("--item", dryRun->item, "ID of the item whose script runs");
    addConfigOptions(*dryRunCommand, dryRun->config);
    dryRunCommand->add_option("--reply", dryRun->replies,
                              "QUERY=REPLY: the reply a SendQuery of QUERY receives (repeat for successive "
                              "replies; without one the reply is empty)");
    // The range 1 to 7 matches the button codes listed in the help.
    dryRunCommand
        ->add_option("--answer", dryRun->answer,
                     "Button code a DisplayMessage answers with (OK 1, Cancel 2, Abort 3, Retry 4, "
                     "Ignore 5, Yes 6, No 7; default 1)")
        ->check(CLI::Range(1, 7));
    dryRunCommand
        ->add_option("--series", dryRun->series,
                     std::string("Series of the signal generator the script is told in ") +
                         UpgradeCommandInterpreter::kInstrumentSeriesVariable +
                         ": C (newer series and TMW, the default) or B (older series)")
        ->check(CLI::IsMember({"B", "C"}));
    dryRunCommand->add_flag("--final", dryRun->final, "Print the final commands (after the item's, if one is given)");
    registry.add(dryRunCommand, [dryRun] { return runDryRun(*dryRun); });

    auto lint = std::make_shared<LintOptions>();
    CLI::App* lintCommand = config.add_subcommand("lint", "Check a configuration document, plain or enciphered");
    lintCommand->add_option("FILE", lint->path, "The document (default: the installed configuration)");
    registry.add(lintCommand, [lint] { return runLint(*lint); });
}

} // namespace tmwkvr::cli

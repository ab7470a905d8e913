/*
 * Walks one item's upgrade script in the configuration document and hands out one driver command
 * per call, keeping its place in a cursor of two nodes (m_element, the element being walked, and
 * m_child, the child last visited) instead of recursion. PrepareItem finds the item's
 * UpgradeCommands and places the cursor; each NextCommand then runs declarations, assignments,
 * Condition, IF, WHILE, continue and break internally until it reaches a command, returned by name
 * and text. PrepareItem resets the cursor and counters but not the variables, so values set by one
 * item's script are there for the next. RunFinalCommands and NextFinalCommand list FinalCommands
 * flat, with no evaluation.
 */
#include "script/UpgradeCommandInterpreter.h"

#include "release/ConfigSpecMgr.h"
#include "script/ScriptText.h"

#include <spdlog/spdlog.h>

#include <array>
#include <memory>
#include <string_view>

namespace tmwkvr {

namespace {

using namespace scripttext;

// Compared exactly, with case, by PrepareItem and RunFinalCommands.
constexpr const char* kRootName = "UpgradeParameter-List";

// Commands handed to the driver. The first group passes through variable replacement; the second
// is handed exactly as written.
constexpr std::array<std::string_view, 3> kSubstitutedCommands{"Command", "FileListCommand", "CopyFilesCommand"};
constexpr std::array<std::string_view, 8> kVerbatimCommands{"Sleep",
                                                            "Reboot",
                                                            "SendFile",
                                                            "SetStatusText",
                                                            "SetDownloadItemText",
                                                            "exit",
                                                            "SetUpgradeStatusText",
                                                            "UpdateProgressBar"};
constexpr std::array<std::string_view, 6> kTypeNames{"int", "long", "float", "double", "bool", "string"};

// Returns the table's own spelling, so an element written "command" is handed as "Command"; an
// empty view means no match.
template <std::size_t N>
std::string_view findName(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::string_view candidate : names) {
        if (iequals(candidate, name)) {
            return candidate;
        }
    }
    return {};
}

bool isBranch(pugi::xml_node node) { return iequals(node.name(), "TRUE") || iequals(node.name(), "FALSE"); }

// Text, comments and other non-element nodes are passed over; a null node means the siblings have
// run out.
pugi::xml_node nextElement(pugi::xml_node node) {
    node = node.next_sibling();
    while (node && node.type() != pugi::node_element) {
        node = node.next_sibling();
    }
    return node;
}

pugi::xml_node firstElement(pugi::xml_node parent) {
    pugi::xml_node node = parent.first_child();
    while (node && node.type() != pugi::node_element) {
        node = node.next_sibling();
    }
    return node;
}

// The first child whose name matches ignoring case; a null node when absent, whose text reads as
// empty, so a missing field becomes an empty part.
pugi::xml_node childNamed(pugi::xml_node parent, std::string_view name) {
    for (pugi::xml_node child = firstElement(parent); child; child = nextElement(child)) {
        if (iequals(child.name(), name)) {
            return child;
        }
    }
    return {};
}

} // namespace

UpgradeCommandInterpreter::UpgradeCommandInterpreter(CConfigSpecMgr& config)
    : m_config(config), m_variables(m_runtime.variables()) {
    // "%1" maps to index 0 of the current item's files; 0 and negative numbers give an empty path
    // without asking the configuration.
    m_runtime.evaluator().SetFileLookup([this](int number) {
        return number >= 1 ? m_config.GetItemFile(m_runtime.currentItemId(), static_cast<std::size_t>(number - 1))
                           : std::string();
    });
}

// The state is reset before the search, so on any failure the mode stays Idle and NextCommand
// returns false. IDs are compared exactly; the first UpgradeItem with the ID decides, even when it
// has no UpgradeCommands.
bool UpgradeCommandInterpreter::PrepareItem(const std::string& id) {
    m_mode = Mode::Idle;
    m_ended = false;
    m_commandsHanded = 0;
    m_script = {};
    pugi::xml_node root = m_config.GetDocument().GetRootElement();
    if (!root || std::string_view(root.name()) != kRootName) {
        return false;
    }
    for (pugi::xml_node item = root.child("UpgradeItem"); item; item = item.next_sibling("UpgradeItem")) {
        if (id == item.attribute("ID").value()) {
            pugi::xml_node script = item.child("UpgradeCommands");
            if (!script) {
                return false;
            }
            // Set only on success, so "%n" in a condition refers to this item's files.
            m_runtime.setCurrentItemId(id);
            m_script = script;
            m_element = script;
            m_child = {};
            m_mode = Mode::Item;
            return true;
        }
    }
    return false;
}

// Always true, so callers can return it directly: the driver receives "exit" with the reason, and
// m_ended stops later calls.
bool UpgradeCommandInterpreter::EndWith(std::string& name, std::string& value, const char* text) {
    name = "exit";
    value = text;
    m_ended = true;
    return true;
}

// The element left becomes the last-visited child of its parent, so the walk resumes with its next
// sibling.
void UpgradeCommandInterpreter::Leave() {
    m_child = m_element;
    m_element = m_element.parent();
}

void UpgradeCommandInterpreter::SkipFollowingBranches() {
    // A finished branch makes the branches written after it in the same IF or WHILE moot.
    for (pugi::xml_node next = nextElement(m_child); next && isBranch(next); next = nextElement(next)) {
        m_child = next;
    }
}

bool UpgradeCommandInterpreter::NextCommand(std::string& name, std::string& value) {
    name.clear();
    value.clear();
    if (m_mode != Mode::Item || m_ended) {
        return false;
    }
    if (!FindNextCommand(name, value)) {
        return false;
    }
    if (m_ended) {
        return true; // the "exit" that ends the script
    }
    // Caps the commands of one item, such as a WHILE that keeps handing commands; the exit
    // replaces the command just found.
    if (++m_commandsHanded > kMaxCommandsPerItem) {
        spdlog::trace("script of {}: more than {} commands", GetItemID(), kMaxCommandsPerItem);
        return EndWith(name, value, kExitInvalidConfigurationText);
    }
    return true;
}

bool UpgradeCommandInterpreter::FindNextCommand(std::string& name, std::string& value) {

    // Bounds the elements walked between two commands, so a loop whose body holds no command ends
    // the script instead of spinning.
    for (std::size_t visits = 0;; ++visits) {
        if (visits >= kMaxElementsPerCommand) {
            spdlog::trace("script of {}: no command after {} elements", GetItemID(), visits);
            return EndWith(name, value, kExitInvalidConfigurationText);
        }

        // A null m_child means the element was just entered, so the walk starts at its first
        // element child.
        pugi::xml_node child = m_child ? nextElement(m_child) : firstElement(m_element);
        if (!child) {
            // The current element has ended.
            if (m_element == m_script) {
                m_ended = true;
                return false;
            }
            // The loop leaves only through break, a Condition whose outcome has no branch, or the
            // limits; a finished body always starts again.
            if (iequals(m_element.name(), "WHILE")) {
                m_child = {}; // the loop body runs again
                continue;
            }
            bool branch = isBranch(m_element);
            Leave();
            if (branch) {
                SkipFollowingBranches();
            }
            continue;
        }

        m_child = child;
        const std::string_view element = child.name();

        if (std::string_view command = findName(kSubstitutedCommands, element); !command.empty()) {
            name = command;
            value = textOf(child);
            // Only scripts that declare variables have their commands rewritten; the predefined
            // ones alone leave command texts as written.
            if (m_variables.HasScriptVariables()) {
                std::string replaced = value;
                if (m_variables.ReplaceVarsWithValues(replaced)) {
                    // Quotes are dropped only after a successful replacement: "\"abc\"" becomes
                    // abc, while a lone "\"" is kept.
                    if (replaced.size() > 1 && replaced.front() == '"' && replaced.back() == '"') {
                        replaced = replaced.substr(1, replaced.size() - 2);
                    }
                    value = std::move(replaced);
                }
            }
            return true;
        }
        if (std::string_view command = findName(kVerbatimCommands, element); !command.empty()) {
            name = command;
            value = textOf(child);
            return true;
        }
        // Both pack their fields into one value, each followed by ";;;"; a field that does not
        // evaluate ends the script as invalid.
        if (iequals(element, "DisplayMessage") || iequals(element, "SendQuery")) {
            bool display = iequals(element, "DisplayMessage");
            if (!(display ? PackDisplayMessage(child, value) : PackSendQuery(child, value))) {
                return EndWith(name, value, kExitInvalidConfigurationText);
            }
            name = display ? "DisplayMessage" : "SendQuery";
            return true;
        }
        if (iequals(element, "IF") || iequals(element, "WHILE")) {
            m_element = child;
            m_child = {};
            continue;
        }
        if (iequals(element, "Condition")) {
            std::string result;
            // A failed evaluation is only logged; TRUE is chosen only for a result of exactly
            // "True", so anything else selects FALSE.
            if (!m_variables.EvaluateExpression(textOf(child), "string", result)) {
                spdlog::trace("script of {}: condition \"{}\" does not evaluate", GetItemID(), textOf(child));
            }
            const char* outcome = result == "True" ? "TRUE" : "FALSE";
            // The first matching branch among the following siblings is entered; elements between
            // the Condition and that branch are passed over, since the walk resumes after the
            // branch.
            pugi::xml_node branch = nextElement(child);
            while (branch && !iequals(branch.name(), outcome)) {
                branch = nextElement(branch);
            }
            if (branch) {
                m_element = branch;
                m_child = {};
                continue;
            }
            // No branch for the outcome: the enclosing element ends here.
            if (m_element == m_script) {
                m_ended = true;
                return false;
            }
            bool inBranch = isBranch(m_element);
            Leave();
            if (inBranch) {
                SkipFollowingBranches();
            }
            continue;
        }
        if (iequals(element, "continue") || iequals(element, "break")) {
            // Climbs out through IF elements and branches to the nearest enclosing WHILE.
            while (m_element != m_script && !iequals(m_element.name(), "WHILE")) {
                Leave();
            }
            if (m_element == m_script) {
                // Outside any loop there is nothing to continue or break: the script ends.
                spdlog::trace("script of {}: {} outside a WHILE", GetItemID(), element);
                m_ended = true;
                return false;
            }
            if (iequals(element, "continue")) {
                m_child = {};
            } else {
                Leave(); // the cursor stands on the WHILE: the next element is the one after it
            }
            continue;
        }
        if (isBranch(child)) {
            continue; // a branch is entered only through its Condition
        }
        // The element name is the type and its text the declaration; a failed declaration ends the
        // script with the allocation reason.
        if (std::string_view type = findName(kTypeNames, element); !type.empty()) {
            if (!m_variables.Declare(type, textOf(child), 0)) {
                return EndWith(name, value, kExitAllocationText);
            }
            continue;
        }
        // Any other element is an assignment to the variable of that name, its text being the
        // value; failure ends the script as invalid.
        if (!m_variables.Assign(std::string(element), textOf(child), true)) {
            return EndWith(name, value, kExitInvalidConfigurationText);
        }
    }
}

// Message and Title are evaluated and unquoted; the other fields go as written, e.g.
// "Hi;;;Note;;;;;;;;;;;;;;;" when only those two are present.
bool UpgradeCommandInterpreter::PackDisplayMessage(pugi::xml_node element, std::string& value) {
    value.clear();
    for (const char* field : {"Message", "Title"}) {
        std::string text;
        if (!m_variables.EvaluateExpression(textOf(childNamed(element, field)), "string", text)) {
            spdlog::trace("script of {}: DisplayMessage {} does not evaluate", GetItemID(), field);
            return false;
        }
        value += stripQuotes(text) + ";;;";
    }
    for (const char* field : {"Icon", "Buttons", "DefaultButtonNumber", "AssignTo"}) {
        value += textOf(childNamed(element, field)) + ";;;";
    }
    return true;
}

// Unlike DisplayMessage, the evaluated fields keep their quotes; AssignTo goes as written.
bool UpgradeCommandInterpreter::PackSendQuery(pugi::xml_node element, std::string& value) {
    value.clear();
    for (const char* field : {"Query", "WaitTime", "MaximumWaitTime"}) {
        std::string text;
        if (!m_variables.EvaluateExpression(textOf(childNamed(element, field)), "string", text)) {
            spdlog::trace("script of {}: SendQuery {} does not evaluate", GetItemID(), field);
            return false;
        }
        value += text + ";;;";
    }
    value += textOf(childNamed(element, "AssignTo")) + ";;;";
    return true;
}

// The mode stays Idle until FinalCommands is found, so when it is absent NextFinalCommand returns
// false.
bool UpgradeCommandInterpreter::RunFinalCommands() {
    m_mode = Mode::Idle;
    m_script = {};
    pugi::xml_node root = m_config.GetDocument().GetRootElement();
    if (!root || std::string_view(root.name()) != kRootName) {
        return false;
    }
    pugi::xml_node final = root.child("FinalCommands");
    if (!final) {
        return false;
    }
    m_script = final;
    m_element = final;
    m_child = {};
    m_mode = Mode::Final;
    return true;
}

// Each element child goes out under its own name with its text as written: no substitution,
// evaluation or nesting.
bool UpgradeCommandInterpreter::NextFinalCommand(std::string& name, std::string& value) {
    name.clear();
    value.clear();
    if (m_mode != Mode::Final) {
        return false;
    }
    pugi::xml_node child = m_child ? nextElement(m_child) : firstElement(m_element);
    if (!child) {
        return false;
    }
    m_child = child;
    name = child.name();
    value = textOf(child);
    return true;
}

// The series becomes a predefined string variable; whether that succeeded is not checked.
void UpgradeCommandInterpreter::SetInstrumentSeries(const std::string& series) {
    (void)m_variables.Predefine(kInstrumentSeriesVariable, "string", series);
}

// Received values are assigned with the flag false, where assignments written in the script pass
// true.
bool UpgradeCommandInterpreter::AssignReceived(const std::string& variable, const std::string& value) {
    return m_variables.Assign(variable, value, false);
}

} // namespace tmwkvr

#pragma once

#include "script/ScriptRuntime.h"

#include <pugixml.hpp>

#include <cstddef>
#include <string>

namespace tmwkvr {

class CConfigSpecMgr;

// Walks the UpgradeCommands script of one configuration item and hands the instrument driver one
// primitive command at a time (a name and a value text). Control structures (IF, WHILE, Condition
// with its TRUE and FALSE branches, break, continue), declarations and assignments are carried out
// here; everything the instrument or the screen must do goes to the driver.
//
// The session keeps one interpreter for its whole run: its runtime (variables, evaluator, current
// item) lasts from the first item's script to the final commands. Its cursor is a current element
// and a current child of the configuration document, so the script's nesting is the cursor's
// nesting and no call stack grows with it; the document itself is only read.
class UpgradeCommandInterpreter {
public:
    static constexpr const char* kExitAllocationText =
        "Unable to allocate memory!\n\nPlease free up disk space before trying the upgrade.";
    static constexpr const char* kExitInvalidConfigurationText =
        "Invalid Configuration File!\n\nPlease contact Morvane Technologies for the latest configuration file.";
    // Elements visited while looking for one command; a loop whose body gives the driver nothing
    // would otherwise never return. Scripts nested a few thousand levels deep still run.
    static constexpr std::size_t kMaxElementsPerCommand = 20000;
    // Commands one run of an item's script may hand the driver; the next one is the "exit" with
    // the invalid-configuration text. A WHILE that sends a command on every pass and never
    // breaks would otherwise run for ever.
    static constexpr std::size_t kMaxCommandsPerItem = 10000;
    // The predefined "string" variable that tells the scripts the series of the instrument: "C"
    // for the newer series (C generation and TMW), "B" for the older series. Scripts compare it
    // instead of guessing the series from how the instrument answers.
    static constexpr const char* kInstrumentSeriesVariable = "InstrumentSeries";

    explicit UpgradeCommandInterpreter(CConfigSpecMgr& config);
    virtual ~UpgradeCommandInterpreter() = default;
    UpgradeCommandInterpreter(const UpgradeCommandInterpreter&) = delete;
    UpgradeCommandInterpreter& operator=(const UpgradeCommandInterpreter&) = delete;

    // Positions on the UpgradeCommands of the UpgradeItem with that ID and makes it the current
    // item (its files answer ISFILEEXIST("%n")). False when the item or its script is missing.
    [[nodiscard]] bool PrepareItem(const std::string& id);

    // The next command for the driver. False when the script has ended. A declaration that fails,
    // an assignment to an undeclared variable or an expression of a DisplayMessage or SendQuery
    // that does not evaluate gives the command "exit" with its message, and the script ends there.
    [[nodiscard]] bool NextCommand(std::string& name, std::string& value);

    // Positions on the document's FinalCommands; false when there are none.
    [[nodiscard]] bool RunFinalCommands();
    // The next final command exactly as written (element name and text); false after the last.
    [[nodiscard]] bool NextFinalCommand(std::string& name, std::string& value);

    // Sets the predefined series variable ("B" or "C"); a script that declared a variable of that
    // name keeps its own.
    void SetInstrumentSeries(const std::string& series);

    // Stores a query reply or an operator's answer in the variable named by a command's AssignTo,
    // as received. False when no such variable exists.
    [[nodiscard]] bool AssignReceived(const std::string& variable, const std::string& value);

    VariableList& Variables() { return m_variables; }
    const std::string& GetItemID() const { return m_runtime.currentItemId(); }

private:
    enum class Mode { Idle, Item, Final };

    bool EndWith(std::string& name, std::string& value, const char* text);
    bool FindNextCommand(std::string& name, std::string& value);
    void Leave();
    void SkipFollowingBranches();
    bool PackDisplayMessage(pugi::xml_node element, std::string& value);
    bool PackSendQuery(pugi::xml_node element, std::string& value);

    CConfigSpecMgr& m_config;
    ScriptRuntime m_runtime;
    VariableList& m_variables; // m_runtime's

    Mode m_mode = Mode::Idle;
    bool m_ended = false;
    std::size_t m_commandsHanded = 0; // by the current run of the item's script
    pugi::xml_node m_script;          // the UpgradeCommands or FinalCommands element being run
    pugi::xml_node m_element;         // current element
    pugi::xml_node m_child;           // current child of m_element (null: before the first)
};

} // namespace tmwkvr

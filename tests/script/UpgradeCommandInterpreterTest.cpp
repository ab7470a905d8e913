/*
 * Drives UpgradeCommandInterpreter over small documents loaded into a CConfigSpecMgr, pulling
 * commands one by one as `name\tvalue`. Queries and messages pack their fields with `;;;`
 * separators, and the variable that receives the answer sits in the last field before the trailing
 * separator. The fixture's single interpreter and document are used for every run in a test, so
 * variables declared in one item's run remain visible in later runs. The tests cover branches,
 * loops, break and continue, the failure exits, the per-item command limit, the predefined series,
 * deep nesting, and final commands.
 */
#include "script/UpgradeCommandInterpreter.h"

#include "release/ConfigSpecMgr.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tmwkvr {
namespace {

using Commands = std::vector<std::string>;
// The exit text the interpreter hands for malformed scripts, including undeclared targets, fields
// that fail to evaluate, loops that emit nothing, and the command and nesting limits.
constexpr const char* kInvalidConfiguration =
    "exit\tInvalid Configuration File!\n\nPlease contact Morvane Technologies for the latest configuration file.";
// The exit text handed when a declaration's initial value fails to evaluate.
constexpr const char* kAllocation =
    "exit\tUnable to allocate memory!\n\nPlease free up disk space before trying the upgrade.";

class InterpreterTest : public testing::Test {
protected:
    // ASSERT inside a void helper returns only from the helper, so a failed load still lets the
    // calling test go on.
    void load(const std::string& items, const std::string& finalCommands = "") {
        std::string text = "<UpgradeParameter-List Version=\"4.0\">" + items + finalCommands +
                           "</UpgradeParameter-List>";
        ASSERT_TRUE(config.LoadText(text)) << config.GetLoadError();
    }
    static std::string item(const std::string& id, const std::string& script) {
        return "<UpgradeItem ID=\"" + id + "\" Name=\"NOHARDWARE\"><UpgradeCommands>" + script +
               "</UpgradeCommands></UpgradeItem>";
    }

    // Runs the item's script to its end, answering SendQuery and DisplayMessage through `answer`.
    Commands run(const std::string& id, std::function<std::string(const std::string&)> answer = {}) {
        // The output is capped at 1000 commands, so a script that never ends cannot hang the test.
        Commands out;
        EXPECT_TRUE(interpreter.PrepareItem(id));
        std::string name;
        std::string value;
        while (out.size() < 1000 && interpreter.NextCommand(name, value)) {
            out.push_back(name + "\t" + value);
            if ((name == "SendQuery" || name == "DisplayMessage") && answer) {
                // `field` is the first packed field: the query text or the message. `target` is
                // the field before the trailing `;;;`. For
                // `":DIAG:ARB:FMWR:REV?";;;1000.000000;;;3000;;;Reply;;;`, dropping the last `;;;`
                // leaves `...;;;3000;;;Reply`, and the text after the preceding `;;;` is `Reply`.
                std::string field = value.substr(0, value.find(";;;"));
                std::string target = value.substr(0, value.rfind(";;;"));
                target = target.substr(target.rfind(";;;") + 3);
                EXPECT_TRUE(interpreter.AssignReceived(target, answer(field))) << target;
            }
        }
        // Once NextCommand has returned false, further calls must keep returning false.
        EXPECT_FALSE(interpreter.NextCommand(name, value)) << "an ended script stays ended";
        return out;
    }
    Commands runScript(const std::string& script, std::function<std::string(const std::string&)> answer = {}) {
        load(item("ITEM", script));
        return run("ITEM", std::move(answer));
    }

    // `config` is declared before `interpreter`, and members are constructed in declaration order,
    // so the document exists before the interpreter takes it.
    CConfigSpecMgr config;
    UpgradeCommandInterpreter interpreter{config};
};

// NONE has no UpgradeCommands element and MISSING is not in the document, so neither can be
// prepared. EMPTY has an empty script: it prepares, but the first NextCommand returns false and
// clears `name` and `value`.
TEST_F(InterpreterTest, PreparesOnlyItemsWithAScript) {
    load(item("EMPTY", "") + "<UpgradeItem ID=\"NONE\" Name=\"NOHARDWARE\"/>");
    EXPECT_FALSE(interpreter.PrepareItem("NONE"));
    EXPECT_FALSE(interpreter.PrepareItem("MISSING"));
    ASSERT_TRUE(interpreter.PrepareItem("EMPTY"));
    std::string name = "stale";
    std::string value = "stale";
    EXPECT_FALSE(interpreter.NextCommand(name, value));
    EXPECT_EQ(name, "");
    EXPECT_EQ(value, "");
}

// Element names match without regard to case and are handed in a fixed spelling. Before any
// declaration, `"*CLS"` keeps its quotes. Once variables exist, `{%Block}` becomes `{%2}` and bare
// `Path` becomes its quoted value. Sleep, SetStatusText, SendFile, Reboot and exit values are
// never replaced. An empty element hands an empty value.
TEST_F(InterpreterTest, HandsDriverCommandsWithVariablesReplacedOnlyWhereAllowed) {
    Commands out = runScript(R"(
        <command>:SYST:PRES</command>
        <Command>"*CLS"</Command>
        <long>Block(2)</long>
        <string>Path("/USER/a.bin")</string>
        <Command>:DIAG:BBG1:FMWR:DOWN {%Block}</Command>
        <Command>"*CLS Block"</Command>
        <Command>:MMEM:DEL Path</Command>
        <Command>:MMEM:DEL "Path"</Command>
        <sleep> Block </sleep>
        <SetStatusText>Block of Path</SetStatusText>
        <SendFile>%1</SendFile>
        <REBOOT>AUTO</REBOOT>
        <exit>done</exit>
        <UpdateProgressBar/>
    )");
    EXPECT_EQ(out, (Commands{
                       "Command\t:SYST:PRES",
                       "Command\t\"*CLS\"", // no variable existed yet: handed as written
                       "Command\t:DIAG:BBG1:FMWR:DOWN {%2}",
                       "Command\t*CLS Block", // quoted text is not replaced; the quotes around it go
                       "Command\t:MMEM:DEL \"/USER/a.bin\"",
                       "Command\t:MMEM:DEL \"Path\"",
                       "Sleep\tBlock",
                       "SetStatusText\tBlock of Path",
                       "SendFile\t%1",
                       "Reboot\tAUTO",
                       "exit\tdone",
                       "UpdateProgressBar\t",
                   }));
}

// WaitTime is evaluated, 500 * 2 giving `1000.000000`, while MaximumWaitTime is kept as `3000`.
// The message field comes first, then the title, icon, buttons, an empty field, and the target.
// The reply is stored with its quotes, so it appears quoted when joined into text. `&amp;&amp;`
// decodes to `&&`, and the condition takes the TRUE branch.
TEST_F(InterpreterTest, PacksMessagesAndQueriesWithEvaluatedFields) {
    Commands out = runScript(
        R"(
        <string>Reply("")</string>
        <long>Answer(0)</long>
        <SendQuery><Query>":DIAG:ARB:FMWR:REV?"</Query><WaitTime>500 * 2</WaitTime>
                   <MaximumWaitTime>3000</MaximumWaitTime><AssignTo>Reply</AssignTo></SendQuery>
        <DisplayMessage><Title>"ARB " + Reply</Title><Message>"Version " + Reply + " loaded"</Message>
                        <Buttons>YesNo</Buttons><Icon>Question</Icon><AssignTo>Answer</AssignTo></DisplayMessage>
        <IF><Condition>(Answer == 6) &amp;&amp; (Reply CONTAINS "A.01")</Condition>
            <TRUE><SetStatusText>yes</SetStatusText></TRUE>
            <FALSE><SetStatusText>no</SetStatusText></FALSE></IF>
    )",
        [](const std::string& field) { return field.find("REV?") != std::string::npos ? "\"A.01.02\"" : "6"; });
    EXPECT_EQ(out, (Commands{
                       "SendQuery\t\":DIAG:ARB:FMWR:REV?\";;;1000.000000;;;3000;;;Reply;;;",
                       "DisplayMessage\tVersion \"A.01.02\" loaded;;;ARB \"A.01.02\";;;Question;;;YesNo;;;;;;Answer;;;",
                       "SetStatusText\tyes",
                   }));
}

// Elements after the branches inside an IF run whatever the outcome. An IF with only TRUE emits
// nothing when its condition is false. A condition that fails to evaluate, `N +`, counts as false.
// With N=5 the run gives big, after branches, five, invalid, end; with N=0 it drops `five` and
// takes small.
TEST_F(InterpreterTest, IfTakesTheBranchOfTheConditionAndSkipsItsSibling) {
    const std::string script = R"(
        <long>N(0)</long><N>%1</N>
        <IF><Condition>N &gt; 1</Condition>
            <TRUE><SetStatusText>big</SetStatusText></TRUE>
            <FALSE><SetStatusText>small</SetStatusText></FALSE>
            <SetStatusText>after branches</SetStatusText></IF>
        <IF><Condition>N == 5</Condition><TRUE><SetStatusText>five</SetStatusText></TRUE></IF>
        <IF><Condition>N +</Condition><TRUE><SetStatusText>t</SetStatusText></TRUE>
            <FALSE><SetStatusText>invalid condition is false</SetStatusText></FALSE></IF>
        <SetStatusText>end</SetStatusText>)";
    // Substitutes the value into the script text before loading, so N is assigned a literal.
    auto withN = [&](const char* n) {
        std::string text = script;
        text.replace(text.find("%1"), 2, n);
        return text;
    };
    EXPECT_EQ(runScript(withN("5")),
              (Commands{"SetStatusText\tbig", "SetStatusText\tafter branches", "SetStatusText\tfive",
                        "SetStatusText\tinvalid condition is false", "SetStatusText\tend"}));
    EXPECT_EQ(runScript(withN("0")), (Commands{"SetStatusText\tsmall", "SetStatusText\tafter branches",
                                               "SetStatusText\tinvalid condition is false", "SetStatusText\tend"}));
}

// Trace: Count 1 passes. Count 2 hits `continue`, which restarts the body and skips the rest.
// Count 3 passes. Count 4 takes FALSE and breaks, so the Command after `break` is never handed.
// SetStatusText keeps `Count` literally, while Command texts are replaced.
TEST_F(InterpreterTest, WhileLoopsUntilBreakAndContinueRestartsTheBody) {
    Commands out = runScript(R"(
        <long>Count(0)</long>
        <WHILE>
            <Count>Count + 1</Count>
            <IF><Condition>Count == 2</Condition><TRUE><continue/></TRUE></IF>
            <Condition>Count &lt; 4</Condition>
            <TRUE><SetStatusText>Count</SetStatusText><Command>:PASS Count</Command></TRUE>
            <FALSE><IF><Condition>1 == 1</Condition><TRUE><break/><Command>never</Command></TRUE></IF></FALSE>
        </WHILE>
        <Command>:DONE Count</Command>)");
    EXPECT_EQ(out, (Commands{"SetStatusText\tCount", "Command\t:PASS 1", "SetStatusText\tCount", "Command\t:PASS 3",
                             "Command\t:DONE 4"}));
}

// A bare Condition whose outcome has no branch leaves the enclosing element. Inside the WHILE,
// Count 3 fails `< 3` and leaves the loop after `:TICK 3`. At the top level, `Count == 0` is
// false, which ends the script before `:NOT REACHED`.
TEST_F(InterpreterTest, ConditionWithoutBranchForItsOutcomeLeavesTheEnclosingElement) {
    Commands out = runScript(R"(
        <long>Count(0)</long>
        <WHILE><Count>Count + 1</Count><Command>:TICK Count</Command>
               <Condition>Count &lt; 3</Condition><TRUE><Sleep>1</Sleep></TRUE></WHILE>
        <Command>:AFTER</Command>
        <Condition>Count == 0</Condition>
        <Command>:NOT REACHED</Command>)");
    EXPECT_EQ(out, (Commands{"Command\t:TICK 1", "Sleep\t1", "Command\t:TICK 2", "Sleep\t1", "Command\t:TICK 3",
                             "Command\t:AFTER"}));
}

// break or continue with no enclosing loop ends the whole script, even when nested in an IF.
TEST_F(InterpreterTest, BreakOrContinueOutsideALoopEndsTheScript) {
    EXPECT_EQ(runScript("<Command>a</Command><IF><Condition>1==1</Condition><TRUE><break/></TRUE></IF>"
                        "<Command>b</Command>"),
              (Commands{"Command\ta"}));
    EXPECT_EQ(runScript("<continue/><Command>b</Command>"), Commands{});
}

// Each failure hands exactly one exit command and ends the script, so the `<Command>x</Command>`
// that follows never appears.
TEST_F(InterpreterTest, FailedDeclarationsAssignmentsAndFieldsEndWithExit) {
    EXPECT_EQ(runScript("<long>A(1 +)</long><Command>x</Command>"), Commands{kAllocation});
    EXPECT_EQ(runScript("<Undeclared>1</Undeclared><Command>x</Command>"), Commands{kInvalidConfiguration});
    EXPECT_EQ(runScript("<DisplayMessage><Message>(\"x\"</Message></DisplayMessage><Command>x</Command>"),
              Commands{kInvalidConfiguration});
    EXPECT_EQ(runScript("<SendQuery><Query>*IDN?</Query></SendQuery>"), Commands{kInvalidConfiguration})
        << "an unquoted query starting with an operator does not evaluate";
}

// A loop whose body gives the driver nothing, whether it only assigns or is empty, ends with the
// invalid-configuration exit. Commands already handed before it remain in the output.
TEST_F(InterpreterTest, LoopThatHandsTheDriverNothingIsStopped) {
    EXPECT_EQ(runScript("<long>N(0)</long><WHILE><N>N + 1</N></WHILE>"), Commands{kInvalidConfiguration});
    EXPECT_EQ(runScript("<Command>a</Command><WHILE/>"), (Commands{"Command\ta", kInvalidConfiguration}));
}

// Redeclaring Tries on each pass keeps the first variable and its value, so the counter goes 1, 2,
// 3 and breaks on the third pass.
TEST_F(InterpreterTest, RetryCounterDeclaredInsideAWhileEndsTheLoopAfterItsCount) {
    // Written for the original rules, where the second declaration of Tries was never the one found.
    EXPECT_EQ(
        runScript("<WHILE><long>Tries(0)</long><Command>*CLS</Command><Tries>Tries + 1</Tries>"
                  "<Condition>Tries &gt;= 3</Condition><TRUE><break/></TRUE><FALSE/></WHILE><Command>done</Command>"),
        (Commands{"Command\t*CLS", "Command\t*CLS", "Command\t*CLS", "Command\tdone"}));
}

// An endless loop that hands commands is cut off after exactly kMaxCommandsPerItem of them, then
// hands the invalid-configuration exit and stays ended. The second pass shows that PrepareItem
// restores the full limit.
TEST_F(InterpreterTest, ScriptThatNeverStopsHandingCommandsEndsAfterTheLimit) {
    load(item("ITEM", "<WHILE><Command>*CLS</Command></WHILE>"));
    for (int pass = 0; pass < 2; ++pass) { // each run of the item has the whole limit
        ASSERT_TRUE(interpreter.PrepareItem("ITEM"));
        std::string name;
        std::string value;
        std::size_t commands = 0;
        while (interpreter.NextCommand(name, value) && name == "Command") {
            ++commands;
        }
        EXPECT_EQ(commands, UpgradeCommandInterpreter::kMaxCommandsPerItem);
        EXPECT_EQ(name + "\t" + value, kInvalidConfiguration);
        EXPECT_FALSE(interpreter.NextCommand(name, value));
    }
}

// InstrumentSeries is usable in conditions without any declaration. While the script declares
// nothing, Command texts stay as written. DECLARES declares N, so its texts are rewritten, and the
// series becomes the quoted `"C"` set last.
TEST_F(InterpreterTest, TheSeriesIsPredefinedAndCommandsStayAsWrittenWithoutScriptVariables) {
    const std::string script = "<IF><Condition>InstrumentSeries == \"B\"</Condition><TRUE><Command>older</Command>"
                               "</TRUE><FALSE><Command>newer</Command></FALSE></IF>"
                               "<Command>:NOTE InstrumentSeries</Command>";
    load(item("ITEM", script) + item("DECLARES", "<long>N(1)</long>" + script));
    interpreter.SetInstrumentSeries("B");
    EXPECT_EQ(run("ITEM"), (Commands{"Command\tolder", "Command\t:NOTE InstrumentSeries"}));
    interpreter.SetInstrumentSeries("C");
    EXPECT_EQ(run("ITEM"), (Commands{"Command\tnewer", "Command\t:NOTE InstrumentSeries"}));
    // Once a script declares variables, command texts are rewritten, the series among them.
    EXPECT_EQ(run("DECLARES"), (Commands{"Command\tnewer", "Command\t:NOTE \"C\""}));
}

// Builds `depth` nested IFs, each with an empty FALSE, around a WHILE that emits `deep` once and
// breaks. The nest is followed by `out`.
std::string nestedScript(int depth) {
    std::string script;
    for (int i = 0; i < depth; ++i) {
        script += "<IF><Condition>1 == 1</Condition><TRUE>";
    }
    script += "<WHILE><Command>deep</Command><break/></WHILE>";
    for (int i = 0; i < depth; ++i) {
        script += "</TRUE><FALSE/></IF>";
    }
    return script + "<Command>out</Command>";
}

// Depth 4000 must still run. Depth 50000 exceeds the number of elements the interpreter will visit
// before a command, so the run ends with the invalid-configuration exit.
TEST_F(InterpreterTest, DeepNestingRunsWithoutRecursion) {
    EXPECT_EQ(runScript(nestedScript(4000)), (Commands{"Command\tdeep", "Command\tout"}));
    // Nesting so deep that reaching the first command visits too many elements ends the script.
    EXPECT_EQ(runScript(nestedScript(50000)), Commands{kInvalidConfiguration});
}

// FIRST only declares Reply and hands nothing. SECOND still sees Reply: `:CHECK Reply` gets the
// quoted value, and after `Reply + "x"` the bare text `Reply` becomes `A.01x`. Final commands are
// handed verbatim and unevaluated, even `IF`, which arrives with an empty value.
TEST_F(InterpreterTest, VariablesLastForTheWholeRunAndFinalCommandsAreVerbatim) {
    load(item("FIRST", "<string>Reply(\"A.01\")</string>") +
             item("SECOND", "<Command>:CHECK Reply</Command><Reply>Reply + \"x\"</Reply><Command>Reply</Command>"),
         "<FinalCommands><Command>:SYST:PRES Reply</Command><Sleep>2000</Sleep><Reboot>AUTO</Reboot>"
         "<IF/></FinalCommands>");
    EXPECT_EQ(run("FIRST"), Commands{});
    EXPECT_EQ(run("SECOND"), (Commands{"Command\t:CHECK \"A.01\"", "Command\tA.01x"}));

    ASSERT_TRUE(interpreter.RunFinalCommands());
    Commands finals;
    std::string name;
    std::string value;
    while (interpreter.NextFinalCommand(name, value)) {
        finals.push_back(name + "\t" + value);
    }
    EXPECT_EQ(finals, (Commands{"Command\t:SYST:PRES Reply", "Sleep\t2000", "Reboot\tAUTO", "IF\t"}));

    // The next session on the same document starts without this run's variables.
    UpgradeCommandInterpreter nextSession{config};
    ASSERT_TRUE(nextSession.PrepareItem("SECOND"));
    ASSERT_TRUE(nextSession.NextCommand(name, value));
    EXPECT_EQ(value, ":CHECK Reply");

    // The reloaded document has no FinalCommands, so RunFinalCommands fails and nothing is handed.
    load(item("ONLY", ""));
    EXPECT_FALSE(interpreter.RunFinalCommands());
    EXPECT_FALSE(interpreter.NextFinalCommand(name, value));
}

// ISFILEEXIST with `%1` looks at the files attached to the item being run. Before any file is
// added, the condition is false and the script exits. After AddItemFromRelease attaches an
// existing file to ARB_DSP, the condition is true.
TEST_F(InterpreterTest, IsFileExistLooksAtTheFilesOfTheItemBeingRun) {
    load(item("ARB_DSP", "<IF><Condition>ISFILEEXIST(\"%1\")</Condition><TRUE><SendFile>%1</SendFile></TRUE>"
                         "<FALSE><exit>missing</exit></FALSE></IF>"));
    EXPECT_EQ(run("ARB_DSP"), Commands{"exit\tmissing"});
    ASSERT_TRUE(config.AddItemFromRelease("ARB_DSP", {TMWKVR_SOURCE_DIR "/CMakeLists.txt"}, "", "", false, false, ""));
    EXPECT_EQ(run("ARB_DSP"), Commands{"SendFile\t%1"});
}

} // namespace
} // namespace tmwkvr

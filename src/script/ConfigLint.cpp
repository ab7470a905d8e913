/*
 * Checks configuration XML and reports each problem as an error or a warning with a line number.
 * Check parses the text with pugixml and hands the document to a Linter. The Linter walks each
 * UpgradeItem for its attributes, special tags, connection figures, validation commands and
 * upgrade script, then checks the fixed list of known items and the document-level sections. Each
 * item's script is tried against a fresh expression evaluator and variable list, with two name
 * sets separating variables declared earlier from those declared anywhere. Findings gather in the
 * caller's vector through a reference and are sorted stably by line at the end.
 */
#include "script/ConfigLint.h"

#include "instrument/InstrumentTables.h"
#include "script/ExprEval.h"
#include "script/ScriptText.h"
#include "script/UpgradeCommandInterpreter.h"
#include "script/VariableList.h"

#include <fmt/format.h>
#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <set>

namespace tmwkvr {

namespace {

using namespace scripttext;
using Finding = ConfigLint::Finding;

constexpr const char* kRootName = "UpgradeParameter-List";
constexpr const char* kSeriesVariable = UpgradeCommandInterpreter::kInstrumentSeriesVariable;
// Index of the DG3 DSP entry in kComponentKinds, worked out at compile time and used to fetch its
// block command.
constexpr int kDg3Kind = componentKindOf("DG3_DSP");

// Membership is tested case-insensitively through oneOf, while the known-item check compares the
// tag exactly, so "read me" passes here but fails for README.
constexpr std::array<std::string_view, 6> kSpecialTags{
    "Main Firmware", "Read Me", "Minimum Required Tolmo Version", "Supported Connections", "Copy Files", "VESKAR II"};
constexpr std::array<std::string_view, 6> kTypeNames{"int", "long", "float", "double", "bool", "string"};
// Command, FileListCommand, CopyFilesCommand, Sleep and SendFile get their own checks in element
// before the plain-command branch, so only the rest of this list pass unchecked; the whole list
// also bars variable names.
constexpr std::array<std::string_view, 11> kPlainCommands{"Sleep",
                                                          "Reboot",
                                                          "SendFile",
                                                          "SetStatusText",
                                                          "SetDownloadItemText",
                                                          "exit",
                                                          "SetUpgradeStatusText",
                                                          "UpdateProgressBar",
                                                          "Command",
                                                          "FileListCommand",
                                                          "CopyFilesCommand"};
// Used here only to bar these words as variable names.
constexpr std::array<std::string_view, 10> kControlElements{
    "DisplayMessage", "SendQuery", "IF", "WHILE", "Condition", "TRUE", "FALSE", "continue", "break", "UpgradeCommands"};
// Values outside these lists give a warning, not an error; matching ignores case.
constexpr std::array<std::string_view, 4> kIcons{"Exclamation", "Information", "Question", "Stop"};
constexpr std::array<std::string_view, 6> kButtons{"AbortRetryIgnore", "OK",    "OKCancel",
                                                   "RetryCancel",      "YesNo", "YesNoCancel"};
// Words of the expression language that are not variables.
constexpr std::array<std::string_view, 32> kReservedWords{
    "SIN",   "COS",         "ABS",   "LN",    "EXP",         "TAN",      "ATAN",       "SQRT",     "LEN",
    "FIND",  "REVERSEFIND", "LEFT",  "RIGHT", "MID",         "TRIMLEFT", "TRIMRIGHT",  "TRIM",     "UPPER",
    "LOWER", "REVERSE",     "SETAT", "GETAT", "ISFILEEXIST", "ISEMPTY",  "IGNORECASE", "CONTAINS", "DOESNOTCONTAIN",
    "PI",    "True",        "False", "TRUE",  "FALSE"};

// Case-insensitive membership test over a fixed word list.
template <std::size_t N> bool oneOf(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return iequals(n, name); });
}

// After trimming, an optional leading minus and at least one digit: " -12 " passes, while "+5",
// "1.0", "-" and "" fail; there is no range check.
bool isInteger(std::string_view text) {
    text = trim(text);
    if (!text.empty() && text.front() == '-') {
        text.remove_prefix(1);
    }
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Element children only, in document order; text, comments and processing instructions are
// dropped.
std::vector<pugi::xml_node> elementsOf(pugi::xml_node parent) {
    std::vector<pugi::xml_node> children;
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element) {
            children.push_back(child);
        }
    }
    return children;
}

// Unlike pugixml's child(), this match ignores case; a null node comes back when nothing matches.
pugi::xml_node childNamed(pugi::xml_node parent, std::string_view name) {
    for (pugi::xml_node child : elementsOf(parent)) {
        if (iequals(child.name(), name)) {
            return child;
        }
    }
    return {};
}

// Quoted texts closed and parentheses balanced outside them.
bool balanced(std::string_view text) {
    // The depth may never drop below zero, so ")(" fails at the first character; parentheses
    // inside quoted text, as in LEN("("), are skipped, and an unclosed quote fails at once.
    long depth = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '"') {
            i = skipQuoted(text, i);
            if (i == std::string_view::npos) {
                return false;
            }
            continue;
        }
        if (text[i] == '(') {
            ++depth;
        } else if (text[i] == ')' && --depth < 0) {
            return false;
        }
        ++i;
    }
    return depth == 0;
}

// Words an expression uses as names: outside quoted texts, runs of letters, digits and "." that
// begin with a letter and are not words of the expression language.
std::vector<std::string> namesIn(std::string_view text) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '"') {
            std::size_t end = skipQuoted(text, i);
            // An unclosed quote hides the rest of the text.
            i = end == std::string_view::npos ? text.size() : end;
            continue;
        }
        if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.') {
            std::size_t start = i;
            while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) != 0 || text[i] == '.')) {
                ++i;
            }
            std::string word(text.substr(start, i - start));
            // A word may begin with a digit but is kept only if it begins with a letter, so "2"
            // and "3abc" are dropped; "_" ends a word, so A_B yields A and B. For X.Y + 2 ==
            // LEN("Z") the result is [X.Y].
            if (std::isalpha(static_cast<unsigned char>(word[0])) != 0 && !oneOf(kReservedWords, word)) {
                names.push_back(word);
            }
            continue;
        }
        ++i;
    }
    return names;
}

// The name(initial value) pairs of a declaration element, read without evaluating anything.
struct Declaration {
    std::string name;
    std::string value;
};
// The name is the text from the last stop to the next "(", less a leading comma, and the value
// runs to the matching ")". For A(1), B("x") this gives A with 1 and B with "x" in its quotes;
// text without "(" gives no declarations.
std::vector<Declaration> declarationsIn(std::string_view text) {
    std::vector<Declaration> declarations;
    std::size_t pos = 0;
    while (true) {
        std::size_t open = text.find('(', pos);
        if (open == std::string_view::npos) {
            return declarations;
        }
        std::string name = trimmed(text.substr(pos, open - pos));
        if (!name.empty() && name.front() == ',') {
            name = trimmed(std::string_view(name).substr(1));
        }
        int depth = 0;
        std::size_t i = open;
        for (; i < text.size(); ++i) {
            if (text[i] == '"') {
                std::size_t end = skipQuoted(text, i);
                if (end == std::string_view::npos) {
                    i = text.size();
                    break;
                }
                // Setting end - 1 lets the loop's ++i resume at the position skipQuoted returned,
                // so parentheses inside the quotes are not counted.
                i = end - 1;
            } else if (text[i] == '(') {
                ++depth;
            } else if (text[i] == ')' && --depth == 0) {
                break;
            }
        }
        // With an unclosed parenthesis or quote, i reaches the end and the value takes everything
        // after "("; the min keeps the length within the text.
        declarations.push_back({name, std::string(text.substr(open + 1, std::min(i, text.size()) - open - 1))});
        if (i >= text.size()) {
            return declarations;
        }
        pos = i + 1;
    }
}

// Whether an expression mixes a comparison with "&&" or "||" inside one pair of parentheses (or
// at its top level). Comparisons and the logical operators share one precedence and group from
// the left, so A == 1 && B == 2 reads as ((A == 1) && B) == 2. Returns the comparison found.
std::string unbracketedComparison(std::string_view text) {
    struct Group {
        std::string comparison;
        bool logical = false;
    };
    // One group per open parenthesis level, with the top level at index 0. Each group records its
    // latest comparison and whether && or || was seen, and the check fires as soon as one group
    // holds both: (A == 1) && (B == 2) returns empty, A == 1 && B == 2 returns ==.
    std::vector<Group> groups(1);
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '"') {
            std::size_t end = skipQuoted(text, i);
            i = end == std::string_view::npos ? text.size() : end;
            continue;
        }
        std::string_view rest = text.substr(i);
        std::size_t width = 1;
        if (c == '(') {
            groups.emplace_back();
        } else if (c == ')') {
            if (groups.size() > 1) {
                // A stray ")" at the top level is ignored, keeping group 0; closing a group drops
                // what it saw, so a bracketed comparison never counts against the enclosing level.
                groups.pop_back();
            }
        } else if (rest.starts_with("&&") || rest.starts_with("||")) {
            groups.back().logical = true;
            width = 2;
        } else if (rest.starts_with("==") || rest.starts_with("!=") || rest.starts_with("<=") ||
                   rest.starts_with(">=")) {
            groups.back().comparison = std::string(rest.substr(0, 2));
            width = 2;
        } else if (c == '<' || c == '>') {
            groups.back().comparison = std::string(1, c);
        } else if (rest.starts_with("DOESNOTCONTAIN") || rest.starts_with("CONTAINS")) {
            groups.back().comparison = rest.starts_with("CONTAINS") ? "CONTAINS" : "DOESNOTCONTAIN";
            // Skipping the whole word keeps the CONTAINS inside DOESNOTCONTAIN from being seen
            // again at a later character.
            width = groups.back().comparison.size();
        }
        if (groups.back().logical && !groups.back().comparison.empty()) {
            return groups.back().comparison;
        }
        i += width;
    }
    return {};
}

// The same word shape that namesIn picks out, so a declared name that fails here could never be
// matched as a whole word in an expression.
bool replaceableName(std::string_view name) {
    return !name.empty() && std::isalpha(static_cast<unsigned char>(name[0])) != 0 &&
           std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.'; });
}

// Collects the findings of one document into the caller's vector, which must outlive the Linter.
class Linter {
public:
    Linter(std::string_view text, std::vector<Finding>& findings) : m_text(text), m_findings(findings) {
        m_lineStarts.push_back(0);
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') {
                m_lineStarts.push_back(i + 1);
            }
        }
    }

    void report(bool error, pugi::xml_node node, const std::string& where, std::string message) {
        m_findings.push_back(
            {error, node ? lineOf(static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, node.offset_debug()))) : 0,
             where, std::move(message)});
    }
    void error(pugi::xml_node node, const std::string& where, std::string message) {
        report(true, node, where, std::move(message));
    }
    void warning(pugi::xml_node node, const std::string& where, std::string message) {
        report(false, node, where, std::move(message));
    }
    std::size_t lineOf(std::size_t offset) const {
        return static_cast<std::size_t>(std::upper_bound(m_lineStarts.begin(), m_lineStarts.end(), offset) -
                                        m_lineStarts.begin());
    }

    void document(const pugi::xml_document& doc) {
        pugi::xml_node root = doc.document_element();
        // The root name is compared exactly; when it is wrong, nothing else in the document is
        // checked.
        if (!root || std::string_view(root.name()) != kRootName) {
            error(root, "document", std::string("the root element must be ") + kRootName);
            return;
        }
        std::string version = root.attribute("Version").value();
        if (!isNumeric(version)) {
            error(root, "document", "the Version attribute must be a decimal number, not \"" + version + "\"");
        }

        // ids keeps the first item of each ID, so a duplicate is reported at the later item;
        // taggedBy maps each special tag to the latest item carrying it.
        std::map<std::string, pugi::xml_node> ids;
        std::map<std::string, std::string> taggedBy;
        // Only direct UpgradeItem children of the root, matched case-sensitively, are checked.
        for (pugi::xml_node item : root.children("UpgradeItem")) {
            std::string id = item.attribute("ID").value();
            std::string where = id.empty() ? std::string("UpgradeItem") : id;
            if (id.empty()) {
                warning(item, where, "an item without ID can never be named by a release file");
            } else if (!ids.emplace(id, item).second) {
                error(item, where, "the ID " + id + " is used twice");
            }
            for (const char* attribute : {"Name", "DisplayName", "PartNumber"}) {
                if (trim(item.attribute(attribute).value()).empty()) {
                    error(item, where, std::string("the ") + attribute + " attribute is missing");
                }
            }
            if (pugi::xml_node tags = item.child("SpecialTags")) {
                std::string tag = textOf(tags);
                if (!tag.empty() && !oneOf(kSpecialTags, tag)) {
                    error(tags, where, "unknown special tag \"" + tag + "\"");
                } else if (!tag.empty()) {
                    // On a repeat the message names the previous holder and the entry moves to
                    // this item, so with three items tagged alike the third item's message names
                    // the second.
                    auto [entry, fresh] = taggedBy.emplace(tag, id);
                    if (!fresh) {
                        error(tags, where,
                              "the special tag \"" + tag + "\" is also on " + entry->second +
                                  " (only the later item counts)");
                        entry->second = id;
                    }
                }
            }
            connections(item, where);
            validation(item, where);
            // This is set before the script check because element reads it for the DG3 DSP
            // warning.
            m_displayName = item.attribute("DisplayName").value();
            if (pugi::xml_node script = item.child("UpgradeCommands")) {
                // this-> is needed because the local node named script hides the member function.
                this->script(script, where);
            }
            // A missing ReleaseModelMaps gives a null node whose children range is empty, so the
            // loop does nothing.
            for (pugi::xml_node map : item.child("ReleaseModelMaps").children("ReleaseModelMap")) {
                requireAttributes(map, where, {"MainFirmwareRelease", "ModelNumber"});
            }
        }

        for (const ConfigLint::KnownItem& known : ConfigLint::KnownItems()) {
            auto entry = ids.find(known.id);
            if (entry == ids.end()) {
                error(root, "document", std::string("the item ") + known.id + " is missing");
                continue;
            }
            pugi::xml_node item = entry->second;
            std::string tag = textOf(item.child("SpecialTags"));
            // The tag must match exactly, case included; an item whose known tag is empty must
            // have an empty tag.
            if (tag != known.specialTag) {
                error(item, known.id,
                      std::string("the special tag must be \"") + known.specialTag + "\", not \"" + tag + "\"");
            }
            std::string name = item.attribute("Name").value();
            bool hasCode = false;
            // Name is split at each "/" and every trimmed part is compared with the option code:
            // "D30 / D31" has the parts "D30" and "D31". Using <= makes an empty Name one empty
            // part and a trailing "/" an empty last part.
            for (std::size_t start = 0; start <= name.size();) {
                std::size_t end = std::min(name.find('/', start), name.size());
                hasCode = hasCode || trim(std::string_view(name).substr(start, end - start)) == known.optionCode;
                start = end + 1;
            }
            if (!hasCode) {
                error(item, known.id, std::string("the Name must name the option code ") + known.optionCode);
            }
        }

        // Only Command, Sleep and Reboot are accepted here, compared without case; any other
        // element gets a warning, not an error.
        if (pugi::xml_node final = root.child("FinalCommands")) {
            for (pugi::xml_node command : elementsOf(final)) {
                std::string_view name = command.name();
                if (!iequals(name, "Command") && !iequals(name, "Sleep") && !iequals(name, "Reboot")) {
                    warning(command, "FinalCommands", std::string("the drivers ignore ") + command.name() + " here");
                } else if (iequals(name, "Sleep") && !isInteger(textOf(command))) {
                    error(command, "FinalCommands", "Sleep needs a number of milliseconds");
                }
            }
        }
        if (pugi::xml_node specs = root.child("KVR_B_Specs")) {
            pugi::xml_node supported = specs.child("Supported");
            if (supported && !isInteger(textOf(supported))) {
                error(supported, "KVR_B_Specs", "Supported must be an integer");
            }
        }
    }

private:
    // An attribute that is absent or holds only blanks counts as missing.
    void requireAttributes(pugi::xml_node node, const std::string& where, std::initializer_list<const char*> names) {
        for (const char* name : names) {
            if (trim(node.attribute(name).value()).empty()) {
                error(node, where, std::string(node.name()) + " needs the attribute " + name);
            }
        }
    }

    void connections(pugi::xml_node item, const std::string& where) {
        // Each connection element is optional; when one is present, its Supported must be an
        // integer and its two time figures decimal numbers.
        for (const char* connection : {"RS232Connection", "GPIBConnection", "LANConnection"}) {
            pugi::xml_node settings = item.child(connection);
            if (!settings) {
                continue;
            }
            if (pugi::xml_node supported = settings.child("Supported"); supported && !isInteger(textOf(supported))) {
                error(supported, where, std::string(connection) + " Supported must be an integer");
            }
            for (const char* figure : {"EstimatedTimeMultiplier", "AdditionalEstimatedTime"}) {
                pugi::xml_node value = settings.child(figure);
                if (value && !isNumeric(textOf(value))) {
                    error(value, where, std::string(connection) + " " + figure + " must be a decimal number");
                }
            }
        }
    }

    void validation(pugi::xml_node item, const std::string& where) {
        pugi::xml_node validation = item.child("ValidationCommands");
        if (!validation) {
            return;
        }
        pugi::xml_node ignore = validation.child("IgnoreValidation");
        if (ignore && !isInteger(textOf(ignore))) {
            error(ignore, where, "IgnoreValidation must be an integer");
        }
        // A child counts as missing when it is absent or its text is empty.
        auto required = [&](pugi::xml_node parent, std::initializer_list<const char*> children) {
            for (const char* child : children) {
                if (textOf(parent.child(child)).empty()) {
                    error(parent, where, std::string(parent.name()) + " needs " + child);
                }
            }
        };
        // Absent children are allowed; only present ones must hold integers.
        auto integer = [&](pugi::xml_node parent, std::initializer_list<const char*> children) {
            for (const char* child : children) {
                pugi::xml_node value = parent.child(child);
                if (value && !isInteger(textOf(value))) {
                    error(value, where, std::string(child) + " must be an integer");
                }
            }
        };
        pugi::xml_node versions = validation.child("CompareVersions");
        pugi::xml_node files = validation.child("CompareFiles");
        if (versions) {
            required(versions, {"CommandToGetCurrentVersion"});
            integer(versions, {"WaitTimeToGetCurrentVersion"});
            for (pugi::xml_node map : versions.child("ReleaseVersionMaps").children("ReleaseVersionMap")) {
                requireAttributes(map, where, {"MainFirmwareRelease", "ItemVersion"});
            }
        }
        if (files) {
            required(files, {"CommandToGetCurrentFile", "CompareWith", "CommandToGetCatalogResponseForCurrentFile"});
            integer(files, {"WaitTimeToGetCurrentFile", "IgnoreRS232Validation", "IgnoreGPIBValidation",
                            "IgnoreLANValidation"});
        }
        // CompareVersions and CompareFiles may both be present; the warning comes only when none
        // of the three checks is.
        if (!versions && !files && !ignore) {
            warning(validation, where, "ValidationCommands checks nothing");
        }
    }

    // Names used by an expression must be variables declared before it.
    void namesDeclared(pugi::xml_node node, const std::string& where, std::string_view expression) {
        // m_declared holds the names declared earlier in walk order and m_allDeclared the names
        // declared anywhere in the script, which separates a forward use from a name never
        // declared, such as text written without quotes.
        for (const std::string& name : namesIn(expression)) {
            if (m_declared.count(name) != 0) {
                continue;
            }
            if (m_allDeclared.count(name) != 0) {
                error(node, where, "the variable " + name + " is used before its declaration");
            } else {
                error(node, where, "\"" + name + "\" is not a declared variable; write texts in double quotes");
            }
        }
    }

    void expression(pugi::xml_node node, const std::string& where, const std::string& text, const char* what) {
        // Returning here keeps an unbalanced text to one finding rather than also an evaluation
        // error.
        if (!balanced(text)) {
            error(node, where, std::string(what) + " has unbalanced parentheses or quotes: " + text);
            return;
        }
        namesDeclared(node, where, text);
        std::string result;
        // The text is evaluated against the trial variables as a string; only success matters, and
        // the result is dropped.
        if (!m_trial->EvaluateExpression(text, "string", result)) {
            error(node, where, std::string(what) + " does not evaluate: " + text);
        }
    }

    void assignTarget(pugi::xml_node element, const std::string& where) {
        // AssignTo is optional; when given, it must name a variable declared before this element.
        std::string target = textOf(childNamed(element, "AssignTo"));
        if (!target.empty() && m_declared.count(target) == 0) {
            error(element, where, "AssignTo names " + target + ", which is not declared before it");
        }
    }

    // Whether a loop body has a way out: a break or an exit outside any loop nested in it.
    static bool hasWayOut(pugi::xml_node loop) {
        // Nested WHILE elements are not entered, so an exit inside one does not count either; a
        // break or exit elsewhere counts even inside an IF branch, and continue never counts.
        std::vector<pugi::xml_node> pending = elementsOf(loop);
        while (!pending.empty()) {
            pugi::xml_node node = pending.back();
            pending.pop_back();
            if (iequals(node.name(), "break") || iequals(node.name(), "exit")) {
                return true;
            }
            if (!iequals(node.name(), "WHILE")) {
                for (pugi::xml_node child : elementsOf(node)) {
                    pending.push_back(child);
                }
            }
        }
        return false;
    }

    void script(pugi::xml_node script, const std::string& where) {
        // A fresh evaluator and variable list per script keep one item's variables out of the
        // next; m_trial points at this local and is cleared at the end, before the local goes out
        // of scope.
        CExprEval evaluator;
        VariableList trial(evaluator);
        m_trial = &trial;
        m_declared.clear();
        m_allDeclared.clear();
        // The program gives every script the series of the instrument.
        (void)trial.Predefine(kSeriesVariable, "string", "C");
        m_declared.insert(kSeriesVariable);

        // Every name the script declares anywhere, to tell "used too early" from "never declared".
        std::vector<pugi::xml_node> pending{script};
        // This first pass visits every descendant, not only the control elements the second pass
        // enters.
        while (!pending.empty()) {
            pugi::xml_node node = pending.back();
            pending.pop_back();
            if (oneOf(kTypeNames, node.name())) {
                for (const Declaration& declaration : declarationsIn(textOf(node))) {
                    m_allDeclared.insert(declaration.name);
                }
            }
            for (pugi::xml_node child : elementsOf(node)) {
                pending.push_back(child);
            }
        }

        // Document order, keeping how many loops enclose each element.
        struct Visit {
            pugi::xml_node node;
            int loops;
        };
        std::vector<Visit> stack;
        std::vector<pugi::xml_node> top = elementsOf(script);
        // Children are pushed in reverse so they pop in document order. Only IF, WHILE, TRUE and
        // FALSE are entered, so element itself reads the children of other elements. Both branches
        // of an IF are walked in turn, so a variable declared under TRUE counts as declared under
        // a later FALSE.
        for (auto child = top.rbegin(); child != top.rend(); ++child) {
            stack.push_back({*child, 0});
        }
        while (!stack.empty()) {
            Visit visit = stack.back();
            stack.pop_back();
            element(visit.node, where, visit.loops);
            if (iequals(visit.node.name(), "IF") || iequals(visit.node.name(), "WHILE") ||
                iequals(visit.node.name(), "TRUE") || iequals(visit.node.name(), "FALSE")) {
                // Only WHILE adds to the loop count; branch elements pass on their parent's count.
                int loops = visit.loops + (iequals(visit.node.name(), "WHILE") ? 1 : 0);
                std::vector<pugi::xml_node> children = elementsOf(visit.node);
                for (auto child = children.rbegin(); child != children.rend(); ++child) {
                    stack.push_back({*child, loops});
                }
            }
        }
        m_trial = nullptr;
    }

    void element(pugi::xml_node node, const std::string& where, int loops) {
        // Branch order matters: commands with their own checks come before the plain-command
        // branch, declarations before assignments, and an element that matches nothing and names
        // no variable is unknown. Element names are compared without case, variable names exactly.
        const std::string name = node.name();
        const std::string text = textOf(node);

        if (iequals(name, "Command")) {
            // Only the first "{%" is checked: "{%2}" passes, while "{%x}" or a missing "}" fails.
            if (std::size_t at = text.find("{%"); at != std::string::npos) {
                std::size_t close = text.find('}', at);
                if (close == std::string::npos || !isInteger(text.substr(at + 2, close - at - 2))) {
                    error(node, where, "a data-block Command needs {%n} with a file number n");
                }
                // The flash of the DG3 DSP needs its pauses, which the driver makes only for an
                // item whose name says so.
                const std::string_view dg3Block = trim(kComponentKinds[kDg3Kind].blockCommand);
                if (iequals(trim(std::string_view(text).substr(0, at)), dg3Block) &&
                    m_displayName.find("DG3 DSP") == std::string::npos) {
                    warning(node, where,
                            "a DG3 DSP block command in an item whose DisplayName lacks \"DG3 DSP\" "
                            "loads without the flash pauses that component needs");
                }
            }
        } else if (iequals(name, "FileListCommand")) {
            // Placeholders are searched case-sensitively.
            if (text.find("{{FileName}}") == std::string::npos) {
                error(node, where, "FileListCommand needs {{FileName}}");
            }
        } else if (iequals(name, "CopyFilesCommand")) {
            if (text.find("{{DirName}}") == std::string::npos || text.find("{{FileName}}") == std::string::npos) {
                error(node, where, "CopyFilesCommand needs {{DirName}} and {{FileName}}");
            }
        } else if (iequals(name, "Sleep")) {
            if (!isInteger(text)) {
                error(node, where, "Sleep needs a number of milliseconds (variables are not replaced there)");
            }
        } else if (iequals(name, "SendFile")) {
            // An empty SendFile passes; otherwise it must be % followed by an integer, so "%1"
            // passes and "1" fails.
            if (!text.empty() && !(text[0] == '%' && isInteger(text.substr(1)))) {
                error(node, where, "SendFile takes %n, the number of the item's file");
            }
        } else if (oneOf(kPlainCommands, name)) {
            // handed to the driver as written
        } else if (iequals(name, "DisplayMessage")) {
            // Message and Title are evaluated as expressions even when the child is absent.
            for (const char* field : {"Message", "Title"}) {
                expression(node, where, textOf(childNamed(node, field)), field);
            }
            std::string icon = textOf(childNamed(node, "Icon"));
            if (!icon.empty() && !oneOf(kIcons, icon)) {
                warning(node, where, "unknown Icon " + icon + " shows the information icon");
            }
            std::string buttons = textOf(childNamed(node, "Buttons"));
            if (!buttons.empty() && !oneOf(kButtons, buttons)) {
                warning(node, where, "unknown Buttons " + buttons + " shows OK only");
            }
            assignTarget(node, where);
        } else if (iequals(name, "SendQuery")) {
            if (textOf(childNamed(node, "Query")).empty()) {
                error(node, where, "SendQuery needs a Query");
            }
            // Query is both required and evaluated; the wait times go through the same expression
            // checks.
            for (const char* field : {"Query", "WaitTime", "MaximumWaitTime"}) {
                expression(node, where, textOf(childNamed(node, field)), field);
            }
            assignTarget(node, where);
        } else if (iequals(name, "IF")) {
            // childNamed finds the Condition regardless of case, but only among the IF's direct
            // children.
            if (!childNamed(node, "Condition")) {
                warning(node, where, "an IF without a Condition never enters its branches");
            }
        } else if (iequals(name, "WHILE")) {
            if (!hasWayOut(node)) {
                error(node, where, "a WHILE without break or exit never ends");
            }
        } else if (iequals(name, "Condition")) {
            // The Condition is first checked as an expression; the precedence warning can follow
            // even when evaluation succeeded.
            expression(node, where, text, "the Condition");
            if (std::string comparison = unbracketedComparison(text); !comparison.empty()) {
                warning(node, where,
                        "the Condition mixes " + comparison +
                            " with && or || without parentheses around each comparison; they share "
                            "one precedence and group from the left: " +
                            text);
            }
        } else if (iequals(name, "TRUE") || iequals(name, "FALSE")) {
            bool afterCondition = false;
            // Any earlier sibling named Condition counts, whatever the parent element is.
            for (pugi::xml_node before = node.previous_sibling(); before; before = before.previous_sibling()) {
                afterCondition = afterCondition || iequals(before.name(), "Condition");
            }
            if (!afterCondition) {
                error(node, where, name + " without a Condition before it is never entered");
            }
        } else if (iequals(name, "break") || iequals(name, "continue")) {
            // loops counts the WHILE elements enclosing this one along the walk, so a break under
            // an IF inside a WHILE is allowed.
            if (loops == 0) {
                error(node, where, name + " outside a WHILE ends the script");
            }
        } else if (oneOf(kTypeNames, name)) {
            if (loops > 0) {
                warning(node, where,
                        "a declaration inside a WHILE runs once: on later passes the variable keeps "
                        "its value (assign it to start again)");
            }
            const std::vector<Declaration> declarations = declarationsIn(text);
            // Each name is checked and then added to m_declared before the next, so B(A + 1) may
            // follow A(1) in one element, while a value that names its own variable is reported.
            // Invalid names are still added, so their later uses are not reported again as
            // undeclared.
            for (const Declaration& declaration : declarations) {
                const std::string& declared = declaration.name;
                if (!replaceableName(declared)) {
                    error(node, where,
                          "the variable name \"" + declared +
                              "\" can never be replaced in texts: use letters, digits and \".\"");
                } else if (oneOf(kReservedWords, declared) || oneOf(kTypeNames, declared) ||
                           oneOf(kPlainCommands, declared) || oneOf(kControlElements, declared)) {
                    error(node, where, "the variable name " + declared + " is a word of the script language");
                }
                if (declared == kSeriesVariable) {
                    warning(node, where,
                            std::string("declaring ") + kSeriesVariable +
                                " replaces the series the program tells the scripts");
                }
                // An initial value may use only the variables declared before it.
                namesDeclared(node, where, declaration.value);
                m_declared.insert(declared);
            }
            // The whole element text is declared once, after all its names are checked; a failure
            // here covers any of its declarations.
            if (!m_trial->Declare(name, text, 0)) {
                error(node, where, "the declaration is malformed or its initial value does not evaluate: " + text);
            }
        } else if (m_declared.count(name) != 0) {
            namesDeclared(node, where, text);
            // An element named after a declared variable assigns its text to it; the names in that
            // text must be declared before it.
            if (!m_trial->Assign(name, text, true)) {
                error(node, where, "the value assigned to " + name + " does not evaluate: " + text);
            }
        } else if (m_allDeclared.count(name) != 0) {
            error(node, where, "the variable " + name + " is assigned before its declaration");
        } else {
            error(node, where, "unknown script element " + name);
        }
    }

    std::string_view m_text;
    std::vector<Finding>& m_findings;
    std::vector<std::size_t> m_lineStarts;
    std::string m_displayName; // of the item whose script is checked
    VariableList* m_trial = nullptr;
    std::set<std::string> m_declared;
    std::set<std::string> m_allDeclared;
};

} // namespace

// Built once, on the first call. Each entry gives an ID the configuration must contain, the option
// code that one "/"-separated part of its Name must equal, and the special tag its item must carry
// exactly.
const std::vector<ConfigLint::KnownItem>& ConfigLint::KnownItems() {
    static const std::vector<KnownItem> items{
        {"MAINFW", "NOHARDWARE", "Main Firmware"},
        {"ARB_DSP", "A10", ""},
        {"DG3_DSP", "D30", ""},
        {"BERT_DSP", "B70", ""},
        {"OPT300_DSP", "300", ""},
        {"QUARL_DSP", "Q20", ""},
        {"CONFIG_FILE", "NOHARDWARE", ""},
        {"SETUP_FILE", "NOHARDWARE", ""},
        {"BBG1_DSP", "001", ""},
        {"BBG2_DSP", "002", ""},
        {"BBG3_DSP", "003", ""},
        {"BBG4_DSP", "004", ""},
        {"VESKAR2", "NOHARDWARE", "VESKAR II"},
        {"README", "NOHARDWARE", "Read Me"},
        {"MINVER", "NOHARDWARE", "Minimum Required Tolmo Version"},
        {"CONNECTIONS", "NOHARDWARE", "Supported Connections"},
        {"COPYFILES", "NOHARDWARE", "Copy Files"},
    };
    return items;
}

std::vector<Finding> ConfigLint::Check(std::string_view text) {
    std::vector<Finding> findings;
    // The Linter is made before parsing so that lineOf can place a parse error.
    Linter linter(text, findings);
    pugi::xml_document doc;
    pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto);
    // Text that is not well-formed yields one error at the parse offset and no other checks.
    if (!parsed) {
        findings.push_back({true, linter.lineOf(static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, parsed.offset))),
                            "document", std::string("not well-formed XML: ") + parsed.description()});
        return findings;
    }
    linter.document(doc);
    // The sort is stable, so findings on one line keep walk order; line-0 findings come first.
    std::stable_sort(findings.begin(), findings.end(),
                     [](const Finding& a, const Finding& b) { return a.line < b.line; });
    return findings;
}

std::string ConfigLint::Format(const Finding& finding) {
    std::string location = finding.line > 0 ? fmt::format("line {}: ", finding.line) : std::string();
    return fmt::format("{}: {}{}: {}", finding.error ? "error" : "warning", location, finding.where, finding.message);
}

} // namespace tmwkvr

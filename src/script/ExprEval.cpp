/*
 * Evaluates one script expression as text and returns its value as text, or one of the status
 * codes kInvalid or kDomainError. Evaluate checks the requested type and the expression's form,
 * then scans left to right and switches between expecting an operand and expecting an operator.
 * Operators wait on m_operators and values on m_arguments until precedence, a comma, a closing
 * parenthesis or the end of the text makes DoOp apply them. DoOp hands the values to ApplyBinary
 * or ApplyFunction and pushes the result back. Numbers travel as fixed six-decimal text, and texts
 * keep their surrounding quotes until the final result.
 */
#include "script/ExprEval.h"

#include "platform/UniqueFd.h"
#include "script/ScriptText.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tmwkvr {

namespace {

using namespace scripttext;

enum class OpKind { Binary, Prefix, Open, Close, Function };

// Precedence 0 marks the tokens that open a group, a plain "(" or a function. Reductions for a
// comma or a ")" stop at such a token, and the loop for a binary operator never passes one.
struct OperatorEntry {
    std::string_view token;
    int precedence;
    OpKind kind;
    int arity; // arguments a function or an opening parenthesis takes
};

// The order matters: the text at a position is compared with each entry's full length, first entry
// first, so "==IGNORECASE" is found before "==", "<=" before "<" and "TRIMLEFT(" before "TRIM(".
constexpr std::array<OperatorEntry, 45> kOperators{{
    {"+", 2, OpKind::Binary, 2},
    {"-", 3, OpKind::Binary, 2},
    {"*", 4, OpKind::Binary, 2},
    {"/", 5, OpKind::Binary, 2},
    {"\\", 5, OpKind::Binary, 2},
    {"^", 6, OpKind::Binary, 2},
    {"(", 0, OpKind::Open, 1},
    {")", 99, OpKind::Close, 0},
    {"SIN(", 0, OpKind::Function, 1},
    {"COS(", 0, OpKind::Function, 1},
    {"ABS(", 0, OpKind::Function, 1},
    {"LN(", 0, OpKind::Function, 1},
    {"EXP(", 0, OpKind::Function, 1},
    {"TAN(", 0, OpKind::Function, 1},
    {"ATAN(", 0, OpKind::Function, 1},
    {"SQRT(", 0, OpKind::Function, 1},
    {"LEN(", 0, OpKind::Function, 1},
    {"FIND(", 0, OpKind::Function, 2},
    {"REVERSEFIND(", 0, OpKind::Function, 2},
    {"LEFT(", 0, OpKind::Function, 2},
    {"RIGHT(", 0, OpKind::Function, 2},
    {"MID(", 0, OpKind::Function, 3},
    {"TRIMLEFT(", 0, OpKind::Function, 1},
    {"TRIMRIGHT(", 0, OpKind::Function, 1},
    {"TRIM(", 0, OpKind::Function, 1},
    {"UPPER(", 0, OpKind::Function, 1},
    {"LOWER(", 0, OpKind::Function, 1},
    {"REVERSE(", 0, OpKind::Function, 1},
    {"SETAT(", 0, OpKind::Function, 3},
    {"GETAT(", 0, OpKind::Function, 2},
    {"ISFILEEXIST(", 0, OpKind::Function, 1},
    {"ISEMPTY(", 0, OpKind::Function, 1},
    {"==IGNORECASE", 1, OpKind::Binary, 2},
    {"==", 1, OpKind::Binary, 2},
    {"!=IGNORECASE", 1, OpKind::Binary, 2},
    {"!=", 1, OpKind::Binary, 2},
    {"!", 1, OpKind::Prefix, 1},
    {"<=", 1, OpKind::Binary, 2},
    {"<", 1, OpKind::Binary, 2},
    {">=", 1, OpKind::Binary, 2},
    {">", 1, OpKind::Binary, 2},
    {"CONTAINS", 1, OpKind::Binary, 2},
    {"DOESNOTCONTAIN", 1, OpKind::Binary, 2},
    {"&&", 1, OpKind::Binary, 2},
    {"||", 1, OpKind::Binary, 2},
}};
constexpr std::size_t kOperatorCount = kOperators.size();
// Returned by matchOperator when no token starts at the position.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// The index of "-" in kOperators, so it has to move if the table's order changes.
constexpr std::size_t kMinus = 1;

// Built at compile time: a flag for each byte that begins some token, so most operand characters
// are rejected without trying every entry.
constexpr std::array<bool, 256> makeFirstCharacters() {
    std::array<bool, 256> first{};
    for (std::size_t i = 0; i < kOperatorCount; ++i) {
        first[static_cast<unsigned char>(kOperators[i].token[0])] = true;
    }
    return first;
}
constexpr std::array<bool, 256> kFirstCharacters = makeFirstCharacters();

// Returns the index of the first table entry whose whole token starts at pos. Because tokens are
// matched whole, "ABC" is not taken for "ABS(".
std::size_t matchOperator(std::string_view text, std::size_t pos) {
    if (!kFirstCharacters[static_cast<unsigned char>(text[pos])]) {
        return kNone;
    }
    std::string_view rest = text.substr(pos);
    for (std::size_t i = 0; i < kOperatorCount; ++i) {
        if (rest.starts_with(kOperators[i].token)) {
            return i;
        }
    }
    return kNone;
}

// Fixed notation with six decimals: 2.5 becomes "2.500000" and PI becomes "3.141593".
std::string formatNumber(double value) { return fmt::format("{:f}", value); }
std::string formatInteger(long long value) { return fmt::format("{}", value); }
std::string truthText(bool value) { return value ? "True" : "False"; }
std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// strtod without an end pointer, so text that does not parse gives 0.
double toNumber(std::string_view text) { return std::strtod(std::string(text).c_str(), nullptr); }

// A number operand of an arithmetic operator or function: quotes removed, then it must be a number.
bool numberArgument(std::string_view text, double& value) {
    std::string bare = stripQuotes(text);
    if (!isNumeric(bare)) {
        return false;
    }
    value = toNumber(bare);
    // Rejects operands such as "1e999" whose value does not fit in a double.
    return std::isfinite(value);
}

// A count or index of a text function; fractions are truncated toward zero.
bool countArgument(std::string_view text, long long& value) {
    double number = 0;
    if (!numberArgument(text, number)) {
        return false;
    }
    // Clamping to ±1e15 keeps the conversion to long long within range. Ranges are checked later
    // by each function.
    number = std::clamp(number, -1e15, 1e15);
    value = static_cast<long long>(std::trunc(number));
    return true;
}

// An infinite or NaN outcome, such as EXP(1000), becomes kDomainError instead of a result.
int numericResult(double value, std::string& result) {
    if (!std::isfinite(value)) {
        return CExprEval::kDomainError;
    }
    result = formatNumber(value);
    return CExprEval::kSuccess;
}

bool fileReadable(const std::string& path) {
    // An empty path, including a "%N" reference that could not be resolved, reads as absent.
    if (path.empty()) {
        return false;
    }
    // Non-blocking so that a named pipe cannot hold the evaluation; a directory is not a file.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    return fd && ::fstat(fd.get(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// The expression's form: no more than the length limit, every quoted text closed, and the
// parentheses (the function tokens end with one) balanced outside quoted texts.
bool wellFormed(std::string_view text) {
    if (text.size() > CExprEval::kMaxExpressionLength) {
        return false;
    }
    // Counts "(" whether it comes alone or at the end of a function token such as "LEN(": "(a"
    // ends at depth 1 and ")(" falls below zero at once.
    long depth = 0;
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '"') {
            // skipQuoted returns npos for a quoted text that is never closed.
            i = skipQuoted(text, i);
            if (i == std::string_view::npos) {
                return false;
            }
            continue;
        }
        if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth < 0) {
            return false;
        }
        ++i;
    }
    return depth == 0;
}

} // namespace

// Records how many arguments were stacked at push time, so DoOp can count the values that arrived
// after this operator.
void CExprEval::PushOperator(std::size_t op) { m_operators.push_back({op, m_arguments.size()}); }

CExprEval::PendingOperator CExprEval::PopOperator() {
    PendingOperator top = m_operators.back();
    m_operators.pop_back();
    return top;
}

void CExprEval::PushArgument(std::string value) { m_arguments.push_back(std::move(value)); }

std::string CExprEval::PopArgument() {
    std::string top = std::move(m_arguments.back());
    m_arguments.pop_back();
    return top;
}

// Returns kSuccess with result set, or a failure code with result left empty. Both stacks are
// cleared first so nothing remains from an earlier call that failed.
int CExprEval::Evaluate(std::string_view text, std::string_view type, std::string& result) {
    result.clear();
    m_operators.clear();
    m_arguments.clear();

    // For the numeric types, every operand must be a number and is reformatted, and commas are
    // refused, so only one-argument functions can be used. For "bool" and "string", operands are
    // kept as written.
    bool numeric = type == "long" || type == "int" || type == "float" || type == "double";
    if (!numeric && type != "bool" && type != "string") {
        return kInvalid;
    }
    if (!wellFormed(text)) {
        return kInvalid;
    }

    // The scanner alternates: after an operand it wants an operator, a comma or ")", and after a
    // binary operator, a comma or an opening token it wants an operand again.
    bool expectOperand = true;
    std::size_t pos = 0;
    const std::size_t n = text.size();
    while (true) {
        while (pos < n && isBlank(text[pos])) {
            ++pos;
        }
        if (pos >= n) {
            break;
        }

        if (expectOperand) {
            std::size_t op = matchOperator(text, pos);
            if (op != kNone) {
                OpKind kind = kOperators[op].kind;
                // Opening tokens and "!" apply to what follows, so they are pushed without
                // reducing anything, and an operand is still expected.
                if (kind == OpKind::Open || kind == OpKind::Function || kind == OpKind::Prefix) {
                    PushOperator(op);
                    pos += kOperators[op].token.size();
                    continue;
                }
                // A "-" followed by a digit or "." begins a signed number, so "-5" is read as one
                // operand, while "-x" or "-(" take the unary path below.
                bool signedNumber = op == kMinus && pos + 1 < n &&
                                    ((text[pos + 1] >= '0' && text[pos + 1] <= '9') || text[pos + 1] == '.');
                // With precedence 3, -x^2 reduces x^2 first and then 0 minus that.
                if (op == kMinus && !signedNumber) {
                    // Unary minus: 0 minus what follows.
                    PushArgument("0");
                    PushOperator(kMinus);
                    ++pos;
                    continue;
                }
                if (!signedNumber) {
                    return kInvalid; // an operator where an operand belongs
                }
            }

            const std::size_t start = pos;
            // Skips a leading "-" so that the scan below does not stop on it as an operator.
            std::size_t i = text[pos] == '-' ? pos + 1 : pos;
            while (i < n) {
                char c = text[i];
                if (c == '"') {
                    i = skipQuoted(text, i); // closed: the form check saw to it
                    continue;
                }
                // Lets an exponent keep its sign: in "1E-5", the "-" follows "E" and "1" is
                // numeric, so the operand runs on to the end.
                if ((c == '-' || c == '+') && i > start + 1 && (text[i - 1] == 'E' || text[i - 1] == 'e') &&
                    isNumeric(text.substr(start, i - 1 - start))) {
                    ++i; // the sign of an exponent
                    continue;
                }
                // An operand ends at a comma or wherever any full token begins, so unquoted text
                // containing "CONTAINS" or "LEN(" is cut there. Quoted text is skipped whole.
                if (c == ',' || matchOperator(text, i) != kNone) {
                    break;
                }
                ++i;
            }
            std::string token = trimmed(text.substr(start, i - start));
            pos = i;

            if (token == "PI") {
                PushArgument(formatNumber(3.14159265358979323846));
            } else if (numeric) {
                double value = std::strtod(token.c_str(), nullptr);
                // strtod gives 0 for text that is not a number, so a zero from a token without any
                // '0' in it is refused, as is an infinite value.
                if ((value == 0 && token.find('0') == std::string::npos) || !std::isfinite(value)) {
                    return kInvalid;
                }
                PushArgument(formatNumber(value));
            } else {
                // Text operands keep their quotes, which the operators and functions strip when
                // they need the bare text.
                PushArgument(std::move(token));
            }
            expectOperand = false;
            continue;
        }

        // Expecting an operator.
        if (text[pos] == ',') {
            if (numeric) {
                return kInvalid;
            }
            // A comma ends one function argument: finish it down to the innermost opening token.
            while (!m_operators.empty() && kOperators[m_operators.back().op].precedence != 0) {
                if (DoOp() != kSuccess) {
                    return kInvalid;
                }
            }
            // A comma with no open function or parenthesis is refused.
            if (m_operators.empty()) {
                return kInvalid;
            }
            ++pos;
            expectOperand = true;
            continue;
        }
        std::size_t op = matchOperator(text, pos);
        if (op == kNone) {
            return kInvalid;
        }
        const OperatorEntry& entry = kOperators[op];
        // Applies pending operators down to and including the nearest opening token. Afterwards
        // the group counts as one operand, so an operator is still expected.
        if (entry.kind == OpKind::Close) {
            bool opened = false;
            while (!opened) {
                if (m_operators.empty()) {
                    return kInvalid;
                }
                opened = kOperators[m_operators.back().op].precedence == 0;
                if (DoOp() != kSuccess) {
                    return kInvalid;
                }
            }
            ++pos;
            continue;
        }
        if (entry.kind != OpKind::Binary) {
            return kInvalid; // an opening token or "!" right after an operand
        }
        // Equal or higher precedence is reduced first, which makes every binary operator
        // left-associative: 2^3^2 gives (2^3)^2 = 64, and "a == b && c" compares before combining,
        // since all comparisons and logic share precedence 1.
        while (!m_operators.empty() && kOperators[m_operators.back().op].precedence >= entry.precedence) {
            if (DoOp() != kSuccess) {
                return kInvalid;
            }
        }
        PushOperator(op);
        pos += entry.token.size();
        expectOperand = true;
    }

    // Catches an empty expression as well as a trailing operator.
    if (expectOperand) {
        return kInvalid; // empty, or ends with an operator
    }
    while (!m_operators.empty()) {
        if (kOperators[m_operators.back().op].precedence == 0) {
            // Normally already excluded by the balance check in wellFormed, but kept as a guard.
            return kInvalid; // an opening token never closed
        }
        if (DoOp() != kSuccess) {
            return kInvalid;
        }
    }
    // Anything other than exactly one remaining value means operands were left without an
    // operator.
    if (m_arguments.size() != 1) {
        return kInvalid;
    }
    result = ReplaceBackSlashQuotes(PopArgument());
    return kSuccess;
}

// Applies the top pending operator to the values stacked since it was pushed, and pushes the
// result in their place. The min keeps the count from wrapping if fewer values remain than at the
// push.
int CExprEval::DoOp() {
    PendingOperator pending = PopOperator();
    const OperatorEntry& entry = kOperators[pending.op];
    std::size_t stacked = m_arguments.size() - std::min(pending.argBase, m_arguments.size());
    std::string result;
    int status = kInvalid;

    switch (entry.kind) {
    case OpKind::Binary: {
        // A binary operator is pushed after its left operand, so that operand lies below argBase,
        // and exactly one right operand must sit above it.
        if (pending.argBase == 0 || stacked != 1) {
            return kInvalid;
        }
        std::string right = PopArgument();
        std::string left = PopArgument();
        status = ApplyBinary(pending.op, std::move(left), right, result);
        break;
    }
    case OpKind::Prefix:
        if (stacked != 1) {
            return kInvalid;
        }
        result = truthText(!ToBool(PopArgument()));
        status = kSuccess;
        break;
    case OpKind::Open:
        // A plain parenthesis yields its one value.
        return stacked == 1 ? kSuccess : kInvalid;
    case OpKind::Function: {
        if (stacked != static_cast<std::size_t>(entry.arity)) {
            return kInvalid;
        }
        std::vector<std::string> args(stacked);
        // Popping from the top yields the last argument first, so filling from the end restores
        // the written order.
        for (std::size_t i = stacked; i > 0; --i) {
            args[i - 1] = PopArgument();
        }
        status = ApplyFunction(pending.op, args, result);
        break;
    }
    case OpKind::Close: return kInvalid;
    }
    if (status != kSuccess) {
        return status;
    }
    PushArgument(std::move(result));
    return kSuccess;
}

int CExprEval::ApplyBinary(std::size_t op, std::string left, const std::string& right, std::string& result) const {
    std::string_view token = kOperators[op].token;

    // Two numbers are added. Anything else is joined as text.
    if (token == "+") {
        if (isNumeric(left) && isNumeric(right)) {
            return numericResult(toNumber(left) + toNumber(right), result);
        }
        // Text concatenation: two quoted texts join into one quoted text.
        if (!left.empty() && left.back() == '"') {
            left.pop_back();
        }
        std::string_view tail = right;
        if (!tail.empty() && tail.front() == '"') {
            tail.remove_prefix(1);
        }
        left.append(tail);
        result = std::move(left);
        return kSuccess;
    }
    if (token == "-" || token == "*" || token == "/" || token == "\\" || token == "^") {
        double a = 0;
        double b = 0;
        if (!numberArgument(left, a) || !numberArgument(right, b)) {
            return kInvalid;
        }
        switch (token[0]) {
        case '-': return numericResult(a - b, result);
        case '*': return numericResult(a * b, result);
        case '^': return numericResult(std::pow(a, b), result);
        case '/': return b == 0 ? kDomainError : numericResult(a / b, result);
        default: return b == 0 ? kDomainError : numericResult(std::fmod(a, b), result);
        }
    }
    // Both sides have already been evaluated, so there is no short-circuit.
    if (token == "&&" || token == "||") {
        bool a = ToBool(left);
        bool b = ToBool(right);
        result = truthText(token == "&&" ? (a && b) : (a || b));
        return kSuccess;
    }
    if (token == "<" || token == "<=" || token == ">" || token == ">=") {
        int order = 0;
        // Two numbers compare by value. Otherwise the bare texts compare byte by byte, so "B" <
        // "a".
        if (isNumeric(left) && isNumeric(right)) {
            double a = toNumber(left);
            double b = toNumber(right);
            order = a < b ? -1 : (a > b ? 1 : 0);
        } else {
            order = StripQuotes(left).compare(StripQuotes(right));
        }
        bool outcome = token == "<" ? order < 0 : token == "<=" ? order <= 0 : token == ">" ? order > 0 : order >= 0;
        result = truthText(outcome);
        return kSuccess;
    }

    // These compare bare text. In numeric mode, operands were already reformatted, so 1 == 1.0
    // compares "1.000000" with "1.000000" and is True.
    std::string a = StripQuotes(left);
    std::string b = StripQuotes(right);
    if (token == "==") {
        result = truthText(a == b);
    } else if (token == "!=") {
        result = truthText(a != b);
    } else if (token == "==IGNORECASE") {
        result = truthText(iequals(a, b));
    } else if (token == "!=IGNORECASE") {
        result = truthText(!iequals(a, b));
    } else if (token == "CONTAINS") {
        result = truthText(a.find(b) != std::string::npos);
    } else if (token == "DOESNOTCONTAIN") {
        result = truthText(a.find(b) == std::string::npos);
    } else {
        return kInvalid;
    }
    return kSuccess;
}

int CExprEval::ApplyFunction(std::size_t op, std::vector<std::string>& args, std::string& result) const {
    std::string_view token = kOperators[op].token;
    // Drops the "(" so that a name can be compared with its bare word.
    token.remove_suffix(1); // the "("

    // Applies a one-argument double function to a numeric first argument, with the same finiteness
    // check as the operators.
    auto mathFunction = [&](double (*function)(double)) {
        double x = 0;
        if (!numberArgument(args[0], x)) {
            return kInvalid;
        }
        return numericResult(function(x), result);
    };
    if (token == "SIN") return mathFunction([](double x) { return std::sin(x); });
    if (token == "COS") return mathFunction([](double x) { return std::cos(x); });
    if (token == "TAN") return mathFunction([](double x) { return std::tan(x); });
    if (token == "ATAN") return mathFunction([](double x) { return std::atan(x); });
    if (token == "EXP") return mathFunction([](double x) { return std::exp(x); });
    if (token == "ABS") return mathFunction([](double x) { return std::fabs(x); });
    if (token == "SQRT" || token == "LN") {
        double x = 0;
        if (!numberArgument(args[0], x)) {
            return kInvalid;
        }
        if (token == "SQRT") {
            // Square roots of negative numbers and logarithms of values ≤ 0 give kDomainError
            // instead of NaN.
            return x < 0 ? kDomainError : numericResult(std::sqrt(x), result);
        }
        return x <= 0 ? kDomainError : numericResult(std::log(x), result);
    }

    // The text functions all work on the first argument with its quotes removed.
    const std::string text = StripQuotes(args[0]);
    const long long length = static_cast<long long>(text.size());
    if (token == "LEN") {
        result = formatInteger(length);
        return kSuccess;
    }
    if (token == "FIND") {
        // Gives the first position or -1: FIND("a/b/c", "/") gives 1, and an empty needle gives 0.
        std::size_t at = text.find(StripQuotes(args[1]));
        result = formatInteger(at == std::string::npos ? -1 : static_cast<long long>(at));
        return kSuccess;
    }
    if (token == "REVERSEFIND") {
        std::string part = StripQuotes(args[1]);
        // Searches from the end for the needle's first character only: REVERSEFIND("a/b/c", "/x")
        // gives 3, and an empty needle gives -1.
        std::size_t at = part.empty() ? std::string::npos : text.rfind(part[0]);
        result = formatInteger(at == std::string::npos ? -1 : static_cast<long long>(at));
        return kSuccess;
    }
    if (token == "LEFT" || token == "RIGHT") {
        long long count = 0;
        if (!countArgument(args[1], count)) {
            return kInvalid;
        }
        // The count is truncated and clamped to 0..length: LEFT("abc", 5) gives "abc" and
        // RIGHT("abcde", 2.9) gives "de".
        std::size_t take = static_cast<std::size_t>(std::clamp(count, 0LL, length));
        result = quoted(token == "LEFT" ? text.substr(0, take) : text.substr(text.size() - take));
        return kSuccess;
    }
    if (token == "MID") {
        long long start = 0;
        long long count = 0;
        if (!countArgument(args[1], start) || !countArgument(args[2], count)) {
            return kInvalid;
        }
        // Both values are clamped to stay inside the text: MID("abcdef", 4, 10) takes start 4 and
        // count 2, giving "ef".
        start = std::clamp(start, 0LL, length);
        count = std::clamp(count, 0LL, length - start);
        result = quoted(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(count)));
        return kSuccess;
    }
    if (token == "TRIMLEFT" || token == "TRIMRIGHT" || token == "TRIM") {
        std::string_view view = text;
        if (token != "TRIMRIGHT") {
            while (!view.empty() && isBlank(view.front()))
                view.remove_prefix(1);
        }
        if (token != "TRIMLEFT") {
            while (!view.empty() && isBlank(view.back()))
                view.remove_suffix(1);
        }
        result = quoted(view);
        return kSuccess;
    }
    if (token == "UPPER" || token == "LOWER") {
        result = quoted(token == "UPPER" ? toUpper(text) : toLower(text));
        return kSuccess;
    }
    if (token == "REVERSE") {
        result = quoted(std::string(text.rbegin(), text.rend()));
        return kSuccess;
    }
    if (token == "SETAT" || token == "GETAT") {
        long long index = 0;
        // Negative indexes and empty texts are refused.
        if (!countArgument(args[1], index) || index < 0 || text.empty()) {
            return kInvalid;
        }
        // An index past the end addresses the last character.
        std::size_t at = static_cast<std::size_t>(std::min(index, length - 1));
        if (token == "GETAT") {
            result = quoted(text.substr(at, 1));
            return kSuccess;
        }
        // Only the first character of the replacement is used: SETAT("abc", 1, "XY") gives "aXc".
        std::string character = StripQuotes(args[2]);
        if (character.empty()) {
            return kInvalid;
        }
        std::string changed = text;
        changed[at] = character[0];
        result = quoted(changed);
        return kSuccess;
    }
    if (token == "ISFILEEXIST") {
        std::string path = text;
        // "%N" names a file by number through m_fileLookup. Without digits, with more than nine
        // digits, or without a lookup, the path stays empty and the answer is False.
        if (path.size() > 1 && path[0] == '%') {
            std::string number = path.substr(1);
            path.clear();
            // Nine digits at most keep the value below the int range that atoi returns.
            bool digits = number.size() <= 9 &&
                          std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (digits && m_fileLookup) {
                path = m_fileLookup(std::atoi(number.c_str()));
            }
        }
        // A path that cannot be opened for reading, fails fstat or names a directory gives False.
        result = truthText(fileReadable(path));
        return kSuccess;
    }
    if (token == "ISEMPTY") {
        result = truthText(text.empty());
        return kSuccess;
    }
    return kInvalid;
}

// Empty text is false and a number is true when it is not zero. Any other text is true unless it
// reads "False" in any case, so "no" counts as true and is traced.
bool CExprEval::ToBool(std::string_view value) {
    std::string bare = StripQuotes(value);
    if (bare.empty()) {
        return false;
    }
    if (isNumeric(bare)) {
        return toNumber(bare) != 0;
    }
    if (!iequals(bare, "True") && !iequals(bare, "False")) {
        spdlog::trace("expression: \"{}\" taken as a truth value", bare);
    }
    return !iequals(bare, "False");
}

std::string CExprEval::StripQuotes(std::string_view value) { return stripQuotes(value); }

// Removes a backslash that stands before a quote: the characters \" become ".
std::string CExprEval::ReplaceBackSlashQuotes(std::string_view value) {
    std::string result;
    result.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '"') {
            continue;
        }
        result.push_back(value[i]);
    }
    return result;
}

} // namespace tmwkvr

/*
 * Implements the command-line front end: message boxes go to an error stream and are answered by
 * the policy or by a typed letter, the progress page is either one redrawn line or plain lines,
 * and SIGINT or SIGTERM acts as the Abort button. The signal handler only sets an atomic flag and
 * wakes the registered clock. pumpOneEvent turns that flag into a pending abort and hands it to
 * the abort handler only once aborting is allowed. Before a box is written, messageBox clears the
 * live progress line so the box starts on a clean line. installInterruptHandler keeps the clock's
 * address in a global, so the clock must outlive the installed handlers.
 */
#include "TerminalView.h"

#include "platform/DisplayText.h"
#include "platform/Text.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <istream>
#include <ostream>

namespace tmwkvr::cli {

namespace {
// The signal handler gets no context, so the flag and the clock to wake live in these process-wide
// atomics.
std::atomic<bool> g_interrupted{false};
std::atomic<IClock*> g_wakeClock{nullptr};

// Does nothing but set the flag and wake the clock; turning the flag into an Abort press is left
// to pumpOneEvent.
extern "C" void onInterrupt(int) {
    g_interrupted.store(true);
    if (IClock* clock = g_wakeClock.load()) {
        clock->wake();
    }
}

// Scans button positions 1 to buttonCount for one whose answer code equals `answer`.
bool hasAnswer(const MessageBoxRequest& request, int answer) {
    for (int position = 1; position <= buttonCount(request.buttons); ++position) {
        if (buttonAnswer(request.buttons, position) == answer) {
            return true;
        }
    }
    return false;
}

// Returns the first preferred answer that the box offers, and otherwise its default. For example,
// under AnswerPolicy::Yes a box with OK and Cancel has no IDYES, so IDOK is chosen.
int firstOf(const MessageBoxRequest& request, std::initializer_list<int> preferred) {
    for (int answer : preferred) {
        if (hasAnswer(request, answer)) {
            return answer;
        }
    }
    return defaultAnswer(request);
}

// The `<=` makes the loop write a line even for empty text or after a trailing newline. Tracing
// "a\n" gives "  a" and then "  ", and empty text gives a single "  ".
void writeIndented(std::ostream& out, const std::string& text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        out << "  " << text.substr(start, end - start) << '\n';
        start = end + 1;
    }
}
} // namespace

// Drops every '\r' and turns each '\n' into a blank, then strips trailing blanks only. For
// example, "a\r\nb\n" becomes "a b".
std::string oneLine(const std::string& text) {
    std::string line;
    for (char c : text) {
        if (c == '\r') {
            continue;
        }
        line += c == '\n' ? ' ' : c;
    }
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return line;
}

UnansweredQuestion::UnansweredQuestion(std::string title, std::string text)
    : std::runtime_error("the question \"" + title + "\" needs an answer; give --yes or --no to answer it"),
      m_title(std::move(title)), m_text(std::move(text)) {}

// A box with one button is always answered IDOK. Yes falls back from IDYES to IDOK to IDRETRY, and
// No from IDNO to IDCANCEL to IDABORT, each ending at the box's default.
int automaticAnswer(AnswerPolicy policy, const MessageBoxRequest& request) {
    if (buttonCount(request.buttons) == 1) {
        return IDOK;
    }
    switch (policy) {
    case AnswerPolicy::Yes: return firstOf(request, {IDYES, IDOK, IDRETRY});
    case AnswerPolicy::No: return firstOf(request, {IDNO, IDCANCEL, IDABORT});
    case AnswerPolicy::Ask:
    case AnswerPolicy::Refuse: break;
    }
    return 0;
}

TerminalProgress::TerminalProgress(std::ostream& out, bool live) : m_out(out), m_live(live) {}

void TerminalProgress::onProgress(const ProgressEvent& event) { renderProgressChange(*this, event); }

void TerminalProgress::SetUpgradeHeading(std::string componentName) {
    // An empty component name selects the recovery heading. Without a live line, the heading is
    // also written once as its own line.
    m_heading = componentName.empty() ? "Recovering Failed Upgrade" : "Upgrading " + displayText(componentName);
    if (!m_live) {
        m_out << m_heading << '\n';
    }
    redraw();
}

void TerminalProgress::SetElapsedTimeText(std::string text) {
    m_elapsed = std::move(text);
    redraw();
}

void TerminalProgress::SetRemainingTimeText(std::string text) {
    m_remaining = std::move(text);
    redraw();
}

void TerminalProgress::SetProgressPercent(float percent) {
    m_percent = percent;
    redraw();
}

void TerminalProgress::SetStatusText(std::string text) {
    // Status texts may carry script variables, and so the instrument's replies.
    text = displayText(text);
    // Comparing after displayText lets the plain mode skip writing a status that repeats or is
    // empty, while m_status is still updated.
    bool changed = text != m_status;
    m_status = std::move(text);
    if (!m_live && changed && !m_status.empty()) {
        m_out << m_status << '\n';
    }
    redraw();
}

void TerminalProgress::SetComponentText(std::string text) {
    text = displayText(text);
    // Same rule as the status: a component is written as a plain line only when it changed and is
    // not empty.
    bool changed = text != m_component;
    m_component = std::move(text);
    if (!m_live && changed && !m_component.empty()) {
        m_out << m_component << '\n';
    }
    redraw();
}

std::string TerminalProgress::renderLine(std::size_t width) const {
    constexpr int kBarWidth = 20;
    // The cast truncates, and the clamp keeps values below 0 or above 100 inside the bar. For
    // example, 55.9 gives 55, and 55 * 20 / 100 = 11 '#' followed by 9 '.'.
    int percent = static_cast<int>(m_percent);
    int filled = std::clamp(percent, 0, 100) * kBarWidth / 100;
    // Labelled with the component when there is one, otherwise with the heading; elapsed time
    // shows 00:00:00 until it is set.
    std::string line = m_component.empty() ? m_heading : m_component;
    line += " [" + std::string(static_cast<std::size_t>(filled), '#') +
            std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "] ";
    line += m_elapsed.empty() ? "00:00:00" : m_elapsed;
    if (!m_remaining.empty()) {
        // The remaining-time words may start with a blank; one separator is enough.
        auto words = m_remaining.find_first_not_of(' ');
        line += ", " + (words == std::string::npos ? m_remaining : m_remaining.substr(words)) + " left";
    }
    if (!m_status.empty()) {
        line += "  " + m_status;
    }
    // Width is counted in bytes of the string. A line longer than 120 keeps 117 bytes plus "...",
    // giving 120, and a width of 3 or less never truncates.
    if (line.size() > width && width > 3) {
        line = line.substr(0, width - 3) + "...";
    }
    return line;
}

void TerminalProgress::redraw() {
    if (!m_live) {
        return;
    }
    // '\r' returns to the start of the line and the ANSI sequence erases the rest. m_lineShown
    // tells clearLine that something needs removing.
    m_out << '\r' << "\033[K" << renderLine(120) << std::flush;
    m_lineShown = true;
}

void TerminalProgress::clearLine() {
    // Does nothing in plain mode or when no line has been drawn, so it can be called before any
    // output.
    if (m_live && m_lineShown) {
        m_out << '\r' << "\033[K" << std::flush;
        m_lineShown = false;
    }
}

TerminalView::TerminalView(AnswerPolicy policy, std::ostream& err, std::istream& in, bool live)
    : m_policy(policy), m_err(err), m_in(in), m_progress(err, live) {}

int TerminalView::messageBox(const MessageBoxRequest& request) {
    m_progress.clearLine();
    // A missing title prints as "Message", and the detail is folded onto one "Cause:" line.
    m_err << (request.title.empty() ? std::string("Message") : request.title) << '\n';
    writeIndented(m_err, request.text);
    if (!request.detail.empty()) {
        m_err << "  Cause: " << oneLine(request.detail) << '\n';
    }
    // A one-button box returns IDOK under every policy, Refuse included, so plain notices never
    // stop the run.
    if (buttonCount(request.buttons) == 1) {
        m_err << std::flush;
        return IDOK;
    }
    int answer = 0;
    switch (m_policy) {
    case AnswerPolicy::Yes:
    case AnswerPolicy::No: answer = automaticAnswer(m_policy, request); break;
    case AnswerPolicy::Ask: answer = ask(request); break;
    // Flushes before throwing so the box text is on screen when the error is reported.
    case AnswerPolicy::Refuse: m_err << std::flush; throw UnansweredQuestion(request.title, request.text);
    }
    m_err << "  -> " << answerName(answer) << '\n' << std::flush;
    return answer;
}

// Prompts with the button names joined by '/' and the default in brackets. An empty line picks the
// default, and end of input throws UnansweredQuestion. Otherwise the first button whose name
// starts with the typed first letter wins, in any case, so "n" picks No. No match asks again.
int TerminalView::ask(const MessageBoxRequest& request) {
    for (;;) {
        std::string prompt = "  ";
        for (int position = 1; position <= buttonCount(request.buttons); ++position) {
            if (position > 1) {
                prompt += "/";
            }
            prompt += answerName(buttonAnswer(request.buttons, position));
        }
        m_err << prompt << " [" << answerName(defaultAnswer(request)) << "]? " << std::flush;
        std::string line;
        if (!std::getline(m_in, line)) {
            m_err << '\n';
            throw UnansweredQuestion(request.title, request.text);
        }
        const std::string typed = text::toLower(text::trim(line));
        if (typed.empty()) {
            return defaultAnswer(request);
        }
        const char choice = typed.front();
        for (int position = 1; position <= buttonCount(request.buttons); ++position) {
            int answer = buttonAnswer(request.buttons, position);
            if (std::tolower(static_cast<unsigned char>(answerName(answer)[0])) == choice) {
                return answer;
            }
        }
    }
}

void TerminalView::pumpOneEvent() {
    // Consumes the flag and clears the clock's wake so later waits are not cut short. The abort
    // itself stays pending until it can be delivered.
    if (g_interrupted.load()) {
        // The wake has done its work (this pump); an abort that follows wakes the clock again.
        if (IClock* clock = g_wakeClock.load()) {
            clock->clearWake();
        }
        g_interrupted.store(false);
        m_abortPending = true;
    }
    // Without a handler, the pending abort is kept and nothing is printed.
    if (!m_abortPending || !m_abortHandler) {
        return;
    }
    // A value set through setAbortableWithoutProgressPage overrides the rule that needs a shown
    // progress page with its Abort button enabled.
    bool abortable = m_abortableWithoutPage ? *m_abortableWithoutPage : m_progressShown && m_progress.abortEnabled();
    if (!abortable) {
        // The "cannot be interrupted" notice is printed once per pending abort. The flag is reset
        // only when the abort is delivered.
        if (!m_toldCannotInterrupt) {
            m_progress.clearLine();
            m_err
                << "The signal generator cannot be interrupted now; the upgrade will be aborted as soon as it can be.\n"
                << std::flush;
            m_toldCannotInterrupt = true;
        }
        return;
    }
    m_abortPending = false;
    m_toldCannotInterrupt = false;
    // Confirmation is asked for only under the Ask policy, where someone can answer.
    m_abortHandler(m_policy == AnswerPolicy::Ask);
}

void TerminalView::installInterruptHandler(IClock& clock) {
    // Each call replaces the stored clock. sa_flags stays zero and the mask is empty.
    g_wakeClock.store(&clock);
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// Sets the flag without waking the clock, so the next pumpOneEvent call sees it.
void TerminalView::raiseInterruptForTest() { g_interrupted.store(true); }

} // namespace tmwkvr::cli

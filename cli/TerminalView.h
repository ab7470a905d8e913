#pragma once

#include "platform/Clock.h"
#include "platform/FrontEnd.h"

#include <functional>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>

namespace tmwkvr::cli {

// How the program answers the session's questions.
enum class AnswerPolicy {
    Yes,    // --yes: every question Yes (OK, Retry where there is no Yes)
    No,     // --no: every question No (Cancel where there is no No)
    Ask,    // a terminal asks the operator
    Refuse, // no terminal and no --yes/--no: stop at the first question
};

// Thrown at the first question when there is nobody to answer it; the front end turns it into a
// message that names the question and the options that answer it.
class UnansweredQuestion : public std::runtime_error {
public:
    UnansweredQuestion(std::string title, std::string text);
    const std::string& title() const { return m_title; }
    const std::string& text() const { return m_text; }

private:
    std::string m_title;
    std::string m_text;
};

// A text on one line: line breaks become blanks (a cause printed under a box or a summary line).
std::string oneLine(const std::string& text);

// The answer a non-interactive policy gives to a box; for Ask and Refuse, 0.
int automaticAnswer(AnswerPolicy policy, const MessageBoxRequest& request);

// The progress page of the terminal: on a terminal one live line (component, status, bar, elapsed
// and remaining time), redrawn in place; otherwise one plain line per status change.
class TerminalProgress final : public IProgressDisplay {
public:
    TerminalProgress(std::ostream& out, bool live);

    // Renders the part of the picture that the event changed.
    void onProgress(const ProgressEvent& event) override;
    std::string statusText() const override { return m_status; }

    void SetUpgradeHeading(std::string componentName);
    void SetEstimatedTimeText(std::string text) { m_estimated = std::move(text); }
    void SetElapsedTimeText(std::string text);
    void SetRemainingTimeText(std::string text);
    void SetProgressPercent(float percent);
    void SetStatusText(std::string text);
    void SetComponentText(std::string text);
    void EnableAbortButton(bool enable) { m_abortEnabled = enable; }

    bool abortEnabled() const { return m_abortEnabled; }
    // Removes the live line so that other output starts on a clean line.
    void clearLine();
    // The live line as it is drawn (without the carriage return), for a given width.
    std::string renderLine(std::size_t width) const;

private:
    void redraw();

    std::ostream& m_out;
    bool m_live;
    bool m_lineShown = false;
    bool m_abortEnabled = true;
    std::string m_heading, m_estimated, m_elapsed, m_remaining, m_status, m_component;
    float m_percent = 0.0f;
};

// The command-line program's view: message boxes on standard error, questions answered by the
// policy, Ctrl-C as the Abort button.
class TerminalView final : public IFrontEnd {
public:
    TerminalView(AnswerPolicy policy, std::ostream& err, std::istream& in, bool live);

    int messageBox(const MessageBoxRequest& request) override;
    void pumpOneEvent() override;
    void setWaitCursor(bool) override {}
    IProgressDisplay* activeProgressPage() override { return m_progressShown ? &m_progress : nullptr; }
    IProgressDisplay* progressPage() override { return &m_progress; }

    // The session shows its progress page from the start of the run to its end.
    void showProgressPage(bool shown) { m_progressShown = shown; }
    TerminalProgress& progress() { return m_progress; }

    // What the Abort button does; `confirm` is false when nobody can be asked (no terminal).
    void setAbortHandler(std::function<void(bool confirm)> handler) { m_abortHandler = std::move(handler); }

    // A session without a progress page (a service command) whose Abort button is still there:
    // an interrupt is delivered whenever `abortable` is true, and otherwise kept as while the
    // button is disabled.
    void setAbortableWithoutProgressPage(bool abortable) { m_abortableWithoutPage = abortable; }

    // SIGINT and SIGTERM set a flag that the next pump turns into an Abort press, and wake the
    // clock so that an abortable wait ends at once and pumps. While the Abort button is disabled
    // the press is kept and delivered when the button is enabled again.
    static void installInterruptHandler(IClock& clock = systemClock());
    static void raiseInterruptForTest();

private:
    int ask(const MessageBoxRequest& request);

    AnswerPolicy m_policy;
    std::ostream& m_err;
    std::istream& m_in;
    TerminalProgress m_progress;
    bool m_progressShown = false;
    bool m_abortPending = false;
    bool m_toldCannotInterrupt = false;
    std::optional<bool> m_abortableWithoutPage;
    std::function<void(bool)> m_abortHandler;
};

} // namespace tmwkvr::cli

#pragma once

#include "platform/ProgressEvent.h"

#include <string>
#include <utility>

namespace tmwkvr {

// Answer codes of a message box; configuration scripts compare against these numbers.
enum MessageAnswer : int {
    IDOK = 1,
    IDCANCEL = 2,
    IDABORT = 3,
    IDRETRY = 4,
    IDIGNORE = 5,
    IDYES = 6,
    IDNO = 7,
};

enum class MessageIcon { None, Information, Warning, Question, Stop };

enum class MessageButtons { OK, OKCancel, AbortRetryIgnore, YesNoCancel, YesNo, RetryCancel };

struct MessageBoxRequest {
    MessageBoxRequest() = default;
    MessageBoxRequest(std::string title_, std::string text_, MessageIcon icon_ = MessageIcon::None,
                      MessageButtons buttons_ = MessageButtons::OK, int defaultButton_ = 1, std::string detail_ = {})
        : title(std::move(title_)), text(std::move(text_)), icon(icon_), buttons(buttons_),
          defaultButton(defaultButton_), detail(std::move(detail_)) {}

    std::string title;
    std::string text;
    MessageIcon icon = MessageIcon::None;
    MessageButtons buttons = MessageButtons::OK;
    int defaultButton = 1; // 1-based position among the buttons
    // Why it happened, when known (a server's error text, a system error, the instrument's
    // error-queue entry); shown beside the text, never instead of it. Empty when unknown.
    std::string detail;
};

const char* iconName(MessageIcon icon);
const char* buttonsName(MessageButtons buttons);
const char* answerName(int answer);
// The answer codes of a button set, in the order the buttons stand.
int buttonCount(MessageButtons buttons);
int buttonAnswer(MessageButtons buttons, int position);
// The answer of the default button (what a box closed without choosing gives).
int defaultAnswer(const MessageBoxRequest& request);

// The progress page of a front end: it renders the session's progress events. The view hands it
// out as "active" only while it is the current page, which is how status reports made elsewhere
// are dropped.
class IProgressDisplay : public IProgressSink {
public:
    // The status line as shown (the "Abort" rule needs to know what is on it).
    virtual std::string statusText() const = 0;
};

// What the core needs from a front end: message boxes, the event pump and the progress display.
// The Qt wizard, the terminal program and the tests' scripted view implement it.
class IFrontEnd {
public:
    virtual ~IFrontEnd() = default;
    virtual int messageBox(const MessageBoxRequest& request) = 0;
    virtual void pumpOneEvent() = 0;
    virtual void setWaitCursor(bool on) = 0;
    // The progress page when it is the wizard's current page, null otherwise.
    virtual IProgressDisplay* activeProgressPage() = 0;
    // The progress page whether or not it is current (null when the front end has none).
    virtual IProgressDisplay* progressPage() = 0;
};

} // namespace tmwkvr

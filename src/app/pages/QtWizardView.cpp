/*
 * Connects the session's view interface to the wizard window. Requests become QMessageBox
 * instances whose buttons are mapped to and from the numeric answer codes, so unmapped buttons and
 * boxes closed without a button both fall back to the request's default answer. The wait cursor is
 * kept in a flag so each override it sets is restored exactly once, including in the destructor.
 * The progress page is fetched from the frame on each call.
 */
#include "app/pages/QtWizardView.h"

#include "app/SessionLog.h"
#include "app/pages/MasterDlg.h"
#include "app/pages/UpgradeProgressPage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QPushButton>

namespace tmwkvr {

QtWizardView::QtWizardView(CMasterDlg& frame) : m_frame(frame) {}

QtWizardView::~QtWizardView() { setWaitCursor(false); }

// Answers without a Qt button become NoButton.
QMessageBox::StandardButton QtWizardView::standardButtonFor(int answer) {
    switch (answer) {
    case IDOK: return QMessageBox::Ok;
    case IDCANCEL: return QMessageBox::Cancel;
    case IDABORT: return QMessageBox::Abort;
    case IDRETRY: return QMessageBox::Retry;
    case IDIGNORE: return QMessageBox::Ignore;
    case IDYES: return QMessageBox::Yes;
    case IDNO: return QMessageBox::No;
    default: return QMessageBox::NoButton;
    }
}

// Buttons outside the mapped set give 0, which answerOf replaces with the default answer.
int QtWizardView::answerForStandardButton(QMessageBox::StandardButton button) {
    switch (button) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Abort: return IDABORT;
    case QMessageBox::Retry: return IDRETRY;
    case QMessageBox::Ignore: return IDIGNORE;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return 0;
    }
}

std::unique_ptr<QMessageBox> QtWizardView::buildMessageBox(QWidget* parent, const MessageBoxRequest& request) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setWindowTitle(QString::fromStdString(request.title));
    // Plain text: the texts hold tabs, quotes and "<" that must show as written.
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromStdString(request.text));
    if (!request.detail.empty()) {
        // The cause of the failure, behind the box's "Show Details..." button.
        box->setDetailedText(QString::fromStdString(request.detail));
    }
    switch (request.icon) {
    case MessageIcon::None: box->setIcon(QMessageBox::NoIcon); break;
    case MessageIcon::Information: box->setIcon(QMessageBox::Information); break;
    case MessageIcon::Warning: box->setIcon(QMessageBox::Warning); break;
    case MessageIcon::Question: box->setIcon(QMessageBox::Question); break;
    case MessageIcon::Stop: box->setIcon(QMessageBox::Critical); break;
    }
    // Buttons are added in position order. Cancel always becomes the escape button, No only when
    // nothing was chosen before it, and a lone button always: Yes/No/Cancel escapes to Cancel,
    // Yes/No to No, a single OK to OK.
    const int count = buttonCount(request.buttons);
    QAbstractButton* escape = nullptr;
    for (int position = 1; position <= count; ++position) {
        const int answer = buttonAnswer(request.buttons, position);
        QAbstractButton* button = box->addButton(standardButtonFor(answer));
        if (answer == IDCANCEL || (answer == IDNO && escape == nullptr) || count == 1) {
            escape = button;
        }
    }
    box->setDefaultButton(standardButtonFor(defaultAnswer(request)));
    if (escape != nullptr) {
        box->setEscapeButton(escape);
    }
    return box;
}

int QtWizardView::answerOf(const QMessageBox& box, const MessageBoxRequest& request) {
    QAbstractButton* clicked = box.clickedButton();
    if (clicked == nullptr) {
        return defaultAnswer(request);
    }
    const int answer = answerForStandardButton(box.standardButton(clicked));
    return answer != 0 ? answer : defaultAnswer(request);
}

int QtWizardView::messageBox(const MessageBoxRequest& request) {
    // A box asks for the operator: the wait cursor must not hide the pointer while it is open.
    const bool waiting = m_waitCursor;
    setWaitCursor(false);
    traceLine("message \"" + request.title + "\": " + request.text +
              (request.detail.empty() ? std::string() : "\n(" + request.detail + ")"));
    // The box is parented to the frame only while it is on screen; otherwise it opens on its own.
    auto box = buildMessageBox(m_frame.isVisible() ? &m_frame : nullptr, request);
    box->exec();
    const int answer = answerOf(*box, request);
    traceLine("message \"" + request.title + "\" answered " + std::to_string(answer));
    setWaitCursor(waiting);
    return answer;
}

// Posted events are delivered first, then everything pending is processed once.
void QtWizardView::pumpOneEvent() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void QtWizardView::setWaitCursor(bool on) {
    // Repeated calls with the same state do nothing, keeping each setOverrideCursor matched by one
    // restore; without an application there is no cursor to change.
    if (on == m_waitCursor || QCoreApplication::instance() == nullptr) {
        return;
    }
    m_waitCursor = on;
    if (on) {
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    } else {
        QApplication::restoreOverrideCursor();
    }
}

IProgressDisplay* QtWizardView::activeProgressPage() {
    // Reported only while the progress page is the current page; progressPage() returns it
    // regardless.
    return m_frame.currentPageId() == CUpgradeProgressPage::kPageId ? m_frame.progressPage() : nullptr;
}

IProgressDisplay* QtWizardView::progressPage() { return m_frame.progressPage(); }

} // namespace tmwkvr

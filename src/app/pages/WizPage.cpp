/*
 * Base page helpers: tool tips that stay up longer, and message boxes that go through the frame's
 * view when the page is framed or through a Qt box built here otherwise.
 */
#include "app/pages/WizPage.h"

#include "app/pages/MasterDlg.h"
#include "app/pages/QtWizardView.h"

namespace tmwkvr {

CWizPage::CWizPage(int pageId, QWidget* parent) : QWidget(parent), m_pageId(pageId) {}

void CWizPage::setTip(QWidget* widget, const char* text) {
    widget->setToolTip(QString::fromUtf8(text));
    widget->setToolTipDuration(kTipDurationMs);
}

int CWizPage::showBox(const std::string& title, const std::string& text, MessageIcon icon, MessageButtons buttons,
                      int defaultButton) {
    MessageBoxRequest request{title, text, icon, buttons, defaultButton};
    return showMessageBoxOver(this, m_frame != nullptr ? &m_frame->view() : nullptr, request);
}

int showMessageBoxOver(QWidget* parent, IFrontEnd* view, const MessageBoxRequest& request) {
    if (view != nullptr) {
        return view->messageBox(request);
    }
    // Without a view the box runs modally over parent, and the clicked button is mapped back to
    // the request's answer value.
    auto box = QtWizardView::buildMessageBox(parent, request);
    box->exec();
    return QtWizardView::answerOf(*box, request);
}

} // namespace tmwkvr

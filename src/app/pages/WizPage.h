#pragma once

#include "platform/FrontEnd.h"

#include <QString>
#include <QWidget>

namespace tmwkvr {

class CMasterDlg;

// A page of the wizard: its identifier, the frame it lives in, and the page events the frame
// sends (set active, back, next, finish, query cancel).
class CWizPage : public QWidget {
public:
    CWizPage(int pageId, QWidget* parent = nullptr);

    int pageId() const { return m_pageId; }
    CMasterDlg* frame() const { return m_frame; }
    void setFrame(CMasterDlg* frame) { m_frame = frame; }

    // Called each time the page becomes the current page.
    virtual void OnSetActive() {}
    // "Next >": true lets the wizard go on, false keeps the page.
    virtual bool OnWizardNext() { return true; }
    // "< Back" while this page is current.
    virtual void OnWizardBack() {}
    virtual bool OnWizardFinish() { return true; }
    // Asked before the wizard closes: false keeps it open.
    virtual bool OnQueryCancel() { return true; }
    // What the frame's title carries while the page is current (" - Select Components").
    virtual QString titleSuffix() const { return {}; }

    // Tool tips stay up for 25 seconds.
    static void setTip(QWidget* widget, const char* text);
    static constexpr int kTipDurationMs = 25000;

protected:
    // A message box over the wizard, shown through the frame's view (or directly when the page is
    // used on its own).
    int showBox(const std::string& title, const std::string& text, MessageIcon icon = MessageIcon::None,
                MessageButtons buttons = MessageButtons::OK, int defaultButton = 1);

private:
    int m_pageId;
    CMasterDlg* m_frame = nullptr;
};

// A box shown over `parent` without a frame (dialogs opened on their own).
int showMessageBoxOver(QWidget* parent, IFrontEnd* view, const MessageBoxRequest& request);

} // namespace tmwkvr

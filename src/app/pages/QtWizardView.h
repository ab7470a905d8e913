#pragma once

#include "platform/FrontEnd.h"

#include <QMessageBox>

#include <memory>

class QWidget;

namespace tmwkvr {

class CMasterDlg;

// The wizard's side of the view interface: real message boxes over the wizard window, the Qt event
// loop as the message pump, the application's wait cursor, and the progress page of the frame.
class QtWizardView final : public IFrontEnd {
public:
    explicit QtWizardView(CMasterDlg& frame);
    ~QtWizardView() override;

    int messageBox(const MessageBoxRequest& request) override;
    void pumpOneEvent() override;
    void setWaitCursor(bool on) override;
    IProgressDisplay* activeProgressPage() override;
    IProgressDisplay* progressPage() override;

    // The box as it is shown: title, text (plain), icon, buttons in Windows order, default button.
    static std::unique_ptr<QMessageBox> buildMessageBox(QWidget* parent, const MessageBoxRequest& request);
    // The answer code of the button pressed in a box built above; the default button's answer when
    // the box was closed without one.
    static int answerOf(const QMessageBox& box, const MessageBoxRequest& request);
    static QMessageBox::StandardButton standardButtonFor(int answer);
    static int answerForStandardButton(QMessageBox::StandardButton button);

private:
    CMasterDlg& m_frame;
    bool m_waitCursor = false;
};

} // namespace tmwkvr

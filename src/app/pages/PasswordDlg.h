#pragma once

#include "platform/FrontEnd.h"

#include <QDialog>

#include <functional>
#include <string>

class QLineEdit;

namespace tmwkvr {

// "Secured Instrument": asks for the upgrade password; OK ends the dialog only with the right one.
class CPasswordDlg : public QDialog {
public:
    using Checker = std::function<bool(const std::string&)>;
    // `checker` decides whether the entered text is the upgrade password.
    CPasswordDlg(Checker checker, IFrontEnd* view = nullptr, QWidget* parent = nullptr);

    void accept() override;
    std::string password() const;
    QLineEdit* passwordEdit() const { return m_edit; }

private:
    Checker m_checker;
    IFrontEnd* m_view;
    QLineEdit* m_edit = nullptr;
};

} // namespace tmwkvr

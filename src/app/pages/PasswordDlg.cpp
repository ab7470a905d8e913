/*
 * The password prompt: OK goes to the overridden accept(), which asks the checker about the
 * entered text and closes only on a match; otherwise an error box is shown over the dialog and the
 * dialog stays open for another try.
 */
#include "app/pages/PasswordDlg.h"

#include "app/pages/WizPage.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace tmwkvr {

CPasswordDlg::CPasswordDlg(Checker checker, IFrontEnd* view, QWidget* parent)
    : QDialog(parent), m_checker(std::move(checker)), m_view(view) {
    setObjectName(QStringLiteral("CPasswordDlg"));
    setWindowTitle(QStringLiteral("Secured Instrument"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    m_edit = new QLineEdit(this);
    m_edit->setEchoMode(QLineEdit::Password);
    CWizPage::setTip(m_edit, "Enter the password to upgrade the signal generator.");
    auto* prompt = new QLabel(QStringLiteral("Please enter the upgrade password:"), this);
    prompt->setBuddy(m_edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // OK is wired to this class's accept so the check cannot be skipped.
    connect(buttons, &QDialogButtonBox::accepted, this, &CPasswordDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addWidget(m_edit);
    layout->addWidget(buttons);
    m_edit->setFocus();
}

std::string CPasswordDlg::password() const { return m_edit->text().toStdString(); }

void CPasswordDlg::accept() {
    // Without a checker every password is refused.
    if (!m_checker || !m_checker(password())) {
        showMessageBoxOver(this, m_view,
                           MessageBoxRequest{"Error: Invalid Password!", "Incorrect password.  Please try again.",
                                             MessageIcon::Stop, MessageButtons::OK, 1});
        // Selecting the old text lets the next typing replace it.
        m_edit->selectAll();
        m_edit->setFocus();
        return;
    }
    QDialog::accept();
}

} // namespace tmwkvr

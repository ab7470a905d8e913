#pragma once

#include "platform/FrontEnd.h"

#include <QMessageBox>
#include <QString>
#include <QTimer>

#include <deque>
#include <string>
#include <vector>

namespace tmwkvr::test {

// A message box as the operator saw it.
struct SeenBox {
    std::string title;
    std::string text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    std::vector<QMessageBox::StandardButton> buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Answers the modal boxes that open while it lives: records each one and presses the next queued
// button, or the default button when the queue is empty. Other modal dialogs are left alone unless
// a handler for them is given.
class BoxAnswerer {
public:
    BoxAnswerer();
    ~BoxAnswerer();
    void answer(QMessageBox::StandardButton button) { m_answers.push_back(button); }
    const std::vector<SeenBox>& boxes() const { return m_boxes; }
    const SeenBox* find(const std::string& titleOrText) const;
    // Called for a modal dialog that is not a message box (it should close it).
    std::function<void(QWidget*)> onDialog;

private:
    void poll();
    QTimer m_timer;
    std::deque<QMessageBox::StandardButton> m_answers;
    std::vector<SeenBox> m_boxes;
};

// Lets queued events run for a moment.
void processEventsFor(int milliseconds);

} // namespace tmwkvr::test

/*
 * Supplies the shared Qt setup and helpers for the GUI tests. A global GoogleTest environment
 * creates one QApplication before any test runs. It picks the offscreen platform unless one is
 * already set, and it points XDG_STATE_HOME at a temporary folder. BoxAnswerer polls every 5 ms
 * for the active modal widget; it records and answers message boxes and hands any other modal
 * dialog to its handler. processEventsFor spins the event loop for a set time.
 */
#include "GuiTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace tmwkvr::test {

namespace {

// One application object for the whole test program, on the offscreen platform.
class QtEnvironment : public ::testing::Environment {
public:
    // The platform must be chosen before QApplication is constructed, and an existing
    // QT_QPA_PLATFORM value is kept as it is.
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        // Session logs of the wizards under test go to a folder of this test program.
        m_state = std::make_unique<QTemporaryDir>();
        qputenv("XDG_STATE_HOME", m_state->path().toUtf8());
        m_app = std::make_unique<QApplication>(m_argc, m_argv);
    }
    // The application is destroyed before the temporary folder it logs into is removed.
    void TearDown() override {
        m_app.reset();
        m_state.reset();
    }

private:
    int m_argc = 1;
    // QApplication keeps references to argc and argv, so their storage lives in members that
    // outlive it.
    char m_name[16] = "tmwkvr_gui_test";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_app;
    std::unique_ptr<QTemporaryDir> m_state;
};

// Registering during static initialisation makes GoogleTest run SetUp before the first test.
// GoogleTest takes ownership of the environment object.
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace

BoxAnswerer::BoxAnswerer() {
    m_timer.setInterval(5);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
    m_timer.start();
}

BoxAnswerer::~BoxAnswerer() { m_timer.stop(); }

// Returns the first recorded box whose title equals the argument or whose text contains it, or
// null if there is none.
const SeenBox* BoxAnswerer::find(const std::string& titleOrText) const {
    for (const auto& box : m_boxes) {
        if (box.title == titleOrText || box.text.find(titleOrText) != std::string::npos) {
            return &box;
        }
    }
    return nullptr;
}

// An absent or still hidden modal is skipped here and looked for again on the next 5 ms tick.
void BoxAnswerer::poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) {
        return;
    }
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr) {
        if (onDialog) {
            onDialog(modal);
        }
        return;
    }
    SeenBox seen;
    seen.title = box->windowTitle().toStdString();
    seen.text = box->text().toStdString();
    seen.icon = box->icon();
    for (QAbstractButton* button : box->buttons()) {
        seen.buttons.push_back(box->standardButton(button));
    }
    if (box->defaultButton() != nullptr) {
        seen.defaultButton = box->standardButton(box->defaultButton());
    }
    m_boxes.push_back(seen);
    // A queued answer overrides the default button. If the box has no such button, or there is no
    // default (NoButton), the box is rejected rather than left open.
    QMessageBox::StandardButton press = seen.defaultButton;
    if (!m_answers.empty()) {
        press = m_answers.front();
        m_answers.pop_front();
    }
    if (QAbstractButton* button = box->button(press)) {
        button->click();
    } else {
        box->reject();
    }
}

// Each pass handles events for at most 10 ms, so the call can run up to about that much past the
// requested time.
void processEventsFor(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

} // namespace tmwkvr::test

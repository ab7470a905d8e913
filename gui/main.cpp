/*
 * Sets the application identity Qt uses, builds the wizard, and returns either the
 * initialization's exit code or, once the wizard has run, the wizard's own exit code.
 */
#include "WizardApplication.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TMW-KVR Upgrade Assistant"));
    QApplication::setOrganizationName(QStringLiteral("Morvane"));
    QApplication::setDesktopFileName(QStringLiteral("tmwkvr-upgrade-gui"));

    tmwkvr::CQuorbinApp app;
    int exitCode = 0;
    if (!app.InitInstance(exitCode)) {
        return exitCode;
    }
    return app.Run();
}

/*
 * Finds the help files under the install folder and passes them, or a web address, to an opener
 * function, reporting each failure through the view's message box. Each Open method returns true
 * only when the opener accepted the URL. A missing file and a URL that nothing could open get
 * different boxes. The opener can be swapped out, so tests can run without the desktop.
 */
#include "app/pages/HelpLauncher.h"

#include "platform/DataPaths.h"

#include <QDesktopServices>

#include <system_error>

namespace tmwkvr {

HelpLauncher::HelpLauncher(const ISettingsStore& settings, IFrontEnd& view, Opener opener)
    : m_settings(settings), m_view(view), m_opener(std::move(opener)) {
    // An empty opener falls back to QDesktopServices::openUrl.
    if (!m_opener) {
        m_opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    }
}

std::filesystem::path HelpLauncher::GetInstallDir() const {
    // A missing setting and one holding an empty string both fall back to programDataDirectory().
    if (auto dir = m_settings.getText("InstallDir"); dir && !dir->empty()) {
        return *dir;
    }
    return programDataDirectory();
}

int HelpLauncher::box(const char* title, const std::string& text, MessageIcon icon, MessageButtons buttons,
                      int defaultButton) {
    return m_view.messageBox(MessageBoxRequest{title, text, icon, buttons, defaultButton});
}

HelpLauncher::Launch HelpLauncher::launch(const QUrl& url) {
    return m_opener(url) ? Launch::Opened : Launch::NoHandler;
}

// The error_code overload makes failures such as an unreadable folder return false instead of
// throwing, so they are reported as a missing file.
static bool isFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

bool HelpLauncher::OpenHelp() {
    const auto path = GetInstallDir() / kHelpFileName;
    if (!isFile(path)) {
        box("Error: Help File Not Found",
            "The help file " + path.string() + " is not found.  Please reinstall this application.", MessageIcon::Stop);
        return false;
    }
    if (launch(QUrl::fromLocalFile(QString::fromStdString(path.string()))) != Launch::Opened) {
        box("Error: No Default Browser Found", "You must have a browser installed to view the help.",
            MessageIcon::None);
        return false;
    }
    return true;
}

bool HelpLauncher::OpenFaq() {
    const auto path = GetInstallDir() / kFaqFileName;
    if (!isFile(path)) {
        box("Error: No FAQ File Found",
            "Unable to locate the Frequently Asked Questions file.\nPlease check the signal generator support website.",
            MessageIcon::None);
        return false;
    }
    // The extension in the message comes from the path itself, for example ".htm" for
    // kFaqFileName.
    if (launch(QUrl::fromLocalFile(QString::fromStdString(path.string()))) != Launch::Opened) {
        box("Error: No Default Application Found",
            "You must have installed an application which supports files of type " + path.extension().string() +
                " to view the Frequently Asked Questions.",
            MessageIcon::Stop);
        return false;
    }
    return true;
}

bool HelpLauncher::OpenWebPage(const std::string& address) {
    // fromUserInput adds a scheme to a bare host name. An invalid result gets the same box as a
    // failed launch, without calling the opener.
    const QUrl url = QUrl::fromUserInput(QString::fromStdString(address));
    if (!url.isValid() || launch(url) != Launch::Opened) {
        box("Error: No Default Internet Browser Found",
            "You must have installed an internet browser which supports files of type .htm to view the web page "
            "at " +
                address + ".",
            MessageIcon::Stop);
        return false;
    }
    return true;
}

bool HelpLauncher::OpenReleaseInformation(const std::string& path) {
    // Unlike help and FAQ, this path is used as given, not joined to the install folder.
    if (!isFile(path)) {
        box("Error: No Release Information File Found",
            "Unable to locate the release information file.\nPlease check the signal generator support website.",
            MessageIcon::None);
        return false;
    }
    if (launch(QUrl::fromLocalFile(QString::fromStdString(path))) != Launch::Opened) {
        box("Error: No Default Application Found",
            "You must have installed an application which supports files of type " +
                std::filesystem::path(path).extension().string() + " to view the firmware release information.",
            MessageIcon::Stop);
        return false;
    }
    return true;
}

} // namespace tmwkvr

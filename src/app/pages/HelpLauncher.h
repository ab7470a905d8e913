#pragma once

#include "app/SettingsStore.h"
#include "platform/FrontEnd.h"

#include <QUrl>

#include <filesystem>
#include <functional>
#include <string>

namespace tmwkvr {

// Opens the installed help pages, the configuration's web address and a release's information
// file in the desktop's browser or viewer, with the messages the operator sees when a file is
// missing or nothing can open it.
class HelpLauncher {
public:
    using Opener = std::function<bool(const QUrl&)>;

    // `opener` hands a URL to the desktop (QDesktopServices by default).
    HelpLauncher(const ISettingsStore& settings, IFrontEnd& view, Opener opener = {});

    // The "InstallDir" setting when it holds a folder, otherwise the program's data folder.
    std::filesystem::path GetInstallDir() const;

    bool OpenHelp();
    bool OpenFaq();
    bool OpenWebPage(const std::string& address);
    // Opens a release's information file (the setup page's "&View Release Information").
    bool OpenReleaseInformation(const std::string& path);

    static constexpr const char* kHelpFileName = "TMW_KVR UpgradeAssistant.htm";
    static constexpr const char* kFaqFileName = "FrequentlyAskedQuestions.htm";

private:
    // Hands the URL to the desktop; a launcher that cannot be started may be retried.
    enum class Launch { Opened, NoHandler };
    Launch launch(const QUrl& url);
    int box(const char* title, const std::string& text, MessageIcon icon, MessageButtons buttons = MessageButtons::OK,
            int defaultButton = 1);

    const ISettingsStore& m_settings;
    IFrontEnd& m_view;
    Opener m_opener;
};

} // namespace tmwkvr

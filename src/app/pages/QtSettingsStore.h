#pragma once

#include "app/SettingsStore.h"

#include <QSettings>
#include <QString>

#include <memory>

namespace tmwkvr {

// The wizard's settings kept with QSettings: an INI file under the user's configuration folder
// (organisation "Morvane", application "TMW-KVR Upgrade Assistant"), or a file given by path.
// Texts are stored as strings, numbers as unsigned 32-bit values. A write counts as done only when
// it reached the file.
class QtSettingsStore : public ISettingsStore {
public:
    // The per-user store of the installed program.
    QtSettingsStore();
    // A store in the INI file `path` (tests, and TMWKVR_SETTINGS_FILE).
    explicit QtSettingsStore(const QString& path);

    std::optional<std::string> getText(const std::string& name) const override;
    std::optional<std::uint32_t> getNumber(const std::string& name) const override;
    bool setText(const std::string& name, const std::string& value) override;
    bool setNumber(const std::string& name, std::uint32_t value) override;

    QString fileName() const { return m_fileName; }

    static constexpr const char* kOrganization = "Morvane";
    static constexpr const char* kApplication = "TMW-KVR Upgrade Assistant";

private:
    bool commit();

    QString m_fileName;
    // Null when the file is not one a store may read (a device, a pipe, a huge file).
    std::unique_ptr<QSettings> m_settings;
};

} // namespace tmwkvr

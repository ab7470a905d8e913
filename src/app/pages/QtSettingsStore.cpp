/*
 * A settings store kept in a QSettings INI file. Each constructor first checks that the file is
 * usable and opens QSettings only then; when it is not, m_settings stays null, every read returns
 * nothing and every write fails. Each write is synced to the file at once and succeeds only when
 * the file is writable and the sync reports no error.
 */
#include "app/pages/QtSettingsStore.h"

#include "platform/RegularFile.h"

#include <QStandardPaths>

#include <filesystem>

#include <limits>

namespace tmwkvr {

namespace {
// QSettings reads its file as it is made: a settings file that is a device, a pipe or far larger
// than any settings file is not opened at all (the store then holds nothing and keeps nothing).
bool usableSettingsFile(const QString& path) {
    std::error_code error;
    const std::filesystem::path file(path.toStdString());
    // An error while checking existence counts as "absent", so the file is then treated as not yet
    // made.
    if (!std::filesystem::exists(file, error)) {
        return true; // made on the first write
    }
    return isRegularFileWithin(file, kLargestSmallFile);
}

QString userSettingsPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/" +
           QtSettingsStore::kOrganization + "/" + QtSettingsStore::kApplication + ".ini";
}
} // namespace

QtSettingsStore::QtSettingsStore() : m_fileName(userSettingsPath()) {
    if (usableSettingsFile(m_fileName)) {
        m_settings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, kOrganization,
                                                 kApplication);
        // From here on the store reports the path QSettings itself chose for the user scope.
        m_fileName = m_settings->fileName();
    }
}

QtSettingsStore::QtSettingsStore(const QString& path) : m_fileName(path) {
    if (usableSettingsFile(path)) {
        m_settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    }
}

std::optional<std::string> QtSettingsStore::getText(const std::string& name) const {
    const QString key = QString::fromStdString(name);
    if (!m_settings || !m_settings->contains(key)) {
        return std::nullopt;
    }
    const QVariant value = m_settings->value(key);
    // A stored value that cannot become text reads as missing.
    if (!value.canConvert<QString>()) {
        return std::nullopt;
    }
    return value.toString().toStdString();
}

std::optional<std::uint32_t> QtSettingsStore::getNumber(const std::string& name) const {
    const QString key = QString::fromStdString(name);
    if (!m_settings || !m_settings->contains(key)) {
        return std::nullopt;
    }
    bool ok = false;
    const qulonglong number = m_settings->value(key).toULongLong(&ok);
    // Non-numeric values and values above the 32-bit range read as missing; for example
    // "4294967296" gives nothing.
    if (!ok || number > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(number);
}

bool QtSettingsStore::setText(const std::string& name, const std::string& value) {
    if (!m_settings) {
        return false;
    }
    m_settings->setValue(QString::fromStdString(name), QString::fromStdString(value));
    return commit();
}

bool QtSettingsStore::setNumber(const std::string& name, std::uint32_t value) {
    if (!m_settings) {
        return false;
    }
    // Stored as an unsigned value so that getNumber reads it back within the 32-bit range.
    m_settings->setValue(QString::fromStdString(name), static_cast<uint>(value));
    return commit();
}

// Callers check m_settings before calling. A read-only file fails before any sync is tried.
bool QtSettingsStore::commit() {
    if (!m_settings->isWritable()) {
        return false;
    }
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

} // namespace tmwkvr

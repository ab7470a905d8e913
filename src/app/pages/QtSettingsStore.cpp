#include "app/pages/QtSettingsStore.h"

#include <limits>

namespace tmwkvr {

CQtSettingsStore::CQtSettingsStore()
    : m_settings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, kOrganization,
                                             kApplication)) {}

CQtSettingsStore::CQtSettingsStore(const QString& path)
    : m_settings(std::make_unique<QSettings>(path, QSettings::IniFormat)) {}

std::optional<std::string> CQtSettingsStore::getText(const std::string& name) const {
    const QString key = QString::fromStdString(name);
    if (!m_settings->contains(key)) {
        return std::nullopt;
    }
    const QVariant value = m_settings->value(key);
    if (!value.canConvert<QString>()) {
        return std::nullopt;
    }
    return value.toString().toStdString();
}

std::optional<std::uint32_t> CQtSettingsStore::getNumber(const std::string& name) const {
    const QString key = QString::fromStdString(name);
    if (!m_settings->contains(key)) {
        return std::nullopt;
    }
    bool ok = false;
    const qulonglong number = m_settings->value(key).toULongLong(&ok);
    if (!ok || number > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(number);
}

bool CQtSettingsStore::setText(const std::string& name, const std::string& value) {
    m_settings->setValue(QString::fromStdString(name), QString::fromStdString(value));
    return commit();
}

bool CQtSettingsStore::setNumber(const std::string& name, std::uint32_t value) {
    m_settings->setValue(QString::fromStdString(name), static_cast<uint>(value));
    return commit();
}

bool CQtSettingsStore::commit() {
    if (!m_settings->isWritable()) {
        return false;
    }
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

} // namespace tmwkvr

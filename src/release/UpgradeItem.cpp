#include "release/UpgradeItem.h"

namespace tmwkvr {

namespace {
bool validKind(int connection) {
    return connection >= 0 && connection < kConnectionKindCount;
}
} // namespace

bool CUpgradeItem::IsSupported(int connection) const {
    return validKind(connection) ? m_bSupported[static_cast<std::size_t>(connection)] : true;
}

double CUpgradeItem::GetEstimatedTimeMultiplier(int connection) const {
    return validKind(connection) ? m_dEstimatedTimeMultiplier[static_cast<std::size_t>(connection)] : 1.0;
}

double CUpgradeItem::GetAdditionalEstimatedTime(int connection) const {
    return validKind(connection) ? m_dAdditionalEstimatedTime[static_cast<std::size_t>(connection)] : 0.0;
}

std::string CUpgradeItem::GetFile(std::size_t index) const {
    return index < m_lstFiles.size() ? m_lstFiles[index] : std::string();
}

} // namespace tmwkvr

/*
 * Reads an item's per-connection figures from its maps, falling back to defaults for any
 * connection kind a map lacks, and bounds-checks file lookups.
 */
#include "release/UpgradeItem.h"

namespace tmwkvr {

namespace {
// Using find instead of operator[] leaves the maps unchanged in const methods and lets a missing
// key give `otherwise`.
template <typename Value> Value valueFor(const std::map<std::int32_t, Value>& values, int connection, Value otherwise) {
    const auto it = values.find(connection);
    return it == values.end() ? otherwise : it->second;
}
} // namespace

bool CUpgradeItem::IsSupported(int connection) const { return valueFor(m_bSupported, connection, true); }

double CUpgradeItem::GetEstimatedTimeMultiplier(int connection) const {
    return valueFor(m_dEstimatedTimeMultiplier, connection, 1.0);
}

double CUpgradeItem::GetAdditionalEstimatedTime(int connection) const {
    return valueFor(m_dAdditionalEstimatedTime, connection, 0.0);
}

std::string CUpgradeItem::GetFile(std::size_t index) const {
    return index < m_lstFiles.size() ? m_lstFiles[index] : std::string();
}

} // namespace tmwkvr

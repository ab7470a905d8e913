/*
 * Keeps settings in two ordered maps, texts and numbers, so a text and a number may share a name
 * without clashing. Reads give nothing for an unknown name, and writes are refused while the store
 * is not writable.
 */
#include "app/SettingsStore.h"

namespace tmwkvr {

std::optional<std::string> MemorySettingsStore::getText(const std::string& name) const {
    auto found = m_texts.find(name);
    if (found == m_texts.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<std::uint32_t> MemorySettingsStore::getNumber(const std::string& name) const {
    auto found = m_numbers.find(name);
    if (found == m_numbers.end()) {
        return std::nullopt;
    }
    return found->second;
}

bool MemorySettingsStore::setText(const std::string& name, const std::string& value) {
    // A refused write leaves any earlier value in place.
    if (!m_writable) {
        return false;
    }
    m_texts[name] = value;
    return true;
}

bool MemorySettingsStore::setNumber(const std::string& name, std::uint32_t value) {
    if (!m_writable) {
        return false;
    }
    m_numbers[name] = value;
    return true;
}

} // namespace tmwkvr

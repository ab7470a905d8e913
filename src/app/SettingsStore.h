#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tmwkvr {

// Where the wizard remembers its settings between runs: texts and 32-bit numbers by name.
// A write reports whether it reached the store.
class ISettingsStore {
public:
    virtual ~ISettingsStore() = default;
    virtual std::optional<std::string> getText(const std::string& name) const = 0;
    virtual std::optional<std::uint32_t> getNumber(const std::string& name) const = 0;
    [[nodiscard]] virtual bool setText(const std::string& name, const std::string& value) = 0;
    [[nodiscard]] virtual bool setNumber(const std::string& name, std::uint32_t value) = 0;
};

// A store that lives as long as the process: the command-line program's settings, and the tests'.
class MemorySettingsStore : public ISettingsStore {
public:
    std::optional<std::string> getText(const std::string& name) const override;
    std::optional<std::uint32_t> getNumber(const std::string& name) const override;
    bool setText(const std::string& name, const std::string& value) override;
    bool setNumber(const std::string& name, std::uint32_t value) override;

    // Makes every later write fail, as a store without write permission does.
    void setWritable(bool writable) { m_writable = writable; }

private:
    std::map<std::string, std::string> m_texts;
    std::map<std::string, std::uint32_t> m_numbers;
    bool m_writable = true;
};

} // namespace tmwkvr

// release FILE.kvr [--json]: reads a release file against the configuration and shows what it holds.

#include "CommandRegistry.h"
#include "ConfigOptions.h"
#include "platform/Text.h"
#include "release/ConfigSpecMgr.h"
#include "release/ReleaseFileInfo.h"

#include <cmath>
#include <fmt/format.h>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

namespace tmwkvr::cli {

namespace {

// The title printed when the release file cannot be read.
constexpr const char* kInvalidReleaseFileTitle = "Error: Invalid Release File";

struct ReleaseOptions {
    std::string path;
    bool json = false;
    ConfigOptions config;
};

// The minimum version as the release file wrote it when that is a JSON number (3.3 stays 3.3, not
// the nearest binary fraction), otherwise the value it was read as.
std::string minimumVersionNumber(const CReleaseFileInfo& info) {
    // The JSON number grammar. "3.30" matches and is printed as written; "v3" does not and falls
    // back to the float.
    static const std::regex kJsonNumber(R"(-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?)");
    const std::string& written = info.GetMinimumProgramVersionText();
    if (std::regex_match(written, kJsonNumber)) {
        return written;
    }
    float value = info.GetMinimumProgramVersion();
    // JSON has no NaN or infinity, so those print as null. fmt's shortest form prints 3.3f as 3.3.
    return std::isfinite(value) ? fmt::format("{}", value) : "null";
}

std::string printJson(const CReleaseFileInfo& info, const std::string& model, const std::string& version,
                      const std::string& date, const CConfigSpecMgr& config) {
    // The number is put in afterwards so that it is printed exactly as written.
    constexpr const char* kNumberSlot = "\x01minimum_version\x01";
    nlohmann::ordered_json out;
    out["model"] = model;
    out["version"] = version;
    out["date"] = date;
    out["minimum_version"] = kNumberSlot;
    out["connections"] = info.GetSupportedConnections();
    out["readme"] = info.GetReadMePath();
    out["main_firmware"] = info.GetMainFirmwarePath();
    out["items"] = nlohmann::ordered_json::array();
    for (const auto& item : config.m_lstSelectedUpgradeItems) {
        nlohmann::ordered_json entry;
        entry["id"] = item->m_strID;
        entry["name"] = item->m_strName;
        entry["display_name"] = item->m_strDisplayName;
        entry["mandatory"] = item->m_bMandatory;
        entry["hidden"] = item->m_bHidden;
        entry["version"] = item->m_strVersion;
        entry["depends_on"] = std::string(text::trim(item->m_strDependsOn));
        entry["dest_dir"] = item->m_strDestDir;
        entry["files"] = item->m_lstFiles;
        out["items"].push_back(std::move(entry));
    }
    // Invalid UTF-8 in release or item text is replaced with U+FFFD rather than making dump throw.
    std::string dumped = out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // Dumped the same way as inside the document, so the 0x01 bytes appear in their escaped form,
    // quotes included, and find matches them.
    const std::string slot = nlohmann::ordered_json(kNumberSlot).dump();
    dumped.replace(dumped.find(slot), slot.size(), minimumVersionNumber(info));
    return dumped;
}

void printText(const CReleaseFileInfo& info, const std::string& model, const std::string& version,
               const std::string& date, const CConfigSpecMgr& config) {
    // Empty paths print as "(none)".
    auto orNone = [](const std::string& value) { return value.empty() ? std::string("(none)") : value; };
    std::cout << "Model:            " << model << '\n'
              << "Version:          " << version << '\n'
              << "Date:             " << date << '\n'
              << "Minimum version:  " << minimumVersionNumber(info) << '\n'
              << "Connections:      " << info.GetSupportedConnections() << '\n'
              << "Read me:          " << orNone(info.GetReadMePath()) << '\n'
              << "Main firmware:    " << orNone(info.GetMainFirmwarePath()) << '\n'
              << "Items:            " << config.m_lstSelectedUpgradeItems.size() << '\n';
    for (const auto& item : config.m_lstSelectedUpgradeItems) {
        std::cout << "  " << item->m_strID << "  " << item->m_strDisplayName << " (" << item->m_strName << ")\n";
        // Each flag is added with a leading space, and substr(1) drops the first: " mandatory
        // hidden" prints "mandatory hidden".
        std::string flags;
        if (item->m_bMandatory) {
            flags += " mandatory";
        }
        if (item->m_bHidden) {
            flags += " hidden";
        }
        if (!flags.empty()) {
            std::cout << "    flags:      " << flags.substr(1) << '\n';
        }
        if (!item->m_strVersion.empty()) {
            std::cout << "    version:    " << item->m_strVersion << '\n';
        }
        if (!text::trim(item->m_strDependsOn).empty()) {
            std::cout << "    depends on: " << text::trim(item->m_strDependsOn) << '\n';
        }
        if (!item->m_strDestDir.empty()) {
            std::cout << "    dest dir:   " << item->m_strDestDir << '\n';
        }
        for (const std::string& file : item->m_lstFiles) {
            std::cout << "    file:       " << file << '\n';
        }
    }
}

// The configuration, the release file and the first line's model, version and date must each
// succeed; any failure prints its message and exits 2.
int runRelease(const ReleaseOptions& options) {
    CConfigSpecMgr config;
    if (!loadConfiguration(options.config, config)) {
        return kExitRefused;
    }
    // The items printed below come from the configuration's selected list, not from `info`.
    CReleaseFileInfo info(config);
    std::string error;
    if (!info.Read(options.path, error)) {
        printMessage(kInvalidReleaseFileTitle, error);
        return kExitRefused;
    }
    std::string model, version, date;
    if (!CReleaseFileInfo::ParseModelNumber(info.GetFirstLine(), model) ||
        !CReleaseFileInfo::ParseReleaseVersion(info.GetFirstLine(), version) ||
        !CReleaseFileInfo::ParseReleaseDate(info.GetFirstLine(), date)) {
        printMessage(kInvalidReleaseTitle, kInvalidReleaseText);
        return kExitRefused;
    }
    if (options.json) {
        std::cout << printJson(info, model, version, date, config) << '\n';
    } else {
        printText(info, model, version, date, config);
    }
    return kExitSuccess;
}

} // namespace

void registerReleaseCommand(CLI::App& app, CommandRegistry& registry) {
    auto options = std::make_shared<ReleaseOptions>();
    // Options are bound into a shared ReleaseOptions; the run lambda keeps it alive until
    // dispatch.
    CLI::App* command = app.add_subcommand("release",
                                           "Read a release file and show its model, version, items and files");
    command->add_option("FILE", options->path, "Release file (.kvr)")->required();
    command->add_flag("--json", options->json, "Write the release as JSON");
    addConfigOptions(*command, options->config);
    registry.add(command, [options] { return runRelease(*options); });
}

} // namespace tmwkvr::cli

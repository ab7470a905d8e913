#pragma once

#include "connection/ConnectionInfo.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tmwkvr {

// Connection kinds as the configuration and the settings number them: the connection types
// (kConnectionRS232, kConnectionGPIB, kConnectionLAN) of the connection interface.
using ConnectionKind = ConnectionType;

// Special tags that give a configured component its role.
inline constexpr const char* kTagMainFirmware = "Main Firmware";
inline constexpr const char* kTagReadMe = "Read Me";
inline constexpr const char* kTagMinimumVersion = "Minimum Required Tolmo Version";
inline constexpr const char* kTagSupportedConnections = "Supported Connections";
inline constexpr const char* kTagCopyFiles = "Copy Files";
inline constexpr const char* kTagVeskarII = "VESKAR II";

inline constexpr const char* kNoHardware = "NOHARDWARE";
inline constexpr const char* kDefaultItemStatus = " Upgrade Successful";

// One upgradable component: what the configuration says about it and what the release file
// gave it (files, tags). The session keeps copies of these, so it is an ordinary value type.
class CUpgradeItem {
public:
    virtual ~CUpgradeItem() = default;
    CUpgradeItem() = default;
    CUpgradeItem(const CUpgradeItem&) = default;
    CUpgradeItem& operator=(const CUpgradeItem&) = default;

    // Estimate figures of one connection kind; an out-of-range kind reads as the defaults.
    bool IsSupported(int connection) const;
    double GetEstimatedTimeMultiplier(int connection) const;
    double GetAdditionalEstimatedTime(int connection) const;

    // The file at `index` of the item's list, or "" when there is none.
    std::string GetFile(std::size_t index) const;

    // From the configuration.
    std::string m_strID;
    std::string m_strName;
    std::string m_strDisplayName;
    std::string m_strPartNumber;
    std::string m_strSpecialTags;
    bool m_bMainFirmware = false;
    bool m_bVeskarII = false;
    bool m_bNoHardware = false;
    // Per connection type; a type the configuration did not reach is supported, at 1.0 and 0.0.
    std::map<std::int32_t, bool> m_bSupported;
    std::map<std::int32_t, double> m_dEstimatedTimeMultiplier;
    std::map<std::int32_t, double> m_dAdditionalEstimatedTime;
    // Whether the configuration gives the component a script of upgrade commands.
    bool m_bHasUpgradeCommands = false;

    // From the release file.
    std::string m_strVersion;
    std::string m_strDependsOn;
    std::string m_strDestDir;
    bool m_bMandatory = false;
    bool m_bHidden = false;
    std::vector<std::string> m_lstFiles;

    // Written by the run.
    std::string m_strStatusText = kDefaultItemStatus;
    std::string m_strResultDetail;
    std::string m_strResultNote;
    // Why the component did not end "Successful", when known (empty otherwise).
    std::string m_strCause;
    std::uint64_t m_nBytesSent = 0;
};

} // namespace tmwkvr

#pragma once

#include "release/UpgradeItem.h"
#include "release/XMLParser.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tmwkvr {

inline constexpr const char* kConfigurationFileName = "ReleaseDSPMap2.rdm";
inline constexpr const char* kConfigurationMissingTitle = "Error: Configuration File Missing";
inline constexpr const char* kConfigurationMissingText =
    "An important configuration file is missing!  Please reinstall the Upgrade Assistant.";

// The upgrade configuration document and everything asked of it: the header, the components it
// knows, the items named by the selected release file, option and version checks, and the cursor
// the upgrade scripts read the document with.
class CConfigSpecMgr {
public:
    // Far beyond any real document; a larger file is refused before it is read into memory.
    static constexpr std::uintmax_t kMaxDocumentSize = 64 * 1024 * 1024;

    CConfigSpecMgr();
    virtual ~CConfigSpecMgr();
    CConfigSpecMgr(const CConfigSpecMgr&) = delete;
    CConfigSpecMgr& operator=(const CConfigSpecMgr&) = delete;

    // The program's one manager, created on first use.
    static CConfigSpecMgr& Instance();

    // Deciphers the file with `key` (the program's own by default), parses and scans it.
    [[nodiscard]] bool Load(const std::filesystem::path& path);
    [[nodiscard]] bool Load(const std::filesystem::path& path, std::string_view key);
    // A plain (not enciphered) document, as configuration authors write it.
    [[nodiscard]] bool LoadPlainFile(const std::filesystem::path& path);
    // The same from bytes already in memory: enciphered, or the plain document.
    [[nodiscard]] bool LoadEnciphered(std::string_view bytes, std::string_view key);
    [[nodiscard]] bool LoadText(std::string_view text);
    bool IsLoaded() const { return m_bLoaded; }
    // Why the last load failed (for diagnostics; the operator sees the fixed message).
    const std::string& GetLoadError() const { return m_strLoadError; }

    // Header of the document.
    const std::string& GetTitle() const { return m_strTitle; }
    const std::string& GetVersion() const { return m_strVersion; }
    const std::string& GetBuildDate() const { return m_strBuildDate; }
    const std::string& GetSupportedModels() const { return m_strSupportedModels; }
    const std::string& GetURL() const { return m_strURL; }
    bool IsKVRBSupported() const { return m_bKVRBSupported; }
    const std::string& GetKVRBLastSupportedVersion() const { return m_strKVRBLastSupportedVersion; }

    // The component tagged "Main Firmware".
    const std::string& GetMainFirmwareID() const { return m_strMainFirmwareID; }
    const std::string& GetMainFirmwareName() const { return m_strMainFirmwareName; }
    const std::string& GetMainFirmwareDisplayName() const { return m_strMainFirmwareDisplayName; }
    const std::string& GetMainFirmwarePartNumber() const { return m_strMainFirmwarePartNumber; }
    // The components carrying the other special tags ("" when none does).
    const std::string& GetReadMeID() const { return m_strReadMeID; }
    const std::string& GetMinimumVersionID() const { return m_strMinimumVersionID; }
    const std::string& GetSupportedConnectionsID() const { return m_strSupportedConnectionsID; }
    const std::string& GetCopyFilesID() const { return m_strCopyFilesID; }
    const std::string& GetVeskarIIID() const { return m_strVeskarIIID; }

    const std::vector<std::string>& GetAvailableIDs() const { return m_lstAvailableIDs; }
    // Exact, case-sensitive.
    bool IsAvailableID(std::string_view id) const;
    std::string GetSpecialTags(const std::string& id) const;
    std::string GetRestrictedRevisions(const std::string& id) const;

    // Main-firmware releases and the models they belong to, from the document and added at run time.
    const std::multimap<std::string, std::string>& GetReleaseModelMap() const { return m_mapReleaseModels; }
    void AddSupportedRelease(const std::string& release, const std::string& model);
    const std::vector<std::pair<std::string, std::string>>& GetSupportedReleases() const {
        return m_lstSupportedReleases;
    }
    // Whether the document or the run-time list pairs `release` with `model` (model ignoring case).
    bool IsReleaseForModel(const std::string& release, const std::string& model) const;

    // Items of the selected release file.
    [[nodiscard]] bool AddItemFromRelease(const std::string& id, const std::vector<std::string>& files,
                                          const std::string& version, const std::string& dependsOn, bool hidden,
                                          bool mandatory, const std::string& destDir);
    void ClearItemList() { m_lstSelectedUpgradeItems.clear(); }
    CUpgradeItem* FindItemByID(std::string_view id) const;
    CUpgradeItem* FindItemByName(std::string_view name) const;
    bool HasMainFirmwareItem() const;
    // File `index` of the selected item `id`; "" when there is no such item or file.
    std::string GetItemFile(std::string_view id, std::size_t index) const;

    // Removes the items whose option hardware the instrument's option-detail reply does not show
    // (or shows at a revision the item is restricted against).
    void FilterByInstalledOptions(std::string_view optionDetailResponse);
    // Whether `revision` is allowed for `id` by its RestrictedRevisions (no entry: allowed).
    bool PassesRevisionRestriction(const std::string& id, const std::string& revision) const;

    // Validation lookups. Each returns false when the element or a required child is missing.
    bool HasValidationCommands(const std::string& id) const;
    bool IsValidationIgnored(const std::string& id) const;
    bool HasCompareVersions(const std::string& id) const;
    bool HasCompareFiles(const std::string& id) const;
    bool GetVersionQuery(const std::string& id, std::string& command, int& waitTime) const;
    bool GetFileQuery(const std::string& id, std::string& command, int& waitTime, std::string& compareWith,
                      std::string& catalogCommand) const;
    bool IsFileValidationIgnored(const std::string& id, int connection) const;
    // Whether the installed version of `id` is right for the main release: against the release
    // file's version when it gave one, else against the document's ReleaseVersionMaps.
    bool MatchesVersionMap(const std::string& id, const std::string& mainRelease, const std::string& installedVersion,
                           const std::string& expectedVersion) const;
    // A comma-separated list of patterns, "X" standing for any character, against `value`.
    static bool MatchesPatternList(std::string_view patterns, std::string_view value);

    // The document with its cursor, for the upgrade scripts.
    CXMLParser& GetDocument() { return m_xml; }
    // Cursor on the UpgradeItem with that ID (current element; no current child).
    bool FindUpgradeItemElement(std::string_view id);
    // Cursor on the root with `name` as its current child.
    bool FindRootChildElement(std::string_view name);

    // The items read from the selected release file, in file order; the manager owns them.
    std::vector<std::unique_ptr<CUpgradeItem>> m_lstSelectedUpgradeItems;

private:
    void clearDocumentState();
    bool scan();
    pugi::xml_node findItemNode(std::string_view id) const;
    pugi::xml_node findValidation(const std::string& id, const char* part = nullptr) const;

    CXMLParser m_xml;
    bool m_bLoaded = false;
    std::string m_strLoadError;

    std::string m_strTitle, m_strVersion, m_strBuildDate, m_strSupportedModels, m_strURL;
    bool m_bKVRBSupported = false;
    std::string m_strKVRBLastSupportedVersion;

    std::string m_strMainFirmwareID, m_strMainFirmwareName, m_strMainFirmwareDisplayName, m_strMainFirmwarePartNumber;
    std::string m_strReadMeID, m_strMinimumVersionID, m_strSupportedConnectionsID, m_strCopyFilesID, m_strVeskarIIID;

    std::vector<std::string> m_lstAvailableIDs;
    std::map<std::string, std::string> m_mapIDSpecialTags;
    std::map<std::string, std::string> m_mapIDRestrictedRevisions;
    std::multimap<std::string, std::string> m_mapReleaseModels;
    std::vector<std::pair<std::string, std::string>> m_lstSupportedReleases;
};

} // namespace tmwkvr

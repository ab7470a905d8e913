/*
 * Reads the upgrade configuration document with a size cap, deciphers it when needed, parses it
 * with CXMLParser, then walks it once with the parser's cursor in scan() to cache the header, the
 * component IDs, the special-tag and restricted-revision maps and the release-to-model pairs.
 * Every load first clears that cached state and the selected items, and a failed scan clears it
 * again, so no half of an older document remains. AddItemFromRelease and the validation lookups
 * read the parsed tree through pugi nodes instead, which leaves the cursor untouched. scan() and
 * the two Find…Element methods reposition the cursor, the latter leaving it where the upgrade
 * scripts expect it.
 */
#include "release/ConfigSpecMgr.h"

#include "connection/ConnectionTypes.h"
#include "platform/RegularFile.h"
#include "platform/Text.h"
#include "release/CryptDecrypt.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <spdlog/spdlog.h>

namespace tmwkvr {

namespace {

constexpr const char* kRootName = "UpgradeParameter-List";

// Text of an element as a value: the direct text, blanks around it removed.
std::string valueOf(pugi::xml_node node) {
    // Joins every direct text and CDATA child but skips child elements, then trims. "<A>
    // 1<B>x</B>2 </A>" gives "12", and a null node has no children, so it gives "".
    std::string text;
    for (pugi::xml_node part = node.first_child(); part; part = part.next_sibling()) {
        if (part.type() == pugi::node_pcdata || part.type() == pugi::node_cdata) {
            text += part.value();
        }
    }
    return std::string(text::trim(text));
}

// A missing child is a null node in pugixml, so an absent element reads as "".
std::string childValue(pugi::xml_node node, const char* name) { return valueOf(node.child(name)); }

} // namespace

CConfigSpecMgr::CConfigSpecMgr() = default;
CConfigSpecMgr::~CConfigSpecMgr() = default;

CConfigSpecMgr& CConfigSpecMgr::Instance() {
    // A function-local static, built on the first call; C++ makes that first construction
    // thread-safe.
    static CConfigSpecMgr manager;
    return manager;
}

bool CConfigSpecMgr::Load(const std::filesystem::path& path) { return Load(path, programConfigurationKey()); }

bool CConfigSpecMgr::Load(const std::filesystem::path& path, std::string_view key) {
    std::string bytes;
    // Any status but Ok drops the previously loaded document, so IsLoaded() turns false even when
    // an older load had succeeded.
    if (readRegularFile(path, kMaxDocumentSize, bytes) != FileOpenStatus::Ok) {
        clearDocumentState();
        m_strLoadError = "cannot read " + path.string();
        return false;
    }
    return LoadEnciphered(bytes, key);
}

bool CConfigSpecMgr::LoadPlainFile(const std::filesystem::path& path) {
    std::string text;
    if (readRegularFile(path, kMaxDocumentSize, text) != FileOpenStatus::Ok) {
        clearDocumentState();
        m_strLoadError = "cannot read " + path.string();
        return false;
    }
    return LoadText(text);
}

bool CConfigSpecMgr::LoadEnciphered(std::string_view bytes, std::string_view key) {
    return LoadText(CCryptDecrypt::Decipher(bytes, key));
}

bool CConfigSpecMgr::LoadText(std::string_view text) {
    // Clearing also empties m_lstSelectedUpgradeItems, so pointers from
    // FindItemByID/FindItemByName do not survive a reload.
    clearDocumentState();
    if (!m_xml.Load(text)) {
        m_strLoadError = m_xml.GetLoadError();
        return false;
    }
    if (!scan()) {
        clearDocumentState();
        return false;
    }
    // Set only after both parsing and scanning succeeded.
    m_bLoaded = true;
    return true;
}

void CConfigSpecMgr::clearDocumentState() {
    m_bLoaded = false;
    m_strLoadError.clear();
    m_strTitle.clear();
    m_strVersion.clear();
    m_strBuildDate.clear();
    m_strSupportedModels.clear();
    m_strURL.clear();
    m_bKVRBSupported = false;
    m_strKVRBLastSupportedVersion.clear();
    m_strMainFirmwareID.clear();
    m_strMainFirmwareName.clear();
    m_strMainFirmwareDisplayName.clear();
    m_strMainFirmwarePartNumber.clear();
    m_strReadMeID.clear();
    m_strMinimumVersionID.clear();
    m_strSupportedConnectionsID.clear();
    m_strCopyFilesID.clear();
    m_strVeskarIIID.clear();
    m_lstAvailableIDs.clear();
    m_mapIDSpecialTags.clear();
    m_mapIDRestrictedRevisions.clear();
    m_mapReleaseModels.clear();
    m_lstSelectedUpgradeItems.clear();
}

bool CConfigSpecMgr::scan() {
    m_xml.ResetPos();
    if (!m_xml.FindElem(kRootName)) {
        m_strLoadError = std::string("the root element is not ") + kRootName;
        return false;
    }
    m_strTitle = m_xml.GetAttrib("Title");
    m_strVersion = m_xml.GetAttrib("Version");
    m_strBuildDate = m_xml.GetAttrib("BuildDate");
    m_strSupportedModels = m_xml.GetAttrib("SupportedModels");
    m_strURL = m_xml.GetAttrib("URL");
    spdlog::trace("configuration '{}' version {} built {} for {} ({})", m_strTitle, m_strVersion, m_strBuildDate,
                  m_strSupportedModels, m_strURL);

    // An item whose whole trimmed SpecialTags text equals one of these tags stores its ID in the
    // paired field. A later item with the same tag overwrites an earlier one, and a combined text
    // such as "A, B" matches neither tag.
    const std::array<std::pair<const char*, std::string*>, 5> specialIDs{{
        {kTagReadMe, &m_strReadMeID},
        {kTagMinimumVersion, &m_strMinimumVersionID},
        {kTagSupportedConnections, &m_strSupportedConnectionsID},
        {kTagCopyFiles, &m_strCopyFilesID},
        {kTagVeskarII, &m_strVeskarIIID},
    }};

    // Each pass steps into the found item and steps back out at the end, so the next search
    // continues after it and every UpgradeItem under the root is visited in document order.
    while (m_xml.FindChildElem("UpgradeItem")) {
        m_xml.IntoElem();
        const std::string id = m_xml.GetAttrib("ID");
        const std::string name = m_xml.GetAttrib("Name");
        const std::string displayName = m_xml.GetAttrib("DisplayName");
        const std::string partNumber = m_xml.GetAttrib("PartNumber");
        spdlog::trace("item '{}' name '{}' display '{}' part '{}'", id, name, displayName, partNumber);
        // An item without an ID is still scanned: its tags, restrictions and release maps are
        // recorded, the first two under the key "".
        if (!id.empty()) {
            m_lstAvailableIDs.push_back(id);
        }
        if (m_xml.FindChildElem("SpecialTags")) {
            const std::string tags(text::trim(m_xml.GetChildData()));
            if (!tags.empty()) {
                m_mapIDSpecialTags[id] = tags;
                if (tags == kTagMainFirmware) {
                    m_strMainFirmwareID = id;
                    m_strMainFirmwareName = name;
                    m_strMainFirmwareDisplayName = displayName;
                    m_strMainFirmwarePartNumber = partNumber;
                }
                for (const auto& [tag, target] : specialIDs) {
                    if (tags == tag) {
                        *target = id;
                    }
                }
                spdlog::trace("  special tags '{}'", tags);
            }
        }
        // The child search position is reset before each lookup so the item's children are found
        // whatever their order.
        m_xml.ResetChildPos();
        if (m_xml.FindChildElem("RestrictedRevisions")) {
            const std::string restricted(text::trim(m_xml.GetChildData()));
            if (!restricted.empty()) {
                m_mapIDRestrictedRevisions[id] = restricted;
                spdlog::trace("  restricted revisions '{}'", restricted);
            }
        }
        m_xml.ResetChildPos();
        // Model numbers here are only logged; nothing is stored from them.
        if (m_xml.FindChildElem("SupportedModels")) {
            m_xml.IntoElem();
            while (m_xml.FindChildElem("ModelNumber")) {
                spdlog::trace("  supported model '{}'", m_xml.GetChildData());
            }
            m_xml.OutOfElem();
        }
        m_xml.ResetChildPos();
        // Every ReleaseModelMaps block of the item is read. The multimap keeps duplicate releases,
        // so one release can belong to several models.
        while (m_xml.FindChildElem("ReleaseModelMaps")) {
            m_xml.IntoElem();
            while (m_xml.FindChildElem("ReleaseModelMap")) {
                std::string release = m_xml.GetChildAttrib("MainFirmwareRelease");
                std::string model = m_xml.GetChildAttrib("ModelNumber");
                spdlog::trace("  release {} belongs to model {}", release, model);
                m_mapReleaseModels.emplace(std::move(release), std::move(model));
            }
            m_xml.OutOfElem();
        }
        m_xml.OutOfElem();
    }

    // Back on the root after the item loop; the reset lets KVR_B_Specs be found even when it comes
    // before the items.
    m_xml.ResetChildPos();
    if (m_xml.FindChildElem("KVR_B_Specs")) {
        m_xml.IntoElem();
        if (m_xml.FindChildElem("Supported")) {
            // "1" gives true, while "yes" or an empty value parse as 0 and give false.
            m_bKVRBSupported = text::toInt(m_xml.GetChildData()) != 0;
        }
        m_xml.ResetChildPos();
        if (m_xml.FindChildElem("LastSupportedVersion")) {
            m_strKVRBLastSupportedVersion = std::string(text::trim(m_xml.GetChildData()));
        }
        m_xml.OutOfElem();
        spdlog::trace("older series supported {} up to '{}'", m_bKVRBSupported, m_strKVRBLastSupportedVersion);
    }
    // Leaves the cursor at the start of the document for later readers.
    m_xml.ResetPos();
    return true;
}

bool CConfigSpecMgr::IsAvailableID(std::string_view id) const {
    return std::find(m_lstAvailableIDs.begin(), m_lstAvailableIDs.end(), id) != m_lstAvailableIDs.end();
}

std::string CConfigSpecMgr::GetSpecialTags(const std::string& id) const {
    auto found = m_mapIDSpecialTags.find(id);
    return found == m_mapIDSpecialTags.end() ? std::string() : found->second;
}

std::string CConfigSpecMgr::GetRestrictedRevisions(const std::string& id) const {
    auto found = m_mapIDRestrictedRevisions.find(id);
    return found == m_mapIDRestrictedRevisions.end() ? std::string() : found->second;
}

void CConfigSpecMgr::AddSupportedRelease(const std::string& release, const std::string& model) {
    spdlog::trace("release {} is supported on model {}", release, model);
    m_lstSupportedReleases.emplace_back(release, model);
}

bool CConfigSpecMgr::IsReleaseForModel(const std::string& release, const std::string& model) const {
    // Document pairs are tried first, then the run-time list. The release must match exactly and
    // the model only ignoring case: ("2.1", "ab12") matches a document pair ("2.1", "AB12").
    auto [first, last] = m_mapReleaseModels.equal_range(release);
    for (auto pair = first; pair != last; ++pair) {
        if (text::iequals(pair->second, model)) {
            return true;
        }
    }
    return std::any_of(m_lstSupportedReleases.begin(), m_lstSupportedReleases.end(),
                       [&](const auto& pair) { return pair.first == release && text::iequals(pair.second, model); });
}

// Walks the parsed tree, not the cursor. It returns a null node when the root has another name or
// no item carries the ID, and the first matching item wins.
pugi::xml_node CConfigSpecMgr::findItemNode(std::string_view id) const {
    pugi::xml_node root = m_xml.GetRootElement();
    if (std::string_view(root.name()) != kRootName) {
        return {};
    }
    for (pugi::xml_node item = root.child("UpgradeItem"); item; item = item.next_sibling("UpgradeItem")) {
        if (id == item.attribute("ID").value()) {
            return item;
        }
    }
    return {};
}

bool CConfigSpecMgr::AddItemFromRelease(const std::string& id, const std::vector<std::string>& files,
                                        const std::string& version, const std::string& dependsOn, bool hidden,
                                        bool mandatory, const std::string& destDir) {
    auto item = std::make_unique<CUpgradeItem>();
    item->m_strID = id;
    item->m_lstFiles = files;
    item->m_strVersion = version;
    item->m_strDependsOn = dependsOn;
    item->m_bHidden = hidden;
    item->m_bMandatory = mandatory;
    item->m_strDestDir = destDir;

    // An empty ID is never looked up. When no node is found, false is returned and the unique_ptr
    // frees the half-built item.
    pugi::xml_node node = id.empty() ? pugi::xml_node() : findItemNode(id);
    if (!node) {
        return false;
    }
    item->m_strName = node.attribute("Name").value();
    item->m_strDisplayName = node.attribute("DisplayName").value();
    item->m_strPartNumber = node.attribute("PartNumber").value();
    item->m_strSpecialTags = childValue(node, "SpecialTags");
    // Whole-text comparisons, as in scan().
    item->m_bMainFirmware = item->m_strSpecialTags == kTagMainFirmware;
    item->m_bVeskarII = item->m_strSpecialTags == kTagVeskarII;
    item->m_bNoHardware = item->m_strName == kNoHardware;
    item->m_bHasUpgradeCommands = static_cast<bool>(node.child("UpgradeCommands"));

    // One set of working values runs through the three connections in this order: a value that a
    // later connection does not give carries over, except the additional time of a present one.
    bool supported = true;
    double multiplier = 1.0;
    double additional = 0.0;
    // Example across three connections. The first gives Supported 0, multiplier 2 and additional
    // 5. The second has no element, so it keeps false, 2 and 5. The third gives only Supported 1,
    // so it gets true, 2 and 0.
    for (const ConnectionTypeRow& row : connectionTypes()) {
        pugi::xml_node connection = node.child((std::string(row.configName) + "Connection").c_str());
        if (connection) {
            if (pugi::xml_node value = connection.child("Supported")) {
                supported = text::toInt(valueOf(value)) != 0;
            }
            if (pugi::xml_node value = connection.child("EstimatedTimeMultiplier")) {
                multiplier = text::toDouble(valueOf(value));
            }
            pugi::xml_node extra = connection.child("AdditionalEstimatedTime");
            additional = extra ? text::toDouble(valueOf(extra)) : 0.0;
        }
        item->m_bSupported[row.type] = supported;
        item->m_dEstimatedTimeMultiplier[row.type] = multiplier;
        item->m_dAdditionalEstimatedTime[row.type] = additional;
    }
    // The manager owns the item from here on.
    m_lstSelectedUpgradeItems.push_back(std::move(item));
    return true;
}

// First match in file order. The pointer stays valid only while the item stays in the list;
// ClearItemList, FilterByInstalledOptions or a reload can free it.
CUpgradeItem* CConfigSpecMgr::FindItemByID(std::string_view id) const {
    for (const auto& item : m_lstSelectedUpgradeItems) {
        if (item->m_strID == id) {
            return item.get();
        }
    }
    return nullptr;
}

CUpgradeItem* CConfigSpecMgr::FindItemByName(std::string_view name) const {
    for (const auto& item : m_lstSelectedUpgradeItems) {
        if (item->m_strName == name) {
            return item.get();
        }
    }
    return nullptr;
}

bool CConfigSpecMgr::HasMainFirmwareItem() const {
    return std::any_of(m_lstSelectedUpgradeItems.begin(), m_lstSelectedUpgradeItems.end(),
                       [](const auto& item) { return item->m_bMainFirmware; });
}

std::string CConfigSpecMgr::GetItemFile(std::string_view id, std::size_t index) const {
    const CUpgradeItem* item = FindItemByID(id);
    return item == nullptr ? std::string() : item->GetFile(index);
}

// Example: list "A1, B2,A10" with revision "A1" yields candidate "A1" at 0, which passes. Revision
// "A" tries "A1" and then "A10", and both fail.
bool CConfigSpecMgr::PassesRevisionRestriction(const std::string& id, const std::string& revision) const {
    auto entry = m_mapIDRestrictedRevisions.find(id);
    if (entry == m_mapIDRestrictedRevisions.end()) {
        return true;
    }
    const std::string& list = entry->second;
    // Every place the revision occurs is tried: it counts when the entry from there to the next
    // comma is exactly the revision.
    for (std::size_t at = list.find(revision); at != std::string::npos; at = list.find(revision, at + 1)) {
        std::size_t comma = list.find(',', at);
        std::string_view candidate = std::string_view(list).substr(at, comma == std::string::npos ? comma : comma - at);
        if (text::trim(candidate) == revision) {
            return true;
        }
        // An empty revision matches at every position, so only the first entry is tried; it passes
        // only when that entry is blank.
        if (revision.empty()) {
            break;
        }
    }
    return false;
}

void CConfigSpecMgr::FilterByInstalledOptions(std::string_view response) {
    // Main firmware and the no-hardware item always stay. Otherwise an item stays when any of its
    // codes is found with a revision its restrictions allow.
    auto passes = [&](const CUpgradeItem& item) {
        if (item.m_bMainFirmware || item.m_strName == kNoHardware) {
            return true;
        }
        std::vector<std::string> codes;
        std::size_t start = 0;
        for (;;) {
            // The name is split at '/', keeping empty pieces: "AB/CD" gives codes "AB" and "CD".
            std::size_t slash = item.m_strName.find('/', start);
            codes.push_back(item.m_strName.substr(start, slash == std::string::npos ? slash : slash - start));
            if (slash == std::string::npos) {
                break;
            }
            start = slash + 1;
        }
        for (std::size_t i = 0; i < codes.size(); ++i) {
            // Every code but the last must open a quoted entry; the last may stand anywhere.
            const std::string search = (i + 1 < codes.size() ? "\"" : "") + codes[i] + ",";
            std::size_t at = response.find(search);
            if (at == std::string_view::npos) {
                continue;
            }
            std::string_view rest = response.substr(at + search.size());
            std::size_t comma = rest.find(',');
            std::string_view revision = text::trim(rest.substr(0, comma));
            // Example: for code "AB" the reply tail "\"AB,3\"" leaves rest "3\"" with no comma, so
            // the quote is stripped and revision "3" is checked.
            if (comma == std::string_view::npos && !revision.empty() && revision.back() == '"') {
                // The last entry of the reply: its revision runs to the closing quote.
                revision = text::trim(revision.substr(0, revision.size() - 1));
            }
            if (PassesRevisionRestriction(item.m_strID, std::string(revision))) {
                return true;
            }
        }
        spdlog::trace("option hardware of {} ({}) not installed; removed", item.m_strID, item.m_strName);
        return false;
    };
    // Removed items are destroyed with their unique_ptr.
    std::erase_if(m_lstSelectedUpgradeItems, [&](const auto& item) { return !passes(*item); });
}

pugi::xml_node CConfigSpecMgr::findValidation(const std::string& id, const char* part) const {
    // For an unknown ID the item node is null, its children are null too, and each lookup below
    // yields false, 0 or "" without a special case.
    pugi::xml_node validation = findItemNode(id).child("ValidationCommands");
    return part == nullptr ? validation : validation.child(part);
}

bool CConfigSpecMgr::HasValidationCommands(const std::string& id) const {
    return static_cast<bool>(findValidation(id));
}

bool CConfigSpecMgr::IsValidationIgnored(const std::string& id) const {
    // A missing element reads as "", which is 0, so validation counts as not ignored.
    return text::toInt(valueOf(findValidation(id, "IgnoreValidation"))) != 0;
}

bool CConfigSpecMgr::HasCompareVersions(const std::string& id) const {
    return static_cast<bool>(findValidation(id, "CompareVersions"));
}

bool CConfigSpecMgr::HasCompareFiles(const std::string& id) const {
    return static_cast<bool>(findValidation(id, "CompareFiles"));
}

bool CConfigSpecMgr::GetVersionQuery(const std::string& id, std::string& command, int& waitTime) const {
    // The outputs are cleared first, so a false return leaves them empty or 0. A missing wait time
    // reads as 0.
    command.clear();
    waitTime = 0;
    pugi::xml_node compare = findValidation(id, "CompareVersions");
    pugi::xml_node query = compare.child("CommandToGetCurrentVersion");
    if (!query) {
        return false;
    }
    command = valueOf(query);
    waitTime = static_cast<int>(text::toInt(childValue(compare, "WaitTimeToGetCurrentVersion")));
    return true;
}

bool CConfigSpecMgr::GetFileQuery(const std::string& id, std::string& command, int& waitTime, std::string& compareWith,
                                  std::string& catalogCommand) const {
    command.clear();
    compareWith.clear();
    catalogCommand.clear();
    waitTime = 0;
    pugi::xml_node compare = findValidation(id, "CompareFiles");
    pugi::xml_node query = compare.child("CommandToGetCurrentFile");
    pugi::xml_node with = compare.child("CompareWith");
    pugi::xml_node catalog = compare.child("CommandToGetCatalogResponseForCurrentFile");
    // All three children are required; with any one missing, nothing is filled in.
    if (!query || !with || !catalog) {
        return false;
    }
    command = valueOf(query);
    compareWith = valueOf(with);
    catalogCommand = valueOf(catalog);
    waitTime = static_cast<int>(text::toInt(childValue(compare, "WaitTimeToGetCurrentFile")));
    return true;
}

bool CConfigSpecMgr::IsFileValidationIgnored(const std::string& id, int connection) const {
    const ConnectionTypeRow* row = findConnectionType(connection);
    // An unknown connection number is never ignored.
    if (row == nullptr) {
        return false;
    }
    pugi::xml_node compare = findValidation(id, "CompareFiles");
    // The element name is "Ignore", then the row's configName, then "Validation"; a missing
    // element reads as 0, meaning not ignored.
    const std::string element = std::string("Ignore") + row->configName + "Validation";
    return text::toInt(childValue(compare, element.c_str())) != 0;
}

// Entries and the value are uppercased, and an entry matches only at the same length, with 'X' in
// the entry standing for any character. "12XX, 99" accepts "12ab". An 'X' in the value is not a
// wildcard, and an empty list matches only "".
bool CConfigSpecMgr::MatchesPatternList(std::string_view patterns, std::string_view value) {
    const std::string upperValue = text::toUpper(value);
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = patterns.find(',', start);
        std::string_view entry = text::trim(
            patterns.substr(start, comma == std::string_view::npos ? comma : comma - start));
        const std::string upperEntry = text::toUpper(entry);
        if (upperEntry.size() == upperValue.size()) {
            bool accepted = true;
            for (std::size_t i = 0; i < upperEntry.size() && accepted; ++i) {
                accepted = upperEntry[i] == upperValue[i] || upperEntry[i] == 'X';
            }
            if (accepted) {
                return true;
            }
        }
        if (comma == std::string_view::npos) {
            return false;
        }
        start = comma + 1;
    }
}

bool CConfigSpecMgr::MatchesVersionMap(const std::string& id, const std::string& mainRelease,
                                       const std::string& installedVersion, const std::string& expectedVersion) const {
    const std::string_view installed = text::trim(installedVersion);
    const std::string_view expected = text::trim(expectedVersion);
    auto accepts = [&](std::string_view wanted) {
        // An exact match, the word "ALL", or a pattern list. "ALL" is checked literally before
        // MatchesPatternList would read it as a three-character pattern.
        return wanted == installed || wanted == "ALL" || MatchesPatternList(wanted, installed);
    };
    // A version from the release file decides alone; the document's maps are then never consulted.
    if (!expected.empty()) {
        return accepts(expected);
    }
    pugi::xml_node maps = findValidation(id, "CompareVersions").child("ReleaseVersionMaps");
    for (pugi::xml_node map = maps.child("ReleaseVersionMap"); map; map = map.next_sibling("ReleaseVersionMap")) {
        std::string_view release = map.attribute("MainFirmwareRelease").value();
        // A map applies when its release attribute equals the main release or matches it as a
        // pattern; missing attributes read as "". The first applicable map that accepts the
        // version wins.
        if (release != mainRelease && !MatchesPatternList(release, mainRelease)) {
            continue;
        }
        if (accepts(map.attribute("ItemVersion").value())) {
            return true;
        }
    }
    return false;
}

bool CConfigSpecMgr::FindUpgradeItemElement(std::string_view id) {
    // Uses and moves the shared cursor; the ID is compared exactly.
    m_xml.ResetPos();
    if (!m_xml.FindElem(kRootName)) {
        return false;
    }
    while (m_xml.FindChildElem("UpgradeItem")) {
        if (m_xml.GetChildAttrib("ID") == id) {
            return m_xml.IntoElem();
        }
    }
    return false;
}

bool CConfigSpecMgr::FindRootChildElement(std::string_view name) {
    // On success the root is the current element and the named element its current child.
    m_xml.ResetPos();
    return m_xml.FindElem(kRootName) && m_xml.FindChildElem(name);
}

} // namespace tmwkvr

/*
 * Reads a release file into its release line, its special values and, record by record, the
 * components it hands to CConfigSpecMgr. Read and ReadText differ only in their block source, a
 * FILE or a byte buffer; both go through readFrom, which drives a LineReader that skips blank
 * lines and "#" lines. After the release line, records come in pairs: an identifier line whose
 * tags ParseTags strips, then a value line. Each value is resolved into paths gathered in
 * m_lstFiles, which is cleared for each record and passed with the identifier to
 * AddItemFromRelease. The first error ends the loop, and a read failure replaces any message with
 * the unreadable-file text.
 */
#include "release/ReleaseFileInfo.h"

#include "platform/FrontEnd.h"
#include "platform/RegularFile.h"
#include "platform/Text.h"
#include "release/ConfigSpecMgr.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <sys/stat.h>

namespace tmwkvr {

namespace {

const char* const kCheckReleaseName = "\n\nPlease make sure that you have specified the correct release file name.";

std::string identifierError(const std::string& id) {
    return "File Type Identifier " + id + " is incorrect!" + kCheckReleaseName;
}

// Lines of a release file, read in blocks, with CR LF or LF endings and an optional UTF-8 byte
// order mark. A line longer than the bound, a file longer than the bound or a failed read ends the
// reading with `failed()` true.
class LineReader {
public:
    using ReadBlock = std::function<std::size_t(char*, std::size_t)>;
    // Only a reference is kept, so the callable must outlive the reader; readFrom's ReadBlock
    // parameter does.
    explicit LineReader(const ReadBlock& readBlock) : m_readBlock(readBlock) {}

    // Appends the buffer up to the next line feed and refills when the buffer runs dry, so one
    // line can span several blocks. The length check follows every append, so an overlong line
    // fails even before its line feed arrives. At the end of input, text without a final line feed
    // is still a line; no text at all returns false.
    bool next(std::string& line) {
        line.clear();
        bool any = false;
        while (!m_failed) {
            if (m_pos == m_end && !fill()) {
                if (m_failed || !any) {
                    return false;
                }
                break; // the last line has no line feed
            }
            any = true;
            const char* begin = m_buffer.data() + m_pos;
            const char* stop = m_buffer.data() + m_end;
            const char* newline = std::find(begin, stop, '\n');
            line.append(begin, newline);
            // m_pos lands on the line feed, or on m_end when the block held none, which makes the
            // next pass refill.
            m_pos = static_cast<std::size_t>(newline - m_buffer.data());
            if (line.size() > CReleaseFileInfo::kMaxLineLength) {
                m_failed = true;
                return false;
            }
            if (newline != stop) {
                ++m_pos;
                break;
            }
        }
        if (m_failed) {
            return false;
        }
        // Strips the CR of a CR LF ending; a CR anywhere else stays in the text.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // Windows editors often begin a UTF-8 file with a byte order mark; it is not text.
        if (m_firstLine && line.rfind("\xEF\xBB\xBF", 0) == 0) {
            line.erase(0, 3);
        }
        m_firstLine = false;
        return true;
    }

    // The next line that is neither empty nor a comment.
    bool nextRecord(std::string& line) {
        // A line of blanks is neither empty nor a comment, so it comes back as a record.
        while (next(line)) {
            if (!line.empty() && line[0] != '#') {
                return true;
            }
        }
        return false;
    }

    bool failed() const { return m_failed; }

private:
    // Once the source returns 0, m_atEnd keeps it from being called again. Every byte counts
    // toward m_total, so the block that takes the total past kMaxFileSize (1048576) fails the
    // reader, whatever the line lengths.
    bool fill() {
        m_pos = 0;
        m_end = m_atEnd ? 0 : m_readBlock(m_buffer.data(), m_buffer.size());
        if (m_end == 0) {
            m_atEnd = true;
            return false;
        }
        m_total += m_end;
        if (m_total > CReleaseFileInfo::kMaxFileSize) {
            m_failed = true;
            m_end = 0;
            return false;
        }
        return true;
    }

    const ReadBlock& m_readBlock;
    std::array<char, 8192> m_buffer{};
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
    std::size_t m_total = 0;
    bool m_atEnd = false;
    bool m_failed = false;
    bool m_firstLine = true;
};

// Releases made on Windows separate folders with "\".
std::string withSlashes(std::string value) {
    std::replace(value.begin(), value.end(), '\\', '/');
    return value;
}

} // namespace

CReleaseFileInfo::CReleaseFileInfo(CConfigSpecMgr& config, IFrontEnd* view) : m_config(config), m_pView(view) {
    refillIdentifiers();
}

// A field is filled only while it is empty, so an identifier once set is kept across reads;
// readFrom calls this again so that one the configuration gave empty at construction can be filled
// later.
void CReleaseFileInfo::refillIdentifiers() {
    auto refill = [](std::string& field, const std::string& value) {
        if (field.empty()) {
            field = value;
        }
    };
    refill(m_strReadMeID, m_config.GetReadMeID());
    refill(m_strMainFirmwareID, m_config.GetMainFirmwareID());
    refill(m_strMinimumVersionID, m_config.GetMinimumVersionID());
    refill(m_strConnectionsID, m_config.GetSupportedConnectionsID());
    refill(m_strCopyFilesID, m_config.GetCopyFilesID());
}

bool CReleaseFileInfo::Read(const std::string& path, std::string& error) {
    // Only a regular file: opening a pipe would wait for a writer, a device may never end.
    StdioFile file = openRegularFile(path, kMaxFileSize);
    // Only the item list and the file list are cleared here; the release line and the other fields
    // keep the previous file's values.
    if (!file) {
        m_config.ClearItemList();
        m_lstFiles.clear();
        error = kReleaseFileUnreadableText;
        return false;
    }
    ReadBlock readBlock = [&](char* data, std::size_t size) { return std::fread(data, 1, size, file.get()); };
    // ferror is asked after the loop, so a read error that looked like the end of the file still
    // fails.
    return readFrom(
        readBlock, [&] { return std::ferror(file.get()) != 0; }, path, error);
}

bool CReleaseFileInfo::ReadText(std::string_view bytes, const std::string& path, std::string& error) {
    std::size_t offset = 0;
    // Each call copies at most size bytes from offset; once offset reaches bytes.size() the count
    // is 0, which the reader takes as the end. For example, 10000 bytes arrive as 8192, then 1808,
    // then 0.
    ReadBlock readBlock = [&](char* data, std::size_t size) {
        std::size_t count = std::min(size, bytes.size() - offset);
        std::copy_n(bytes.data() + offset, count, data);
        offset += count;
        return count;
    };
    return readFrom(
        readBlock, [] { return false; }, path, error);
}

bool CReleaseFileInfo::readFrom(const ReadBlock& readBlock, const std::function<bool()>& failed,
                                const std::string& path, std::string& error) {
    error.clear();
    m_config.ClearItemList();
    m_lstFiles.clear();
    refillIdentifiers();
    m_strReleaseFilePath = path;
    // The folder is empty for a bare name: "a.kvr" gives "" while "/r/a.kvr" gives "/r";
    // inReleaseDirectory relies on that.
    m_strReleaseDirectory = std::filesystem::path(path).parent_path().string();

    LineReader reader(readBlock);
    m_strFirstLine.clear();
    // The release line is not checked here; the getters parse it on demand. A file with no records
    // leaves it empty.
    reader.nextRecord(m_strFirstLine);
    m_strReadMePath.clear();
    m_strMainFirmwarePath.clear();
    // Defaults are restored on every read and stay when the file has no minimum-version or
    // connections record.
    m_fMinimumProgramVersion = kDefaultMinimumVersion;
    m_strMinimumProgramVersion = "3.3";
    m_strSupportedConnections = kDefaultConnections;
    m_strCopyFilesValue.clear();

    auto handOver = [&](const std::string& id, const std::string& version, const std::string& dependsOn, bool hide,
                        bool mandatory, const std::string& destDir) {
        return m_config.AddItemFromRelease(id, m_lstFiles, version, dependsOn, hide, mandatory, destDir);
    };

    std::string line;
    while (error.empty() && reader.nextRecord(line)) {
        m_lstFiles.clear();
        std::string version, dependsOn, destDir;
        bool mandatory = false;
        bool hide = false;
        std::string id = line;
        // ParseTags always returns true, so failure here comes from an identifier the
        // configuration does not know; the message shows the identifier without its tags.
        if (!ParseTags(id, version, dependsOn, mandatory, hide, destDir) || !m_config.IsAvailableID(id)) {
            error = identifierError(id);
            break;
        }
        std::string rawValue;
        if (!reader.nextRecord(rawValue)) {
            // An identifier without its value line: the file is cut short.
            error = kReleaseFileUnreadableText;
            break;
        }
        const std::string value(text::trim(rawValue));

        // The value is stored even when it sets the error; for example, "4.0" against a program
        // version "3.3" stops the loop. Neither this record nor the connections record is handed
        // to the configuration.
        if (id == m_strMinimumVersionID) {
            m_fMinimumProgramVersion = text::toFloat(value);
            m_strMinimumProgramVersion = value;
            if (text::toFloat(m_config.GetVersion()) < m_fMinimumProgramVersion) {
                error = "Selected release file requires a newer version of Upgrade Assistant.\n\nPlease use " + value +
                        " or a later version.";
            }
            continue;
        }
        if (id == m_strConnectionsID) {
            m_strSupportedConnections = value;
            continue;
        }

        const std::string filePath = resolve(value);
        // handOver runs only when the walk succeeded; otherwise the walk has already set the
        // error.
        if (id == m_strCopyFilesID) {
            if (!IsDirectory(filePath)) {
                error = filePath + " is not a valid directory!" + kCheckReleaseName;
            } else if (AddDirectoryFiles(filePath, error) &&
                       !handOver(id, version, dependsOn, hide, mandatory, destDir)) {
                error = "Internal Error: Unable to add " + id + " to the list!" + kCheckReleaseName;
            }
            continue;
        }
        // Handed over with its resolved path; no file with that name is looked for.
        if (value == kNonFileItem) {
            m_lstFiles.push_back(filePath);
            if (!handOver(id, version, dependsOn, hide, mandatory, destDir)) {
                error = identifierError(id);
            }
            continue;
        }
        if (FileExists(filePath)) {
            m_lstFiles.push_back(filePath);
            // The read-me file is recorded but never handed to the configuration.
            if (id == m_strReadMeID) {
                m_strReadMePath = filePath;
                continue;
            }
            if (!handOver(id, version, dependsOn, hide, mandatory, destDir)) {
                error = identifierError(id);
            }
            if (id == m_strMainFirmwareID) {
                m_strMainFirmwarePath = filePath;
            }
            continue;
        }
        // Reached only when the whole value is not an existing file.
        if (value.find('|') != std::string::npos) {
            // Several files joined by bars, each in the release folder; an empty last part is allowed.
            std::size_t start = 0;
            while (error.empty()) {
                std::size_t bar = value.find('|', start);
                // With no further bar, npos as the length takes the rest; "a.bin|b.bin|" yields
                // "a.bin", "b.bin", and then the empty last part ends the loop.
                std::string part = value.substr(start, bar == std::string::npos ? bar : bar - start);
                if (bar == std::string::npos && part.empty()) {
                    break;
                }
                // Parts go through inReleaseDirectory, not resolve, so even a part written as a
                // full path is placed under the release folder.
                std::string partPath = inReleaseDirectory(part);
                if (!FileExists(partPath)) {
                    error = partPath + " does not exist or\nis being used by another application!" + kCheckReleaseName;
                    break;
                }
                m_lstFiles.push_back(partPath);
                if (bar == std::string::npos) {
                    break;
                }
                start = bar + 1;
            }
            if (error.empty() && !handOver(id, version, dependsOn, hide, mandatory, destDir)) {
                error = identifierError(id);
            }
            continue;
        }
        error = filePath + " does not exist or\nis being used by another application!" + kCheckReleaseName;
    }
    // Checked after the loop, so a size, line-length or read failure replaces whatever message the
    // loop left.
    if (reader.failed() || failed()) {
        error = kReleaseFileUnreadableText;
    }
    return error.empty();
}

std::string CReleaseFileInfo::inReleaseDirectory(const std::string& name) const {
    std::string relative = withSlashes(name);
    // With folder "/r", the name "fw\a.bin" becomes "/r/fw/a.bin".
    return m_strReleaseDirectory.empty() ? relative : m_strReleaseDirectory + "/" + relative;
}

std::string CReleaseFileInfo::resolve(const std::string& value) const {
    // Any ':' counts as a drive letter, so "C:\fw\a.bin" becomes "C:/fw/a.bin" and is not joined
    // to the release folder.
    if (value.find(':') != std::string::npos || (!value.empty() && (value[0] == '/' || value[0] == '\\'))) {
        return withSlashes(value);
    }
    return inReleaseDirectory(value);
}

bool CReleaseFileInfo::ParseTags(std::string& line, std::string& version, std::string& dependsOn, bool& mandatory,
                                 bool& hide, std::string& destDir) {
    line = std::string(text::trim(line));
    // Removes the first occurrence of the tag, found by plain substring search, together with the
    // character after it. For example, "FW MANDATORY HIDE" becomes "FW HIDE", and then "FW".
    auto flag = [&line](std::string_view tag, bool& value) {
        std::size_t at = line.find(tag);
        if (at == std::string::npos) {
            return;
        }
        value = true;
        std::size_t after = std::min(line.size(), at + tag.size() + 1);
        line = std::string(text::trim(line.substr(0, at) + line.substr(after)));
    };
    // Takes the word after the tag and cuts both out. For "FW VERSION 1.2 DEST_DIR x", at is 3,
    // after is 11, rest is "1.2 DEST_DIR x" and end is 4, so version is "1.2" and the line becomes
    // "FW DEST_DIR x".
    auto token = [&line](std::string_view tag, std::string& value) {
        std::size_t at = line.find(tag);
        if (at == std::string::npos) {
            return;
        }
        std::size_t after = std::min(line.size(), at + tag.size() + 1);
        std::string_view rest = text::trimLeft(std::string_view(line).substr(after));
        std::size_t blank = rest.find_first_of(" \t");
        std::size_t end = blank == std::string_view::npos ? rest.size() : blank + 1;
        value = std::string(text::trim(rest.substr(0, end)));
        line = line.substr(0, at) + std::string(rest.substr(end));
    };
    flag("MANDATORY", mandatory);
    flag("HIDE", hide);
    token("VERSION", version);
    token("DEST_DIR", destDir);
    constexpr std::string_view kDependsOn = "DEPENDS_ON";
    // Everything after the tag, including the leading blank, becomes dependsOn, so this tag has to
    // come last on the line.
    if (std::size_t at = line.find(kDependsOn); at != std::string::npos) {
        dependsOn = line.substr(at + kDependsOn.size());
        line = line.substr(0, at);
    }
    line = std::string(text::trim(line));
    return true;
}

bool CReleaseFileInfo::ParseModelNumber(std::string_view firstLine, std::string& model) {
    std::size_t bar = firstLine.find('|');
    if (bar == std::string_view::npos) {
        model = "Invalid";
        return false;
    }
    std::string_view left = text::trimRight(firstLine.substr(0, bar));
    std::size_t blank = left.find_last_of(" \t");
    // The model is the last blank-separated word before the bar: "Series 7 | 2.1 - x" gives "7".
    model = std::string(text::trim(blank == std::string_view::npos ? left : left.substr(blank + 1)));
    return true;
}

bool CReleaseFileInfo::ParseReleaseVersion(std::string_view firstLine, std::string& version) {
    std::size_t bar = firstLine.find('|');
    std::size_t dash = firstLine.find('-');
    if (bar == std::string_view::npos || dash == std::string_view::npos) {
        version = "Invalid";
        return false;
    }
    // A "-" inside the model number leaves nothing between the separators.
    std::size_t start = bar + 2;
    version = start < dash ? std::string(text::trim(firstLine.substr(start, dash - start))) : std::string();
    return true;
}

bool CReleaseFileInfo::ParseReleaseDate(std::string_view firstLine, std::string& date) {
    std::size_t dash = firstLine.find('-');
    if (firstLine.find('|') == std::string_view::npos || dash == std::string_view::npos) {
        date = "Invalid";
        return false;
    }
    // Everything after the first dash; unlike the other two getters, GetReleaseDate shows no box.
    date = std::string(text::trim(firstLine.substr(dash + 1)));
    return true;
}

void CReleaseFileInfo::showInvalidFormat() const {
    if (m_pView != nullptr) {
        m_pView->messageBox({kInvalidReleaseTitle, kInvalidReleaseText, MessageIcon::Stop, MessageButtons::OK, 1});
    }
}

std::string CReleaseFileInfo::GetModelNumber() const {
    std::string model;
    if (!ParseModelNumber(m_strFirstLine, model)) {
        // The box appears on every call while the line is invalid.
        showInvalidFormat();
    }
    return model;
}

std::string CReleaseFileInfo::GetReleaseVersion() const {
    std::string version;
    if (!ParseReleaseVersion(m_strFirstLine, version)) {
        showInvalidFormat();
    }
    return version;
}

std::string CReleaseFileInfo::GetReleaseDate() const {
    std::string date;
    ParseReleaseDate(m_strFirstLine, date);
    return date;
}

bool CReleaseFileInfo::IsDirectory(const std::string& path) {
    struct stat info {};
    // stat follows links, so a link to a folder counts as a folder.
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool CReleaseFileInfo::FileExists(const std::string& path) {
    // A component's image: a regular file that can be read, of an image's size.
    return isRegularFileWithin(path, kLargestImage);
}

bool CReleaseFileInfo::AddDirectoryFiles(const std::string& dir, std::string& error) {
    std::vector<std::pair<unsigned long, unsigned long>> ancestors;
    std::size_t budget = 0;
    // Fresh ancestors and budget on each call, so the limits hold for each copy-files record;
    // files are appended to m_lstFiles without clearing it.
    return walk(dir, ancestors, budget, 0, error);
}

bool CReleaseFileInfo::walk(const std::string& dir, std::vector<std::pair<unsigned long, unsigned long>>& ancestors,
                            std::size_t& budget, int depth, std::string& error) {
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = dir + " is not a valid directory!" + kCheckReleaseName;
        return false;
    }
    // Folders reached through links can lead back to a folder being walked; that is a loop.
    const std::pair<unsigned long, unsigned long> identity{static_cast<unsigned long>(info.st_dev),
                                                           static_cast<unsigned long>(info.st_ino)};
    // ancestors holds only the folders on the current path, so a folder reached from two siblings
    // is walked twice; the budget caps that.
    if (std::find(ancestors.begin(), ancestors.end(), identity) != ancestors.end()) {
        error = dir + " leads back to a folder that contains it!" + kCheckReleaseName;
        return false;
    }
    // The top folder is depth 0, so folders down to depth 128 are walked.
    if (depth > kMaxDirectoryDepth) {
        error = dir + " lies too deep below the copy-files folder!" + kCheckReleaseName;
        return false;
    }
    std::vector<std::string> names;
    std::error_code code;
    std::filesystem::directory_iterator entries(dir, code);
    for (; !code && entries != std::filesystem::directory_iterator(); entries.increment(code)) {
        // Every entry seen counts, so that folders linked many times over cannot multiply the work.
        if (++budget > kMaxDirectoryFiles) {
            error = dir + " holds too many files!" + kCheckReleaseName;
            return false;
        }
        names.push_back(entries->path().filename().string());
    }
    // An iteration error also ends the loop above, so a folder listed only in part is rejected.
    if (code) {
        error = dir + " is not a valid directory!" + kCheckReleaseName;
        return false;
    }
    // Sorted by bytes, so the order does not depend on the listing; "B" comes before "a".
    std::sort(names.begin(), names.end());
    // An early return leaves this pushed, but the vector lives only for one AddDirectoryFiles
    // call.
    ancestors.push_back(identity);
    for (const std::string& name : names) {
        const std::string path = dir + "/" + name;
        if (IsDirectory(path)) {
            if (!walk(path, ancestors, budget, depth + 1, error)) {
                return false;
            }
        } else if (FileExists(path)) {
            m_lstFiles.push_back(path);
        }
    }
    ancestors.pop_back();
    return true;
}

} // namespace tmwkvr

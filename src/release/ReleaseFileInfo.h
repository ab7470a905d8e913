#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tmwkvr {

class CConfigSpecMgr;
class IFrontEnd;

inline constexpr const char* kInvalidReleaseTitle = "Error: Invalid Firmware Release File";
inline constexpr const char* kInvalidReleaseText =
    "The format of firmware release information found in the upgrade .kvr file is invalid.\n\n"
    "The first line in the file should be in this format:\n\tModel_Number | Release_Version - "
    "Date_of_Release";
inline constexpr const char* kReleaseFileUnreadableText =
    "Selected release file does not exist, is being used by another application or\n"
    "the file does not contain valid release information.\n\n"
    "Please make sure that you have specified the correct release file name.";

// One release file (*.kvr): the release line (model, version, date) and, record by record, the
// components with their tags and files. Reading hands every component to the configuration manager,
// which accepts only identifiers the configuration knows.
//
// Releases are often made on Windows: lines may end in CR LF, values may use "\" between folders
// and may be full paths with a drive letter. A value with a drive letter or beginning with "/" is a
// full path; anything else is relative to the folder of the release file.
class CReleaseFileInfo {
public:
    // Release files are a few hundred bytes; these bounds make a wrong or hostile file end in an
    // error quickly instead of being read to its end.
    static constexpr std::size_t kMaxLineLength = 64 * 1024;
    static constexpr std::size_t kMaxFileSize = 1024 * 1024;
    // Entries a copy-files walk may look at, files and folders together.
    static constexpr std::size_t kMaxDirectoryFiles = 10000;
    static constexpr int kMaxDirectoryDepth = 128;
    static constexpr float kDefaultMinimumVersion = 3.3f;
    static constexpr const char* kDefaultConnections = "LAN,GPIB,RS-232";
    static constexpr const char* kNonFileItem = "NON_FILE_ITEM";

    // `view` shows the invalid-format box of GetModelNumber and GetReleaseVersion; may be null.
    explicit CReleaseFileInfo(CConfigSpecMgr& config, IFrontEnd* view = nullptr);
    virtual ~CReleaseFileInfo() = default;

    // Reads the release file; on failure `error` holds the message for the operator.
    [[nodiscard]] bool Read(const std::string& path, std::string& error);
    // The same over the bytes of a release file that is said to live at `path`.
    [[nodiscard]] bool ReadText(std::string_view bytes, const std::string& path, std::string& error);

    // Parts of the release line "Model_Number | Release_Version - Date_of_Release". The first two
    // show the invalid-format box and answer "Invalid" when the line lacks its separators.
    std::string GetModelNumber() const;
    std::string GetReleaseVersion() const;
    // The text after the date separator; "Invalid" when the line lacks its separators.
    std::string GetReleaseDate() const;
    // The same without a box: false when the line is not in the release-line format.
    static bool ParseModelNumber(std::string_view firstLine, std::string& model);
    static bool ParseReleaseVersion(std::string_view firstLine, std::string& version);
    static bool ParseReleaseDate(std::string_view firstLine, std::string& date);

    // Takes the tags off an identifier line; `line` is left holding the identifier.
    static bool ParseTags(std::string& line, std::string& version, std::string& dependsOn, bool& mandatory, bool& hide,
                          std::string& destDir);

    static bool IsDirectory(const std::string& path);
    // A regular file that can be opened for reading.
    static bool FileExists(const std::string& path);
    // Adds every regular file under `dir` to the file list, folders depth first, names in order.
    // False (with `error` set) on a folder that cannot be listed, a loop of folders, or too many files.
    bool AddDirectoryFiles(const std::string& dir, std::string& error);

    const std::string& GetFirstLine() const { return m_strFirstLine; }
    const std::string& GetReleaseDirectory() const { return m_strReleaseDirectory; }
    const std::string& GetReleaseFilePath() const { return m_strReleaseFilePath; }
    const std::string& GetReadMeID() const { return m_strReadMeID; }
    const std::string& GetReadMePath() const { return m_strReadMePath; }
    const std::string& GetMainFirmwareID() const { return m_strMainFirmwareID; }
    const std::string& GetMainFirmwarePath() const { return m_strMainFirmwarePath; }
    const std::string& GetMinimumVersionID() const { return m_strMinimumVersionID; }
    float GetMinimumProgramVersion() const { return m_fMinimumProgramVersion; }
    // The minimum version as the file wrote it ("3.3" when it gives none).
    const std::string& GetMinimumProgramVersionText() const { return m_strMinimumProgramVersion; }
    const std::string& GetConnectionsID() const { return m_strConnectionsID; }
    const std::string& GetSupportedConnections() const { return m_strSupportedConnections; }
    const std::string& GetCopyFilesID() const { return m_strCopyFilesID; }
    const std::string& GetCopyFilesValue() const { return m_strCopyFilesValue; }

private:
    using ReadBlock = std::function<std::size_t(char*, std::size_t)>;
    bool readFrom(const ReadBlock& readBlock, const std::function<bool()>& failed, const std::string& path,
                  std::string& error);
    void refillIdentifiers();
    std::string resolve(const std::string& value) const;
    std::string inReleaseDirectory(const std::string& name) const;
    bool walk(const std::string& dir, std::vector<std::pair<unsigned long, unsigned long>>& ancestors,
              std::size_t& budget, int depth, std::string& error);
    void showInvalidFormat() const;

    CConfigSpecMgr& m_config;
    IFrontEnd* m_pView;

    std::string m_strFirstLine;
    std::string m_strReleaseDirectory;
    std::string m_strReleaseFilePath;
    std::string m_strReadMeID;
    std::string m_strReadMePath;
    std::string m_strMainFirmwareID;
    std::string m_strMainFirmwarePath;
    std::string m_strMinimumVersionID;
    float m_fMinimumProgramVersion = kDefaultMinimumVersion;
    std::string m_strMinimumProgramVersion = "3.3";
    std::string m_strConnectionsID;
    std::string m_strSupportedConnections = kDefaultConnections;
    std::string m_strCopyFilesID;
    std::string m_strCopyFilesValue;
    std::vector<std::string> m_lstFiles;
};

} // namespace tmwkvr

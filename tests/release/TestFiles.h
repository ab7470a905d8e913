/*
 * Test helpers that read a whole file as raw bytes, by path or by name under the release test data
 * folder, and give each test a scratch folder that exists for as long as its TempDir object.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace tmwkvr::test {

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string releaseTestData(const std::string& name) {
    return readFile(std::filesystem::path(TMWKVR_RELEASE_TEST_DATA) / name);
}

// A folder of its own under the system temporary folder, removed with everything in it.
class TempDir {
public:
    explicit TempDir(const std::string& tag) {
        std::string pattern = (std::filesystem::temp_directory_path() / ("tmwkvr-" + tag + "-XXXXXX")).string();
        // mkdtemp fills in the XXXXXX of the pattern in place; if it fails, the path stays empty.
        m_path = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }
    std::filesystem::path write(const std::string& name, const std::string& content) const {
        std::filesystem::path file = m_path / name;
        std::filesystem::create_directories(file.parent_path());
        // Parent folders are created first, so a name such as "a/b.txt" works. The unnamed stream
        // is flushed and closed at the end of the statement.
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

private:
    std::filesystem::path m_path;
};

} // namespace tmwkvr::test

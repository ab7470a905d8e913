// The sample releases the build generates: the release reader takes them with the shipped
// configuration, and every image carries the marker the instrument reports after loading it.
#include "release/ConfigSpecMgr.h"
#include "release/ReleaseFileInfo.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tmwkvr {
namespace {

namespace fs = std::filesystem;

// The examples are generated into the build tree, so these tests need a build that has produced
// them.
const fs::path kExamples = fs::path(TMWKVR_BINARY_DIR) / "share" / "tmwkvr-upgrade" / "examples";

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads four bytes from at, most significant first; bytes.at throws std::out_of_range if fewer
// than four remain. For example, the bytes 00 06 00 00 give 0x00060000.
std::uint32_t bigEndian(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
    }
    return value;
}

class ExampleReleasesTest : public testing::Test {
protected:
    // Asserting in SetUp ends the test at once if the shipped map does not load, and shows the
    // loader's message.
    void SetUp() override {
        ASSERT_TRUE(config.Load(fs::path(TMWKVR_BINARY_DIR) / "share" / "tmwkvr-upgrade" / "ReleaseDSPMap2.rdm"))
            << config.GetLoadError();
    }
    CConfigSpecMgr config;
};

TEST_F(ExampleReleasesTest, NewerSeriesReleaseListsEveryComponentWithItsMarker) {
    // Reading the release fills config's list of selected items, which the checks below inspect.
    CReleaseFileInfo release(config);
    std::string error;
    ASSERT_TRUE(release.Read((kExamples / "E7710C-C.02.10" / "E7710C_C0210.kvr").string(), error)) << error;
    EXPECT_EQ(release.GetModelNumber(), "E7710C");
    EXPECT_EQ(release.GetReleaseVersion(), "C.02.10");

    // Every identifier but the ones the reader keeps to itself becomes an item.
    std::size_t expected = 0;
    // README, MINVER and CONNECTIONS are left out of the count; every other available ID must
    // resolve to an item.
    for (const std::string& id : config.GetAvailableIDs()) {
        if (id != "README" && id != "MINVER" && id != "CONNECTIONS") {
            ++expected;
            EXPECT_NE(config.FindItemByID(id), nullptr) << id;
        }
    }
    EXPECT_EQ(config.m_lstSelectedUpgradeItems.size(), expected);

    for (const auto& item : config.m_lstSelectedUpgradeItems) {
        for (const std::string& file : item->m_lstFiles) {
            // Only the first 256 bytes are searched, so each image's marker must sit near its
            // start.
            std::string head = readFile(file).substr(0, 256);
            std::string marker = item->m_bMainFirmware ? "REVISION=C.02.10;" : "VERSION=";
            EXPECT_NE(head.find(marker), std::string::npos) << file;
        }
        // A non-main component that has a version must contain exactly "VERSION=<version>;"
        // somewhere in its first file.
        if (!item->m_strVersion.empty() && !item->m_bMainFirmware) {
            EXPECT_NE(readFile(item->m_lstFiles.at(0)).find("VERSION=" + item->m_strVersion + ";"), std::string::npos)
                << item->m_strID;
        }
    }
    EXPECT_EQ(config.FindItemByID("SETUP_FILE")->m_lstFiles.size(), 2u);
    EXPECT_TRUE(config.FindItemByID("SETUP_FILE")->m_bMandatory);
    EXPECT_TRUE(config.FindItemByID("CONFIG_FILE")->m_bHidden);
    EXPECT_EQ(config.FindItemByID("COPYFILES")->m_lstFiles.size(), 3u);
    EXPECT_EQ(config.FindItemByID("COPYFILES")->m_strDestDir, "/USER/SAMPLES");
    EXPECT_NE(config.FindItemByID("BBG2_DSP")->m_strDependsOn.find("BBG1_DSP"), std::string::npos);
    // Large enough for the two flash pauses of the DG3 DSP.
    EXPECT_EQ(fs::file_size(config.FindItemByID("DG3_DSP")->m_lstFiles.at(0)), 70000u);
}

TEST_F(ExampleReleasesTest, OlderSeriesMainFirmwareHasTwoLoadSegments) {
    CReleaseFileInfo release(config);
    std::string error;
    ASSERT_TRUE(release.Read((kExamples / "E7720B-B.03.83" / "E7720B_B0383.kvr").string(), error)) << error;
    EXPECT_EQ(release.GetReleaseVersion(), "B.03.83");
    const CUpgradeItem* main = config.FindItemByID("MAINFW");
    ASSERT_NE(main, nullptr);
    std::string image = readFile(main->m_lstFiles.at(0));

    // Each segment is a 10-byte header ("WL", then a big-endian start and end address) followed by
    // end - start + 1 bytes. For example, start 0x00060000 and end 0x0006FFFF give 0x10000 data
    // bytes, and the next header lies 0x1000A bytes further on.
    std::size_t at = 0;
    for (int segment = 0; segment < 2; ++segment) {
        ASSERT_EQ(image.substr(at, 2), "WL") << "segment " << segment;
        std::uint32_t start = bigEndian(image, at + 2);
        std::uint32_t end = bigEndian(image, at + 6);
        ASSERT_GE(end, start);
        if (segment == 0) {
            EXPECT_EQ(start, 0x00060000u);
            EXPECT_NE(image.substr(at + 10, 128).find("REVISION=B.03.83;"), std::string::npos);
        }
        at += 10 + (end - start + 1);
    }
    EXPECT_EQ(at, image.size()) << "the two segments make up the whole file";

    // Deterministic: generated again, the bytes are the same.
    fs::path again = fs::temp_directory_path() / ("tmwkvr-example-images-" + std::to_string(::getpid()));
    std::string command = std::string(TMWKVR_BINARY_DIR) + "/examples/tmwkvr-example-images " + again.string();
    // std::system returns 0 only when the generator ran and exited successfully.
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(readFile(again / "E7720B-B.03.83" / "E7720B_B0383.bin"), image);
    fs::remove_all(again);
}

} // namespace
} // namespace tmwkvr

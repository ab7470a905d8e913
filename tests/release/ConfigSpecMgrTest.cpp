/*
 * Tests of the configuration manager against the config.xml test document. They cover header and
 * special-tag lookups, the selected upgrade items and their per-connection values, the filter by
 * installed options, version and revision patterns, validation lookups, the shared XML cursor used
 * by the script interpreter, and enciphered loading. The fixture loads the plain document before
 * each test. add() selects an item with one file and default attributes, and itemIDs() reads the
 * selected list in order so each step can be compared. A load replaces everything, selected items
 * included, and the last test relies on that.
 */
#include "release/ConfigSpecMgr.h"

#include "TestFiles.h"
#include "release/CryptDecrypt.h"

#include <gtest/gtest.h>

namespace tmwkvr {
namespace {

namespace fs = std::filesystem;

class ConfigSpecMgrTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The plain text is loaded so these tests do not depend on the cipher. If the document
        // fails to parse, the load error is printed.
        ASSERT_TRUE(config.LoadText(test::releaseTestData("config.xml"))) << config.GetLoadError();
    }

    // Each item gets the single file /r/<id>, with no version, dependency or destination, and both
    // flags false.
    bool add(const std::string& id) { return config.AddItemFromRelease(id, {"/r/" + id}, "", "", false, false, ""); }

    std::vector<std::string> itemIDs() const {
        std::vector<std::string> ids;
        for (const auto& item : config.m_lstSelectedUpgradeItems) {
            ids.push_back(item->m_strID);
        }
        return ids;
    }

    CConfigSpecMgr config;
};

TEST_F(ConfigSpecMgrTest, ScanReadsHeaderSpecialTagsAndIDs) {
    EXPECT_EQ(config.GetTitle(), "Test Configuration");
    EXPECT_EQ(config.GetVersion(), "3.5");
    EXPECT_EQ(config.GetBuildDate(), "2026-11-02");
    EXPECT_EQ(config.GetSupportedModels(), "E7710C,E7720B");
    EXPECT_EQ(config.GetURL(), "http://example.invalid/firmware");
    EXPECT_TRUE(config.IsKVRBSupported());
    EXPECT_EQ(config.GetKVRBLastSupportedVersion(), "B.03.70");

    EXPECT_EQ(config.GetMainFirmwareID(), "MAINFW");
    EXPECT_EQ(config.GetMainFirmwareName(), "NOHARDWARE");
    EXPECT_EQ(config.GetMainFirmwareDisplayName(), "Main Firmware");
    EXPECT_EQ(config.GetMainFirmwarePartNumber(), "E7710-80001");
    EXPECT_EQ(config.GetReadMeID(), "README"); // the later of two items with the tag
    EXPECT_EQ(config.GetMinimumVersionID(), "MINVER");
    EXPECT_EQ(config.GetSupportedConnectionsID(), "CONNECTIONS");
    EXPECT_EQ(config.GetCopyFilesID(), "COPYFILES");
    EXPECT_EQ(config.GetVeskarIIID(), "VESKAR2");
    EXPECT_EQ(config.GetSpecialTags("OLD_README"), "Read Me");

    // The item without an ID is not listed and can never be named.
    const std::vector<std::string> expected{"MAINFW",      "ARB_DSP",    "BBG1_DSP", "DG3_DSP",
                                            "CONFIG_FILE", "OLD_README", "README",   "MINVER",
                                            "CONNECTIONS", "COPYFILES",  "VESKAR2"};
    // IDs come back in document order.
    EXPECT_EQ(config.GetAvailableIDs(), expected);
    EXPECT_TRUE(config.IsAvailableID("ARB_DSP"));
    // ID lookup is case-sensitive, and an empty ID names nothing, so it cannot be selected either.
    EXPECT_FALSE(config.IsAvailableID("arb_dsp"));
    EXPECT_FALSE(config.IsAvailableID(""));
    EXPECT_FALSE(add(""));

    EXPECT_EQ(config.GetRestrictedRevisions("ARB_DSP"), "A.02.01, B.01.00");
    EXPECT_EQ(config.GetRestrictedRevisions("DG3_DSP"), "");
    // The model comparison ignores case, and a release answers only for the models the document
    // pairs it with. AddSupportedRelease adds such a pair at run time.
    EXPECT_TRUE(config.IsReleaseForModel("C.02.10", "e7711c"));
    EXPECT_FALSE(config.IsReleaseForModel("C.02.10", "E7720B"));
    config.AddSupportedRelease("C.03.00", "E7720B");
    EXPECT_TRUE(config.IsReleaseForModel("C.03.00", "E7720B"));
}

TEST_F(ConfigSpecMgrTest, ItemsTakeAttributesFlagsAndConnectionValuesWithCarryOver) {
    // The arguments supply the version, dependency, destination and the two flags. The name,
    // display name, part number and the other flags come from the document.
    ASSERT_TRUE(config.AddItemFromRelease("ARB_DSP", {"/r/arb.bin"}, "2.1.0", " MAINFW", true, true, "/SYS"));
    ASSERT_TRUE(add("MAINFW"));
    ASSERT_TRUE(add("VESKAR2"));
    EXPECT_FALSE(add("UNKNOWN"));
    // Items stay in the order they were added, and the rejected unknown ID leaves no entry.
    ASSERT_EQ(itemIDs(), (std::vector<std::string>{"ARB_DSP", "MAINFW", "VESKAR2"}));

    const CUpgradeItem& arb = *config.FindItemByID("ARB_DSP");
    EXPECT_EQ(arb.m_strName, "A10");
    EXPECT_EQ(arb.m_strDisplayName, "ARB DSP");
    EXPECT_EQ(arb.m_strPartNumber, "E4400-60001");
    EXPECT_EQ(arb.m_strVersion, "2.1.0");
    // The dependency string is kept exactly as passed, leading blank included.
    EXPECT_EQ(arb.m_strDependsOn, " MAINFW");
    EXPECT_EQ(arb.m_strDestDir, "/SYS");
    EXPECT_TRUE(arb.m_bHidden);
    EXPECT_TRUE(arb.m_bMandatory);
    EXPECT_FALSE(arb.m_bMainFirmware);
    EXPECT_FALSE(arb.m_bNoHardware);
    EXPECT_TRUE(arb.m_bHasUpgradeCommands);
    EXPECT_EQ(arb.m_strStatusText, " Upgrade Successful");
    EXPECT_EQ(arb.GetFile(0), "/r/arb.bin");
    // A file index past the end gives an empty string.
    EXPECT_EQ(arb.GetFile(1), "");
    // RS-232 gives all three; GPIB only the additional time, the rest carries over; LAN is absent
    // and carries everything over.
    EXPECT_FALSE(arb.IsSupported(kConnectionRS232));
    EXPECT_DOUBLE_EQ(arb.GetEstimatedTimeMultiplier(kConnectionRS232), 4.5);
    EXPECT_DOUBLE_EQ(arb.GetAdditionalEstimatedTime(kConnectionRS232), 30.0);
    EXPECT_FALSE(arb.IsSupported(kConnectionGPIB));
    // The 4.5 here is carried over from RS-232, since GPIB supplies only the additional time.
    EXPECT_DOUBLE_EQ(arb.GetEstimatedTimeMultiplier(kConnectionGPIB), 4.5);
    EXPECT_DOUBLE_EQ(arb.GetAdditionalEstimatedTime(kConnectionGPIB), 12.5);
    EXPECT_FALSE(arb.IsSupported(kConnectionLAN));
    EXPECT_DOUBLE_EQ(arb.GetAdditionalEstimatedTime(kConnectionLAN), 12.5);

    const CUpgradeItem& main = *config.FindItemByID("MAINFW");
    EXPECT_TRUE(main.m_bMainFirmware);
    EXPECT_TRUE(main.m_bNoHardware);
    EXPECT_TRUE(main.IsSupported(kConnectionRS232));
    EXPECT_DOUBLE_EQ(main.GetEstimatedTimeMultiplier(kConnectionRS232), 1.0);
    EXPECT_DOUBLE_EQ(main.GetEstimatedTimeMultiplier(kConnectionGPIB), 2.0);
    // GPIB sets the multiplier to 2.0, and LAN, which this item does not have, carries that value
    // over.
    EXPECT_DOUBLE_EQ(main.GetEstimatedTimeMultiplier(kConnectionLAN), 2.0);
    EXPECT_DOUBLE_EQ(main.GetAdditionalEstimatedTime(kConnectionGPIB), 0.0);
    EXPECT_TRUE(config.FindItemByID("VESKAR2")->m_bVeskarII);
    // The VESKAR2 item is marked as such but has no upgrade commands, unlike ARB_DSP.
    EXPECT_FALSE(config.FindItemByID("VESKAR2")->m_bHasUpgradeCommands);

    EXPECT_TRUE(config.HasMainFirmwareItem());
    EXPECT_EQ(config.FindItemByName("A10"), config.FindItemByID("ARB_DSP"));
    EXPECT_EQ(config.GetItemFile("ARB_DSP", 0), "/r/arb.bin");
    EXPECT_EQ(config.GetItemFile("ARB_DSP", 5), "");
    EXPECT_EQ(config.GetItemFile("NOT_THERE", 0), "");
    // Clearing the list drops the main firmware item too, so lookups by item then come back empty.
    config.ClearItemList();
    EXPECT_FALSE(config.HasMainFirmwareItem());
    EXPECT_EQ(config.GetItemFile("ARB_DSP", 0), "");
}

TEST_F(ConfigSpecMgrTest, OptionFilterKeepsItemsWhoseHardwareIsInstalled) {
    struct Case {
        const char* reply;
        std::vector<std::string> kept;
    } cases[] = {
        {R"("001,A.01.03,BASEBAND GENERATOR 1","A10,A.02.01,ARB","D30,A.01.00,DG3")",
         {"MAINFW", "CONFIG_FILE", "ARB_DSP", "BBG1_DSP", "DG3_DSP"}},
        // ARB at a revision it is not made for.
        {R"("A10,A.02.02,ARB","D30,A.01.00,DG3")", {"MAINFW", "CONFIG_FILE", "DG3_DSP"}},
        // Revisions are compared trimmed; the second entry of the restriction list counts too.
        {R"("A10, B.01.00 ,ARB")", {"MAINFW", "CONFIG_FILE", "ARB_DSP"}},
        // The first of two codes needs its opening quote; the last one does not.
        {R"(X001,A.01.00,BBG)", {"MAINFW", "CONFIG_FILE"}},
        {R"(X002,A.01.00,BBG)", {"MAINFW", "CONFIG_FILE", "BBG1_DSP"}},
        // The option at the very end of the reply keeps its whole revision.
        {"\"D30,A.01.00,DG3\",\"A10,B.01.00\"\n", {"MAINFW", "CONFIG_FILE", "ARB_DSP", "DG3_DSP"}},
        {"", {"MAINFW", "CONFIG_FILE"}},
    };
    // The list is rebuilt for every case because filtering removes items from it.
    for (const Case& c : cases) {
        config.ClearItemList();
        // In every case below MAINFW and CONFIG_FILE survive, even the empty reply, while the
        // option items depend on what the reply lists.
        for (const char* id : {"MAINFW", "CONFIG_FILE", "ARB_DSP", "BBG1_DSP", "DG3_DSP"}) {
            ASSERT_TRUE(add(id));
        }
        // The reply lists quoted entries of code, revision and name. An item with a restriction
        // list is kept only at a listed revision, so ARB goes at A.02.02. DG3 has no restriction
        // and is kept at any revision.
        config.FilterByInstalledOptions(c.reply);
        EXPECT_EQ(itemIDs(), c.kept) << c.reply;
    }
}

TEST(ConfigSpecMgrPatterns, XStandsForOneCharacterOfTheSameLength) {
    struct Case {
        const char* patterns;
        const char* value;
        bool accepted;
    } cases[] = {
        {"1.0.X", "1.0.7", true},     {"1.0.X", "1.0.17", false},   {"1.X.X", "1.2.3", true},
        {"c.02.xx", "C.02.41", true}, {" A.1 , B.2 ", "b.2", true}, {"A.1,B.2", "C.3", false},
        {"XXX", "abc", true},         {"XXX", "ab", false},         {"", "", true},
    };
    for (const Case& c : cases) {
        // Each comma-separated pattern is trimmed and tried against the value. X or x matches any
        // one character, so the lengths must agree, which is why 1.0.17 fails. Letters match
        // without regard to case, and an empty list accepts an empty value.
        EXPECT_EQ(CConfigSpecMgr::MatchesPatternList(c.patterns, c.value), c.accepted)
            << c.patterns << " / " << c.value;
    }
}

TEST_F(ConfigSpecMgrTest, VersionMatchUsesTheReleaseVersionOrTheMaps) {
    struct Case {
        const char* mainRelease;
        const char* installed;
        const char* expected;
        bool matches;
    } cases[] = {
        {"C.02.10", " 9.9 ", "9.9", true}, // the release file's version wins, both trimmed
        {"C.02.10", "2.1.0", "9.9", false},  {"C.02.10", "anything", "ALL", true},
        {"C.02.10", "4.4.4", "4.X.4", true}, {"C.01.33", "1.0.4", "", true}, // first map, both sides by pattern
        {"C.01.33", "2.1.0", "", false},     {"C.02.20", "2.2.9", "", true}, // second map, second entries of both lists
        {"C.02.20", "2.3.0", "", false},     {"D.01.00", "whatever", "", true},
        {"E.01.00", "1.0.0", "", false}, // no map applies
    };
    for (const Case& c : cases) {
        // An expected version from the release file decides alone: both sides are trimmed, the
        // expected side is a pattern, and ALL accepts anything. With no expected version, the
        // item's maps are searched by main release, and the installed version must match the
        // chosen map.
        EXPECT_EQ(config.MatchesVersionMap("ARB_DSP", c.mainRelease, c.installed, c.expected), c.matches)
            << c.mainRelease << " " << c.installed << " " << c.expected;
    }
    // With no expected version and no applicable map the answer is false, as for E.01.00 above.
    EXPECT_FALSE(config.MatchesVersionMap("DG3_DSP", "C.02.10", "1.0", ""));
}

TEST_F(ConfigSpecMgrTest, ValidationLookups) {
    std::string command, compareWith, catalog;
    int wait = -1;
    EXPECT_TRUE(config.HasValidationCommands("ARB_DSP"));
    EXPECT_FALSE(config.IsValidationIgnored("ARB_DSP"));
    EXPECT_TRUE(config.HasCompareVersions("ARB_DSP"));
    EXPECT_FALSE(config.HasCompareFiles("ARB_DSP"));
    ASSERT_TRUE(config.GetVersionQuery("ARB_DSP", command, wait));
    EXPECT_EQ(command, ":DIAG:INFO:ARB:VERS?");
    EXPECT_EQ(wait, 1500);
    // ARB_DSP has version comparison but no file comparison, so the file query returns false.
    EXPECT_FALSE(config.GetFileQuery("ARB_DSP", command, wait, compareWith, catalog));

    // Ignoring validation and having a file query are separate: BBG1_DSP has both.
    EXPECT_TRUE(config.IsValidationIgnored("BBG1_DSP"));
    ASSERT_TRUE(config.GetFileQuery("BBG1_DSP", command, wait, compareWith, catalog));
    EXPECT_EQ(command, ":MMEM:DATA? \"/SYS/BBG1\"");
    EXPECT_EQ(wait, 250);
    EXPECT_EQ(compareWith, "LocalFile");
    EXPECT_EQ(catalog, ":MMEM:CAT? \"/SYS\"");
    EXPECT_TRUE(config.IsFileValidationIgnored("BBG1_DSP", kConnectionGPIB));
    EXPECT_FALSE(config.IsFileValidationIgnored("BBG1_DSP", kConnectionRS232));
    // A connection number with no entry reads as not ignored.
    EXPECT_FALSE(config.IsFileValidationIgnored("BBG1_DSP", 7));

    // CompareFiles without its required children.
    EXPECT_TRUE(config.HasCompareFiles("DG3_DSP"));
    // HasCompareFiles is true while the query fails, so callers must check the query's own result.
    EXPECT_FALSE(config.GetFileQuery("DG3_DSP", command, wait, compareWith, catalog));
    EXPECT_FALSE(config.GetVersionQuery("DG3_DSP", command, wait));
    EXPECT_FALSE(config.HasValidationCommands("CONFIG_FILE"));
    EXPECT_FALSE(config.HasValidationCommands("NOT_THERE"));
}

TEST_F(ConfigSpecMgrTest, CursorFindsScriptsForTheInterpreter) {
    ASSERT_TRUE(config.FindUpgradeItemElement("ARB_DSP"));
    // The document returned is the cursor the Find call moved, so reading continues from the
    // ARB_DSP element.
    CXMLParser& xml = config.GetDocument();
    EXPECT_EQ(xml.GetAttrib("ID"), "ARB_DSP");
    ASSERT_TRUE(xml.FindChildElem("UpgradeCommands"));
    ASSERT_TRUE(xml.IntoElem());
    ASSERT_TRUE(xml.FindChildElem());
    // The placeholder {%1} is returned as written, left for the interpreter to fill in.
    EXPECT_EQ(xml.GetChildData(), ":DIAG:ARB:LOAD {%1}");
    EXPECT_FALSE(config.FindUpgradeItemElement("NOT_THERE"));

    // This call finds FinalCommands even though the cursor was last left inside ARB_DSP's
    // commands.
    ASSERT_TRUE(config.FindRootChildElement("FinalCommands"));
    ASSERT_TRUE(xml.IntoElem());
    ASSERT_TRUE(xml.FindChildElem());
    EXPECT_EQ(xml.GetChildData(), "*CLS");
    // Lookups do not move the cursor the interpreter stands on.
    std::string command;
    int wait = 0;
    ASSERT_TRUE(config.GetVersionQuery("ARB_DSP", command, wait));
    ASSERT_TRUE(xml.FindChildElem());
    // Reboot is the sibling after *CLS, so the position inside FinalCommands survived the lookup.
    EXPECT_EQ(xml.GetChildTagName(), "Reboot");
}

TEST(ConfigSpecMgrLoad, EncipheredFileLoadsOnlyWithTheRightKeyAndWhole) {
    test::TempDir dir("config");
    const std::string plain = test::releaseTestData("config.xml");
    // Enciphered with programConfigurationKey, the good file loads, and a file enciphered with
    // another key does not.
    const std::string ciphered = CCryptDecrypt::Encipher(plain, programConfigurationKey());
    CConfigSpecMgr config;
    ASSERT_TRUE(config.Load(dir.write("good.rdm", ciphered)));
    EXPECT_EQ(config.GetMainFirmwareID(), "MAINFW");
    // An item is selected before the bad loads so the loop can check that each failure clears it.
    ASSERT_TRUE(config.AddItemFromRelease("MAINFW", {}, "", "", false, false, ""));

    struct Case {
        const char* name;
        std::string bytes;
    } bad[] = {
        {"plain", plain}, // not enciphered
        {"wrong key", CCryptDecrypt::Encipher(plain, "QuartzIsSturdyAndCalM")},
        {"truncated", ciphered.substr(0, ciphered.size() / 2)},
        {"empty", ""},
        {"other root", CCryptDecrypt::Encipher("<Other Version=\"9\"/>", programConfigurationKey())},
        {"garbage", std::string(4096, '\x7f')},
    };
    for (const Case& c : bad) {
        // The same file name is rewritten for every case.
        EXPECT_FALSE(config.Load(dir.write("bad.rdm", c.bytes))) << c.name;
        EXPECT_FALSE(config.IsLoaded()) << c.name;
        // Nothing of the earlier document survives a failed load.
        EXPECT_TRUE(config.GetAvailableIDs().empty()) << c.name;
        EXPECT_EQ(config.GetMainFirmwareID(), "") << c.name;
        EXPECT_TRUE(config.m_lstSelectedUpgradeItems.empty()) << c.name;
        EXPECT_FALSE(config.AddItemFromRelease("MAINFW", {}, "", "", false, false, "")) << c.name;
    }
    EXPECT_FALSE(config.Load(dir / "missing.rdm"));
    EXPECT_FALSE(config.Load(dir.path()));
    // Loading from memory with the key gives a loaded document again.
    EXPECT_TRUE(config.LoadEnciphered(ciphered, programConfigurationKey()));

    // Plain documents, as authors write them.
    EXPECT_TRUE(config.LoadPlainFile(fs::path(TMWKVR_RELEASE_TEST_DATA) / "config.xml"));
    // LoadPlainFile does not decipher, so the enciphered file fails. After these failures IsLoaded
    // is false, even though LoadEnciphered had just succeeded.
    EXPECT_FALSE(config.LoadPlainFile(dir / "good.rdm"));
    EXPECT_FALSE(config.LoadPlainFile(dir.path()));
    EXPECT_FALSE(config.IsLoaded());
}

} // namespace
} // namespace tmwkvr

/*
 * Pins down the connection-type table. Each row has a stored number, a display name and a
 * command-line option. The tests cover lookups by number and by name, the fallback text for
 * unknown numbers, option parsing on top of the row defaults with its refusal texts, and the keys
 * that decide whether two settings name one instrument. The uniqueness checks loop over
 * connectionTypes(), so any row added to the table is checked without a new case.
 */
#include "connection/ConnectionTypes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tmwkvr {
namespace {

// Settings and release files store these numbers; a row that moved would read old files wrongly.
TEST(ConnectionTypes, StoredValuesNamesAndOptionsStay) {
    struct Case {
        std::int32_t type;
        const char* name;
        const char* option;
    };
    // The three rows must sit at numbers 0, 1 and 2. Lookup by name must return the very same row
    // pointer, not merely an equal row.
    for (const Case& c : {Case{0, "RS-232", "--serial"}, Case{1, "GPIB", "--gpib"}, Case{2, "LAN", "--lan"}}) {
        const ConnectionTypeRow* row = findConnectionType(c.type);
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_STREQ(row->name, c.name);
        EXPECT_STREQ(row->optionName, c.option);
        EXPECT_EQ(findConnectionTypeNamed(c.name), row);
    }
    // An unlisted number gives a null row, while the name function still returns printable text
    // for it.
    EXPECT_EQ(findConnectionType(3), nullptr);
    EXPECT_STREQ(connectionTypeName(7), "Unknown");
    // The list runs LAN, serial, GPIB rather than in stored-number order, and joins its last pair
    // with "or".
    EXPECT_EQ(connectionOptionList(), "--lan, --serial or --gpib");

    // Every option name is given once, or the command line could not be built.
    std::set<std::string> names;
    // Side options share one namespace with the main options, so both go into the same set.
    for (const ConnectionTypeRow& row : connectionTypes()) {
        EXPECT_TRUE(names.insert(row.optionName).second) << row.optionName;
        for (const ConnectionSideOption& side : row.sideOptions) {
            EXPECT_TRUE(names.insert(side.name).second) << side.name;
            // Each side option carries exactly one of a number target or a text target; having
            // both set, or neither, fails.
            EXPECT_NE(side.number == nullptr, side.text == nullptr) << side.name;
        }
    }
}

TEST(ConnectionTypes, OptionTextsGiveTheParametersOrTheReason) {
    struct Case {
        std::int32_t type;
        std::string text;
        bool accepted;
        std::string host;
        std::int32_t port;
        std::int32_t address;
        std::string device;
        std::string portText;
        std::string error;
    };
    // Fields not given in the text keep the row defaults: the LAN port 7777 and address 19 of the
    // first case come from there.
    const Case cases[] = {
        {kConnectionLAN, "gen-7.lab", true, "gen-7.lab", 7777, 19, "", "", ""},
        {kConnectionLAN, "10.0.0.5:5025", true, "10.0.0.5", 5025, 19, "", "", ""},
        // More than one ':' is an IPv6 address, not a port.
        {kConnectionLAN, "fe80::1", true, "fe80::1", 7777, 19, "", "", ""},
        {kConnectionLAN, "gen:0", false, "", 0, 0, "", "",
         "--lan: the port after ':' must be a number from 1 to 65535"},
        {kConnectionLAN, "gen:", false, "", 0, 0, "", "", "--lan: the port after ':' must be a number from 1 to 65535"},
        {kConnectionLAN, "gen:65536", false, "", 0, 0, "", "",
         "--lan: the port after ':' must be a number from 1 to 65535"},
        {kConnectionRS232, "2", true, "", 2, 19, "", "2", ""},
        {kConnectionRS232, "/dev/ttyUSB3", true, "", 1, 19, "/dev/ttyUSB3", "/dev/ttyUSB3", ""},
        {kConnectionGPIB, "0:19", true, "", 0, 19, "", "", ""},
        {kConnectionGPIB, "2:7", true, "", 2, 7, "", "", ""},
        {kConnectionGPIB, "0:31", false, "", 0, 0, "", "", "--gpib: give BOARD:ADDRESS, for example 0:19"},
        {kConnectionGPIB, "0:19x", false, "", 0, 0, "", "", "--gpib: give BOARD:ADDRESS, for example 0:19"},
        {kConnectionGPIB, "7", false, "", 0, 0, "", "", "--gpib: give BOARD:ADDRESS, for example 0:19"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ConnectionTypeRow* row = findConnectionType(c.type);
        ASSERT_NE(row, nullptr);
        // Parsing starts from the row defaults, so an omitted port or address comes out as the
        // default rather than zero.
        ConnectionInfo info = row->defaults();
        std::string portText;
        std::string error;
        // The return value alone decides acceptance; the error text is compared only for refusals.
        ASSERT_EQ(row->parseOption(c.text, info, portText, error), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(error, c.error);
            continue;
        }
        EXPECT_EQ(info.hostName, c.host);
        EXPECT_EQ(info.port, c.port);
        EXPECT_EQ(info.address, c.address);
        EXPECT_EQ(info.serialDevice, c.device);
        // portText is filled only for RS-232. "2" sets port 2 and portText "2". A device path sets
        // serialDevice and portText to the path and leaves port at its default 1.
        EXPECT_EQ(portText, c.portText);
    }
}

// Two spellings of one instrument are one target; targets of different types never meet.
TEST(ConnectionTypes, TargetKeysJoinSpellingsOfOneInstrument) {
    ConnectionInfo lan;
    lan.hostName = " Gen-7.Lab ";
    lan.port = 7777;
    ConnectionInfo lanLower = lan;
    lanLower.hostName = "gen-7.lab";
    const ConnectionTypeRow& lanRow = *findConnectionType(kConnectionLAN);
    // The key trims surrounding spaces and ignores case, so " Gen-7.Lab " and "gen-7.lab" on the
    // same port give one key.
    EXPECT_EQ(lanRow.targetKey(lan), lanRow.targetKey(lanLower));
    // The display text keeps the host's case but drops the surrounding spaces.
    EXPECT_EQ(lanRow.targetText(lan), "LAN Gen-7.Lab:7777");

    std::set<std::string> keys;
    for (const ConnectionTypeRow& row : connectionTypes()) {
        // The default settings of each row must give a key of their own, which keeps rows of
        // different types apart.
        EXPECT_TRUE(keys.insert(row.targetKey(row.defaults())).second) << row.name;
    }
}

} // namespace
} // namespace tmwkvr

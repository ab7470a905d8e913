#include "instrument/SeriesProfile.h"
#include "DriverFixture.h"

#include <gtest/gtest.h>

namespace tmwkvr::test {
namespace {

// The script series of a profile, "-" for none.
std::string_view nameOf(const SeriesProfile* series) { return series != nullptr ? series->scriptSeries : "-"; }

TEST(SeriesRegistry, ReleaseVersionsAndIdentificationsFindTheirSeries) {
    struct Case {
        const char* text;
        std::string_view byRelease;
        std::string_view byIdentification;
    };
    const Case cases[] = {
        {"C.02.10", "C", "-"},
        {"c.01.20", "C", "-"},
        {"B.03.80", "B", "-"},
        {"b.03.10", "B", "-"},
        {"D.01.00", "-", "-"},
        {"", "-", "-"},
        // Either maker's newer instrument (KVR C generation and TMW report the same letter).
        {"Morvane Technologies, E7710C, US00000001, C.02.10", "-", "C"},
        {"Morvane Technologies, E8810C, US00000003, C.01.20\n", "-", "C"},
        {"Vantrell-Ossory, E7710C, GB00000004, C.01.00", "-", "C"},
        // The older series was made by the former maker only.
        {"Vantrell-Ossory, E7720B, GB00000002, B.03.80\r\n", "-", "B"},
        {"Morvane Technologies, E7720B, US00000005, B.03.80", "-", "-"},
        // A revision no series has, a model without its "E", a field short, a field over.
        {"Morvane Technologies, E7710C, US00000001, D.01.00", "-", "-"},
        {"Morvane Technologies, 7710C, US00000001, C.02.10", "-", "-"},
        {"Morvane Technologies, E7710C, C.02.10", "-", "-"},
        {"Morvane Technologies, E7710C, US1, C.02.10, extra", "-", "-"},
        {"VO KVR Series Bootrom Rev: A.02.02", "-", "-"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nameOf(seriesForRelease(c.text)), c.byRelease) << c.text;
        EXPECT_EQ(nameOf(seriesForIdentification(c.text)), c.byIdentification) << c.text;
    }
}

TEST(SeriesRegistry, IdentificationNeedsExactlyFourFilledFields) {
    struct Case {
        const char* reply;
        bool identification;
    };
    const Case cases[] = {
        {"Maker, E1, S1, C.01.00", true},
        {"Maker, E1, S1, C.01.00\r\n", true},
        {"Maker, E1, S1,  ", false},
        {"Maker,,S1,C.01.00", false},
        {"Maker, E1, S1, C.01.00, X", false},
        {"Maker, E1, S1", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isIdentification(c.reply), c.identification) << c.reply;
    }
}

// Each series' driver answers for the profile that made it, and the LAN fallback loads over LAN.
TEST(SeriesRegistry, EverySeriesMakesItsOwnDriver) {
    ManualClock clock;
    ScriptedView view;
    TestSession session{view, clock};
    for (const SeriesProfile& series : knownSeries()) {
        auto driver = series.makeDriver(session, view, clock, {});
        ASSERT_NE(driver, nullptr);
        EXPECT_EQ(&driver->series(), &series) << series.scriptSeries;
        EXPECT_EQ(seriesForRelease(std::string(series.releaseLetters.substr(0, 1)) + ".01.00"), &series);
    }
    EXPECT_TRUE(defaultSeries().loadsOverLan);
}

} // namespace
} // namespace tmwkvr::test

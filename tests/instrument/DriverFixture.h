/*
 * Gives driver tests a session and a driver of a chosen series over a FakeInstrumentConnection,
 * with a manual clock and a scripted view. A test sets `configure` if needed, then calls connect
 * with a connection type. The driver's factory builds the fake instrument, keeps a pointer to it
 * and runs `configure` on it, and the session then reports to that driver. Each test also gets its
 * own scratch folder, removed afterwards, with helpers for writing files and making byte patterns.
 */
#pragma once

#include "FakeInstrumentConnection.h"
#include "app/DownloadStatusBase.h"
#include "instrument/Instrument.h"
#include "support/ManualClock.h"
#include "support/ScriptedView.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace tmwkvr::test {

// The session side that drivers report to, with the connection type a test chooses.
class TestSession final : public CDownloadStatusBase {
public:
    using CDownloadStatusBase::CDownloadStatusBase;
    // Each query returns whatever the test stored in the public fields below.
    std::int32_t connectionType() const override { return type; }
    ConnectionInfo connectionParameters() const override { return parameters; }
    std::string releaseDirectory() const override { return {}; }
    std::string releaseVersion() const override { return {}; }

    std::int32_t type = kConnectionLAN;
    ConnectionInfo parameters;
    CInstrument* driver = nullptr;

protected:
    // Null until the fixture's connect stores the driver.
    CInstrument* statusInstrument() override { return driver; }
};

// A driver of series `Driver` connected to a fake instrument over the chosen connection type.
template <class Driver> struct DriverFixture : ::testing::Test {
    ManualClock clock;
    ScriptedView view;
    // Declared after view and clock, which it is built from.
    TestSession session{view, clock};
    FakeInstrumentConnection* instrument = nullptr;
    std::unique_ptr<Driver> driver;
    std::filesystem::path dir;

    // The type is stored before the driver exists, so the session reports it from the start. The
    // fatal assertion returns from connect only, so a test should not rely on the driver after a
    // failed connect.
    void connect(std::int32_t type) {
        session.type = type;
        driver = std::make_unique<Driver>(
            session, view, clock, [this](std::int32_t t, IConnectionOwner& owner, IFrontEnd& v, IClock&) {
                // `instrument` keeps a raw pointer, while ownership passes to the driver with the
                // returned unique_ptr.
                auto made = std::make_unique<FakeInstrumentConnection>(&owner, v, clock, t);
                instrument = made.get();
                configure(*made);
                return made;
            });
        session.driver = driver.get();
        ASSERT_TRUE(driver->createConnection());
    }

    // Runs on the instrument as soon as it exists.
    std::function<void(FakeInstrumentConnection&)> configure = [](FakeInstrumentConnection&) {};

    void SetUp() override {
        dir = std::filesystem::path(::testing::TempDir()) /
              (std::string("driver_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    std::string writeFile(const std::string& name, const Bytes& bytes) {
        const auto path = (dir / name).string();
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    static Bytes pattern(std::size_t size, std::uint8_t seed = 1) {
        Bytes bytes(size);
        for (std::size_t i = 0; i < size; ++i) {
            // Byte i is (i*31 + seed) mod 256, so seed 1 gives 1, 32, 63, 94 and so on.
            bytes[i] = static_cast<std::uint8_t>((i * 31 + seed) & 0xFF);
        }
        return bytes;
    }
};

} // namespace tmwkvr::test

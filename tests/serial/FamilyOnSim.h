#pragma once
// A driver against psu-sim speaking the driver's family on a pseudo-terminal, without noise into
// 10 Ω, so that every reading is known; the port held open as the driver asks.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/uCheckAll.h"
#include "drivers/Driver.h"
#include "drivers/SerialLink.h"
#include "support/GlobalsGuard.h"
#include "support/TestSupport.h"
#include "support/posix/Process.h"

template <class Driver> class FamilyOnSim : public ::testing::Test {
protected:
    FamilyOnSim(int port, const std::vector<std::string>& options, const std::string& baudRate,
                Driver supplyDriver)
        : sim(dir.Path(), port, options), link(sim.PortName(), baudRate),
          driver(std::move(supplyDriver)) {
        // As the connect does once the driver is known.
        link.KeepPortOpen(driver.KeepsPortOpen());
    }

    void SetUp() override { AppDir = dir.Path(); }

    // Polls once and expects a reading.
    drivers::PolledReading Poll() {
        const std::optional<drivers::PolledReading> reading = driver.Poll(link);
        EXPECT_TRUE(reading);
        return reading.value_or(drivers::PolledReading{});
    }

    testsupport::GlobalsGuard globals;
    testsupport::TempDir dir;
    testsupport::SimProcess sim;
    drivers::SerialLink link;
    Driver driver;
};

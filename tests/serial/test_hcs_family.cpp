// The HCS driver against psu-sim's HCS family over a pseudo-terminal: CR-ended commands, replies
// ended by "OK" CR, the output switch that 0 turns on, a reply cut short.

#include <gtest/gtest.h>

#include "FamilyOnSim.h"
#include "drivers/HcsDriver.h"
#include "drivers/SerialLink.h"
#include "support/GlobalsGuard.h"
#include "support/TestSupport.h"
#include "support/posix/Process.h"

namespace {

class HcsFamily : public FamilyOnSim<drivers::HcsDriver> {
protected:
    // 30 V, 10 A.
    HcsFamily()
        : FamilyOnSim(48, {"--family", "hcs", "--noise", "0", "--identity", "HCS-3302"}, "9600",
                      {}) {}
};

TEST_F(HcsFamily, IdentifiesAndAsksForTheRatings) {
    std::optional<drivers::SupplyInfo> info = driver.Identify(link);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->fields.model, "HCS-3302");
    driver.TakeRatings(*info, link);
    EXPECT_EQ(info->rating.ratedVoltage, 30);
    EXPECT_EQ(info->rating.ratedCurrent, 10);
}

TEST_F(HcsFamily, SetpointsOutputAndMemoriesShowInTheReadings) {
    EXPECT_EQ(driver.Send("SOUR:VOLT 7.30", link), "OK");
    EXPECT_EQ(driver.Send("SOUR:CURR 0.50", link), "OK");
    EXPECT_EQ(driver.Send("OUTP ON", link), "OK");
    // 0.5 A into 10 Ω holds the output at 5 V: constant current.
    drivers::PolledReading reading = Poll();
    EXPECT_EQ(reading.texts.voltage, "5.00");
    EXPECT_EQ(reading.texts.current, "0.50");
    EXPECT_EQ(reading.mode, drivers::Regulation::ConstantCurrent);
    EXPECT_EQ(link.Exchange("GETS\r", ReplyFrame{0, "OK\r", {}}), "073005\rOK\r");

    // Memory 2 holds 12 V and 2 A: constant voltage into the load.
    EXPECT_EQ(driver.Send("SOUR:APPLY M2", link), "OK");
    reading = Poll();
    EXPECT_EQ(reading.texts.voltage, "12.00");
    EXPECT_EQ(reading.mode, drivers::Regulation::ConstantVoltage);

    EXPECT_EQ(driver.Send("OUTP OFF", link), "OK");
    EXPECT_EQ(Poll().texts.voltage, "0.00");
}

TEST(HcsFamilyFaults, AReplyCutShortFailsTheTransactionAndSkipsTheReading) {
    testsupport::GlobalsGuard globals;
    testsupport::TempDir dir;
    AppDir = dir.Path();
    testsupport::SimProcess sim(dir.Path(), 49, {"--family", "hcs", "--garble-every", "2"});
    drivers::SerialLink link(sim.PortName(), "9600");
    drivers::HcsDriver driver;
    EXPECT_TRUE(driver.Poll(link));
    EXPECT_FALSE(driver.Poll(link));
    EXPECT_EQ(link.Cause().failure, TransactFailure::NoReply);
    EXPECT_TRUE(driver.Poll(link));
}

} // namespace

// The KA driver against psu-sim's KA family over a pseudo-terminal: commands without a
// terminator, framed by pauses; fixed-width replies; the STATUS? byte; a reply cut short; a unit
// that supplies.ini adds.

#include <gtest/gtest.h>

#include "FamilyOnSim.h"
#include "common/Errors.h"
#include "drivers/KaDriver.h"
#include "drivers/ModelTable.h"
#include "drivers/Probe.h"
#include "drivers/SerialLink.h"
#include "drivers/SupplySettings.h"
#include "support/GlobalsGuard.h"
#include "support/TestSupport.h"
#include "support/posix/Process.h"

namespace {

class KaFamily : public FamilyOnSim<drivers::KaDriver> {
protected:
    // 30 V, 5 A.
    KaFamily() : FamilyOnSim(46, {"--family", "ka", "--noise", "0"}, "9600", drivers::KaDriver()) {}
};

TEST_F(KaFamily, IdentifiesTheModelAndItsRatingsFromTheTable) {
    std::optional<drivers::SupplyInfo> info = driver.Identify(link);
    ASSERT_TRUE(info);
    driver.TakeRatings(*info, link);
    EXPECT_EQ(info->maker, "SIM");
    EXPECT_EQ(info->fields.model, "KA3005P");
    EXPECT_EQ(info->fields.version, "V1.0");
    EXPECT_EQ(info->rating.ratedVoltage, 30);
    EXPECT_EQ(info->rating.ratedCurrent, 5);
    ASSERT_EQ(info->channels.size(), 1u);
    EXPECT_DOUBLE_EQ(info->channels[0].ampereStep, 0.001);
}

TEST_F(KaFamily, SetpointsOutputAndMemoriesShowInTheReadings) {
    drivers::PolledReading reading = Poll();
    EXPECT_EQ(reading.outputOn, false);
    EXPECT_EQ(reading.texts.voltage, "00.00");

    EXPECT_EQ(driver.Send("SOUR:VOLT 7.25", link), "OK");
    EXPECT_EQ(driver.Send("SOUR:CURR 0.50", link), "OK");
    EXPECT_EQ(driver.Send("OUTP ON", link), "OK");
    // 0.5 A into 10 Ω holds the output at 5 V: constant current.
    reading = Poll();
    EXPECT_EQ(reading.outputOn, true);
    EXPECT_EQ(reading.mode, drivers::Regulation::ConstantCurrent);
    EXPECT_EQ(reading.texts.voltage, "05.00");
    EXPECT_EQ(reading.texts.current, "0.500");
    EXPECT_EQ(reading.texts.power, "2.500");

    // Memory 2 holds 12 V and 2 A: constant voltage into the load.
    EXPECT_EQ(driver.Send("SOUR:APPLY M2", link), "OK");
    reading = Poll();
    EXPECT_EQ(reading.mode, drivers::Regulation::ConstantVoltage);
    EXPECT_EQ(reading.texts.voltage, "12.00");
    EXPECT_EQ(reading.texts.current, "1.200");

    EXPECT_EQ(driver.Send("OUTP OFF", link), "OK");
    reading = Poll();
    EXPECT_EQ(reading.outputOn, false);
    EXPECT_EQ(reading.texts.voltage, "00.00");
}

TEST_F(KaFamily, ASetpointBeyondTheRatingAnswersWithWhatTheSupplyHolds) {
    // The supply clamps to its 30 V; the read-back tells.
    EXPECT_EQ(driver.Send("SOUR:VOLT 45.00", link), "30.00");
    EXPECT_EQ(driver.Send("SOUR:APPLY M7", link), std::nullopt);
    EXPECT_EQ(driver.Send("READ:ALL?", link), std::nullopt);
}

TEST(KaFamilyFaults, AReplyCutShortFailsTheTransactionAndSkipsTheReading) {
    testsupport::GlobalsGuard globals;
    testsupport::TempDir dir;
    AppDir = dir.Path();
    testsupport::SimProcess sim(dir.Path(), 47, {"--family", "ka", "--garble-every", "2"});
    drivers::SerialLink link(sim.PortName(), "9600");
    drivers::KaDriver driver;
    link.KeepPortOpen(driver.KeepsPortOpen());
    EXPECT_TRUE(driver.Poll(link));
    EXPECT_FALSE(driver.Poll(link));
    EXPECT_EQ(link.Cause().failure, TransactFailure::NoReply);
    // The next exchange starts clean: the cut bytes are not taken for the start of its reply.
    const std::optional<drivers::PolledReading> reading = driver.Poll(link);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->texts.voltage, "00.00");
}

// A unit whose identity the table lacks: refused with what it answered, until supplies.ini names
// it; then it connects, named or probed.
class KaUserModel : public FamilyOnSim<drivers::KaDriver> {
protected:
    KaUserModel()
        : FamilyOnSim(50, {"--family", "ka", "--noise", "0", "--identity", "ACME PSU-305 V1.0"},
                      "9600", drivers::KaDriver()) {}
};

TEST_F(KaUserModel, ConnectsOnceSuppliesIniNamesIt) {
    std::optional<drivers::SupplyInfo> info = driver.Identify(link);
    ASSERT_TRUE(info);
    try {
        driver.TakeRatings(*info, link);
        ADD_FAILURE() << "rated a unit the table lacks";
    } catch (const EConvertError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("ACME PSU-305 V1.0"), std::string::npos) << message;
        EXPECT_NE(message.find("supplies.ini"), std::string::npos) << message;
    }

    testsupport::WriteFile(dir.Path() + "supplies.ini",
                           "[PSU-305]\r\nfamily=ka\r\nmaker=Acme\r\nidentity=acme psu-305\r\n"
                           "voltage=30\r\ncurrent=5\r\n");
    ASSERT_TRUE(drivers::LoadSupplyModels().empty());
    info = driver.Identify(link);
    ASSERT_TRUE(info);
    driver.TakeRatings(*info, link);
    EXPECT_EQ(info->maker, "Acme");
    EXPECT_EQ(info->fields.model, "PSU-305");
    EXPECT_EQ(info->rating.ratedVoltage, 30);
    EXPECT_EQ(info->rating.ratedCurrent, 5);
    EXPECT_EQ(driver.Send("SOUR:VOLT 5.00", link), "OK");
    EXPECT_EQ(driver.Send("OUTP ON", link), "OK");
    EXPECT_EQ(Poll().texts.voltage, "05.00");

    SupplySettings automatic;
    automatic.driver = "auto";
    const std::optional<drivers::Probed> probed =
        drivers::ProbeSupply(link, automatic, "READ:ALL?");
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->driver->Family(), "ka");
    EXPECT_EQ(probed->info.fields.model, "PSU-305");
}

} // namespace

// The HCS driver against psu-sim's HCS family over a pseudo-terminal: CR-ended commands, replies
// ended by "OK" CR, the output switch that 0 turns on, a reply cut short, and current scaled as
// the model counts it.

#include <gtest/gtest.h>

#include "FamilyOnSim.h"
#include "drivers/HcsDriver.h"
#include "drivers/SerialLink.h"
#include "support/GlobalsGuard.h"
#include "support/TestSupport.h"
#include "support/posix/Process.h"
#include "worker/CommandPath.h"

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
    link.KeepPortOpen(driver.KeepsPortOpen());
    EXPECT_TRUE(driver.Poll(link));
    EXPECT_FALSE(driver.Poll(link));
    EXPECT_EQ(link.Cause().failure, TransactFailure::NoReply);
    EXPECT_TRUE(driver.Poll(link));
}

// The same commands on a model of each scaling: tenths of amperes in settings and hundredths in
// readings, or, on the HCS-31xx series, hundredths and thousandths.
struct Scaling {
    const char* name;
    std::vector<std::string> options;
    double ratedAmperes;
    double ampereStep;
    const char* currentLine; // 0.45 A as the command path puts it on the model's grid
    const char* settings;    // GETS after VOLT 7.3 V and the current limit
    std::vector<std::string> reading;
};

class HcsScaling : public FamilyOnSim<drivers::HcsDriver>,
                   public ::testing::WithParamInterface<Scaling> {
protected:
    HcsScaling() : FamilyOnSim(52, With(GetParam().options), "9600", {}) {}

    static std::vector<std::string> With(std::vector<std::string> options) {
        options.insert(options.begin(), {"--family", "hcs", "--noise", "0"});
        return options;
    }
};

TEST_P(HcsScaling, RatingsSetpointsAndReadingsFollowTheModel) {
    std::optional<drivers::SupplyInfo> info = driver.Identify(link);
    ASSERT_TRUE(info);
    driver.TakeRatings(*info, link);
    ASSERT_EQ(info->channels.size(), 1u);
    EXPECT_DOUBLE_EQ(info->channels[0].maxAmperes, GetParam().ratedAmperes);
    EXPECT_DOUBLE_EQ(info->channels[0].ampereStep, GetParam().ampereStep);

    EXPECT_EQ(driver.Send("SOUR:VOLT 7.30", link), "OK");
    // 0.45 A into 10 Ω: constant current at 4.5 V. A model counting tenths gets 0.5 A, rounded
    // on the command path; the driver itself rounds nothing.
    SupplyIdentity identity;
    identity.channelRating = info->channels[0];
    const SettingVerdict current =
        JudgeSetting({drivers::SupplyCommand::Kind::Current, 0.45}, FactsOf(identity));
    EXPECT_EQ(current.line, GetParam().currentLine);
    EXPECT_EQ(driver.Send(current.line, link), "OK");
    EXPECT_EQ(driver.Send("OUTP ON", link), "OK");
    EXPECT_EQ(link.Exchange("GETS\r", ReplyFrame{0, "OK\r", {}}),
              std::string(GetParam().settings) + "\rOK\r");
    const drivers::PolledReading reading = Poll();
    EXPECT_EQ((std::vector<std::string>{reading.texts.voltage, reading.texts.current,
                                        reading.texts.power}),
              GetParam().reading);
}

INSTANTIATE_TEST_SUITE_P(Hcs, HcsScaling,
                         ::testing::Values(Scaling{"Tenths",
                                                   {"--identity", "HCS-3302"},
                                                   10.0,
                                                   0.1,
                                                   "SOUR:CURR 0.50",
                                                   "073005",
                                                   {"5.00", "0.50", "2.50"}},
                                           Scaling{
                                               "Hundredths",
                                               {"--identity", "HCS-3102", "--model", "PSU3605N"},
                                               5.0,
                                               0.01,
                                               "SOUR:CURR 0.45",
                                               "073045",
                                               {"4.50", "0.450", "2.025"}}),
                         [](const auto& info) { return info.param.name; });

} // namespace

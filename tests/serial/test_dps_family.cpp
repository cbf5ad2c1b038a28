// The DPS/DPH driver against psu-sim's Modbus-RTU register family over a pseudo-terminal: the
// frames it sends are understood, the registers it reads are the supply's state, and a spoiled
// reply is a skipped reading, never a value. The RD60xx series on its own map, and a model that
// supplies.ini adds.

#include <gtest/gtest.h>

#include "FamilyOnSim.h"
#include "common/Errors.h"
#include "drivers/DpsDriver.h"
#include "drivers/Modbus.h"
#include "drivers/ModelTable.h"
#include "drivers/SerialLink.h"
#include "protocol/Protocol.h"
#include "support/GlobalsGuard.h"
#include "support/TestSupport.h"
#include "support/posix/Process.h"
#include "worker/CommandPath.h"

namespace {

// A supply of the family without noise into 10 Ω, identified by the driver.
class DpsSupply {
public:
    explicit DpsSupply(const std::vector<std::string>& options, int port = 45)
        : sim(SetAppDir(dir.Path()), port, With(options)), link(sim.PortName(), "9600") {
        link.KeepPortOpen(driver.KeepsPortOpen());
        info = driver.Identify(link);
        if (info)
            driver.TakeRatings(*info, link);
    }

    drivers::PolledReading Poll() {
        const std::optional<drivers::PolledReading> reading = driver.Poll(link);
        EXPECT_TRUE(reading);
        return reading.value_or(drivers::PolledReading{});
    }

    // Bytes as they are and the reply as it comes, past the driver.
    std::string Raw(const std::string& request) {
        return link.Exchange(request, modbus::ReplyFrameFor(request));
    }

    testsupport::GlobalsGuard globals;
    testsupport::TempDir dir;
    testsupport::SimProcess sim;
    drivers::SerialLink link;
    drivers::DpsDriver driver;
    std::optional<drivers::SupplyInfo> info;

private:
    static const std::string& SetAppDir(const std::string& path) {
        AppDir = path;
        return path;
    }
    static std::vector<std::string> With(std::vector<std::string> options) {
        options.insert(options.begin(), {"--family", "dps", "--noise", "0"});
        return options;
    }
};

std::vector<std::string> Texts(const drivers::PolledReading& reading) {
    return {reading.texts.voltage, reading.texts.current, reading.texts.power};
}

TEST(DpsFamily, IdentifiesTheModelByItsRegister) {
    DpsSupply supply({});
    ASSERT_TRUE(supply.info);
    EXPECT_EQ(supply.info->fields.model, "DPS5005");
    EXPECT_EQ(supply.info->fields.version, "1.4");
    EXPECT_EQ(supply.info->rating.ratedVoltage, 50);
    EXPECT_EQ(supply.info->rating.ratedCurrent, 5);
}

TEST(DpsFamily, SetpointsOutputAndMemoriesShowInTheReadings) {
    DpsSupply supply({});
    drivers::PolledReading reading = supply.Poll();
    EXPECT_EQ(reading.outputOn, false);
    EXPECT_EQ(Texts(reading), (std::vector<std::string>{"0.00", "0.000", "0.00"}));

    EXPECT_EQ(supply.driver.Send("SOUR:VOLT 5.00", supply.link), "OK");
    EXPECT_EQ(supply.driver.Send("SOUR:CURR 1.00", supply.link), "OK");
    EXPECT_EQ(supply.driver.Send("OUTP ON", supply.link), "OK");
    reading = supply.Poll();
    EXPECT_EQ(reading.outputOn, true);
    EXPECT_EQ(reading.mode, drivers::Regulation::ConstantVoltage);
    EXPECT_EQ(Texts(reading), (std::vector<std::string>{"5.00", "0.500", "2.50"}));

    // 0.3 A into 10 Ω holds the output at 3 V: constant current.
    EXPECT_EQ(supply.driver.Send("SOUR:CURR 0.30", supply.link), "OK");
    reading = supply.Poll();
    EXPECT_EQ(reading.mode, drivers::Regulation::ConstantCurrent);
    EXPECT_EQ(Texts(reading), (std::vector<std::string>{"3.00", "0.300", "0.90"}));

    // Memory 2 holds 12 V and 2 A.
    EXPECT_EQ(supply.driver.Send("SOUR:APPLY M2", supply.link), "OK");
    EXPECT_EQ(Texts(supply.Poll()), (std::vector<std::string>{"12.00", "1.200", "14.40"}));

    EXPECT_EQ(supply.driver.Send("OUTP OFF", supply.link), "OK");
    EXPECT_EQ(supply.Poll().outputOn, false);
}

TEST(DpsFamily, AProtectionTripSwitchesTheOutputOffAndIsReported) {
    DpsSupply supply({});
    EXPECT_EQ(supply.driver.Send("SOUR:VOLT 12.00", supply.link), "OK");
    EXPECT_EQ(supply.driver.Send("SOUR:CURR 2.00", supply.link), "OK");
    // Over-voltage protection of the settings in use (M0) at 8 V.
    const std::string protection = modbus::WriteSingleRequest(1, 0x52, 800);
    EXPECT_TRUE(modbus::CheckReply(protection, supply.Raw(protection)).Good());
    EXPECT_EQ(supply.driver.Send("OUTP ON", supply.link), "OK");
    const drivers::PolledReading reading = supply.Poll();
    EXPECT_EQ(reading.tripped, "OVP");
    EXPECT_EQ(reading.outputOn, false);
    EXPECT_EQ(reading.texts.voltage, "0.00");
}

struct ThresholdModel {
    const char* name;
    std::vector<std::string> options;
    drivers::ProtectionLimits atStart; // the simulator's: 10 % above the ratings
};

class DpsThresholdsOnSim : public ::testing::TestWithParam<ThresholdModel> {};

// The driver's threshold lines reach memory group M0, are read back as set, and trip the output.
TEST_P(DpsThresholdsOnSim, AreReadBackAsSetAndTripTheOutput) {
    DpsSupply supply(GetParam().options);
    ASSERT_TRUE(supply.info);
    std::optional<drivers::ProtectionLimits> limits = supply.driver.Protection(supply.link);
    ASSERT_TRUE(limits);
    EXPECT_DOUBLE_EQ(limits->volts, GetParam().atStart.volts);
    EXPECT_DOUBLE_EQ(limits->amperes, GetParam().atStart.amperes);

    EXPECT_EQ(supply.driver.Send("SOUR:VOLT:PROT 8.00", supply.link), "OK");
    EXPECT_EQ(supply.driver.Send("SOUR:CURR:PROT 2.500", supply.link), "OK");
    limits = supply.driver.Protection(supply.link);
    ASSERT_TRUE(limits);
    EXPECT_DOUBLE_EQ(limits->volts, 8);
    EXPECT_DOUBLE_EQ(limits->amperes, 2.5);

    EXPECT_EQ(supply.driver.Send("SOUR:VOLT 12.00", supply.link), "OK");
    EXPECT_EQ(supply.driver.Send("SOUR:CURR 2.00", supply.link), "OK");
    EXPECT_EQ(supply.driver.Send("OUTP ON", supply.link), "OK");
    const drivers::PolledReading reading = supply.Poll();
    EXPECT_EQ(reading.tripped, "OVP");
    EXPECT_EQ(reading.outputOn, false);
}

INSTANTIATE_TEST_SUITE_P(Series, DpsThresholdsOnSim,
                         ::testing::Values(ThresholdModel{"Dps5005", {}, {55, 5.5}},
                                           ThresholdModel{
                                               "Rd6006", {"--model", "60062"}, {66, 6.6}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DpsFamily, AModelWithOtherDecimalsIsScaledByItsOwn) {
    DpsSupply supply({"--model", "5015"});
    ASSERT_TRUE(supply.info);
    EXPECT_EQ(supply.info->fields.model, "DPS5015");
    EXPECT_EQ(supply.info->rating.ratedCurrent, 15);
    EXPECT_EQ(supply.driver.Send("SOUR:VOLT 20.00", supply.link), "OK");
    EXPECT_EQ(supply.driver.Send("SOUR:CURR 12.50", supply.link), "OK");
    EXPECT_EQ(supply.driver.Send("OUTP ON", supply.link), "OK");
    EXPECT_EQ(Texts(supply.Poll()), (std::vector<std::string>{"20.00", "2.00", "40.0"}));
}

TEST(DpsFamily, TheSupplyRefusesAWriteToAMeasurementWithAnException) {
    DpsSupply supply({});
    const std::string request = modbus::WriteSingleRequest(1, 0x02, 500);
    EXPECT_EQ(modbus::CheckReply(request, supply.Raw(request)).error,
              "电源拒绝了请求：Modbus 异常 2（非法数据地址）");
    // A frame whose CRC is spoiled gets no reply at all.
    std::string spoiled = modbus::ReadHoldingRequest(1, 0, 1);
    spoiled.back() = char(spoiled.back() ^ 1);
    EXPECT_EQ(supply.Raw(spoiled), "");
    EXPECT_EQ(supply.link.Cause().failure, TransactFailure::NoReply);
}

struct Series {
    const char* name;
    std::vector<std::string> options;
};

class MemoryRecall : public ::testing::TestWithParam<Series> {};

// A memory group's setpoints are read before its recall, so that the recall is judged like any
// setpoint: M3 holds 24 V and 3 A, M2 12 V and 2 A.
TEST_P(MemoryRecall, IsJudgedByTheGroupsSetpointsBeforeItGoesOut) {
    DpsSupply supply(GetParam().options);
    ASSERT_TRUE(supply.info);
    EXPECT_TRUE(supply.driver.Has().memorySetpoints);
    const std::optional<drivers::StoredSetpoints> m3 =
        supply.driver.MemorySetpoints(3, supply.link);
    ASSERT_TRUE(m3);
    EXPECT_EQ(m3->volts, 24);
    EXPECT_EQ(m3->amperes, 3);
    EXPECT_FALSE(supply.driver.MemorySetpoints(10, supply.link)) << "the series has M1 to M9";

    SupplyIdentity identity;
    identity.channelRating = supply.info->channels.at(0);
    identity.has = supply.driver.Has();
    SettingFacts facts = FactsOf(identity);
    facts.ceilingVolts = 15;
    const SettingVerdict beyond = JudgeSetting({drivers::SupplyCommand::Kind::Memory, 3}, facts);
    ASSERT_TRUE(beyond.beforeSend);
    EXPECT_EQ(beyond.beforeSend(supply.driver, supply.link),
              "数据组 3 的电压 24.00 V 高于 config.ini [remote] 的上限 15.00V");

    const SettingVerdict within = JudgeSetting({drivers::SupplyCommand::Kind::Memory, 2}, facts);
    ASSERT_TRUE(within.beforeSend);
    EXPECT_EQ(within.beforeSend(supply.driver, supply.link), "");
    EXPECT_EQ(supply.driver.Send(within.line, supply.link), "OK");
    EXPECT_EQ(supply.driver.Send("OUTP ON", supply.link), "OK");
    EXPECT_EQ(supply.Poll().texts.voltage, "12.00");
}

INSTANTIATE_TEST_SUITE_P(Dps, MemoryRecall,
                         ::testing::Values(Series{"DpsRecallRegister", {}},
                                           Series{"RdGroupCopied", {"--model", "60062"}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Fault {
    const char* name;
    std::vector<std::string> options;
};

class SpoiledReplies : public ::testing::TestWithParam<Fault> {};

// The fault spoils the first poll's reply: it is dropped, and the next poll reads the supply.
TEST_P(SpoiledReplies, AreASkippedReadingNeverAValue) {
    DpsSupply supply(GetParam().options);
    ASSERT_TRUE(supply.info);
    const std::optional<drivers::PolledReading> spoiled = supply.driver.Poll(supply.link);
    ASSERT_TRUE(spoiled);
    EXPECT_THROW(MeasurementToDouble(spoiled->texts.voltage), EConvertError);
}

INSTANTIATE_TEST_SUITE_P(
    Dps, SpoiledReplies,
    ::testing::Values(
        // The third read (the first poll, after the two of the identity) has a spoiled CRC.
        Fault{"CrcError", {"--garble-every", "3"}},
        // Replies come in pieces of 13 bytes with a long pause: the identity replies fit, a poll
        // is cut.
        Fault{"CutShort", {"--chunk-bytes", "13", "--chunk-pause-ms", "300"}}),
    [](const auto& info) { return info.param.name; });

// The RD60xx series speaks its own register map: the same driver finds it by register 0.
TEST(RdFamily, IdentifiesTheSeriesAndSpeaksItsMap) {
    DpsSupply supply({"--model", "60062"});
    ASSERT_TRUE(supply.info);
    EXPECT_EQ(supply.info->fields.model, "RD6006");
    EXPECT_EQ(supply.info->fields.serialNumber, "12345");
    EXPECT_EQ(supply.info->fields.version, "1.28");
    EXPECT_EQ(supply.info->rating.ratedVoltage, 60);
    EXPECT_EQ(supply.info->rating.ratedCurrent, 6);
    EXPECT_EQ(supply.driver.Has().memories, 9);

    EXPECT_EQ(supply.Poll().outputOn, false);
    EXPECT_EQ(supply.driver.Send("SOUR:VOLT 5.00", supply.link), "OK");
    EXPECT_EQ(supply.driver.Send("SOUR:CURR 0.30", supply.link), "OK");
    EXPECT_EQ(supply.driver.Send("OUTP ON", supply.link), "OK");
    // 0.3 A into 10 Ω holds the output at 3 V: constant current.
    drivers::PolledReading reading = supply.Poll();
    EXPECT_EQ(reading.outputOn, true);
    EXPECT_EQ(reading.mode, drivers::Regulation::ConstantCurrent);
    EXPECT_EQ(Texts(reading), (std::vector<std::string>{"3.00", "0.300", "0.90"}));

    // Memory 2 holds 12 V and 2 A: its group is copied into the settings in use.
    EXPECT_EQ(supply.driver.Send("SOUR:APPLY M2", supply.link), "OK");
    EXPECT_EQ(Texts(supply.Poll()), (std::vector<std::string>{"12.00", "1.200", "14.40"}));

    // Over-voltage protection of the settings in use (register 82) at 8 V.
    const std::string protection = modbus::WriteSingleRequest(1, 82, 800);
    EXPECT_TRUE(modbus::CheckReply(protection, supply.Raw(protection)).Good());
    reading = supply.Poll();
    EXPECT_EQ(reading.tripped, "OVP");
    EXPECT_EQ(reading.outputOn, false);
}

// A spoiled first identity reply is asked again: the RD60xx is never read in the DPS map, where
// the output switch is its current setpoint's register.
TEST(RdFamily, ASpoiledFirstIdentityReplyIsAskedAgainAndTheMapStaysItsOwn) {
    DpsSupply supply({"--model", "60062", "--spoil-identity"});
    ASSERT_TRUE(supply.info);
    EXPECT_EQ(supply.info->fields.model, "RD6006");
    EXPECT_EQ(supply.driver.Send("SOUR:VOLT 5.00", supply.link), "OK");
    EXPECT_EQ(supply.driver.Send("SOUR:CURR 0.30", supply.link), "OK");
    EXPECT_EQ(supply.driver.Send("OUTP ON", supply.link), "OK");
    const drivers::PolledReading reading = supply.Poll();
    EXPECT_EQ(reading.outputOn, true);
    EXPECT_EQ(Texts(reading), (std::vector<std::string>{"3.00", "0.300", "0.90"}));
}

TEST(RdFamily, PowerBeyondOneRegisterIsReadFromTwo) {
    // 60 V into 5 Ω: 12 A and 720 W, more hundredths of a watt than one register holds.
    DpsSupply supply({"--model", "60121", "--load", "5"});
    ASSERT_TRUE(supply.info);
    EXPECT_EQ(supply.info->fields.model, "RD6012");
    EXPECT_EQ(supply.driver.Send("SOUR:VOLT 60.00", supply.link), "OK");
    EXPECT_EQ(supply.driver.Send("SOUR:CURR 12.00", supply.link), "OK");
    EXPECT_EQ(supply.driver.Send("OUTP ON", supply.link), "OK");
    EXPECT_EQ(Texts(supply.Poll()), (std::vector<std::string>{"60.00", "12.00", "720.00"}));
}

// A model number the table lacks: refused with what its registers hold, until supplies.ini names
// it.
class DpsUserModel : public FamilyOnSim<drivers::DpsDriver> {
protected:
    // Ratings and decimals of a DPS5005, model register 5008.
    DpsUserModel()
        : FamilyOnSim(51, {"--family", "dps", "--noise", "0", "--identity", "5008"}, "9600",
                      drivers::DpsDriver()) {}
};

TEST_F(DpsUserModel, ConnectsOnceSuppliesIniNamesItsRegister) {
    std::optional<drivers::SupplyInfo> info = driver.Identify(link);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->fields.model, "DPS?5008");
    try {
        driver.TakeRatings(*info, link);
        ADD_FAILURE() << "rated a model the table lacks";
    } catch (const EConvertError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("5008"), std::string::npos) << message;
        EXPECT_NE(message.find("supplies.ini"), std::string::npos) << message;
    }

    testsupport::WriteFile(dir.Path() + "supplies.ini",
                           "[DPS5008]\r\nfamily=dps\r\nregister=5008\r\nvoltage=50\r\n"
                           "current=5\r\n");
    ASSERT_TRUE(drivers::LoadSupplyModels().empty());
    info = driver.Identify(link);
    ASSERT_TRUE(info);
    driver.TakeRatings(*info, link);
    EXPECT_EQ(info->fields.model, "DPS5008");
    EXPECT_EQ(info->rating.ratedVoltage, 50);
    EXPECT_EQ(driver.Send("SOUR:VOLT 5.00", link), "OK");
    EXPECT_EQ(driver.Send("SOUR:CURR 1.00", link), "OK");
    EXPECT_EQ(driver.Send("OUTP ON", link), "OK");
    EXPECT_EQ(Texts(Poll()), (std::vector<std::string>{"5.00", "0.500", "2.50"}));
}

} // namespace

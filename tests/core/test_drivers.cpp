#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "common/Errors.h"
#include "drivers/Command.h"
#include "drivers/Probe.h"
#include "drivers/PsuDriver.h"
#include "drivers/ScpiDriver.h"
#include "drivers/SupplySettings.h"
#include "support/SettingsFixture.h"
#include "support/TestSupport.h"

namespace {

using drivers::SupplyCommand;
using Kind = drivers::SupplyCommand::Kind;

// A supply that answers from a script and keeps every line it was sent.
class ScriptedLink : public drivers::ILink {
public:
    explicit ScriptedLink(std::deque<std::string> replies) : replies_(std::move(replies)) {}
    std::string Transact(const std::string& line) override {
        sent.push_back(line);
        if (replies_.empty())
            return {};
        std::string reply = replies_.front();
        replies_.pop_front();
        return reply;
    }
    bool Post(const std::string& line) override {
        sent.push_back(line);
        return true;
    }
    std::string Exchange(const std::string& request, const ReplyFrame&) override {
        return Transact(request);
    }
    TransactCause Cause() const override { return {}; }
    std::vector<std::string> sent;

private:
    std::deque<std::string> replies_;
};

struct CommandCase {
    const char* name;
    const char* line;
    std::optional<SupplyCommand> expected;
};

class CommandLines : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandLines, ReadBackAsWhatTheyAskFor) {
    const std::optional<SupplyCommand> parsed = drivers::ParseCommandLine(GetParam().line);
    ASSERT_EQ(parsed.has_value(), GetParam().expected.has_value());
    if (parsed) {
        EXPECT_EQ(parsed->kind, GetParam().expected->kind);
        EXPECT_DOUBLE_EQ(parsed->value, GetParam().expected->value);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLines,
    ::testing::Values(CommandCase{"Voltage", "SOUR:VOLT 12.50", SupplyCommand{Kind::Voltage, 12.5}},
                      CommandCase{"Current", "SOUR:CURR 0.25", SupplyCommand{Kind::Current, 0.25}},
                      CommandCase{"Memory", "SOUR:APPLY M3", SupplyCommand{Kind::Memory, 3}},
                      CommandCase{"OutputOn", "OUTP ON", SupplyCommand{Kind::Output, 1}},
                      CommandCase{"OutputOff", "OUTP OFF", SupplyCommand{Kind::Output, 0}},
                      CommandCase{"VoltageNotANumber", "SOUR:VOLT 12,50", std::nullopt},
                      CommandCase{"VoltageEmpty", "SOUR:VOLT ", std::nullopt},
                      CommandCase{"MemoryZero", "SOUR:APPLY M0", std::nullopt},
                      CommandCase{"MemoryTwoDigits", "SOUR:APPLY M12", std::nullopt},
                      CommandCase{"Unknown", "*RST", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PsuDriver, SpeaksTheFamilysLinesExactlyAsBefore) {
    ScriptedLink link({"PSU,SIM,1,SN1,V1.0,PSU3010N", "1.00,0.10,0.10", "OK", "OK"});
    drivers::PsuDriver driver("READ:ALL?");

    std::optional<drivers::SupplyInfo> info = driver.Identify(link);
    ASSERT_TRUE(info);
    driver.TakeRatings(*info, link);
    const std::optional<drivers::PolledReading> reading = driver.Poll(link);
    EXPECT_EQ(driver.Send("SOUR:VOLT 12.50", link), "OK");
    EXPECT_EQ(driver.Send("SOUR:APPLY M2", link), "OK");

    EXPECT_EQ(link.sent,
              (std::vector<std::string>{"*IDN?", "READ:ALL?", "SOUR:VOLT 12.50", "SOUR:APPLY M2"}));
    EXPECT_EQ(info->fields.serialNumber, "SN1");
    EXPECT_EQ(info->fields.model, "PSU3010N");
    EXPECT_EQ(info->rating.ratedVoltage, 30);
    EXPECT_EQ(info->rating.ratedCurrent, 10);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->texts.voltage, "1.00");
    EXPECT_EQ(reading->texts.power, "0.10");
    EXPECT_FALSE(driver.Has().outputSwitch);
    EXPECT_EQ(driver.Has().memories, 3);
}

TEST(PsuDriver, SilenceAndModelsWithoutRatingsHaveTheirOutcomes) {
    ScriptedLink silent({});
    drivers::PsuDriver driver("READ:ALL?");
    EXPECT_FALSE(driver.Identify(silent));
    EXPECT_FALSE(driver.Poll(silent));

    ScriptedLink odd({"PSU,SIM,1,SN1,V1.0,PSUxxA"});
    std::optional<drivers::SupplyInfo> info = driver.Identify(odd);
    ASSERT_TRUE(info);
    EXPECT_THROW(driver.TakeRatings(*info, odd), EConvertError);

    ScriptedLink single({"PSU,SIM,1,SN1,V1.0,PSU3010A"});
    info = driver.Identify(single);
    driver.TakeRatings(*info, single);
    EXPECT_EQ(driver.Has().memories, 1);
}

TEST(ScpiReplies, AreReadAsTheStandardWritesThem) {
    const drivers::SupplyInfo info =
        drivers::SplitScpiIdentity("Maker Inc.,E3631A,0,2.1-5.0-1.0\n");
    EXPECT_EQ(info.maker, "Maker Inc.");
    EXPECT_EQ(info.fields.model, "E3631A");
    EXPECT_EQ(info.fields.serialNumber, "0");
    EXPECT_EQ(info.fields.version, "2.1-5.0-1.0");
    EXPECT_EQ(drivers::SplitScpiIdentity("JUNK").fields.model, "");

    EXPECT_TRUE(drivers::ScpiNoError("+0,\"No error\""));
    EXPECT_TRUE(drivers::ScpiNoError("0,\"No error\""));
    EXPECT_FALSE(drivers::ScpiNoError("-113,\"Undefined header\""));
    EXPECT_FALSE(drivers::ScpiNoError("garbage"));
    EXPECT_FALSE(drivers::ScpiNoError(""));

    EXPECT_EQ(drivers::ScpiBoolean("ON"), true);
    EXPECT_EQ(drivers::ScpiBoolean("1\r"), true);
    EXPECT_EQ(drivers::ScpiBoolean("OFF"), false);
    EXPECT_EQ(drivers::ScpiBoolean("0"), false);
    EXPECT_EQ(drivers::ScpiBoolean("2"), std::nullopt);
}

TEST(ScpiDriver, AReadingThatIsNoNumberKeepsItsTextSoThatItIsDropped) {
    ScriptedLink link({"+1.20000000E+01", "garbled", "1"});
    drivers::ScpiDriver driver(std::nullopt);
    const std::optional<drivers::PolledReading> reading = driver.Poll(link);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->texts.voltage, "12.000");
    EXPECT_EQ(reading->texts.current, "garbled");
    EXPECT_EQ(reading->texts.power, "");
    EXPECT_EQ(link.sent, (std::vector<std::string>{"MEAS:VOLT?", "MEAS:CURR?", "OUTP?"}));
}

// A SCPI driver whose ratings were taken from a script: the two maxima, the reply to the trial of
// the compound poll, then the replies that follow.
struct ScpiAfterRatings {
    ScpiAfterRatings(const std::string& trialReply, const std::vector<std::string>& later)
        : link([&] {
              std::deque<std::string> replies = {"30.000", "10.000", trialReply};
              replies.insert(replies.end(), later.begin(), later.end());
              return replies;
          }()) {
        drivers::SupplyInfo info;
        driver.TakeRatings(info, link);
    }

    ScriptedLink link;
    drivers::ScpiDriver driver{std::nullopt};
};

TEST(ScpiDriver, PollsInOneCompoundMessageOnlyWhereTheSupplyAnsweredItsTrial) {
    const std::string message = "MEAS:VOLT?;:MEAS:CURR?;:OUTP?";
    {
        SCOPED_TRACE("answered: one exchange a poll");
        ScpiAfterRatings scpi("+1.2E+01;1.2;ON", {"5.000;0.500;0"});
        const std::optional<drivers::PolledReading> reading = scpi.driver.Poll(scpi.link);
        ASSERT_TRUE(reading);
        EXPECT_EQ(reading->texts.voltage, "5.000");
        EXPECT_EQ(reading->texts.current, "0.500");
        EXPECT_EQ(reading->texts.power, "2.500");
        EXPECT_EQ(reading->outputOn, false);
        EXPECT_EQ(scpi.link.sent,
                  (std::vector<std::string>{"SOUR:VOLT? MAX", "SOUR:CURR? MAX", message, message}));
    }
    // Not answered, answered in part or not as numbers: the queries one by one, the trial's error
    // cleared from the queue first.
    for (const char* trial : {"", "12.000", "12.000;1.200", "12.000;junk;1", "12.000;1.200;2"}) {
        SCOPED_TRACE(trial);
        ScpiAfterRatings scpi(trial, {"5.000", "0.500", "1"});
        const std::optional<drivers::PolledReading> reading = scpi.driver.Poll(scpi.link);
        ASSERT_TRUE(reading);
        EXPECT_EQ(reading->texts.voltage, "5.000");
        EXPECT_EQ(reading->outputOn, true);
        EXPECT_EQ(scpi.link.sent,
                  (std::vector<std::string>{"SOUR:VOLT? MAX", "SOUR:CURR? MAX", message, "*CLS",
                                            "MEAS:VOLT?", "MEAS:CURR?", "OUTP?"}));
    }
}

TEST(ScpiDriver, ACompoundReplyOfAnotherShapeIsDroppedAndNoneIsNoReading) {
    ScpiAfterRatings scpi("1;1;1", {"5.000;0.500", "5.000;0.500;1;7", ""});
    for (int poll = 0; poll < 2; ++poll) {
        const std::optional<drivers::PolledReading> reading = scpi.driver.Poll(scpi.link);
        ASSERT_TRUE(reading);
        EXPECT_EQ(reading->texts.power, "") << "poll " << poll;
        EXPECT_EQ(reading->outputOn, std::nullopt) << "poll " << poll;
    }
    EXPECT_FALSE(scpi.driver.Poll(scpi.link));
}

struct IdentityCase {
    const char* name;
    const char* reply;
    std::optional<std::string> family;
};

class IdentityFamilies : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(IdentityFamilies, AreToldApartByTheReplyAlone) {
    EXPECT_EQ(drivers::FamilyOfIdentity(GetParam().reply), GetParam().family);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IdentityFamilies,
    ::testing::Values(IdentityCase{"OwnFamily", "PSU,SIM,1,SN1,V1.0,PSU3010N", "psu"},
                      IdentityCase{"OwnFamilySinglePreset", "A,B,C,SN,V2,XYZ6005A\r", "psu"},
                      IdentityCase{"Scpi", "Maker Inc.,E3631A,0,2.1-5.0-1.0", "scpi"},
                      IdentityCase{"SixFieldsWithoutRatings", "A,B,C,SN,V2,XYZ", std::nullopt},
                      IdentityCase{"ScpiWithoutModel", "Maker,,0,1.0", std::nullopt},
                      IdentityCase{"NoFields", "HELLO", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProbeSupply, SendsOnlyTheIdentityLineAndNamesWhatItCouldNotPlace) {
    SupplySettings settings;
    settings.driver = "auto";
    ScriptedLink own({"PSU,SIM,1,SN1,V1.0,PSU3010N"});
    std::optional<drivers::Probed> probed = drivers::ProbeSupply(own, settings, "READ:ALL?");
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->driver->Family(), "psu");
    EXPECT_EQ(probed->info.fields.model, "PSU3010N");
    EXPECT_EQ(own.sent, std::vector<std::string>{"*IDN?"});

    ScriptedLink scpi({"Maker Inc.,E3631A,0,2.1"});
    probed = drivers::ProbeSupply(scpi, settings, "READ:ALL?");
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->driver->Family(), "scpi");
    EXPECT_EQ(probed->info.maker, "Maker Inc.");

    ScriptedLink silent({});
    EXPECT_FALSE(drivers::ProbeSupply(silent, settings, "READ:ALL?"));

    ScriptedLink stranger({"HELLO"});
    try {
        drivers::ProbeSupply(stranger, settings, "READ:ALL?");
        ADD_FAILURE() << "an unknown identity was taken";
    } catch (const drivers::UnknownSupply& error) {
        EXPECT_NE(std::string(error.what()).find("“HELLO”"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("driver="), std::string::npos) << error.what();
    }
}

class SupplySection : public testsupport::SettingsFixture {
protected:
    void TearDown() override { Supply = SupplySettings{}; }
};

TEST_F(SupplySection, WithoutTheSectionTheProgramsOwnFamilySpeaks) {
    testsupport::WriteFile(ConfigPath(), "[com Info]\r\ncom=COM3\r\n");
    EXPECT_TRUE(LoadSupplySettings().empty());
    EXPECT_EQ(Supply.driver, "psu");
}

TEST_F(SupplySection, AnUnknownDriverIsRefusedAndTheOwnFamilySpeaks) {
    testsupport::WriteFile(ConfigPath(), "[supply]\r\ndriver=xyz\r\n");
    const std::vector<SettingsRefusal> refusals = LoadSupplySettings();
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].key, "driver");
    EXPECT_EQ(refusals[0].value, "xyz");
    EXPECT_EQ(Supply.driver, "psu");
    EXPECT_EQ(drivers::MakeDriver(Supply, "READ:ALL?")->Family(), "psu");
}

TEST_F(SupplySection, NamesTheDriverAndTheChannel) {
    testsupport::WriteFile(ConfigPath(), "[supply]\r\ndriver=scpi\r\nchannel=2\r\n");
    EXPECT_TRUE(LoadSupplySettings().empty());
    EXPECT_EQ(Supply.driver, "scpi");
    EXPECT_EQ(Supply.channel, 2);
    EXPECT_EQ(drivers::MakeDriver(Supply, "READ:ALL?")->Family(), "scpi");

    testsupport::WriteFile(ConfigPath(), "[supply]\r\ndriver=scpi\r\nchannel=0\r\n");
    ASSERT_EQ(LoadSupplySettings().size(), 1u);
    EXPECT_EQ(Supply.driver, "psu");
}

} // namespace

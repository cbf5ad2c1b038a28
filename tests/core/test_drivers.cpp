/*
 * Tests each supply driver family against ScriptedLink, a fake link that replays canned replies in
 * order and records every line sent, so each test checks both what a driver parsed and the exact
 * lines it sent. The tests cover command-line parsing, telling families apart by identity reply,
 * probing with driver=auto, ratings taken from the supply or from a supplies.ini model table,
 * retries after spoiled identity replies (including Modbus frames built with their CRC),
 * protection thresholds, LAN address parsing, and loading the [supply] settings section. Two
 * pieces of global state are involved: GlobalsGuard restores the user model table, and the
 * SupplySection fixture resets the global Supply settings after each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Errors.h"
#include "drivers/Command.h"
#include "drivers/DpsDriver.h"
#include "drivers/HcsDriver.h"
#include "drivers/KaDriver.h"
#include "drivers/Modbus.h"
#include "drivers/ModelTable.h"
#include "drivers/Probe.h"
#include "drivers/PsuDriver.h"
#include "drivers/ScpiDriver.h"
#include "drivers/SupplySettings.h"
#include "drivers/TcpLink.h"
#include "support/GlobalsGuard.h"
#include "support/SettingsFixture.h"
#include "support/TestSupport.h"

namespace {

using drivers::SupplyCommand;
using Kind = drivers::SupplyCommand::Kind;

// A supply that answers from a script and keeps every line it was sent.
class ScriptedLink : public drivers::ILink {
public:
    // Replies are consumed front first, one per Transact, so the script order must match the order
    // in which the driver asks.
    explicit ScriptedLink(std::deque<std::string> replies) : replies_(std::move(replies)) {}
    // The line is recorded before the script is checked, so a silent supply still shows what was
    // asked. An exhausted script returns an empty string, which these tests use to mean no answer.
    std::string Transact(const std::string& line) override {
        sent.push_back(line);
        if (replies_.empty())
            return {};
        std::string reply = replies_.front();
        replies_.pop_front();
        return reply;
    }
    // Posting records the line and consumes no reply, so the script stays aligned with Transact
    // calls only.
    bool Post(const std::string& line) override {
        sent.push_back(line);
        return true;
    }
    // The reply frame is ignored, so framed requests such as Modbus reads draw from the same
    // script and are recorded like any other line.
    std::string Exchange(const std::string& request, const ReplyFrame&) override {
        return Transact(request);
    }
    TransactCause Cause() const override { return {}; }
    // Every line sent through Transact, Post or Exchange, in order. The tests compare it whole or
    // by its tail.
    std::vector<std::string> sent;

private:
    std::deque<std::string> replies_;
};

// An expected value of nullopt means ParseCommandLine must refuse the line.
struct CommandCase {
    const char* name;
    const char* line;
    std::optional<SupplyCommand> expected;
};

class CommandLines : public ::testing::TestWithParam<CommandCase> {};

// Presence is asserted first, so the dereferences below run only when both sides hold a command.
// Values are compared as doubles because "12.50" must read back as 12.5.
TEST_P(CommandLines, ReadBackAsWhatTheyAskFor) {
    const std::optional<SupplyCommand> parsed = drivers::ParseCommandLine(GetParam().line);
    ASSERT_EQ(parsed.has_value(), GetParam().expected.has_value());
    if (parsed) {
        EXPECT_EQ(parsed->kind, GetParam().expected->kind);
        EXPECT_DOUBLE_EQ(parsed->value, GetParam().expected->value);
    }
}

// A comma decimal, an empty value, memory M0, two-digit memories and unknown lines such as *RST
// all yield no command. Output lines map to 1 or 0 in value.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLines,
    ::testing::Values(
        CommandCase{"Voltage", "SOUR:VOLT 12.50", SupplyCommand{Kind::Voltage, 12.5}},
        CommandCase{"Current", "SOUR:CURR 0.25", SupplyCommand{Kind::Current, 0.25}},
        CommandCase{"Memory", "SOUR:APPLY M3", SupplyCommand{Kind::Memory, 3}},
        CommandCase{"OutputOn", "OUTP ON", SupplyCommand{Kind::Output, 1}},
        CommandCase{"OutputOff", "OUTP OFF", SupplyCommand{Kind::Output, 0}},
        CommandCase{"OverVoltage", "SOUR:VOLT:PROT 33.00", SupplyCommand{Kind::OverVoltage, 33}},
        CommandCase{"OverCurrent", "SOUR:CURR:PROT 5.500", SupplyCommand{Kind::OverCurrent, 5.5}},
        CommandCase{"OverVoltageNotANumber", "SOUR:VOLT:PROT x", std::nullopt},
        CommandCase{"VoltageNotANumber", "SOUR:VOLT 12,50", std::nullopt},
        CommandCase{"VoltageEmpty", "SOUR:VOLT ", std::nullopt},
        CommandCase{"MemoryZero", "SOUR:APPLY M0", std::nullopt},
        CommandCase{"MemoryTwoDigits", "SOUR:APPLY M12", std::nullopt},
        CommandCase{"Unknown", "*RST", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// TakeRatings sends nothing here: the recorded lines hold only the identity query, the poll line
// given to the constructor, and the two commands. The ratings 30 V and 10 A therefore come from
// the model name PSU3010N alone. The poll reply "1.00,0.10,0.10" keeps its fields as text.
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

// With nothing scripted, both Identify and Poll yield no value. The model PSUxxA carries no digits
// to read ratings from, so TakeRatings throws EConvertError. A model ending in A reports one
// memory, where the N model above reported three.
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

// The identity splits on commas, and the trailing newline stays out of the version. A reply with
// no commas leaves the model empty. Code 0 counts as no error with or without its plus sign, while
// empty or non-numeric replies count as errors. ScpiBoolean tolerates a trailing carriage return
// and rejects numbers other than 0 and 1.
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

// Without TakeRatings, no compound trial has run, so Poll sends the three queries one by one.
// "+1.20000000E+01" is rewritten as "12.000", while "garbled" is kept verbatim. Power stays empty
// because the current is not a number.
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
    // The script is built in the member initializer because link must already hold it when the
    // constructor body calls TakeRatings. The replies answer the two maximum queries, then the
    // compound trial, then the scripted polls.
    ScpiAfterRatings(const std::string& trialReply, const std::vector<std::string>& later)
        : link([&] {
              std::deque<std::string> replies = {"30.000", "10.000", trialReply};
              replies.insert(replies.end(), later.begin(), later.end());
              return replies;
          }()) {
        // The info filled here is discarded. The tests rely only on the driver's state after the
        // ratings step, above all whether the trial was answered.
        drivers::SupplyInfo info;
        driver.TakeRatings(info, link);
    }

    // Declared before driver, so both members exist before the constructor body runs.
    ScriptedLink link;
    drivers::ScpiDriver driver{std::nullopt};
};

// The trial is the compound message sent once during TakeRatings. Its reply decides how every
// later Poll asks.
TEST(ScpiDriver, PollsInOneCompoundMessageOnlyWhereTheSupplyAnsweredItsTrial) {
    const std::string message = "MEAS:VOLT?;:MEAS:CURR?;:OUTP?";
    {
        SCOPED_TRACE("answered: one exchange a poll");
        // The trial reply holds three fields: two numbers and an ON. The poll reply
        // "5.000;0.500;0" gives power 5.000 × 0.500 = 2.500 and output off. The message is sent
        // once as the trial and once as the poll.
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
        // Each of these trials fails: no reply, one or two fields, a non-number, or an output
        // state of 2. The driver then sends *CLS before the separate queries, and "1" reads as
        // output on.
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

// The trial "1;1;1" is accepted, so later polls use the compound message.
TEST(ScpiDriver, ACompoundReplyOfAnotherShapeIsDroppedAndNoneIsNoReading) {
    ScpiAfterRatings scpi("1;1;1", {"5.000;0.500", "5.000;0.500;1;7", ""});
    // The two-field and four-field replies still give a reading, but without power or output
    // state. The test asserts only those two fields.
    for (int poll = 0; poll < 2; ++poll) {
        const std::optional<drivers::PolledReading> reading = scpi.driver.Poll(scpi.link);
        ASSERT_TRUE(reading);
        EXPECT_EQ(reading->texts.power, "") << "poll " << poll;
        EXPECT_EQ(reading->outputOn, std::nullopt) << "poll " << poll;
    }
    // The third scripted reply is empty, and an empty compound reply gives no reading at all.
    EXPECT_FALSE(scpi.driver.Poll(scpi.link));
}

// A family of nullopt means FamilyOfIdentity places the reply in no family.
struct IdentityCase {
    const char* name;
    const char* reply;
    std::optional<std::string> family;
};

class IdentityFamilies : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(IdentityFamilies, AreToldApartByTheReplyAlone) {
    EXPECT_EQ(drivers::FamilyOfIdentity(GetParam().reply), GetParam().family);
}

// Six fields whose model ends in ratings digits (with or without a trailing carriage return) are
// "psu" whatever the maker field says. Six fields with a model lacking those digits, a four-field
// reply with an empty model, and a reply with no commas are placed nowhere.
INSTANTIATE_TEST_SUITE_P(
    Table, IdentityFamilies,
    ::testing::Values(IdentityCase{"OwnFamily", "PSU,SIM,1,SN1,V1.0,PSU3010N", "psu"},
                      IdentityCase{"OwnFamilySinglePreset", "A,B,C,SN,V2,XYZ6005A\r", "psu"},
                      IdentityCase{"Scpi", "Maker Inc.,E3631A,0,2.1-5.0-1.0", "scpi"},
                      IdentityCase{"SixFieldsWithoutRatings", "A,B,C,SN,V2,XYZ", std::nullopt},
                      IdentityCase{"ScpiWithoutModel", "Maker,,0,1.0", std::nullopt},
                      IdentityCase{"NoFields", "HELLO", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// With driver=auto, each probe sends only *IDN? and picks the driver from the reply. A silent
// supply gives no value. An unplaceable reply throws UnknownSupply.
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
    // A try/catch is used instead of EXPECT_THROW so the message can be checked: it must quote the
    // reply in corner quotes and mention the driver= setting.
    try {
        drivers::ProbeSupply(stranger, settings, "READ:ALL?");
        ADD_FAILURE() << "an unknown identity was taken";
    } catch (const drivers::UnknownSupply& error) {
        EXPECT_NE(std::string(error.what()).find("“HELLO”"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("driver="), std::string::npos) << error.what();
    }
}

// The garbled first reply names no family, so the probe asks again, and the second reply is taken.
TEST(ProbeSupply, AsksTheIdentityAgainWhenASpoiledReplyNamesNoFamily) {
    SupplySettings settings;
    settings.driver = "auto";
    ScriptedLink own({"1#.x,,ZZ", "PSU,SIM,1,SN1,V1.0,PSU3010N"});
    const std::optional<drivers::Probed> probed = drivers::ProbeSupply(own, settings, "READ:ALL?");
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->driver->Family(), "psu");
    EXPECT_EQ(probed->info.fields.model, "PSU3010N");
    EXPECT_EQ(own.sent, (std::vector<std::string>{"*IDN?", "*IDN?"}))
        << "the program's own family sees its own line only";
}

// ---- Ratings that the supply does not give ---------------------------------------------------

const std::string kScpiIdentity = "ACME,PS-6010,SN7,1.2";

// The replies answer the two maximum queries in turn. A short script leaves the later query
// unanswered.
struct UnratedCase {
    const char* name;
    std::deque<std::string> replies; // to SOUR:VOLT? MAX, SOUR:CURR? MAX
    std::string said;                // what the message quotes of the query and its reply
};

class UnratedScpi : public ::testing::TestWithParam<UnratedCase> {};

// The message names the query that brought nothing usable, the supply and the file that fixes it,
// in our words.
TEST_P(UnratedScpi, NamesTheQueryAndSuppliesIni) {
    // The info comes from a real identity split, so the error message can quote the full identity
    // reply.
    ScriptedLink link(GetParam().replies);
    drivers::ScpiDriver driver(std::nullopt);
    drivers::SupplyInfo info = drivers::SplitScpiIdentity(kScpiIdentity);
    try {
        driver.TakeRatings(info, link);
        ADD_FAILURE() << "ratings taken from " << ::testing::PrintToString(link.sent);
    } catch (const EConvertError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find(GetParam().said), std::string::npos) << message;
        EXPECT_NE(message.find("“" + kScpiIdentity + "”"), std::string::npos) << message;
        EXPECT_NE(message.find(drivers::HowToAddModel("scpi")), std::string::npos) << message;
        EXPECT_EQ(message.find("valid"), std::string::npos) << message;
    }
}

// Each case stops at the first query that fails. A current of 0 and a reply of 9.9E+37 are
// numbers, yet both are refused, and the message quotes the reply.
INSTANTIATE_TEST_SUITE_P(
    Replies, UnratedScpi,
    ::testing::Values(UnratedCase{"VoltageUnanswered", {}, "SOUR:VOLT? MAX 没有应答"},
                      UnratedCase{"VoltageNoNumber",
                                  {"-113,\"Undefined header\""},
                                  "SOUR:VOLT? MAX 的应答“-113,\"Undefined header\"”"},
                      UnratedCase{"CurrentUnanswered", {"30.5"}, "SOUR:CURR? MAX 没有应答"},
                      UnratedCase{"CurrentZero", {"30.5", "0"}, "SOUR:CURR? MAX 的应答“0”"},
                      UnratedCase{"CurrentOverflow", {"30.5", "9.9E+37"}, "“9.9E+37”"}),
    [](const auto& info) { return std::string(info.param.name); });

// GlobalsGuard restores the user model table afterwards, since UserSupplyModels() is shared by
// every test. The table's identity "acme,ps-6010" matches the reply "ACME,PS-6010,...", which
// differs only in case.
TEST(RatingsFromSuppliesIni, AreTakenInsteadOfAskingTheSupply) {
    testsupport::GlobalsGuard globals;
    drivers::UserSupplyModels() =
        drivers::ParseModelTable("[PS-6010]\r\nfamily=scpi\r\nidentity=acme,ps-6010\r\n"
                                 "voltage=60\r\ncurrent=10.5\r\nvoltage_step=0.001\r\n"
                                 "[HCS-3300]\r\nfamily=hcs\r\nidentity=HCS-3300\r\n"
                                 "voltage=16\r\ncurrent=30\r\n",
                                 "supplies.ini")
            .models;
    {
        SCOPED_TRACE("scpi");
        // The first reply answers the compound trial. The second answers the SYST:ERR? that
        // follows the setpoint sent below.
        ScriptedLink link({"0.000;0.000;0", "0,\"No error\""});
        drivers::ScpiDriver driver(std::nullopt);
        drivers::SupplyInfo info = drivers::SplitScpiIdentity(kScpiIdentity);
        driver.TakeRatings(info, link);
        // The entry's voltage=60 and voltage_step=0.001 become the channel's limits. The entry's
        // current of 10.5 gives a rated current of 10.
        ASSERT_EQ(info.channels.size(), 1u);
        EXPECT_DOUBLE_EQ(info.channels[0].maxVolts, 60);
        EXPECT_DOUBLE_EQ(info.channels[0].voltStep, 0.001);
        EXPECT_DOUBLE_EQ(info.channels[0].ampereStep, 0.001);
        EXPECT_EQ(info.rating.ratedCurrent, 10);
        // Only the trial is sent, so the entry fully replaced both maximum queries.
        EXPECT_EQ(link.sent, std::vector<std::string>{"MEAS:VOLT?;:MEAS:CURR?;:OUTP?"})
            << "no ratings query, the poll's trial still";
        // A setpoint on the entry's finer grid goes out whole, not cut to two decimals.
        EXPECT_EQ(driver.Send("SOUR:VOLT 1.234", link), "OK");
        EXPECT_EQ(link.sent.at(1), "SOUR:VOLT 1.234");
    }
    {
        // FromIdentityReply reads the model from the reply "HCS-3300\rOK\r". The entry gives 30 A
        // without a GMAX query. The 0.1 V step is not in the entry, so it comes from the driver's
        // own handling of that model.
        SCOPED_TRACE("hcs");
        ScriptedLink link({});
        drivers::HcsDriver driver;
        drivers::SupplyInfo info = *driver.FromIdentityReply("HCS-3300\rOK\r");
        driver.TakeRatings(info, link);
        ASSERT_EQ(info.channels.size(), 1u);
        EXPECT_DOUBLE_EQ(info.channels[0].maxAmperes, 30);
        EXPECT_DOUBLE_EQ(info.channels[0].voltStep, 0.1) << "the steps its model counts in";
        EXPECT_TRUE(link.sent.empty()) << ::testing::PrintToString(link.sent);
    }
}

// Without a table entry, the ratings need GMAX. An empty script leaves it unanswered, so
// TakeRatings throws with the model, the query, and the hcs hint.
TEST(HcsDriver, AGmaxWithoutAnswerNamesTheQueryAndSuppliesIni) {
    ScriptedLink link({});
    drivers::HcsDriver driver;
    drivers::SupplyInfo info = *driver.FromIdentityReply("HCS-3300\rOK\r");
    try {
        driver.TakeRatings(info, link);
        ADD_FAILURE() << "ratings taken without GMAX";
    } catch (const EConvertError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("“HCS-3300”对 GMAX 没有应答"), std::string::npos) << message;
        EXPECT_NE(message.find(drivers::HowToAddModel("hcs")), std::string::npos) << message;
    }
}

// ---- Identity from a valid answer only -------------------------------------------------------

// A register read's reply from slave 1, sealed with its CRC.
std::string RegistersReply(const std::vector<std::uint16_t>& registers) {
    // A frame is slave address 1, the function code, and a byte count of two per register,
    // followed by each register high byte first. Two registers give a byte count of 4 and a frame
    // of 3 + 4 + 2 = 9 bytes once the CRC is added.
    std::string frame{char(1), char(modbus::kReadHoldingRegisters), char(2 * registers.size())};
    for (const std::uint16_t value : registers) {
        frame += char(value >> 8);
        frame += char(value & 0xFF);
    }
    // The CRC covers the header and the data, and is appended low byte first.
    const std::uint16_t crc = modbus::Crc16(frame);
    frame += char(crc & 0xFF);
    frame += char(crc >> 8);
    return frame;
}

std::string WithBadCrc(std::string reply) {
    // XOR-ing the last byte keeps the length but breaks the CRC check, so the reply is spoiled
    // rather than cut short.
    reply.back() = char(reply.back() ^ 0x5A);
    return reply;
}

// An RD6006's identity registers (model, serial number, firmware), and a DPS5005's: registers 0-3
// (its setpoints and measurements), then 0x0B-0x0C (model, firmware).
const std::string kRd6006 = RegistersReply({60062, 0, 12345, 128});
const std::string kDpsFromZero = RegistersReply({500, 100, 0, 0});
const std::string kDps5005 = RegistersReply({5005, 14});

// asked is the number of lines the link must have recorded, which exposes how many times the
// driver retried.
struct ReadIdentityCase {
    const char* name;
    std::function<std::shared_ptr<drivers::ISupplyDriver>()> driver;
    std::deque<std::string> replies;
    std::optional<std::string> model; // empty: no identity
    std::size_t asked;
};

void PrintTo(const ReadIdentityCase& c, std::ostream* out) {
    *out << c.name;
}

// The factories give each case a fresh driver, since a driver keeps state from Identify.
std::shared_ptr<drivers::ISupplyDriver> Ka() {
    return std::make_shared<drivers::KaDriver>(1, std::chrono::milliseconds(0));
}
std::shared_ptr<drivers::ISupplyDriver> Hcs() {
    return std::make_shared<drivers::HcsDriver>();
}
std::shared_ptr<drivers::ISupplyDriver> Dps() {
    return std::make_shared<drivers::DpsDriver>();
}

class SpoiledIdentity : public ::testing::TestWithParam<ReadIdentityCase> {};

// The model is compared only when Identify returned a value, so "no identity" and a wrong model
// are told apart.
TEST_P(SpoiledIdentity, IsAskedAgainAndAModelIsTakenFromAValidAnswerOnly) {
    ScriptedLink link(GetParam().replies);
    const std::shared_ptr<drivers::ISupplyDriver> driver = GetParam().driver();
    const std::optional<drivers::SupplyInfo> info = driver->Identify(link);
    EXPECT_EQ(info ? std::optional(info->fields.model) : std::nullopt, GetParam().model);
    EXPECT_EQ(link.sent.size(), GetParam().asked) << ::testing::PrintToString(link.sent);
}

// Spoiled, cut-short or empty replies are asked again, up to three times. A Ka reply that stays
// unknown is still taken as "ACME X" after three asks, while a silent Ka is asked once. The DPS
// case needs two reads, registers 0-3 and then its identity registers, and only the second read is
// retried.
INSTANTIATE_TEST_SUITE_P(
    Families, SpoiledIdentity,
    ::testing::Values(
        ReadIdentityCase{"KaGarbledThenWhole", Ka, {"1#.x,,ZZ", "KORADKA3005PV2.0"}, "KA3005P", 2},
        ReadIdentityCase{
            "KaCutShortThenWhole", Ka, {"KORADKA30", "KORADKA3005PV2.0"}, "KA3005P", 2},
        ReadIdentityCase{"KaUnknownEveryTime", Ka, {"ACME X", "ACME X", "ACME X"}, "ACME X", 3},
        ReadIdentityCase{"KaSilent", Ka, {}, std::nullopt, 1},
        ReadIdentityCase{"HcsCutShortThenWhole", Hcs, {"HCS-\r", "HCS-3102\rOK\r"}, "HCS-3102", 2},
        ReadIdentityCase{"HcsSpoiledEveryTime", Hcs, {"x", "x", "x"}, std::nullopt, 3},
        // A framed link cannot tell a reply cut short from none: a named HCS is asked again.
        ReadIdentityCase{"HcsUnansweredThenWhole", Hcs, {"", "HCS-3102\rOK\r"}, "HCS-3102", 2},
        ReadIdentityCase{"HcsSilent", Hcs, {}, std::nullopt, 3},
        ReadIdentityCase{"RdSpoiledThenWhole", Dps, {WithBadCrc(kRd6006), kRd6006}, "RD6006", 2},
        ReadIdentityCase{"RdUnansweredThenWhole", Dps, {"", kRd6006}, "RD6006", 2},
        ReadIdentityCase{"RdCutShortThenWhole", Dps, {kRd6006.substr(0, 7), kRd6006}, "RD6006", 2},
        ReadIdentityCase{"DpsSpoiledThenWhole",
                         Dps,
                         {kDpsFromZero, WithBadCrc(kDps5005), kDps5005},
                         "DPS5005",
                         3},
        ReadIdentityCase{"RegistersSilent", Dps, {}, std::nullopt, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// The fault the retries mend: an RD60xx whose first reply was spoiled used to be read in the DPS
// map, and its output switch written to the RD's current setpoint.
TEST(DpsDriver, AnRdWhoseFirstReplyWasSpoiledIsSwitchedInItsOwnMap) {
    // The scripted reply to the write is the request itself. Register 18 is the one this test
    // expects for the RD's output switch.
    const std::string outputOff = modbus::WriteSingleRequest(1, 18, 0);
    ScriptedLink link({WithBadCrc(kRd6006), kRd6006, outputOff});
    drivers::DpsDriver driver;
    // Identify consumes the spoiled frame and then the good one, so the RD map is chosen.
    ASSERT_TRUE(driver.Identify(link));
    EXPECT_EQ(driver.Send("OUTP OFF", link), "OK");
    EXPECT_EQ(link.sent.back(), outputOff);
}

// All three replies fail the CRC check, so Identify throws. The message counts the three attempts
// and names the CRC fault.
TEST(DpsDriver, RepliesSpoiledEveryTimeChooseNoMapAndSaySo) {
    ScriptedLink link({WithBadCrc(kRd6006), WithBadCrc(kRd6006), WithBadCrc(kRd6006)});
    drivers::DpsDriver driver;
    try {
        driver.Identify(link);
        ADD_FAILURE() << "a map was chosen";
    } catch (const EConvertError& error) {
        EXPECT_NE(std::string(error.what()).find("3 次都没有有效的应答（应答的 CRC 校验错误）"),
                  std::string::npos)
            << error.what();
    }
    // All three requests are the same read of four registers from 0.
    EXPECT_EQ(link.sent, std::vector<std::string>(3, modbus::ReadHoldingRequest(1, 0, 4)))
        << "the DPS map is never read in the RD60xx's stead";

    // With driver=auto the probe names what answered, as for any supply it cannot place.
    SupplySettings settings;
    settings.driver = "auto";
    // The first three scripted replies are empty. The next three are spoiled register replies, so
    // the probe finds nothing it can place and throws UnknownSupply.
    ScriptedLink probed(
        {"", "", "", WithBadCrc(kRd6006), WithBadCrc(kRd6006), WithBadCrc(kRd6006)});
    EXPECT_THROW(drivers::ProbeSupply(probed, settings, "READ:ALL?"), drivers::UnknownSupply);
}

// ---- Protection thresholds --------------------------------------------------------------------

struct RegisterThresholds {
    // identity holds the replies that make Identify pick the series. overVoltsAt is the register
    // of M0's over-voltage limit.
    const char* name;
    std::deque<std::string> identity; // the replies that identify the series
    std::uint16_t overVoltsAt;        // memory group M0's OVP; its OCP follows
};

class DpsThresholds : public ::testing::TestWithParam<RegisterThresholds> {};

// The thresholds in use are memory group M0's, in the registers' decimals (DPS5005 and RD6006:
// volts in hundredths, amperes in thousandths).
TEST_P(DpsThresholds, AreWrittenToAndReadFromGroupZero) {
    // The over-current register follows at overVoltsAt + 1. The writes carry 3300 for 33.00 V in
    // hundredths and 4500 for 4.500 A in thousandths. Each write is answered by its own request.
    const RegisterThresholds& series = GetParam();
    const std::uint16_t ocpAt = std::uint16_t(series.overVoltsAt + 1);
    const std::string ovpWrite = modbus::WriteSingleRequest(1, series.overVoltsAt, 3300);
    const std::string ocpWrite = modbus::WriteSingleRequest(1, ocpAt, 4500);
    std::deque<std::string> replies = series.identity;
    // The read-back reply holds 3250 and 5100, which must come out as 32.5 V and 5.1 A.
    for (const std::string& reply : {ovpWrite, ocpWrite, RegistersReply({3250, 5100})})
        replies.push_back(reply);
    ScriptedLink link(replies);
    drivers::DpsDriver driver;
    ASSERT_TRUE(driver.Identify(link));
    EXPECT_TRUE(driver.Has().protectionLimits);

    EXPECT_EQ(driver.Send("SOUR:VOLT:PROT 33.00", link), "OK");
    EXPECT_EQ(driver.Send("SOUR:CURR:PROT 4.500", link), "OK");
    const std::optional<drivers::ProtectionLimits> limits = driver.Protection(link);

    // Only the last three lines are compared, because the identity reads come first and their
    // count differs by series.
    const std::vector<std::string> sent(link.sent.end() - 3, link.sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{
                        ovpWrite, ocpWrite, modbus::ReadHoldingRequest(1, series.overVoltsAt, 2)}));
    ASSERT_TRUE(limits);
    EXPECT_DOUBLE_EQ(limits->volts, 32.5);
    EXPECT_DOUBLE_EQ(limits->amperes, 5.1);
}

// 0x52 equals 82, so both series keep M0's thresholds at the same register address.
INSTANTIATE_TEST_SUITE_P(Series, DpsThresholds,
                         ::testing::Values(RegisterThresholds{"Rd6006", {kRd6006}, 82},
                                           RegisterThresholds{
                                               "Dps5005", {kDpsFromZero, kDps5005}, 0x52}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each threshold command is followed by SYST:ERR?. A "No error" reply makes Send return "OK"; any
// other reply is returned as it stands.
TEST(ScpiDriver, SetsThresholdsOnTheChannelsGridAndReadsThemBack) {
    ScriptedLink link({"0,\"No error\"", "-222,\"Data out of range\"", "33.000", "5.500"});
    drivers::ScpiDriver driver(std::nullopt);
    EXPECT_TRUE(driver.Has().protectionLimits);

    EXPECT_EQ(driver.Send("SOUR:VOLT:PROT 33.00", link), "OK");
    // The supply's refusal is its reply, as for any setting.
    EXPECT_EQ(driver.Send("SOUR:CURR:PROT 99.00", link), "-222,\"Data out of range\"");
    const std::optional<drivers::ProtectionLimits> limits = driver.Protection(link);

    EXPECT_EQ(link.sent,
              (std::vector<std::string>{"SOUR:VOLT:PROT 33.00", "SYST:ERR?", "SOUR:CURR:PROT 99.00",
                                        "SYST:ERR?", "SOUR:VOLT:PROT?", "SOUR:CURR:PROT?"}));
    ASSERT_TRUE(limits);
    EXPECT_DOUBLE_EQ(limits->volts, 33);
    EXPECT_DOUBLE_EQ(limits->amperes, 5.5);

    // A supply that does not know the query leaves its error cleared and no thresholds.
    ScriptedLink refusing({"", ""});
    EXPECT_FALSE(driver.Protection(refusing));
    EXPECT_EQ(refusing.sent.back(), "*CLS");
}

struct NoThresholdsCase {
    const char* name;
    std::function<std::shared_ptr<drivers::ISupplyDriver>()> driver;
};

class FamilyWithoutThresholds : public ::testing::TestWithParam<NoThresholdsCase> {};

// Nothing goes out, and the worker says the driver has no such command.
TEST_P(FamilyWithoutThresholds, SendsNoThresholdAndReadsNone) {
    const std::shared_ptr<drivers::ISupplyDriver> driver = GetParam().driver();
    ScriptedLink link({"OK", "OK", "OK"});
    EXPECT_FALSE(driver->Has().protectionLimits);
    EXPECT_FALSE(driver->Send("SOUR:VOLT:PROT 33.00", link));
    EXPECT_FALSE(driver->Send("SOUR:CURR:PROT 5.500", link));
    EXPECT_FALSE(driver->Protection(link));
    EXPECT_TRUE(link.sent.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Families, FamilyWithoutThresholds,
    ::testing::Values(
        NoThresholdsCase{"Psu", [] { return std::make_shared<drivers::PsuDriver>("READ:ALL?"); }},
        NoThresholdsCase{"Ka", [] { return std::make_shared<drivers::KaDriver>(); }},
        NoThresholdsCase{"Hcs", [] { return std::make_shared<drivers::HcsDriver>(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- LAN addresses --------------------------------------------------------------------------

struct AddressCase {
    // A parsed value of nullopt means ParseTcpAddress must refuse the text.
    const char* name;
    const char* text;
    std::optional<std::pair<std::string, std::string>> parsed; // host, port
};

class TcpAddresses : public ::testing::TestWithParam<AddressCase> {};

// Parsing, TcpAddressText and TcpLink::Where must all reproduce the configured text exactly,
// including the brackets around IPv6 hosts.
TEST_P(TcpAddresses, AreReadAndWrittenBackAsConfigured) {
    const std::optional<drivers::TcpAddress> address = drivers::ParseTcpAddress(GetParam().text);
    ASSERT_EQ(address.has_value(), GetParam().parsed.has_value());
    if (!address)
        return;
    EXPECT_EQ(address->host, GetParam().parsed->first);
    EXPECT_EQ(address->port, GetParam().parsed->second);
    EXPECT_EQ(drivers::TcpAddressText(*address), GetParam().text);
    EXPECT_EQ(drivers::TcpLink(address->host, address->port).Where(), GetParam().text);
}

using HostPort = std::pair<std::string, std::string>;

// IPv6 hosts need brackets followed by a colon and a port. The port must be from 1 to 65535, the
// host must not be empty, and the tcp: prefix is required.
INSTANTIATE_TEST_SUITE_P(
    Texts, TcpAddresses,
    ::testing::Values(
        AddressCase{"Ipv4", "tcp:192.168.1.20:5025", HostPort{"192.168.1.20", "5025"}},
        AddressCase{"HostName", "tcp:psu-7.lab:5025", HostPort{"psu-7.lab", "5025"}},
        AddressCase{"Ipv6InBrackets", "tcp:[::1]:5025", HostPort{"::1", "5025"}},
        AddressCase{"Ipv6Full", "tcp:[fe80::1:2]:65535", HostPort{"fe80::1:2", "65535"}},
        AddressCase{"Ipv6WithoutBrackets", "tcp:::1:5025", std::nullopt},
        AddressCase{"BracketNotClosed", "tcp:[::1:5025", std::nullopt},
        AddressCase{"NoPortAfterBrackets", "tcp:[::1]", std::nullopt},
        AddressCase{"PortGlued", "tcp:[::1]5025", std::nullopt},
        AddressCase{"EmptyBrackets", "tcp:[]:5025", std::nullopt},
        AddressCase{"NoHost", "tcp::5025", std::nullopt},
        AddressCase{"PortZero", "tcp:host:0", std::nullopt},
        AddressCase{"PortBeyond", "tcp:host:65536", std::nullopt},
        AddressCase{"NoPrefix", "192.168.1.20:5025", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

class SupplySection : public testsupport::SettingsFixture {
protected:
    // Supply is global settings state, so it is reset here to keep one test's file from leaking
    // into the next.
    void TearDown() override { Supply = SupplySettings{}; }
};

// A file without a [supply] section gives no refusals and leaves the driver as psu.
TEST_F(SupplySection, WithoutTheSectionTheProgramsOwnFamilySpeaks) {
    testsupport::WriteFile(ConfigPath(), "[com Info]\r\ncom=COM3\r\n");
    EXPECT_TRUE(LoadSupplySettings().empty());
    EXPECT_EQ(Supply.driver, "psu");
}

// The refusal carries the key and the refused value, and MakeDriver then builds the psu family's
// driver.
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

    // channel=0 gives one refusal, and the driver ends as psu even though the same file names
    // scpi.
    testsupport::WriteFile(ConfigPath(), "[supply]\r\ndriver=scpi\r\nchannel=0\r\n");
    ASSERT_EQ(LoadSupplySettings().size(), 1u);
    EXPECT_EQ(Supply.driver, "psu");
}

} // namespace

// Modbus RTU frames and the DPS/DPH register family, without a wire: the frames against the
// protocol's published examples, each way a reply can be unusable, and the per-model scaling.

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "LogFixture.h"
#include "common/Errors.h"
#include "drivers/DpsDriver.h"
#include "drivers/IdentityAsk.h"
#include "drivers/Modbus.h"
#include "drivers/Probe.h"
#include "drivers/SupplySettings.h"
#include "protocol/Protocol.h"
#include "support/Language.h"
#include "support/SettingsFixture.h"

namespace {

// Each value is narrowed to one char, so a value above 127, such as 0xC5, becomes that raw byte.
std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (const int value : values)
        bytes += char(value);
    return bytes;
}

// The frame with its CRC, low byte first.
std::string Sealed(std::string frame) {
    // The CRC covers the frame as given, so sealing an already sealed frame, as TooLong does,
    // covers the old CRC too.
    const std::uint16_t crc = modbus::Crc16(frame);
    return frame + char(crc & 0xFF) + char(crc >> 8);
}

TEST(ModbusFrames, MatchThePublishedExamples) {
    // The serial-line specification's example: 02 07 has the CRC 0x1241.
    EXPECT_EQ(modbus::Crc16(Bytes({0x02, 0x07})), 0x1241);
    // Reading 10 holding registers from 0 at slave 1: address, function 3, start and count as
    // big-endian words, then the CRC.
    EXPECT_EQ(modbus::ReadHoldingRequest(1, 0, 10),
              Bytes({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}));
    // A single write (function 6), then a multiple write (function 0x10) carrying its register
    // count 2 and byte count 4 before the values.
    EXPECT_EQ(modbus::WriteSingleRequest(1, 0x09, 1), Sealed(Bytes({1, 6, 0, 9, 0, 1})));
    EXPECT_EQ(modbus::WriteMultipleRequest(2, 0x50, {0x04B0, 0x07D0}),
              Sealed(Bytes({2, 0x10, 0, 0x50, 0, 2, 4, 0x04, 0xB0, 0x07, 0xD0})));
    // A reply's length follows from the request; a pause ends an exception or a short reply.
    EXPECT_EQ(modbus::ReplyFrameFor(modbus::ReadHoldingRequest(1, 0, 10)).bytes, 25u);
    EXPECT_EQ(modbus::ReplyFrameFor(modbus::WriteSingleRequest(1, 0, 1)).bytes, 8u);
    EXPECT_GT(modbus::ReplyFrameFor(modbus::WriteSingleRequest(1, 0, 1)).quiet.count(), 0);
}

TEST(ModbusReplies, AGoodReplyGivesItsRegisters) {
    // Registers are big-endian words of the data: 0x13 0x8D is 5005, and 0 14 is 14.
    const std::string read = modbus::ReadHoldingRequest(1, 0x0B, 2);
    const modbus::Reply reply =
        modbus::CheckReply(read, Sealed(Bytes({1, 3, 4, 0x13, 0x8D, 0, 14})));
    ASSERT_TRUE(reply.Good()) << reply.error;
    EXPECT_EQ(reply.registers, (std::vector<std::uint16_t>{5005, 14}));
    const std::string write = modbus::WriteSingleRequest(1, 0x09, 1);
    // A single write's good reply is the request echoed byte for byte.
    EXPECT_TRUE(modbus::CheckReply(write, write).Good());
}

struct BadReply {
    const char* name;
    std::string request;
    std::string reply;
    const char* says; // part of the message
};

class UnusableReplies : public ::testing::TestWithParam<BadReply> {};

TEST_P(UnusableReplies, AreRefusedWithTheirReason) {
    // A refused reply carries no registers, and without a language scope its error holds the
    // Chinese wording expected.
    const modbus::Reply reply = modbus::CheckReply(GetParam().request, GetParam().reply);
    EXPECT_FALSE(reply.Good());
    EXPECT_TRUE(reply.registers.empty());
    EXPECT_NE(reply.error.find(GetParam().says), std::string::npos) << reply.error;
}

// Reading two registers from slave 1; its good reply, kGoodRead, is 9 bytes: address, function, a
// count of 4, four data bytes and the CRC.
const std::string kRead = modbus::ReadHoldingRequest(1, 0, 2);
// Writing 1200 to register 0, whose good reply is this request repeated.
const std::string kWrite = modbus::WriteSingleRequest(1, 0, 1200);
const std::string kGoodRead = Sealed(Bytes({1, 3, 4, 0, 1, 0, 2}));

// Cut short: four bytes, or a sealed frame whose count of 4 is followed by only two data bytes;
// CRC error: the last byte's low bit flipped; exceptions: the function plus 0x80, then the code; a
// byte count of 2 where two registers take 4; an echo of 1300 for 1200; and a valid echo with one
// extra byte, sealed again.
INSTANTIATE_TEST_SUITE_P(
    Modbus, UnusableReplies,
    ::testing::Values(
        BadReply{"CutShort", kRead, kGoodRead.substr(0, 4), "不完整"},
        BadReply{"CutShortWithAValidCrc", kRead, Sealed(Bytes({1, 3, 4, 0, 1})), "不完整"},
        BadReply{"CrcError", kRead, kGoodRead.substr(0, 8) + char(kGoodRead[8] ^ 1), "CRC"},
        BadReply{"Exception", kWrite, Sealed(Bytes({1, 0x86, 3})), "异常 3（非法数据值）"},
        BadReply{"ExceptionOfARead", kRead, Sealed(Bytes({1, 0x83, 2})), "非法数据地址"},
        BadReply{"AnotherSlave", kRead, Sealed(Bytes({2, 3, 4, 0, 1, 0, 2})), "另一个从站"},
        BadReply{"AnotherFunction", kRead, Sealed(Bytes({1, 4, 4, 0, 1, 0, 2})), "功能码 04"},
        BadReply{"ByteCountNotAsAsked", kRead, Sealed(Bytes({1, 3, 2, 0, 1, 0, 2})), "字节数"},
        BadReply{"WriteNotEchoed", kWrite, modbus::WriteSingleRequest(1, 0, 1300), "重复"},
        BadReply{"TooLong", kWrite, Sealed(kWrite + "x"), "长度"}),
    [](const auto& info) { return info.param.name; });

// The same refusals where English is chosen: whole sentences, not a Chinese character left.
TEST(ModbusReplies, AreRefusedInEnglishWhereEnglishIsChosen) {
    testsupport::LanguageScope english(Language::English);
    // Each English message must match whole: byte counts, the exception's number and name with 9
    // falling back to unknown exception, and the slave address, function code and byte count as
    // received.
    const struct {
        std::string request, reply;
        const char* says;
    } cases[] = {
        {kRead, kGoodRead.substr(0, 4), "incomplete reply (4 bytes of 9)"},
        {kRead, kGoodRead.substr(0, 8) + char(kGoodRead[8] ^ 1), "the reply's CRC is wrong"},
        {kWrite, Sealed(Bytes({1, 0x86, 3})),
         "the supply refused the request: Modbus exception 3 (illegal data value)"},
        {kRead, Sealed(Bytes({1, 0x83, 6})),
         "the supply refused the request: Modbus exception 6 (slave device busy)"},
        {kRead, Sealed(Bytes({1, 0x83, 9})),
         "the supply refused the request: Modbus exception 9 (unknown exception)"},
        {kRead, Sealed(Bytes({2, 3, 4, 0, 1, 0, 2})),
         "the reply comes from another slave (address 2)"},
        {kRead, Sealed(Bytes({1, 4, 4, 0, 1, 0, 2})),
         "the reply's function code 04 does not match the request"},
        {kRead, Sealed(Bytes({1, 3, 2, 0, 1, 0, 2})),
         "the reply's byte count 2 does not match the 2 registers asked for"},
        {kWrite, modbus::WriteSingleRequest(1, 0, 1300),
         "the reply does not repeat the register and value asked for"},
        {kWrite, Sealed(kWrite + "x"), "the reply's length of 11 bytes does not match the request"},
    };
    for (const auto& c : cases) {
        const std::string error = modbus::CheckReply(c.request, c.reply).error;
        EXPECT_EQ(error, c.says);
        EXPECT_FALSE(testsupport::HasCjk(error)) << error;
    }
}

// A DPS's reply to the RD60xx identity read (registers 0..3: its setpoints), which names no model.
const std::string kDpsRegisterZero = Sealed(Bytes({1, 3, 8, 0x01, 0xF4, 0, 100, 0, 0, 0, 0}));

// The registers of one DPS poll, U-SET .. ONOFF.
std::vector<std::uint16_t> Polled(std::uint16_t volts, std::uint16_t amperes, std::uint16_t watts,
                                  std::uint16_t protect, std::uint16_t mode, std::uint16_t on) {
    // Positions 2, 3, 4, 7, 8 and 9 of the ten registers carry the values; the rest are zero.
    return {0, 0, volts, amperes, watts, 0, 0, protect, mode, on};
}

TEST(DpsRegisters, AreScaledByTheModel) {
    using drivers::RegisterMap;
    std::string why;
    // The DPS5005 reads voltage in hundredths, current in thousandths and power in hundredths, so
    // 1200, 1500 and 1800 give 12.00 V, 1.500 A and 18.00 W; mode 1 is constant current, and
    // protection 0 leaves tripped empty.
    const std::optional<drivers::PolledReading> small = drivers::DecodeDpsRegisters(
        *drivers::FindDpsModel(RegisterMap::Dps, 5005), Polled(1200, 1500, 1800, 0, 1, 1), why);
    ASSERT_TRUE(small) << why;
    EXPECT_EQ(small->texts.voltage, "12.00");
    EXPECT_EQ(small->texts.current, "1.500");
    EXPECT_EQ(small->texts.power, "18.00");
    EXPECT_EQ(small->mode, drivers::Regulation::ConstantCurrent);
    EXPECT_EQ(small->outputOn, true);
    EXPECT_EQ(small->tripped, "");

    // 15 A in hundredths and 750 W in tenths: the same register values mean other numbers.
    const std::optional<drivers::PolledReading> large = drivers::DecodeDpsRegisters(
        *drivers::FindDpsModel(RegisterMap::Dps, 5015), Polled(1200, 1500, 1800, 2, 0, 0), why);
    ASSERT_TRUE(large) << why;
    EXPECT_EQ(large->texts.current, "15.00");
    EXPECT_EQ(large->texts.power, "180.0");
    EXPECT_EQ(large->tripped, "OCP");
    EXPECT_EQ(large->mode, drivers::Regulation::ConstantVoltage);
    EXPECT_EQ(large->outputOn, false);
    EXPECT_FALSE(drivers::FindDpsModel(RegisterMap::Dps, 1234));

    // An RD6012 from V-SET (8) to OUTPUT (18): 60.00 V, 12.00 A, and 720.00 W in two registers
    // (high word first), beyond what one register holds.
    const std::optional<drivers::PolledReading> rd =
        drivers::DecodeDpsRegisters(*drivers::FindDpsModel(RegisterMap::Rd, 60121),
                                    {6000, 1200, 6000, 1200, 1, 6464, 6500, 0, 1, 1, 1}, why);
    ASSERT_TRUE(rd) << why;
    EXPECT_EQ(rd->texts.voltage, "60.00");
    EXPECT_EQ(rd->texts.current, "12.00");
    // The power words 1 and 6464 combine as 1 × 65536 + 6464 = 72000 hundredths, 720.00 W.
    EXPECT_EQ(rd->texts.power, "720.00");
    EXPECT_EQ(rd->tripped, "OVP");
    EXPECT_EQ(rd->mode, drivers::Regulation::ConstantCurrent);
    EXPECT_EQ(rd->outputOn, true);
    // The series has no over-power protection, and the DPS numbers are no RD60xx model.
    EXPECT_FALSE(drivers::DecodeDpsRegisters(*drivers::FindDpsModel(RegisterMap::Rd, 60121),
                                             {0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0}, why));
    // A DPS model number looked up in the RD map finds nothing.
    EXPECT_FALSE(drivers::FindDpsModel(RegisterMap::Rd, 5005));
}

TEST(DpsRegisters, ThatTheSupplyCannotReportGiveNoReading) {
    const drivers::DpsModel model = *drivers::FindDpsModel(drivers::RegisterMap::Dps, 5005);
    // A protection code of 4, a mode of 2, a switch of 7, and a list too short for a poll: each
    // gives no reading and a reason.
    for (const std::vector<std::uint16_t>& registers :
         {Polled(0, 0, 0, 4, 0, 1), Polled(0, 0, 0, 0, 2, 1), Polled(0, 0, 0, 0, 0, 7),
          std::vector<std::uint16_t>(3)}) {
        std::string why;
        EXPECT_FALSE(drivers::DecodeDpsRegisters(model, registers, why));
        EXPECT_FALSE(why.empty());
    }
}

// Values beyond the model's range are decoded as they stand: the worker judges every family's
// readings against the rating in one place.
TEST(DpsRegisters, BeyondTheRatingAreLeftToTheWorkerToJudge) {
    const drivers::DpsModel model = *drivers::FindDpsModel(drivers::RegisterMap::Dps, 5005);
    std::string why;
    const std::optional<drivers::PolledReading> reading =
        drivers::DecodeDpsRegisters(model, Polled(9000, 6000, 0, 0, 0, 1), why);
    ASSERT_TRUE(reading) << why;
    // 9000 decodes to 90.00 V on a 50 V model.
    EXPECT_EQ(reading->texts.voltage, "90.00");
    EXPECT_EQ(reading->texts.current, "6.000");
}

// A supply that answers each request from a script and keeps the requests.
class ScriptedSlave : public drivers::ILink {
public:
    // The LF calls get nothing and go unrecorded, so only framed requests enter requests.
    std::string Transact(const std::string&) override { return {}; }
    bool Post(const std::string&) override { return false; }
    std::string Exchange(const std::string& request, const ReplyFrame&) override {
        requests.push_back(request);
        if (replies.empty())
            return {};
        std::string reply = replies.front();
        replies.pop_front();
        return reply;
    }
    TransactCause Cause() const override { return {}; }
    std::deque<std::string> replies;
    std::vector<std::string> requests;
};

class DpsDriverReplies : public coretest::LogTest {
protected:
    // Identified as a DPS5005 with firmware 1.4.
    void SetUp() override {
        // The log fixture comes first, since these tests read the COMM log the driver writes.
        LogTest::SetUp();
        link.replies = {kDpsRegisterZero, Sealed(Bytes({1, 3, 4, 0x13, 0x8D, 0, 14}))};
        // Identify consumes both scripted replies, registers 0..3 and then 0x0B..0x0C, and
        // TakeRatings sends nothing further; a failed Identify leaves default info for the checks
        // to catch.
        info = driver.Identify(link).value_or(drivers::SupplyInfo{});
        driver.TakeRatings(info, link);
    }

    ScriptedSlave link;
    drivers::DpsDriver driver;
    drivers::SupplyInfo info;
};

TEST_F(DpsDriverReplies, IdentifyTheModelAndItsRatings) {
    EXPECT_EQ(link.requests, (std::vector<std::string>{modbus::ReadHoldingRequest(1, 0, 4),
                                                       modbus::ReadHoldingRequest(1, 0x0B, 2)}));
    // Register 0x0B's 5005 names the DPS5005, and 14 is firmware 1.4; the table rates it 50 V and
    // 5 A, set in thousandths of an ampere.
    EXPECT_EQ(info.fields.model, "DPS5005");
    EXPECT_EQ(info.fields.version, "1.4");
    EXPECT_EQ(info.rating.ratedVoltage, 50);
    EXPECT_EQ(info.rating.ratedCurrent, 5);
    ASSERT_EQ(info.channels.size(), 1u);
    EXPECT_DOUBLE_EQ(info.channels[0].ampereStep, 0.001);
}

TEST_F(DpsDriverReplies, ASpoiledReplyIsLoggedAndItsReadingDropped) {
    // A poll of ten registers from 0: 20 data bytes, with 0x04B0, that is 1200, in the voltage
    // register and 1 in the last.
    const std::string good =
        Sealed(Bytes({1, 3, 20, 0, 0, 0, 0, 0x04, 0xB0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    // Spoiled three ways: the last CRC byte with bit 0x40 flipped, only the first nine bytes, and
    // an exception 4 reply.
    for (const std::string& spoiled : {good.substr(0, 24) + char(good[24] ^ 0x40),
                                       good.substr(0, 9), Sealed(Bytes({1, 0x83, 4}))}) {
        link.replies = {spoiled};
        const std::optional<drivers::PolledReading> reading = driver.Poll(link);
        // The supply answered: the link stands, and the reading does not convert.
        ASSERT_TRUE(reading);
        // The voltage text left behind does not convert to a number.
        EXPECT_THROW(MeasurementToDouble(reading->texts.voltage), EConvertError);
    }
    // Each refusal reached the COMM log, worded as CheckReply gives it.
    const std::string log = Read("2024/3/2024-03-07__COMM.log");
    EXPECT_NE(log.find("CRC"), std::string::npos) << log;
    EXPECT_NE(log.find("不完整"), std::string::npos) << log;
    EXPECT_NE(log.find("异常 4"), std::string::npos) << log;

    link.replies = {good};
    const std::optional<drivers::PolledReading> reading = driver.Poll(link);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->texts.voltage, "12.00");
    // Silence is no reading at all.
    EXPECT_FALSE(driver.Poll(link));
}

TEST_F(DpsDriverReplies, CommandsBecomeRegisterWritesWithinTheRatings) {
    link.requests.clear();
    // 1250 hundredths of a volt written to register 0; the echoed write means OK.
    const std::string volts = modbus::WriteSingleRequest(1, 0x00, 1250);
    link.replies = {volts, Sealed(Bytes({1, 0x86, 3}))};
    EXPECT_EQ(driver.Send("SOUR:VOLT 12.50", link), "OK");
    // 1.00 A goes as 1000 to register 1; the scripted exception 3 comes back in the answer.
    EXPECT_NE(driver.Send("SOUR:CURR 1.00", link)->find("非法数据值"), std::string::npos);
    // 60.00 V exceeds the DPS5005's 50 V, so the driver answers without sending anything.
    EXPECT_NE(driver.Send("SOUR:VOLT 60.00", link)->find("未发送"), std::string::npos);
    // Memory M2 is written to register 0x23 and the switch to 0x09; the script is now empty, so
    // these writes get no reply and Send returns an empty text.
    EXPECT_EQ(driver.Send("SOUR:APPLY M2", link), "");
    EXPECT_EQ(driver.Send("OUTP ON", link), "");
    // A query with no register write gives no answer, and the request list confirms nothing was
    // sent.
    EXPECT_EQ(driver.Send("READ:ALL?", link), std::nullopt);
    EXPECT_EQ(link.requests,
              (std::vector<std::string>{volts, modbus::WriteSingleRequest(1, 0x01, 1000),
                                        modbus::WriteSingleRequest(1, 0x23, 2),
                                        modbus::WriteSingleRequest(1, 0x09, 1)}));
}

TEST(DpsDriver, AModelOutsideTheTableIsNamedAndEndsTheRatings) {
    ScriptedSlave link;
    // Register 0x0B holds 0x04D2, that is 1234, a number the DPS table lacks, so the model shows
    // as DPS?1234.
    link.replies = {kDpsRegisterZero, Sealed(Bytes({1, 3, 4, 0x04, 0xD2, 0, 10}))};
    drivers::DpsDriver driver;
    std::optional<drivers::SupplyInfo> info = driver.Identify(link);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->fields.model, "DPS?1234");
    try {
        driver.TakeRatings(*info, link);
        ADD_FAILURE() << "rated a model outside the table";
    } catch (const EConvertError& error) {
        // What the supply answered, and where to add it.
        const std::string message = error.what();
        // Both registers the driver read are named, 0x0B as 1234 and register 0 as 500 (0x01F4),
        // with supplies.ini as where to add the model.
        EXPECT_NE(message.find("0x0B（DPS/DPH 系列的型号）为 1234"), std::string::npos) << message;
        EXPECT_NE(message.find("寄存器 0（RD60xx 系列的型号）为 500"), std::string::npos)
            << message;
        EXPECT_NE(message.find("supplies.ini"), std::string::npos) << message;
    }
}

TEST_F(DpsDriverReplies, RefusesInEnglishWhereEnglishIsChosen) {
    testsupport::LanguageScope english(Language::English);
    // The range refusal quotes the setpoint, the model's span and name, and that nothing was sent.
    EXPECT_EQ(driver.Send("SOUR:VOLT 60.00", link),
              "setpoint 60.00 V is outside the 0–50 V of DPS5005; not sent");
    drivers::DpsDriver unknown;
    link.replies = {kDpsRegisterZero, Sealed(Bytes({1, 3, 4, 0x04, 0xD2, 0, 10}))};
    std::optional<drivers::SupplyInfo> unknownInfo = unknown.Identify(link);
    ASSERT_TRUE(unknownInfo);
    try {
        unknown.TakeRatings(*unknownInfo, link);
        ADD_FAILURE() << "rated a model outside the table";
    } catch (const EConvertError& error) {
        EXPECT_STREQ(error.what(),
                     "The supply's model is not in the dps driver's model table: register 0x0B "
                     "(the DPS/DPH series' model) holds 1234, register 0 (the RD60xx series' "
                     "model) holds 500; add a section for it to supplies.ini beside the program "
                     "(family=dps; the format is in docs/SUPPLIES.md)");
    }
}

TEST(ProbeSupply, AsksForTheModelRegisterOnlyWhenTheIdentityLineFindsNoSupply) {
    SupplySettings settings;
    settings.driver = "auto";
    ScriptedSlave slave;
    // Silent to the ASCII families' probes, which come first.
    slave.replies = {"", "", kDpsRegisterZero, Sealed(Bytes({1, 3, 4, 0x13, 0x8D, 0, 14}))};
    std::optional<drivers::Probed> probed = drivers::ProbeSupply(slave, settings, "READ:ALL?");
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->driver->Family(), "dps");
    EXPECT_EQ(probed->info.fields.model, "DPS5005");
    EXPECT_EQ(slave.requests,
              (std::vector<std::string>{"*IDN?", "\rGMOD\r", modbus::ReadHoldingRequest(1, 0, 4),
                                        modbus::ReadHoldingRequest(1, 0x0B, 2)}));

    // Silent every way: no supply, and the link's cause stands; the register read is asked as
    // often as a lost frame would be.
    ScriptedSlave nobody;
    EXPECT_FALSE(drivers::ProbeSupply(nobody, settings, "READ:ALL?"));
    // Besides the two ASCII probes, the register-0 read is repeated kIdentityTries times before
    // ProbeSupply gives up.
    EXPECT_EQ(nobody.requests.size(), 2u + drivers::kIdentityTries);
}

class SlaveAddress : public testsupport::SettingsFixture {
protected:
    // Supply is a global that the settings load writes, so each test puts it back to its defaults.
    void TearDown() override { Supply = SupplySettings{}; }
};

TEST_F(SlaveAddress, IsOneUnlessTheSupplySectionNamesAnother) {
    testsupport::WriteFile(ConfigPath(), "[supply]\r\ndriver=dps\r\n");
    // An empty list means no setting was refused; without slave= the address is 1.
    EXPECT_TRUE(LoadSupplySettings().empty());
    EXPECT_EQ(Supply.slave, 1);

    testsupport::WriteFile(ConfigPath(), "[supply]\r\ndriver=dps\r\nslave=17\r\n");
    EXPECT_TRUE(LoadSupplySettings().empty());
    ScriptedSlave link;
    // The identity read goes to address 17 on each try, since the silent link never answers.
    drivers::MakeDriver(Supply, "READ:ALL?")->Identify(link);
    // Silent: asked again, always at that address.
    EXPECT_EQ(link.requests, std::vector<std::string>(drivers::kIdentityTries,
                                                      modbus::ReadHoldingRequest(17, 0, 4)));

    // 0 and 248 lie outside Modbus's 1 to 247, and x is no number: each gives one refusal keyed
    // slave, and Supply.driver ends up psu.
    for (const char* refused : {"0", "248", "x"}) {
        testsupport::WriteFile(ConfigPath(),
                               std::string("[supply]\r\ndriver=dps\r\nslave=") + refused + "\r\n");
        const std::vector<SettingsRefusal> refusals = LoadSupplySettings();
        ASSERT_EQ(refusals.size(), 1u) << refused;
        EXPECT_EQ(refusals[0].key, "slave");
        EXPECT_EQ(Supply.driver, "psu");
    }
}

} // namespace

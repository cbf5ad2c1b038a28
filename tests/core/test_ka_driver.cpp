// The KA family's parsers and wire, against a scripted link: fixed-width numbers, the STATUS?
// byte, the model table, commands without a terminator and the pause between them.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "common/Errors.h"
#include "drivers/KaDriver.h"
#include "drivers/ModelTable.h"
#include "drivers/Probe.h"
#include "drivers/SupplySettings.h"
#include "support/Language.h"

namespace {

using Clock = std::chrono::steady_clock;

// A KA supply from a script: every request is kept with its time; a request that awaits a reply
// takes the next one.
class KaScript : public drivers::ILink {
public:
    // Replies are consumed only by requests whose frame awaits one, so a command without a reply
    // leaves the script for the read-back after it.
    explicit KaScript(std::deque<std::string> replies) : replies_(std::move(replies)) {}
    // LF traffic is kept apart from framed requests and answered with nothing, so a probe's
    // identity line sees no reply here.
    std::string Transact(const std::string& line) override {
        lines.push_back(line);
        return {};
    }
    bool Post(const std::string& line) override {
        lines.push_back(line);
        return true;
    }
    std::string Exchange(const std::string& request, const ReplyFrame& frame) override {
        sent.push_back(request);
        // The time is taken for every framed request, awaited or not, so the pause check covers
        // commands as well as queries.
        times.push_back(Clock::now());
        if (!frame.AwaitsReply() || replies_.empty())
            return {};
        std::string reply = replies_.front();
        replies_.pop_front();
        return reply;
    }
    TransactCause Cause() const override { return {}; }

    std::vector<std::string> sent;  // framed requests, as they go on the wire
    std::vector<std::string> lines; // LF lines (the probe's identity line)
    std::vector<Clock::time_point> times;

private:
    std::deque<std::string> replies_;
};

TEST(KaModels, TheTableKnowsTheFamilyAndItsRebrands) {
    struct Case {
        const char* identity;
        const char* maker;
        const char* model;
        double volts, amperes;
    };
    const Case known[] = {
        {"KORADKA3005PV2.0", "KORAD", "KA3005P", 30, 5},
        {"KORAD KD6005P V2.2", "KORAD", "KD6005P", 60, 5},
        {"RND 320-KA3005P V2.0", "RND 320", "KA3005P", 30, 5},
        {"TENMA 72-2540 V2.1", "Tenma", "72-2540", 30, 5},
        {"TENMA72-2535V2.1", "Tenma", "72-2535", 30, 3},
        {"VELLEMANPS3005DV2.0", "Velleman", "PS3005D", 30, 5},
        {"VELLEMANLABPS3005DV2.0", "Velleman", "LABPS3005D", 30, 5},
    };
    for (const Case& c : known) {
        SCOPED_TRACE(c.identity);
        // Identity strings match with or without spaces and behind a maker prefix such as RND
        // 320-, and the maker comes out in the table's spelling, TENMA as Tenma.
        const std::optional<drivers::SupplyModel> model = drivers::KaModelOf(c.identity);
        ASSERT_TRUE(model);
        EXPECT_EQ(model->maker, c.maker);
        EXPECT_EQ(model->name, c.model);
        EXPECT_EQ(model->rating.maxVolts, c.volts);
        EXPECT_EQ(model->rating.maxAmperes, c.amperes);
    }
    // An unlisted name, a model number with the wrong digits and another family's identity line
    // all give no model.
    for (const char* unknown : {"HELLO", "KA0005PV1.0", "KA305P", "PSU,SIM,1,SN1,V1.0,PSU3010N"})
        EXPECT_FALSE(drivers::KaModelOf(unknown)) << unknown;
}

TEST(KaReplies, NumbersHaveTheirWidthAndTheStatusIsOneByte) {
    struct Case {
        const char* reply;
        std::optional<double> value;
    };
    const Case numbers[] = {{"12.00", 12.0}, {"1.000", 1.0}, {"05.00", 5.0}, {"12.0", {}},
                            {"12.000", {}},  {"1#.x0", {}},  {"-1.00", {}},  {"12,00", {}},
                            {"12345", {}},   {".1234", {}}};
    // Width 5 accepts the five-character forms 12.00, 1.000 and 05.00; four or six characters
    // fail, and so do stray characters, a sign, a comma, no dot and a leading dot.
    for (const Case& c : numbers)
        EXPECT_EQ(drivers::KaNumber(c.reply, 5), c.value) << c.reply;

    // STATUS? answers one byte: 0x51 reads as output on in constant voltage, a zero byte as output
    // off in constant current, and no byte or two bytes give nothing.
    const std::optional<drivers::KaStatus> onInVoltage = drivers::KaStatusOf("\x51");
    ASSERT_TRUE(onInVoltage);
    EXPECT_EQ(onInVoltage->mode, drivers::Regulation::ConstantVoltage);
    EXPECT_TRUE(onInVoltage->outputOn);
    const std::optional<drivers::KaStatus> offInCurrent = drivers::KaStatusOf(std::string(1, '\0'));
    ASSERT_TRUE(offInCurrent);
    EXPECT_EQ(offInCurrent->mode, drivers::Regulation::ConstantCurrent);
    EXPECT_FALSE(offInCurrent->outputOn);
    EXPECT_FALSE(drivers::KaStatusOf(""));
    EXPECT_FALSE(drivers::KaStatusOf("AB"));
}

TEST(KaDriver, SpeaksBareCommandsWithAPauseBetweenThem) {
    // Three replies for the poll, then one read-back for each of the two setpoints; the memory
    // recall awaits none.
    KaScript link({"12.00", "1.200", "\x41", "07.25", "0.500"});
    drivers::KaDriver driver;
    const std::optional<drivers::PolledReading> reading = driver.Poll(link);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->texts.voltage, "12.00");
    EXPECT_EQ(reading->texts.current, "1.200");
    // 12.00 × 1.200 = 14.400, written with three decimals like the current.
    EXPECT_EQ(reading->texts.power, "14.400");
    EXPECT_EQ(reading->outputOn, true);
    EXPECT_EQ(driver.Send("SOUR:VOLT 7.25", link), "OK");
    EXPECT_EQ(driver.Send("SOUR:CURR 0.5", link), "OK");
    EXPECT_EQ(driver.Send("SOUR:APPLY M4", link), "OK");
    // Each setpoint is written, then read back with VSET1? or ISET1?, and the read-backs 07.25 and
    // 0.500 end in OK; 0.5 A goes out as 0.500, and M4 becomes RCL4 with no read-back.
    EXPECT_EQ(link.sent, (std::vector<std::string>{"VOUT1?", "IOUT1?", "STATUS?", "VSET1:7.25",
                                                   "VSET1?", "ISET1:0.500", "ISET1?", "RCL4"}));
    // Nothing went out as an LF line, so all of the driver's traffic here is framed.
    EXPECT_TRUE(link.lines.empty());
    // Measured across the poll and the commands alike: consecutive requests are at least
    // kCommandPause apart.
    for (std::size_t i = 1; i < link.times.size(); ++i)
        EXPECT_GE(link.times[i] - link.times[i - 1], drivers::KaDriver::kCommandPause) << i;
}

TEST(KaDriver, AReadingNotOfTheDocumentsFormIsDroppedAndAnUnknownModelSaysSo) {
    KaScript link({"1#.x0", "1.200", "\x41"});
    drivers::KaDriver driver;
    // 1#.x0 is not a KA number, so the reading keeps no voltage and, without it, no power.
    const std::optional<drivers::PolledReading> reading = driver.Poll(link);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->texts.voltage, "");
    EXPECT_EQ(reading->texts.power, "");

    // An identity no table knows still yields supply info with V1.0 as its version; only the
    // ratings fail, quoting that identity.
    std::optional<drivers::SupplyInfo> info = driver.FromIdentityReply("ACME PS-1 V1.0");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->fields.version, "V1.0");
    try {
        driver.TakeRatings(*info, link);
        ADD_FAILURE() << "an unknown model got ratings";
    } catch (const EConvertError& error) {
        EXPECT_NE(std::string(error.what()).find("ACME PS-1 V1.0"), std::string::npos);
    }
}

// A two-output model, as a supplies.ini entry adds it, taken out again when the test ends.
class TwoOutputKa : public ::testing::Test {
protected:
    // Pushed onto the user models that a supplies.ini entry would add, so a KA3305P with two
    // channels can be rated.
    void SetUp() override {
        drivers::SupplyModel model;
        model.name = "KA3305P";
        model.family = "ka";
        model.identity = "KA3305P";
        model.rating = {30, 5, 0.01, 0.001};
        model.channels = 2;
        drivers::UserSupplyModels().push_back(model);
    }
    // The one model SetUp pushed is popped, so it cannot reach a later test.
    void TearDown() override { drivers::UserSupplyModels().pop_back(); }

    // The driver has identified the supply from its reply and taken its ratings.
    static bool Rated(drivers::KaDriver& driver, const std::string& identity) {
        // The supply's only reply is its identity, which Identify consumes; TakeRatings may throw,
        // and the exception leaves Rated for the test to catch.
        KaScript link({identity});
        std::optional<drivers::SupplyInfo> info = driver.Identify(link);
        if (!info)
            return false;
        driver.TakeRatings(*info, link);
        return true;
    }
};

TEST_F(TwoOutputKa, TheSecondChannelIsNamedInEveryCommandAndReadInItsOwnStatusBit) {
    // Built for channel 2, which every command below names.
    drivers::KaDriver driver(2);
    ASSERT_TRUE(Rated(driver, "KORADKA3305PV2.0"));
    // Bit 0 says channel 1 regulates voltage; channel 2's bit 1 is clear: constant current.
    KaScript link({"05.00", "2.000", "\x41", "07.25"});
    const std::optional<drivers::PolledReading> reading = driver.Poll(link);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->texts.voltage, "05.00");
    EXPECT_EQ(reading->mode, drivers::Regulation::ConstantCurrent);
    EXPECT_EQ(driver.Send("SOUR:VOLT 7.25", link), "OK");
    // The setpoint and its read-back both name channel 2, and the 07.25 read-back ends the script.
    EXPECT_EQ(link.sent,
              (std::vector<std::string>{"VOUT2?", "IOUT2?", "STATUS?", "VSET2:7.25", "VSET2?"}));
}

TEST_F(TwoOutputKa, AChannelTheModelLacksIsRefusedWithTheSetting) {
    // Channel 3 of the two-output KA3305P, and channel 2 of the single-output KA3005P from the
    // built-in table.
    drivers::KaDriver beyond(3), singleOutput(2);
    try {
        Rated(beyond, "KORADKA3305PV2.0");
        ADD_FAILURE() << "a third channel of a two-output model was taken";
    } catch (const EConvertError& error) {
        EXPECT_NE(std::string(error.what()).find("channel=3"), std::string::npos) << error.what();
    }
    EXPECT_THROW(Rated(singleOutput, "KORADKA3005PV2.0"), EConvertError);
}

TEST_F(TwoOutputKa, AChannelTheModelLacksIsRefusedInEnglishWhereEnglishIsChosen) {
    testsupport::LanguageScope english(Language::English);
    const struct {
        int channel;
        const char* identity;
        const char* says;
    } cases[] = {
        {3, "KORADKA3305PV2.0", "Model KA3305P has only 2 outputs, so there is no channel=3"},
        {2, "KORADKA3005PV2.0", "Model KA3005P has only 1 output, so there is no channel=2"},
    };
    for (const auto& c : cases) {
        drivers::KaDriver driver(c.channel);
        try {
            Rated(driver, c.identity);
            ADD_FAILURE() << "channel " << c.channel << " of " << c.identity << " was taken";
        } catch (const EConvertError& error) {
            // The whole message is fixed: model, output count with the singular for one, the
            // missing channel=N, where that setting lives, and the instructions for adding a ka
            // model.
            EXPECT_EQ(std::string(error.what()), std::string(c.says) +
                                                     " of config.ini's [supply]; " +
                                                     drivers::HowToAddModel("ka"));
            EXPECT_FALSE(testsupport::HasCjk(error.what())) << error.what();
        }
    }
}

TEST(KaProbe, FollowsTheIdentityLineOnlyWhenItNamedNoSupply) {
    SupplySettings settings;
    settings.driver = "auto";
    KaScript ka({"KORADKA3005PV2.0"});
    // With the driver on auto, the LF *IDN? gets no answer here, so *IDN? is asked again as a
    // framed request, and the KA identity in reply selects the ka driver and its model.
    std::optional<drivers::Probed> probed = drivers::ProbeSupply(ka, settings, "READ:ALL?");
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->driver->Family(), "ka");
    EXPECT_EQ(probed->info.fields.model, "KA3005P");
    EXPECT_EQ(ka.lines, std::vector<std::string>{"*IDN?"});
    EXPECT_EQ(ka.sent, std::vector<std::string>{"*IDN?"});

    // An HCS supply answers neither; the CR before its own request ends what they left.
    KaScript hcs({"", "HCS-3302\rOK\r"});
    // The empty first reply answers the framed *IDN?; the second answers GMOD and selects the hcs
    // driver.
    probed = drivers::ProbeSupply(hcs, settings, "READ:ALL?");
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->driver->Family(), "hcs");
    EXPECT_EQ(probed->info.fields.model, "HCS-3302");
    EXPECT_EQ(hcs.sent, (std::vector<std::string>{"*IDN?", "\rGMOD\r"}));

    KaScript stranger({"HELLO"});
    // An identity that names no known supply ends the probe with UnknownSupply, not an empty
    // result.
    EXPECT_THROW(drivers::ProbeSupply(stranger, settings, "READ:ALL?"), drivers::UnknownSupply);
}

} // namespace

// The HCS family's parsers and wire, against a scripted link: replies ended by "OK" CR,
// fixed-width digits, the output switch that 0 turns on.

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "common/Errors.h"
#include "drivers/HcsDriver.h"

namespace {

// An HCS supply from a script: every request is kept; each takes the next reply.
class HcsScript : public drivers::ILink {
public:
    // Replies are handed out in script order, one per Exchange whatever was asked; once they run
    // out, each further request gets an empty reply.
    explicit HcsScript(std::deque<std::string> replies) : replies_(std::move(replies)) {}
    // Any LF call fails the test, since HCS traffic must go through Exchange; it then returns
    // nothing.
    std::string Transact(const std::string& line) override {
        ADD_FAILURE() << "an LF line: " << line;
        return {};
    }
    bool Post(const std::string& line) override {
        ADD_FAILURE() << "an LF line: " << line;
        return false;
    }
    // The request is recorded before its frame is checked, so a wrongly framed request still shows
    // in sent; every HCS reply must be read up to the "OK" CR.
    std::string Exchange(const std::string& request, const ReplyFrame& frame) override {
        sent.push_back(request);
        EXPECT_EQ(frame.terminator, "OK\r");
        if (replies_.empty())
            return {};
        std::string reply = replies_.front();
        replies_.pop_front();
        return reply;
    }
    TransactCause Cause() const override { return {}; }
    std::vector<std::string> sent;

private:
    std::deque<std::string> replies_;
};

TEST(HcsReplies, AreRecognisedOnlyInTheDocumentsForm) {
    // The data is the text before a single CR when the reply ends in "OK" CR; a bare "OK" CR
    // yields empty data, while a missing CR or OK, two data lines or an error reply yield none.
    EXPECT_EQ(drivers::HcsData("362150\rOK\r"), "362150");
    EXPECT_EQ(drivers::HcsData("OK\r"), "");
    for (const char* bad : {"", "362150", "362150\r", "362150\rOK", "36\r2150\rOK\r", "ERR\r"})
        EXPECT_FALSE(drivers::HcsData(bad)) << bad;

    // Nine digits: 1200 hundredths is 12.0 V, 0150 hundredths is 1.5 A, and a last digit of 1
    // means constant current; eight or ten digits, a last digit of 2, a space or a sign are
    // refused.
    const std::optional<drivers::HcsReading> reading = drivers::HcsReadingOf("120001501", 1);
    ASSERT_TRUE(reading);
    EXPECT_DOUBLE_EQ(reading->volts, 12.0);
    EXPECT_DOUBLE_EQ(reading->amperes, 1.5);
    EXPECT_EQ(reading->mode, drivers::Regulation::ConstantCurrent);
    EXPECT_EQ(drivers::HcsReadingOf("120001500", 1)->mode, drivers::Regulation::ConstantVoltage);
    for (const char* bad : {"12000150", "120001502", "1200 1501", "-20001501", "1200015011"})
        EXPECT_FALSE(drivers::HcsReadingOf(bad, 1)) << bad;
}

TEST(HcsDriver, SpeaksTheFamilysCommandsAndTakesItsRatings) {
    // Seven replies for seven requests; the four refused commands below take none.
    HcsScript link(
        {"HCS-3302\rOK\r", "362150\rOK\r", "120001200\rOK\r", "OK\r", "OK\r", "OK\r", "OK\r"});
    drivers::HcsDriver driver;
    std::optional<drivers::SupplyInfo> info = driver.Identify(link);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->fields.model, "HCS-3302");
    driver.TakeRatings(*info, link);
    // GMAX's 362150 is two three-digit fields in tenths, 36.2 V and 15.0 A, and 36.2 V is rated as
    // 36.
    EXPECT_DOUBLE_EQ(info->channels.at(0).maxVolts, 36.2);
    EXPECT_DOUBLE_EQ(info->channels.at(0).maxAmperes, 15.0);
    EXPECT_EQ(info->rating.ratedVoltage, 36);

    const std::optional<drivers::PolledReading> reading = driver.Poll(link);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->texts.voltage, "12.00");
    EXPECT_EQ(reading->texts.current, "1.20");
    EXPECT_EQ(reading->texts.power, "14.40");
    EXPECT_EQ(reading->mode, drivers::Regulation::ConstantVoltage);

    EXPECT_EQ(driver.Send("SOUR:VOLT 12.70", link), "OK");
    EXPECT_EQ(driver.Send("SOUR:CURR 1.30", link), "OK");
    EXPECT_EQ(driver.Send("OUTP ON", link), "OK");
    EXPECT_EQ(driver.Send("SOUR:APPLY M3", link), "OK");
    // Beyond three digits of tenths, off the tenths that the command path rounds to (so never
    // judged for this supply), or a memory the family lacks: nothing is sent.
    EXPECT_EQ(driver.Send("SOUR:VOLT 100.00", link), std::nullopt);
    EXPECT_EQ(driver.Send("SOUR:CURR 0.05", link), std::nullopt);
    EXPECT_EQ(driver.Send("SOUR:VOLT 12.25", link), std::nullopt);
    EXPECT_EQ(driver.Send("SOUR:APPLY M4", link), std::nullopt);
    // Setpoints go as three digits of tenths, 12.70 as VOLT127 and 1.30 as CURR013; memory M3 is
    // sent as RUNM2, one below its number.
    EXPECT_EQ(link.sent, (std::vector<std::string>{"GMOD\r", "GMAX\r", "GETD\r", "VOLT127\r",
                                                   "CURR013\r", "SOUT0\r", "RUNM2\r"}));
}

TEST(HcsDriver, RepliesNotOfTheFormAreDroppedOrRefused) {
    // An eight-digit reading and a seven-digit GMAX reply: the poll still returns, only without a
    // voltage text, while the ratings throw.
    HcsScript link({"12000150\rOK\r", "0001000\rOK\r"});
    drivers::HcsDriver driver;
    const std::optional<drivers::PolledReading> reading = driver.Poll(link);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->texts.voltage, "");
    drivers::SupplyInfo info;
    EXPECT_THROW(driver.TakeRatings(info, link), EConvertError);
}

} // namespace

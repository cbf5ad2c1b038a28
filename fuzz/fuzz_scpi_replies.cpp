// The SCPI driver and the auto probe fed whatever a supply may send: each line of the input is
// the next reply. Nothing but the documented errors escapes; ratings that are taken are usable;
// a reading's texts are either the numbers the read-outs show or a text the worker drops.

#include <cmath>
#include <deque>

#include "common/Errors.h"
#include "drivers/Command.h"
#include "drivers/Probe.h"
#include "drivers/ScpiDriver.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/ProbeCheck.h"

namespace {

class ReplayLink : public drivers::ILink {
public:
    explicit ReplayLink(const std::string& input) {
        std::size_t start = 0;
        for (std::size_t end; (end = input.find('\n', start)) != std::string::npos; start = end + 1)
            replies_.push_back(input.substr(start, end - start));
        replies_.push_back(input.substr(start));
    }
    std::string Transact(const std::string&) override {
        if (replies_.empty())
            return {};
        std::string reply = replies_.front();
        replies_.pop_front();
        return reply;
    }
    bool Post(const std::string&) override { return true; }
    std::string Exchange(const std::string& request, const ReplyFrame&) override {
        return Transact(request);
    }
    TransactCause Cause() const override { return {}; }

private:
    std::deque<std::string> replies_;
};

void CheckRatings(const std::string& input) {
    ReplayLink link(input);
    drivers::ScpiDriver driver(2);
    std::optional<drivers::SupplyInfo> info = driver.Identify(link);
    if (!info)
        return;
    try {
        driver.TakeRatings(*info, link);
        fuzz::Check(info->channels.size() == 1, "ratings without their channel");
        const drivers::ChannelRating& rating = info->channels.front();
        fuzz::Check(std::isfinite(rating.maxVolts) && rating.maxVolts > 0 &&
                        std::isfinite(rating.maxAmperes) && rating.maxAmperes > 0,
                    "a rating taken that no setpoint can use");
    } catch (const EConvertError&) {
    }
}

// With the ratings taken first, the input's replies also decide whether the poll is one
// compound message.
void CheckReading(const std::string& input, bool ratingsFirst) {
    ReplayLink link(input);
    drivers::ScpiDriver driver(std::nullopt);
    if (ratingsFirst) {
        drivers::SupplyInfo info;
        try {
            driver.TakeRatings(info, link);
        } catch (const EConvertError&) {
            return;
        }
    }
    const std::optional<drivers::PolledReading> reading = driver.Poll(link);
    if (!reading)
        return;
    try {
        const double volts = MeasurementToDouble(reading->texts.voltage);
        const double amperes = MeasurementToDouble(reading->texts.current);
        const double watts = MeasurementToDouble(reading->texts.power);
        fuzz::Check(std::isfinite(volts) && std::isfinite(amperes) && std::isfinite(watts),
                    "a reading that converts to a value that is not finite");
    } catch (const EConvertError&) {
    }
}

} // namespace

// The probe reaches the register family, whose refusals are logged.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::LogNowhere();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = fuzz::AsText(data, size);
    CheckRatings(input);
    CheckReading(input, false);
    CheckReading(input, true);
    ReplayLink probed(input);
    fuzz::CheckProbe(probed);
    drivers::ScpiNoError(input);
    drivers::ScpiBoolean(input);
    ReplayLink link(input);
    drivers::ScpiDriver(std::nullopt).Send("SOUR:VOLT 1.00", link);
    drivers::ParseCommandLine(input);
    return 0;
}

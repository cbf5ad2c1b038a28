// The HCS driver fed whatever a supply may send: the input is a row of replies, each a length
// byte and that many bytes. Nothing but the documented errors escapes; ratings that are taken
// are usable; a reading's texts are either the document's numbers or empty, so the worker drops
// them.

#include <cmath>

#include "common/Errors.h"
#include "drivers/HcsDriver.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/ReplayLink.h"

namespace {

using fuzz::ReplayLink;

void CheckRatings(const std::string& input) {
    ReplayLink link(input);
    drivers::HcsDriver driver;
    std::optional<drivers::SupplyInfo> info = driver.Identify(link);
    if (!info)
        return;
    try {
        driver.TakeRatings(*info, link);
        const drivers::ChannelRating& rating = info->channels.at(0);
        fuzz::Check(rating.maxVolts > 0 && rating.maxVolts < 100 && rating.maxAmperes > 0 &&
                        rating.maxAmperes < 100,
                    "a rating taken that is not three digits of tenths");
    } catch (const EConvertError&) {
    }
}

void CheckReading(const std::string& input) {
    ReplayLink link(input);
    drivers::HcsDriver driver;
    const std::optional<drivers::PolledReading> reading = driver.Poll(link);
    if (!reading || reading->texts.voltage.empty())
        return;
    const double volts = MeasurementToDouble(reading->texts.voltage);
    const double amperes = MeasurementToDouble(reading->texts.current);
    fuzz::Check(volts >= 0 && volts < 100 && amperes >= 0 && amperes < 100,
                "a reading beyond four digits of hundredths");
    fuzz::Check(std::fabs(MeasurementToDouble(reading->texts.power) - volts * amperes) < 0.01,
                "a power that is not V x I");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = fuzz::AsText(data, size);
    CheckRatings(input);
    CheckReading(input);
    drivers::HcsData(input);
    ReplayLink link(input);
    drivers::HcsDriver().Send("SOUR:VOLT 1.00", link);
    return 0;
}

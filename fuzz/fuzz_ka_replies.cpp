// The KA driver and the auto probe fed whatever a supply may send. The input is a row of replies,
// each a length byte and that many bytes (a KA reply may hold any byte). Nothing but the
// documented errors escapes; a model that is taken has usable ratings; a reading's texts are
// either the document's fixed-width numbers or empty, so the worker drops them.

#include <cmath>

#include "common/Errors.h"
#include "drivers/KaDriver.h"
#include "drivers/Probe.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/ProbeCheck.h"
#include "fuzz/ReplayLink.h"

namespace {

using fuzz::ReplayLink;

// No pause: nothing listens here.
drivers::KaDriver Driver() {
    return drivers::KaDriver(1, std::chrono::milliseconds(0));
}

void CheckRatings(const std::string& input) {
    ReplayLink link(input);
    drivers::KaDriver driver = Driver();
    std::optional<drivers::SupplyInfo> info = driver.Identify(link);
    if (!info)
        return;
    try {
        driver.TakeRatings(*info, link);
        fuzz::Check(info->channels.size() == 1, "ratings without their channel");
        const drivers::ChannelRating& rating = info->channels.front();
        fuzz::Check(rating.maxVolts > 0 && rating.maxVolts < 100 && rating.maxAmperes > 0 &&
                        rating.maxAmperes < 100,
                    "a rating taken that is not two digits of the model name");
    } catch (const EConvertError&) {
    }
}

void CheckNumber(const std::string& text) {
    if (text.empty())
        return;
    fuzz::Check(text.size() == 5, "a reading text not of the document's width");
    const double value = MeasurementToDouble(text);
    fuzz::Check(std::isfinite(value) && value >= 0 && value < 1000, "a reading out of its form");
}

void CheckReading(const std::string& input) {
    ReplayLink link(input);
    drivers::KaDriver driver = Driver();
    const std::optional<drivers::PolledReading> reading = driver.Poll(link);
    if (!reading)
        return;
    CheckNumber(reading->texts.voltage);
    CheckNumber(reading->texts.current);
    fuzz::Check(reading->texts.voltage.empty() == reading->texts.power.empty(),
                "a power without both of its factors");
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
    CheckReading(input);
    ReplayLink probed(input);
    fuzz::CheckProbe(probed);
    drivers::KaStatusOf(input);
    ReplayLink link(input);
    drivers::KaDriver driver = Driver();
    driver.Send("SOUR:VOLT 1.00", link);
    driver.Send("OUTP ON", link);
    return 0;
}

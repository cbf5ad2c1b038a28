/*
 * Turns a model text into ratings and simulates the supply: setpoints clamped to those ratings,
 * preset recall, and readings of a resistive load with noise at the meter's resolution. The
 * constructor needs a model that ParseModel accepts and starts from preset 1; Measure counts every
 * call, so the over-range fault falls on a fixed rhythm of calls whether the output is on or not.
 */
#include "Supply.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace sim {
namespace {

bool AllDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The meter resolves 10 mV and 10 mA; the power is computed from what it shows.
double ToMeterResolution(double value) {
    // Rounds to two decimals: 12.3456 becomes 1234.56, then 1235, then 12.35.
    return std::round(value * 100) / 100;
}

} // namespace

std::optional<Rating> ParseModel(const std::string& model) {
    // Shortest form: 3 skipped, 1 volt digit, 2 ampere digits, the mark.
    if (model.size() < 7)
        return std::nullopt;
    // Drops the three leading characters and the final mark; with "XYZ3005A" numbers is "3005",
    // volts "30" and amperes "05", so 30 V, 5 A and a single preset.
    const std::string numbers = model.substr(3, model.size() - 4);
    const std::string volts = numbers.substr(0, numbers.size() - 2);
    const std::string amperes = numbers.substr(numbers.size() - 2);
    // At most six volt digits keep std::stoi within int range.
    if (!AllDigits(volts) || !AllDigits(amperes) || volts.size() > 6)
        return std::nullopt;
    Rating rating;
    rating.volts = std::stoi(volts);
    rating.amperes = std::stoi(amperes);
    rating.singlePreset = std::toupper(static_cast<unsigned char>(model.back())) == 'A';
    return rating;
}

Supply::Supply(const std::string& model, double loadOhms, double noise, std::uint32_t seed)
    : model_(model), rating_(ParseModel(model).value()), loadOhms_(loadOhms), noise_(noise),
      random_(seed) {
    ApplyPreset(1);
}

void Supply::SetVoltage(double volts) {
    voltageSet_ = std::clamp(volts, 0.0, 1.0 * rating_.volts);
}

void Supply::SetCurrent(double amperes) {
    currentSet_ = std::clamp(amperes, 0.0, 1.0 * rating_.amperes);
}

bool Supply::ApplyPreset(int number) {
    const int offered = rating_.singlePreset ? 1 : static_cast<int>(kPresets.size());
    if (number < 1 || number > offered)
        return false;
    SetVoltage(kPresets[number - 1].volts);
    SetCurrent(kPresets[number - 1].amperes);
    return true;
}

Reading Supply::Measure() {
    ++measurements_;
    // With overRangeEvery_ at 3, calls 3, 6, 9 and so on read over range.
    if (overRangeEvery_ > 0 && measurements_ % overRangeEvery_ == 0)
        return {2.0 * rating_.volts, 0, 0, true};
    if (!outputOn_)
        return {};
    // The lower of the voltage setpoint and what the current limit drives through the load: 12 V
    // and 2 A into 10 ohms gives 12 V and 1.2 A; into 4 ohms, 8 V and 2 A.
    const double volts = std::min(voltageSet_, currentSet_ * loadOhms_);
    const double amperes = volts / loadOhms_;
    std::uniform_real_distribution<double> jitter(-noise_, noise_);
    Reading reading;
    reading.volts = ToMeterResolution(std::max(0.0, volts + jitter(random_)));
    reading.amperes = ToMeterResolution(std::max(0.0, amperes + jitter(random_)));
    reading.watts = reading.volts * reading.amperes;
    return reading;
}

} // namespace sim

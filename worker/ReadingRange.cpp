#include "worker/ReadingRange.h"

#include <cmath>

namespace {

// A reading beyond its range by more than this is no measurement (a meter's own overshoot stays
// well within it).
constexpr double kOverRange = 1.1;
// SCPI's "not a number" is 9.91E37; no supply measures anything near it.
constexpr double kOverflowMark = 9.9e37;

bool IsNumber(double value) {
    return std::isfinite(value) && std::abs(value) < kOverflowMark;
}

bool WithinRange(double value, double max, double step) {
    return value >= -step && (max <= 0 || value <= max * kOverRange);
}

} // namespace

std::optional<drivers::ChannelRating> RangeOf(const SupplyIdentity& identity) {
    if (identity.channelRating)
        return identity.channelRating;
    if (identity.ratedVoltage <= 0 && identity.ratedCurrent <= 0)
        return std::nullopt;
    drivers::ChannelRating rated;
    rated.maxVolts = identity.ratedVoltage;
    rated.maxAmperes = identity.ratedCurrent;
    return rated;
}

bool IsMeasurement(const Measurement& reading, const std::optional<drivers::ChannelRating>& range) {
    if (!IsNumber(reading.volts) || !IsNumber(reading.amperes) || !IsNumber(reading.watts))
        return false;
    if (!range)
        return true;
    const double maxWatts = range->maxVolts * range->maxAmperes;
    return WithinRange(reading.volts, range->maxVolts, range->voltStep) &&
           WithinRange(reading.amperes, range->maxAmperes, range->ampereStep) &&
           (maxWatts <= 0 || reading.watts <= maxWatts * kOverRange);
}

/*
 * Stores readings column by column and answers questions about stretches from summaries.
 * TakeRowTime refuses rows earlier than the last one, so times_ stays sorted for the binary
 * searches in TimeAt and StretchBetween. AppendReading also records offset changes and line
 * breaks. Summarise then extends the per-channel extremes and BlockSums, which hold sums and
 * squares of deviations plus trapezoid energy and charge. Statistics and Extremes query these
 * instead of walking the whole stretch.
 */
#include "review/RecordingData.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::size_t kAmperes = static_cast<std::size_t>(Channel::Amperes);
constexpr std::size_t kWatts = static_cast<std::size_t>(Channel::Watts);
constexpr double kMsPerHour = 3600.0 * 1000.0;

} // namespace

RecordingTime RecordingData::TimeAt(std::size_t index) const {
    const auto after =
        std::upper_bound(offsets_.begin(), offsets_.end(), index,
                         [](std::size_t i, const std::pair<std::size_t, std::optional<int>>& run) {
                             return i < run.first;
                         });
    // offsets_ holds the index where each offset starts; upper_bound finds the first entry
    // starting after index, and the one before it applies, e.g. entries at 0 and 100 give index
    // 150 the second offset.
    return {times_[index], after == offsets_.begin() ? std::nullopt : (after - 1)->second};
}

RecordingTime RecordingData::InRecordingZone(const RecordingTime& time) const {
    // A time with its own offset, or a recording whose first row has none, is returned unchanged.
    // Otherwise a time with first offset 60 has 3,600,000 ms subtracted and takes offset 60.
    if (time.offsetMinutes || !firstTime_ || !firstTime_->offsetMinutes)
        return time;
    const int offset = *firstTime_->offsetMinutes;
    return {time.ms - int64_t{offset} * 60000, offset};
}

Stretch RecordingData::StretchBetween(std::optional<RecordingTime> from,
                                      std::optional<RecordingTime> to) const {
    Stretch stretch;
    if (!firstTime_)
        return stretch;
    // Missing ends default to the first and last row, which may be gap rows rather than readings.
    stretch.from = from ? InRecordingZone(*from) : *firstTime_;
    stretch.to = to ? InRecordingZone(*to) : *lastTime_;
    const int64_t fromMs = stretch.from->ms, toMs = stretch.to->ms;
    // lower_bound on from and upper_bound on to make both ends inclusive; the max keeps last from
    // falling below first when to precedes from.
    stretch.first = std::lower_bound(times_.begin(), times_.end(), fromMs) - times_.begin();
    stretch.last =
        std::max(stretch.first, std::size_t(std::upper_bound(times_.begin(), times_.end(), toMs) -
                                            times_.begin()));
    auto before = [](const RecordingEvent& event, int64_t ms) { return event.time.ms < ms; };
    auto after = [](int64_t ms, const RecordingEvent& event) { return ms < event.time.ms; };
    // These searches rely on events having been appended in time order.
    stretch.firstEvent =
        std::lower_bound(events_.begin(), events_.end(), fromMs, before) - events_.begin();
    stretch.lastEvent =
        std::max(stretch.firstEvent,
                 std::size_t(std::upper_bound(events_.begin(), events_.end(), toMs, after) -
                             events_.begin()));
    return stretch;
}

StretchStatistics RecordingData::Statistics(std::size_t first, std::size_t last) const {
    StretchStatistics statistics;
    last = std::min(last, Size());
    if (first >= last)
        return statistics;
    // last was clamped to Size above, so a larger end is accepted, and an empty or reversed range
    // gives zero readings.
    const std::size_t count = last - first;
    statistics.readings = count;
    for (std::size_t c = 0; c < kChannels.size(); ++c) {
        const auto deviation = [this, c](std::size_t i) { return Deviation(c, i); };
        const auto square = [this, c](std::size_t i) { return Deviation(c, i) * Deviation(c, i); };
        // The sums are of deviations from the first reading, so a large steady value does not
        // drown small changes. Variance is the mean square minus the squared mean, clamped at 0
        // against rounding.
        const double meanDeviation = sums_[c].Sum(first, last, deviation) / double(count);
        const double meanSquare = squares_[c].Sum(first, last, square) / double(count);
        const double variance = std::max(0.0, meanSquare - meanDeviation * meanDeviation);
        const ExtremaPyramid::Extrema extrema = Extremes(kChannels[c], first, last);
        ChannelStatistics& channel = statistics.channels[c];
        channel.min = extrema.min;
        channel.max = extrema.max;
        channel.mean = reference_[c] + meanDeviation;
        channel.std = std::sqrt(variance);
        // The mean of the squared values equals mean² plus variance, which gives rms without a
        // separate sum.
        channel.rms = std::sqrt(channel.mean * channel.mean + variance);
    }
    // The trapezoid ending at the first reading reaches outside the stretch.
    const auto energy = [this](std::size_t i) { return Trapezoid(kWatts, i); };
    const auto charge = [this](std::size_t i) { return Trapezoid(kAmperes, i); };
    // Starting at first + 1 leaves out the trapezoid from first - 1 to first, so a stretch of one
    // reading has no energy or charge.
    statistics.energyWh = energy_.Sum(first + 1, last, energy);
    statistics.chargeAh = charge_.Sum(first + 1, last, charge);
    return statistics;
}

ExtremaPyramid::Extrema RecordingData::Extremes(Channel channel, std::size_t first,
                                                std::size_t last) const {
    const std::size_t c = static_cast<std::size_t>(channel);
    return extremes_[c].Query(first, std::min(last, Size()),
                              [this, c](std::size_t i) { return values_[c][i]; });
}

double RecordingData::Trapezoid(std::size_t channel, std::size_t index) const {
    if (index == 0)
        return 0;
    // Example: 100 W then 120 W, 1000 ms apart, give 110 * 1000 / 3,600,000 ≈ 0.0306 Wh.
    const int64_t span = times_[index] - times_[index - 1];
    if (span > kMaxJoinedGapMs)
        return 0;
    return (values_[channel][index - 1] + values_[channel][index]) / 2 * double(span) / kMsPerHour;
}

bool RecordingData::TakeRowTime(const RecordingTime& time) {
    // A row at the same ms as the last one is accepted; only earlier rows are refused.
    if (lastTime_ && time.ms < lastTime_->ms)
        return false;
    if (!firstTime_)
        firstTime_ = time;
    lastTime_ = time;
    return true;
}

bool RecordingData::AppendReading(const RecordingTime& time, const std::array<double, 3>& values) {
    if (!TakeRowTime(time))
        return false;
    // The first reading becomes the reference that Deviation subtracts.
    if (times_.empty())
        reference_ = values;
    // An entry is added only where the offset differs from the previous reading's, so a recording
    // in one zone has a single entry.
    if (offsets_.empty() || offsets_.back().second != time.offsetMinutes)
        offsets_.emplace_back(times_.size(), time.offsetMinutes);
    // The first reading never gets a break, since there is no line before it to break.
    if (!times_.empty() && (gapSinceReading_ || time.ms - times_.back() > kMaxJoinedGapMs))
        breaks_.push_back(times_.size());
    gapSinceReading_ = false;
    times_.push_back(time.ms);
    for (std::size_t c = 0; c < values.size(); ++c)
        values_[c].push_back(values[c]);
    return true;
}

bool RecordingData::AppendGap(const RecordingTime& time) {
    if (!TakeRowTime(time))
        return false;
    gaps_.push_back(time.ms);
    // A gap before any reading sets no break, as there is no line yet.
    gapSinceReading_ = !times_.empty();
    return true;
}

void RecordingData::AppendEvent(RecordingEvent event) {
    events_.push_back(std::move(event));
}

void RecordingData::Skip(std::size_t line, std::string reason) {
    // Every call is counted, but only the first kMaxSkippedKept reasons are stored.
    if (skippedCount_++ < kMaxSkippedKept)
        skipped_.push_back({line, std::move(reason)});
}

// BlockSums stores only whole blocks, so the newest readings stay outside the stored prefixes
// until a block fills; Sum visits those readings directly.
void RecordingData::Summarise() {
    const std::size_t count = Size();
    for (std::size_t c = 0; c < kChannels.size(); ++c) {
        extremes_[c].Extend(count, [this, c](std::size_t i) { return values_[c][i]; });
        sums_[c].Extend(count, [this, c](std::size_t i) { return Deviation(c, i); });
        squares_[c].Extend(count,
                           [this, c](std::size_t i) { return Deviation(c, i) * Deviation(c, i); });
    }
    energy_.Extend(count, [this](std::size_t i) { return Trapezoid(kWatts, i); });
    charge_.Extend(count, [this](std::size_t i) { return Trapezoid(kAmperes, i); });
}

/*
 * Keeps live readings in a RecordingData and maps the charts' sample numbers to reading indexes
 * through runs, each a stretch of samples that count up by one. AppendReading starts a new run
 * wherever a sample skips ahead, and clamps times with NotBeforeLast so the data stays in time
 * order. CountBefore and SampleAt search the runs to turn samples into indexes and indexes back
 * into samples.
 */
#include "review/LiveReadings.h"

#include <algorithm>
#include <cmath>

bool LiveReadings::AppendReading(double sample, const RecordingTime& time,
                                 const std::array<double, 3>& values) {
    if (!std::isfinite(sample) || (!runs_.empty() && sample <= lastSample_))
        return false;
    // A sample one above the last continues the current run; any other rise, e.g. 10 after 5,
    // starts a new run at index Size().
    if (runs_.empty() || sample != lastSample_ + 1)
        runs_.push_back({sample, data_.Size()});
    lastSample_ = sample;
    // In time order by NotBeforeLast, so the data keeps it.
    data_.AppendReading(NotBeforeLast(time), values);
    data_.Summarise();
    return true;
}

void LiveReadings::AppendEvent(const RecordingTime& time, std::string text) {
    data_.AppendEvent({NotBeforeLast(time), std::move(text)});
}

RecordingTime LiveReadings::NotBeforeLast(RecordingTime time) {
    // Readings and events are kept in time order, which a stretch's search relies on.
    time.ms = std::max(time.ms, lastMs_);
    lastMs_ = time.ms;
    return time;
}

std::size_t LiveReadings::CountBefore(double sample, bool orAt) const {
    const auto next =
        std::upper_bound(runs_.begin(), runs_.end(), sample,
                         [](double s, const Run& run) { return s < run.firstSample; });
    if (next == runs_.begin())
        return 0;
    const Run& run = *(next - 1);
    const std::size_t end = next == runs_.end() ? data_.Size() : next->firstIndex;
    // Example: run {100, 40} with 5 readings before the next run; sample 102.5 gives offset 2.5,
    // so ceil gives 3 readings below it and floor + 1 gives 3 at or below it, index 43 either way;
    // the min caps samples past the run's last reading at its length.
    const double offset = sample - run.firstSample;
    const double counted =
        std::min(orAt ? std::floor(offset) + 1 : std::ceil(offset), double(end - run.firstIndex));
    return run.firstIndex + std::size_t(counted);
}

double LiveReadings::SampleAt(std::size_t index) const {
    const auto after =
        std::upper_bound(runs_.begin(), runs_.end(), index,
                         [](std::size_t i, const Run& run) { return i < run.firstIndex; });
    // index must be a kept reading, so some run starts at or before it and after - 1 is valid.
    const Run& run = *(after - 1);
    return run.firstSample + double(index - run.firstIndex);
}

Stretch LiveReadings::StretchOfSamples(double fromSample, double toSample) const {
    Stretch stretch;
    stretch.first = CountBefore(fromSample, false);
    stretch.last = std::max(stretch.first, CountBefore(toSample, true));
    if (stretch.first == stretch.last)
        return stretch;
    const Stretch between =
        data_.StretchBetween(data_.TimeAt(stretch.first), data_.TimeAt(stretch.last - 1));
    stretch.from = between.from;
    stretch.to = between.to;
    stretch.firstEvent = between.firstEvent;
    stretch.lastEvent = between.lastEvent;
    return stretch;
}

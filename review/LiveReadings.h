#pragma once
// The readings of the live charts as a recording, so that a stretch selected on the charts gets
// the figures a recording read back gets: each reading with the time it arrived and its sample
// number (the charts' key), and the events of the cycles. The charts keep every point since the
// window was made and number a later worker's points after the earlier ones: the charts draw
// from the readings kept here, the one copy of every reading.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "review/RecordingData.h"

class LiveReadings {
public:
    // Keeps the reading; false (nothing kept) when its sample is not a number above the last
    // one's. A time before the last one kept (the clock was set back) counts as that one.
    bool AppendReading(double sample, const RecordingTime& time,
                       const std::array<double, 3>& values);
    void AppendEvent(const RecordingTime& time, std::string text);

    const RecordingData& Data() const { return data_; }
    // The sample number of reading index (a chart's key).
    double SampleAt(std::size_t index) const;
    // The index of the first reading whose sample is not below the given one; Size() when none.
    std::size_t FirstFrom(double sample) const { return CountBefore(sample, false); }

    // The readings whose sample lies in [fromSample, toSample], from the first one's time to the
    // last one's, and the events between those times. No times when there is no such reading.
    Stretch StretchOfSamples(double fromSample, double toSample) const;

private:
    // A run of readings whose samples count up by one: the first one's sample and index.
    struct Run {
        double firstSample;
        std::size_t firstIndex;
    };
    // The number of readings whose sample is below the given one (or, with orAt, not above it).
    std::size_t CountBefore(double sample, bool orAt) const;
    RecordingTime NotBeforeLast(RecordingTime time);

    RecordingData data_;
    // A worker counts its samples one by one, so a few runs number every reading.
    std::vector<Run> runs_;
    double lastSample_ = 0;
    int64_t lastMs_ = 0;
};

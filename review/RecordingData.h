#pragma once
// A recording as read back: its readings in time order, the rows that had no reading (gaps), its
// events, the lines that could not be read, and the supply's identity from the .ini beside it.
// It answers the statistics of any stretch of readings from summaries (prefix sums and extremes
// of blocks), without visiting the stretch.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/ExtremaPyramid.h"
#include "review/BlockSums.h"
#include "review/RecordingTime.h"

enum class Channel { Volts, Amperes, Watts };
inline constexpr std::array<Channel, 3> kChannels = {Channel::Volts, Channel::Amperes,
                                                     Channel::Watts};

// Consecutive readings further apart than this are not joined: no energy or charge is counted
// between them, and the charts leave a gap.
inline constexpr int64_t kMaxJoinedGapMs = 5000;

struct RecordingEvent {
    RecordingTime time;
    std::string text;
    std::size_t line = 0;
};

struct SkippedLine {
    std::size_t line = 0;
    std::string reason;
};

struct ChannelStatistics {
    double min = 0;
    double max = 0;
    double mean = 0;
    double rms = 0;
    double std = 0; // of the readings themselves (divided by their count)
};

struct StretchStatistics {
    std::size_t readings = 0;
    // Meaningful when there are readings.
    std::array<ChannelStatistics, 3> channels{};
    double energyWh = 0;
    double chargeAh = 0;

    const ChannelStatistics& Of(Channel channel) const {
        return channels[static_cast<std::size_t>(channel)];
    }
};

// A stretch of a recording's time: its readings [first, last) and events [firstEvent, lastEvent).
struct Stretch {
    std::optional<RecordingTime> from, to; // none for a recording without rows
    std::size_t first = 0, last = 0;
    std::size_t firstEvent = 0, lastEvent = 0;
};

// The supply's identity as the .ini beside the recording gives it: key and value, in the order
// the recording writes them.
struct RecordingIdentity {
    std::vector<std::pair<std::string, std::string>> fields;
    std::string problem; // why there is none: no .ini, or one without its [device] section
};

class RecordingData {
public:
    // At most this many skipped lines are kept one by one; SkippedCount counts them all.
    static constexpr std::size_t kMaxSkippedKept = 1000;

    std::size_t Size() const { return times_.size(); }
    int64_t TimeMs(std::size_t index) const { return times_[index]; }
    // The reading's time with the offset its row gave.
    RecordingTime TimeAt(std::size_t index) const;
    double Value(Channel channel, std::size_t index) const {
        return values_[static_cast<std::size_t>(channel)][index];
    }
    // Times of the rows without a reading.
    const std::vector<int64_t>& Gaps() const { return gaps_; }
    // The readings before which a chart's line breaks, ascending: a row without a reading lies
    // between the reading and the one before it, or the two are more than kMaxJoinedGapMs apart.
    const std::vector<std::size_t>& LineBreaks() const { return breaks_; }
    const std::vector<RecordingEvent>& Events() const { return events_; }
    const std::vector<SkippedLine>& Skipped() const { return skipped_; }
    std::size_t SkippedCount() const { return skippedCount_; }
    const RecordingIdentity& Identity() const { return identity_; }

    // The first and last row's time, readings or not.
    std::optional<RecordingTime> FirstTime() const { return firstTime_; }
    std::optional<RecordingTime> LastTime() const { return lastTime_; }

    // The time as the recording means it: a time without offset is taken in the offset of the
    // recording's first row.
    RecordingTime InRecordingZone(const RecordingTime& time) const;

    // [from, to], each end inclusive and defaulting to the recording's first or last row.
    Stretch StretchBetween(std::optional<RecordingTime> from,
                           std::optional<RecordingTime> to) const;

    // Statistics of readings [first, last): from the summaries, in time independent of the length.
    StretchStatistics Statistics(std::size_t first, std::size_t last) const;
    // The smallest and largest value of readings [first, last), from the same summaries.
    ExtremaPyramid::Extrema Extremes(Channel channel, std::size_t first, std::size_t last) const;

    // ---- Filled by the reader, rows in the order of the file --------------------------------
    // False (nothing kept) when the row's time is before the last row's.
    bool AppendReading(const RecordingTime& time, const std::array<double, 3>& values);
    bool AppendGap(const RecordingTime& time);
    void AppendEvent(RecordingEvent event);
    void Skip(std::size_t line, std::string reason);
    void SetIdentity(RecordingIdentity identity) { identity_ = std::move(identity); }
    // Brings the summaries up to the readings appended so far.
    void Summarise();

private:
    bool TakeRowTime(const RecordingTime& time);
    // The shifted value (from the first reading) whose sums give mean and spread without losing
    // digits to a large constant part.
    double Deviation(std::size_t channel, std::size_t index) const {
        return values_[channel][index] - reference_[channel];
    }
    // Energy (channel Watts, Wh) or charge (channel Amperes, Ah) of the trapezoid from reading
    // index - 1 to index; 0 across a gap.
    double Trapezoid(std::size_t channel, std::size_t index) const;

    std::deque<int64_t> times_;
    std::array<std::deque<double>, 3> values_;
    // Where the offset from UTC changes: first reading index and the offset from there on.
    std::vector<std::pair<std::size_t, std::optional<int>>> offsets_;
    std::vector<int64_t> gaps_;
    std::vector<std::size_t> breaks_;
    bool gapSinceReading_ = false; // a row without a reading came after the last reading
    std::vector<RecordingEvent> events_;
    std::vector<SkippedLine> skipped_;
    std::size_t skippedCount_ = 0;
    RecordingIdentity identity_;
    std::optional<RecordingTime> firstTime_, lastTime_;

    std::array<double, 3> reference_{};
    std::array<ExtremaPyramid, 3> extremes_;
    std::array<BlockSums, 3> sums_, squares_;
    BlockSums energy_, charge_;
};

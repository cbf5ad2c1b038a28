// Recordings read back: the time column, the reader on files as they are found, and the
// statistics of any stretch, checked against values worked out here by other means.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>

#include "RecordingFixture.h"
#include "review/CsvRecords.h"
#include "review/RecordingReader.h"
#include "support/Language.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using coretest::At;
using coretest::RecordingFiles;

// The header without the three state columns, as a supply that does not report its state writes
// it.
constexpr const char* kHeader = "time,sample,voltage_V,current_A,power_W,event\r\n";

// "2026-12-11T<hh:mm:ss.mmm>+08:00" for seconds after the day's start, on into the next day.
std::string TimeText(double seconds) {
    // The seconds are rounded to whole milliseconds and split into days and time of day. For
    // example, 86400.5 s gives ms 86400500, day 1 and ofDay 500, which is the 12th at
    // 00:00:00.500.
    const long ms = std::lround(seconds * 1000);
    const long day = ms / 86400000, ofDay = ms % 86400000;
    char text[64];
    // Only the day of the month moves on, which holds for the few days these tests span.
    std::snprintf(text, sizeof text, "2026-12-%02ldT%02ld:%02ld:%02ld.%03ld+08:00", 11 + day,
                  ofDay / 3600000, ofDay / 60000 % 60, ofDay / 1000 % 60, ofDay % 1000);
    return text;
}

// The sample is always 1. %.17g writes enough digits for each double to be read back exactly, so
// the values parsed can be compared with ==.
std::string Row(double seconds, double volts, double amperes, double watts,
                const std::string& event = "") {
    char values[96];
    std::snprintf(values, sizeof values, ",1,%.17g,%.17g,%.17g,", volts, amperes, watts);
    return TimeText(seconds) + values + event + "\r\n";
}

// A row with a time but no sample, no values and no event.
std::string NoReading(double seconds) {
    return TimeText(seconds) + ",,,,,\r\n";
}

// ---- The time column ----------------------------------------------------------------------------

struct TimeCase {
    const char* name;
    const char* text;
    int64_t ms; // since the epoch (or since the epoch of the text's own zone)
    // The offset in minutes, or nullopt when the text has none.
    std::optional<int> offset;
};

class TimeColumn : public ::testing::TestWithParam<TimeCase> {};

// ms is the instant counted from the epoch in UTC, so the same instant written with different
// offsets gives the same ms.
TEST_P(TimeColumn, ReadsEachFormThatRecordingsAndSpreadsheetsWrite) {
    const std::optional<RecordingTime> time = ParseRecordingTime(GetParam().text);
    ASSERT_TRUE(time);
    EXPECT_EQ(time->ms, GetParam().ms);
    EXPECT_EQ(time->offsetMinutes, GetParam().offset);
}

// 2026-12-11T06:03:28.512Z is 1796969008512 ms after the epoch (date -d ... +%s).
const TimeCase kTimeForms[] = {
    {"AsRecorded", "2026-12-11T14:03:28.512+08:00", 1796969008512, 480},
    {"Utc", "2026-12-11T06:03:28.512Z", 1796969008512, 0},
    {"OffsetWithoutColon", "2026-12-11T01:33:28.512-0430", 1796969008512, -270},
    {"BlankForTAndNoFraction", "2026-12-11 14:03:28+08:00", 1796969008000, 480},
    {"MicrosecondsCut", "2026-12-11T14:03:28.512999+08:00", 1796969008512, 480},
    {"NoSeconds", "2026-12-11T14:03+08:00", 1796968980000, 480},
    {"NoOffset", "2026-12-11T06:03:28.512", 1796969008512, std::nullopt},
    {"LeapDay", "2028-02-29T00:00:00Z", 1835395200000, 0},
};
INSTANTIATE_TEST_SUITE_P(Forms, TimeColumn, ::testing::ValuesIn(kTimeForms),
                         [](const auto& info) { return std::string(info.param.name); });

// The text is refused when a part is missing or out of range: month 13, 29 February in a year that
// is not a leap year, or hour 24. It is also refused for a dot with no digits, a one-digit offset,
// a blank before the offset, a trailing character, or a day-first form with slashes.
TEST(TimeColumnRefuses, WhatIsNoTimeOrNoDay) {
    for (const char* text :
         {"", "time", "2026-12-11", "2026-13-01T00:00:00", "2026-02-29T00:00:00",
          "2026-12-11T24:00:00", "2026-12-11T14:03:28.+08:00", "2026-12-11T14:03:28+8",
          "2026-12-11T14:03:28 +08:00", "2026-12-11T14:03:28+08:00x", "12/11/2026 14:03"})
        EXPECT_FALSE(ParseRecordingTime(text)) << text;
}

// Formatting gives back the parsed text exactly: three millisecond digits, an offset with a colon,
// a time before the epoch (negative ms) and a time without an offset.
TEST(TimeColumnFormat, GivesBackWhatTheRecordingWrote) {
    for (const char* text : {"2026-12-11T14:03:28.512+08:00", "1969-12-31T23:59:59.999-03:30",
                             "2026-12-11T14:03:28.000"})
        EXPECT_EQ(FormatRecordingTime(*ParseRecordingTime(text)), text);
}

// ---- Statistics of whole small recordings ----------------------------------------------------

struct Expected {
    // std is the population deviation, the square root of the mean squared difference from the
    // mean.
    double min, max, mean, rms, std;
};

struct StatisticsCase {
    const char* name;
    std::string body; // the rows after the header
    std::size_t readings;
    double durationS;
    Expected volts, amperes, watts;
    double energyWh, chargeAh;
    std::vector<std::size_t> skippedLines;
};

// gtest prints the case by its name in failure messages instead of dumping its bytes.
void PrintTo(const StatisticsCase& c, std::ostream* out) {
    *out << c.name;
}

std::string Rows(int count, const std::function<std::string(int)>& row) {
    std::string rows;
    for (int k = 0; k < count; ++k)
        rows += row(k);
    return rows;
}

class WholeRecording : public ::testing::TestWithParam<StatisticsCase> {
protected:
    testsupport::TempDir dir;
};

// The tolerance scales with the size of the mean, with 1e-12 as its smallest value. std gets its
// own relative tolerance, because it comes from differences. With a std of 0 that tolerance is
// 1e-18, so a constant channel must give 0 almost exactly.
void ExpectChannel(const ChannelStatistics& got, const Expected& want, const char* channel) {
    const double tolerance = 1e-12 * std::max(1.0, std::abs(want.mean));
    EXPECT_NEAR(got.min, want.min, tolerance) << channel;
    EXPECT_NEAR(got.max, want.max, tolerance) << channel;
    EXPECT_NEAR(got.mean, want.mean, tolerance) << channel;
    EXPECT_NEAR(got.rms, want.rms, tolerance) << channel;
    EXPECT_NEAR(got.std, want.std, 1e-9 * std::max(want.std, 1e-9)) << channel;
}

TEST_P(WholeRecording, GivesTheFiguresWorkedOutByHand) {
    const StatisticsCase& c = GetParam();
    const std::string path = dir.Path() + "run.csv";
    testsupport::WriteFile(path, kHeader + c.body);
    const LoadedRecording loaded = LoadRecording(path);
    ASSERT_TRUE(loaded.recording) << loaded.error;
    const RecordingData& data = *loaded.recording;
    // Leaving out both times gives the whole recording.
    const Stretch whole = data.StretchBetween(std::nullopt, std::nullopt);
    const StretchStatistics got = data.Statistics(whole.first, whole.last);
    EXPECT_EQ(got.readings, c.readings);
    // The duration runs from the first reading's time to the last's, so the "Gaps" case gives 116
    // - 100 = 16 s.
    EXPECT_DOUBLE_EQ(double(whole.to->ms - whole.from->ms) / 1000, c.durationS);
    ExpectChannel(got.Of(Channel::Volts), c.volts, "V");
    ExpectChannel(got.Of(Channel::Amperes), c.amperes, "A");
    ExpectChannel(got.Of(Channel::Watts), c.watts, "W");
    // An absolute tolerance, since the Wh and Ah figures here are well below 1.
    EXPECT_NEAR(got.energyWh, c.energyWh, 1e-15);
    EXPECT_NEAR(got.chargeAh, c.chargeAh, 1e-15);
    std::vector<std::size_t> skipped;
    for (const SkippedLine& line : data.Skipped())
        skipped.push_back(line.line);
    EXPECT_EQ(skipped, c.skippedLines);
}

const StatisticsCase kWholeRecordings[] = {
    // 10 s at 10 W: 100 Ws.
    {"Constant",
     Rows(11, [](int k) { return Row(50000 + k, 5, 2, 10); }),
     11,
     10,
     {5, 5, 5, 5, 0},
     {2, 2, 2, 2, 0},
     {10, 10, 10, 10, 0},
     100.0 / 3600,
     20.0 / 3600,
     {}},
    // 0..10 V at 1 A: mean 5, mean square 385/11 = 35, variance 35 - 25 = 10; a straight line
    // is integrated exactly: 10 s * 5 W.
    {"Ramp",
     Rows(11, [](int k) { return Row(50000 + k, k, 1, k); }),
     11,
     10,
     {0, 10, 5, std::sqrt(35.0), std::sqrt(10.0)},
     {1, 1, 1, 1, 0},
     {0, 10, 5, std::sqrt(35.0), std::sqrt(10.0)},
     50.0 / 3600,
     10.0 / 3600,
     {}},
    // A spread of a thousandth on 1000 V: the large constant part must not eat its digits.
    {"SmallSpreadOnALargeValue",
     Rows(11, [](int k) { return Row(50000 + k, 1000 + k * 1e-3, 1, 1000 + k * 1e-3); }),
     11,
     10,
     {1000, 1000.01, 1000.005, std::sqrt(1000.005 * 1000.005 + 1e-5), std::sqrt(1e-5)},
     {1, 1, 1, 1, 0},
     {1000, 1000.01, 1000.005, std::sqrt(1000.005 * 1000.005 + 1e-5), std::sqrt(1e-5)},
     10 * 1000.005 / 3600,
     10.0 / 3600,
     {}},
    // Joined: 0-1-2, 2-4 across a row without reading (2 s), 4-5, 5-10 (5 s exactly),
    // 15.001-16; not joined: 10-15.001 (5.001 s). 10.999 s at 6 W.
    {"Gaps",
     Row(100, 3, 2, 6) + Row(101, 3, 2, 6) + Row(102, 3, 2, 6) + NoReading(103) +
         Row(104, 3, 2, 6) + Row(105, 3, 2, 6) + Row(110, 3, 2, 6) + Row(115.001, 3, 2, 6) +
         Row(116, 3, 2, 6),
     8,
     16,
     {3, 3, 3, 3, 0},
     {2, 2, 2, 2, 0},
     {6, 6, 6, 6, 0},
     6 * 10.999 / 3600,
     2 * 10.999 / 3600,
     {}},
    {"AcrossMidnight",
     Rows(5, [](int k) { return Row(86398 + k, 3, 0.5, 1.5); }),
     5,
     4,
     {3, 3, 3, 3, 0},
     {0.5, 0.5, 0.5, 0.5, 0},
     {1.5, 1.5, 1.5, 1.5, 0},
     1.5 * 4 / 3600,
     0.5 * 4 / 3600,
     {}},
    // Summer time begins: the wall clock jumps an hour, the readings are a second apart.
    {"AcrossAClockChange",
     "2026-03-29T01:59:58.000+01:00,1,4,1,4,\r\n2026-03-29T01:59:59.000+01:00,2,4,1,4,\r\n"
     "2026-03-29T03:00:00.000+02:00,3,4,1,4,\r\n2026-03-29T03:00:01.000+02:00,4,4,1,4,\r\n",
     4,
     3,
     {4, 4, 4, 4, 0},
     {1, 1, 1, 1, 0},
     {4, 4, 4, 4, 0},
     4 * 3.0 / 3600,
     3.0 / 3600,
     {}},
    // A crash cut the last row inside its power value: it is left out and named.
    {"LastRowCutOff",
     Row(100, 2, 1, 2) + Row(101, 2, 1, 2) + Row(102, 2, 1, 2) + TimeText(103) + ",4,2,1,2",
     3,
     2,
     {2, 2, 2, 2, 0},
     {1, 1, 1, 1, 0},
     {2, 2, 2, 2, 0},
     2 * 2.0 / 3600,
     2.0 / 3600,
     {5}},
};
INSTANTIATE_TEST_SUITE_P(Recordings, WholeRecording, ::testing::ValuesIn(kWholeRecordings),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Statistics of any stretch -----------------------------------------------------------------

// The figures of readings [first, last) by a plain walk in long double, two passes for the spread.
struct Walked {
    // One entry per channel, in kChannels order.
    long double min[3], max[3], mean[3], rms[3], std[3], energy = 0, charge = 0;
};

// The reference figures are computed independently in long double. The mean comes first, and the
// spread is then summed around it in a second pass.
Walked Walk(const RecordingData& data, std::size_t first, std::size_t last) {
    Walked walked;
    // Callers pass first < last, so n is never zero.
    const long double n = last - first;
    for (std::size_t c = 0; c < 3; ++c) {
        long double sum = 0, squares = 0, spread = 0;
        // Starting at ±infinity lets the first value become both the minimum and the maximum.
        walked.min[c] = INFINITY;
        walked.max[c] = -INFINITY;
        for (std::size_t i = first; i < last; ++i) {
            const long double v = data.Value(kChannels[c], i);
            sum += v;
            squares += v * v;
            walked.min[c] = std::min(walked.min[c], v);
            walked.max[c] = std::max(walked.max[c], v);
        }
        walked.mean[c] = sum / n;
        for (std::size_t i = first; i < last; ++i)
            spread += std::pow(data.Value(kChannels[c], i) - walked.mean[c], 2);
        walked.rms[c] = std::sqrt(squares / n);
        walked.std[c] = std::sqrt(spread / n);
    }
    // Adjacent readings are joined by the trapezoid rule. A pause of more than 5000 ms adds
    // nothing, matching the joining limit that the "Gaps" case shows.
    for (std::size_t i = first + 1; i < last; ++i) {
        // The step is turned into hours, so W gives Wh and A gives Ah.
        const long double hours = (data.TimeMs(i) - data.TimeMs(i - 1)) / 3600000.0L;
        if (data.TimeMs(i) - data.TimeMs(i - 1) > 5000)
            continue;
        walked.energy +=
            (data.Value(Channel::Watts, i - 1) + data.Value(Channel::Watts, i)) / 2 * hours;
        walked.charge +=
            (data.Value(Channel::Amperes, i - 1) + data.Value(Channel::Amperes, i)) / 2 * hours;
    }
    return walked;
}

// min and max must match exactly, since they are values picked from the data, not computed. mean
// and rms are allowed 1e-12 relative to rms. std is allowed 1e-6 relative plus 1e-12, since a
// difference of near-equal sums loses digits.
void ExpectWalked(const RecordingData& data, std::size_t first, std::size_t last) {
    const StretchStatistics got = data.Statistics(first, last);
    const Walked want = Walk(data, first, last);
    ASSERT_EQ(got.readings, last - first);
    for (std::size_t c = 0; c < 3; ++c) {
        const ChannelStatistics& channel = got.channels[c];
        EXPECT_EQ(channel.min, double(want.min[c])) << first << ".." << last;
        EXPECT_EQ(channel.max, double(want.max[c])) << first << ".." << last;
        EXPECT_NEAR(channel.mean, double(want.mean[c]), 1e-12 * double(want.rms[c]));
        EXPECT_NEAR(channel.rms, double(want.rms[c]), 1e-12 * double(want.rms[c]));
        EXPECT_NEAR(channel.std, double(want.std[c]), 1e-6 * double(want.std[c]) + 1e-12)
            << first << ".." << last;
    }
    EXPECT_NEAR(got.energyWh, double(want.energy), 1e-12 * double(want.energy) + 1e-15);
    EXPECT_NEAR(got.chargeAh, double(want.charge), 1e-12 * double(want.charge) + 1e-15);
}

// Readings around 30 V with noise, a poll now and then late beyond the joining limit.
void AppendNoisyReadings(RecordingData& data, std::mt19937& random, int count, int64_t& ms) {
    // Noise with a spread of 0.01 on each value, around 30 V and 2.5 A.
    std::normal_distribution<double> noise(0, 0.01);
    // One poll in a hundred is late.
    std::uniform_int_distribution<int> late(0, 99);
    for (int k = 0; k < count; ++k) {
        // A late poll comes 7000 ms after the last one, beyond the 5000 ms limit, so that pair is
        // not integrated.
        ms += late(random) == 0 ? 7000 : 1000;
        const double volts = 30 + noise(random), amperes = 2.5 + noise(random);
        // Each reading carries the +08:00 offset as 480 minutes; power is volts times amperes.
        data.AppendReading({ms, 480}, {volts, amperes, volts * amperes});
    }
}

// A fixed seed makes the readings and stretches the same on every run.
TEST(AnyStretch, MatchesAPlainWalkWhereverItStartsAndEnds) {
    std::mt19937 random(27);
    RecordingData data;
    int64_t ms = 1796969008512;
    // Beyond two levels of the extremes' blocks, and read in two parts, as a growing file is.
    AppendNoisyReadings(data, random, 7000, ms);
    // Summarise is called after each batch, before Statistics is asked, as after each part of a
    // growing file.
    data.Summarise();
    ExpectWalked(data, 0, data.Size());
    // 7000 + 6001 = 13001 readings in all.
    AppendNoisyReadings(data, random, 6001, ms);
    data.Summarise();
    // The upper bound is Size itself, so a stretch can end at the last reading.
    std::uniform_int_distribution<std::size_t> index(0, data.Size());
    for (int k = 0; k < 300; ++k) {
        std::size_t first = index(random), last = index(random);
        if (first > last)
            std::swap(first, last);
        // Empty stretches, where first equals last, are skipped.
        if (first < last)
            ExpectWalked(data, first, last);
    }
    // The edges are the first reading, the whole recording, and pairs at and across 64, 512 and
    // 8192, plus the last reading alone.
    for (const auto& [first, last] :
         std::vector<std::pair<std::size_t, std::size_t>>{{0, 1},
                                                          {0, data.Size()},
                                                          {63, 65},
                                                          {64, 128},
                                                          {511, 8193},
                                                          {data.Size() - 1, data.Size()}})
        ExpectWalked(data, first, last);
}

TEST(AnyStretch, BetweenTwoTimesHoldsTheReadingsAndEventsAtOrBetweenThem) {
    testsupport::TempDir dir;
    const std::string path = dir.Path() + "run.csv";
    testsupport::WriteFile(path, kHeader + Row(100, 1, 1, 1, "before") + Row(101, 2, 1, 2) +
                                     Row(102, 3, 1, 3, "inside") + NoReading(103) +
                                     Row(104, 4, 1, 4) + Row(105, 5, 1, 5, "after"));
    const LoadedRecording loaded = LoadRecording(path);
    ASSERT_TRUE(loaded.recording) << loaded.error;
    // A time without offset is taken in the recording's.
    const Stretch stretch = loaded.recording->StretchBetween(
        ParseRecordingTime("2026-12-11T00:01:41"), ParseRecordingTime(TimeText(104)));
    EXPECT_EQ(FormatRecordingTime(*stretch.from), TimeText(101));
    EXPECT_EQ(stretch.last - stretch.first, 3u);
    const StretchStatistics statistics = loaded.recording->Statistics(stretch.first, stretch.last);
    // (2 + 3 + 4) / 3 = 3.
    EXPECT_DOUBLE_EQ(statistics.Of(Channel::Volts).mean, 3);
    // 101-102 and 102-104 (across the row without a reading) at 2.5 W and 3.5 W.
    EXPECT_NEAR(statistics.energyWh, (2.5 + 3.5 * 2) / 3600, 1e-15);
    // "before" at 100 and "after" at 105 fall outside; only "inside" at 102 remains.
    ASSERT_EQ(stretch.lastEvent - stretch.firstEvent, 1u);
    EXPECT_EQ(loaded.recording->Events()[stretch.firstEvent].text, "inside");
    // Gaps covers the whole recording, which has one row without a reading.
    EXPECT_EQ(loaded.recording->Gaps().size(), 1u);
}

// ---- Where a chart's line breaks ----------------------------------------------------------------

TEST(LineBreaks, LieBeforeAReadingAfterARowWithoutOneOrAPauseBeyondTheJoiningLimit) {
    // A row: its time in ms and whether it has a reading.
    struct Case {
        const char* name;
        std::vector<std::pair<int64_t, bool>> rows;
        // The index of the reading that begins a new piece of the line.
        std::vector<std::size_t> breaks; // reading indices
    };
    // A pause of exactly 5000 ms still joins, while 5001 ms breaks. A row without a reading breaks
    // before the next reading, and two such rows in a row break only once. Rows without a reading
    // before the first reading or after the last break nothing. In "both at once", reading 1
    // follows a gap row and reading 2 follows a 10000 ms pause.
    const Case cases[] = {
        {"steady", {{0, true}, {1000, true}, {2000, true}}, {}},
        {"pause at the limit", {{0, true}, {5000, true}}, {}},
        {"pause beyond it", {{0, true}, {5001, true}, {6001, true}}, {1}},
        {"row without reading", {{0, true}, {1000, false}, {2000, true}}, {1}},
        {"two of them", {{0, true}, {1000, false}, {1500, false}, {2000, true}}, {1}},
        {"before the first reading", {{0, false}, {1000, true}, {2000, true}}, {}},
        {"both at once", {{0, true}, {1000, false}, {9000, true}, {19000, true}}, {1, 2}},
        {"after the last reading", {{0, true}, {1000, true}, {2000, false}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingData data;
        // Both kinds of append report success for rows in time order.
        for (const auto& [ms, reading] : c.rows)
            ASSERT_TRUE(reading ? data.AppendReading({ms, 480}, {1, 1, 1})
                                : data.AppendGap({ms, 480}));
        EXPECT_EQ(data.LineBreaks(), c.breaks);
    }
    // A row without reading at the end breaks the line once the next reading comes.
    RecordingData growing;
    growing.AppendReading({0, 480}, {1, 1, 1});
    growing.AppendGap({1000, 480});
    growing.AppendReading({2000, 480}, {1, 1, 1});
    EXPECT_EQ(growing.LineBreaks(), std::vector<std::size_t>{1});
}

// ---- Files as they are found
// ---------------------------------------------------------------------

// Re-saved by a spreadsheet (byte order mark, every field quoted, a quoted line break), then
// columns moved and one added by another program, then every fault the reader must survive.
const std::string kWildFile =
    std::string(kUtf8Bom) +
    "\"event\",\"power_W\",\"time\",\"driver_note\",\"current_A\",\"voltage_V\",\"sample\"\r\n" // 1
    "\"\",\"12.5\",\"2026-12-11T14:00:00.000+08:00\",\"x\",\"1.25\",\"10\",\"1\"\r\n"           // 2
    "\"a, \"\"quoted\"\"\r\nline\",\"25\",\"2026-12-11T14:00:01.000+08:00\",,2,12.5,2\r\n" // 3-4
    "\r\n"                                                                                 // 5
    ",,2026-12-11T14:00:02.000+08:00,,,,3\n"                                               // 6
    ",30,yesterday,,2,15,4\r\n"                                                            // 7
    ",30,2026-12-11T14:00:03.000+08:00,,,15,5\r\n"                                         // 8
    ",30,2026-12-11T14:00:03.000+08:00,,2,+-15,6\r\n"                                      // 9
    ",30,2026-12-11T13:00:00.000+08:00,,2,15,7\r\n"                                        // 10
    ",30,2026-12-11T14:00:04.000+08:00\r\n"                                                // 11
    "\"unclosed,30,2026-12-11T14:00:05.000+08:00,,2,15,8\r\n"                              // 12
    ",36,2026-12-11T14:00:06.000+08:00,,2,18,9\r\n"                                        // 13
    ",,,,,,\r\n"                                                                           // 14
    ",40,2026-12-11T14:00:07.000+08:00,,2,20,10";                                          // 15

void ExpectWildFileRead(const RecordingData& data) {
    ASSERT_EQ(data.Size(), 4u);
    const double volts[] = {10, 12.5, 18, 20}, watts[] = {12.5, 25, 36, 40};
    for (std::size_t i = 0; i < data.Size(); ++i) {
        EXPECT_EQ(data.Value(Channel::Volts, i), volts[i]);
        EXPECT_EQ(data.Value(Channel::Watts, i), watts[i]);
    }
    EXPECT_EQ(FormatRecordingTime(data.TimeAt(3)), "2026-12-11T14:00:07.000+08:00");
    ASSERT_EQ(data.Events().size(), 1u);
    EXPECT_EQ(data.Events()[0].text, "a, \"quoted\"\r\nline");
    EXPECT_EQ(data.Events()[0].line, 3u);
    EXPECT_EQ(data.Gaps().size(), 1u);
    std::vector<std::pair<std::size_t, std::string>> skipped;
    for (const SkippedLine& line : data.Skipped())
        skipped.emplace_back(line.line, line.reason);
    const std::vector<std::pair<std::size_t, std::string>> want = {
        {7, "时间无法识别"},    {8, "读数无法识别"}, {9, "读数无法识别"},
        {10, "时间早于上一行"}, {11, "字段不足"},    {12, "引号不成对"}};
    EXPECT_EQ(skipped, want);
}

class WildFile : public ::testing::Test {
protected:
    // Each call overwrites the same wild.csv in the fixture's directory.
    std::string Write(const std::string& content) {
        const std::string path = dir.Path() + "wild.csv";
        testsupport::WriteFile(path, content);
        return path;
    }
    testsupport::TempDir dir;
};

TEST_F(WildFile, KeepsEveryReadableRowAndNamesEveryOtherLine) {
    const std::string path = Write(kWildFile);
    const LoadedRecording loaded = LoadRecording(path);
    ASSERT_TRUE(loaded.recording) << loaded.error;
    ExpectWildFileRead(*loaded.recording);
    // Loading leaves the file's bytes as they were.
    EXPECT_EQ(testsupport::ReadFile(path), kWildFile) << "the file is only read";
    // Without wild.ini the recording still loads, and its identity carries a problem text instead.
    EXPECT_NE(loaded.recording->Identity().problem.find("没有设备信息文件"), std::string::npos);
}

TEST_F(WildFile, GrowingPieceByPieceGivesWhatOneReadGives) {
    // Pieces of every length from 1 to 13 bytes cut rows, fields, CR LF and quotes everywhere.
    for (std::size_t piece = 1; piece <= 13; ++piece) {
        const std::string path = Write(kWildFile.substr(0, 80));
        RecordingReader reader(path);
        ASSERT_TRUE(reader.Open()) << reader.Error();
        for (std::size_t at = 80; at < kWildFile.size(); at += piece) {
            std::FILE* file = std::fopen(path.c_str(), "ab");
            // The file is reopened in append mode each time, as another program adding to it would
            // do.
            std::fputs(kWildFile.substr(at, piece).c_str(), file);
            std::fclose(file);
            // ReadMore succeeds after each piece, whether it ends inside a row, a field, a CR LF
            // or a quote.
            ASSERT_TRUE(reader.ReadMore());
        }
        // The quote of line 12 may yet close on a later line: the rows after it wait for the
        // file to be complete, as does a last row without its line end.
        EXPECT_EQ(reader.Data().Size(), 2u) << "pieces of " << piece;
        reader.Finish();
        ExpectWildFileRead(reader.Data());
    }
}

TEST_F(WildFile, AnExportHoldsTheFilesOwnLinesOfTheStretchAndTheIdentityBeside) {
    const std::string path = Write(kWildFile);
    testsupport::WriteFile(IdentityPath(path), "[device]\r\nport=COM9\r\nmodel=PSU3005\r\n");
    const LoadedRecording loaded = LoadRecording(path);
    ASSERT_TRUE(loaded.recording) << loaded.error;
    const RecordingData& data = *loaded.recording;
    // Lines first to last of the file, each with its line end.
    const auto lines = [](std::size_t first, std::size_t last) {
        const auto after = [](std::size_t line) {
            std::size_t end = 0;
            for (std::size_t l = 1; l <= line && end < kWildFile.size(); ++l)
                end = std::min(kWildFile.find('\n', end), kWildFile.size() - 1) + 1;
            return end;
        };
        return kWildFile.substr(after(first - 1), after(last) - after(first - 1));
    };
    // The export's header is the file's own header line without the byte order mark.
    const std::string header = lines(1, 1).substr(kUtf8Bom.size());
    const std::string target = dir.Path() + "export.csv";
    std::string error;
    // Lines 8 to 12 name times inside too, but the reader leaves each of them out.
    const Stretch stretch = data.StretchBetween(ParseRecordingTime("2026-12-11T14:00:01+08:00"),
                                                ParseRecordingTime("2026-12-11T14:00:06+08:00"));
    ASSERT_TRUE(ExportStretch(path, data, stretch, target, error)) << error;
    EXPECT_EQ(testsupport::ReadFile(target), header + lines(3, 4) + lines(6, 6) + lines(13, 13));
    // The identity is written as export.ini next to the target.
    EXPECT_EQ(ParseRecordingIdentity(testsupport::ReadFile(dir.Path() + "export.ini")).fields,
              data.Identity().fields);
    // The last row has no line end of its own.
    const Stretch last =
        data.StretchBetween(ParseRecordingTime("2026-12-11T14:00:07+08:00"), std::nullopt);
    ASSERT_TRUE(ExportStretch(path, data, last, target, error)) << error;
    // The last line gets "\r\n" added, so the export ends with a line end.
    EXPECT_EQ(testsupport::ReadFile(target), header + lines(15, 15) + "\r\n");

    // Never the recording nor its .ini, also not through a target whose .ini is the recording's.
    for (const std::string& own : {path, IdentityPath(path), dir.Path() + "wild.txt"}) {
        EXPECT_FALSE(ExportStretch(path, data, stretch, own, error)) << own;
        EXPECT_NE(error.find("不能覆盖所查看的记录"), std::string::npos) << error;
    }
    EXPECT_EQ(testsupport::ReadFile(path), kWildFile);
    // A source that cannot be opened fails, and the error names it.
    EXPECT_FALSE(ExportStretch(dir.Path() + "gone.csv", data, stretch, target, error));
    EXPECT_NE(error.find("gone.csv"), std::string::npos) << error;
}

TEST_F(WildFile, AnExportLargerThanItsPiecesIsTheFileItselfWhenTheStretchIsAll) {
    // Rows cut by the export's pieces of 1 MiB anywhere, one without values every 97th.
    std::string content = kHeader;
    // Rows are added until the content passes (5 << 20) / 2 = 2621440 bytes. Rows with n % 97 ==
    // 0, n = 0 included, have no reading.
    for (int n = 0; content.size() < (5u << 20) / 2; ++n)
        content += n % 97 == 0 ? NoReading(n) : Row(n, 12 + n % 7 * 0.001, 1.2, 14.4);
    const std::string path = Write(content);
    const LoadedRecording loaded = LoadRecording(path);
    ASSERT_TRUE(loaded.recording) << loaded.error;
    std::string error;
    const std::string target = dir.Path() + "all.csv";
    ASSERT_TRUE(ExportStretch(path, *loaded.recording,
                              loaded.recording->StretchBetween(std::nullopt, std::nullopt), target,
                              error))
        << error;
    // EXPECT_TRUE on == keeps a failure from printing megabytes of text.
    EXPECT_TRUE(testsupport::ReadFile(target) == content);
    // The file has no identity, so no .ini is written beside the export.
    EXPECT_FALSE(fs::exists(dir.Path() + "all.ini")) << "no identity, no .ini";
}

TEST_F(WildFile, SavedAgainWithSemicolonsAndDecimalCommasIsReadAsTheOriginal) {
    // Rows at 0 and 2 s have readings and an event; the row at 1 s has none.
    const std::string original = std::string(kHeader) + Row(0, 12.5, 1.25, 15.625, "开始") +
                                 NoReading(1) + Row(2, 0.001, 1e-05, 1.0E-8);
    // As a spreadsheet in a decimal-comma locale saves it; a point stays a point there.
    const std::string resaved = "time;sample;voltage_V;current_A;power_W;event\r\n" + TimeText(0) +
                                ";1;12,5;1,25;15,625;\"开始\"\r\n" + TimeText(1) + ";;;;;\r\n" +
                                TimeText(2) + ";1;0,001;0.00001;1,0E-8;\r\n";
    const LoadedRecording want = LoadRecording(Write(original));
    const LoadedRecording got = LoadRecording(Write(resaved));
    ASSERT_TRUE(want.recording && got.recording) << want.error << got.error;
    ASSERT_EQ(got.recording->Size(), want.recording->Size());
    for (std::size_t i = 0; i < got.recording->Size(); ++i)
        for (const Channel channel : kChannels)
            EXPECT_EQ(got.recording->Value(channel, i), want.recording->Value(channel, i)) << i;
    EXPECT_EQ(got.recording->Gaps(), want.recording->Gaps());
    ASSERT_EQ(got.recording->Events().size(), 1u);
    EXPECT_EQ(got.recording->Events()[0].text, "开始");
    EXPECT_EQ(got.recording->SkippedCount(), 0u);
}

// ---- Hostile files: bounded in memory, every byte looked at a bounded number of times --------

struct HostileCase {
    const char* name;
    const char* first;     // the text's first line
    char filler;           // then a line of this byte that never seems to end
    std::size_t mebibytes; // of filler
    const char* refusal;   // why the text is no recording, or empty
};

class HostileFile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileFile, IsPassedOverHoldingBackLessThanOneRecord) {
    const HostileCase& c = GetParam();
    // The parser is fed directly, without a file, one MiB at a time.
    RecordingParser parser;
    const std::string piece(1 << 20, c.filler);
    for (std::size_t m = 0; m < c.mebibytes; ++m) {
        // The first piece carries the text's first line, so the filler starts a new line right
        // after it.
        parser.Feed(m == 0 ? c.first + piece : piece);
        // After each MiB less than one record is held back, so memory does not grow with the long
        // line.
        ASSERT_LT(parser.Buffered(), kMaxCsvRecordBytes) << "after " << m + 1 << " MiB";
    }
    parser.Feed("\r\n" + Row(0, 12, 1, 12));
    parser.Finish();
    // Cases with a proper header have no refusal, and their filler becomes one skipped line.
    EXPECT_EQ(parser.Refusal(), c.refusal);
    if (!parser.Refusal().empty())
        return;
    ASSERT_EQ(parser.Data().Skipped().size(), 1u);
    EXPECT_EQ(parser.Data().Skipped()[0].line, 2u);
    EXPECT_EQ(parser.Data().Skipped()[0].reason, "行过长");
    EXPECT_EQ(parser.Data().Size(), 1u) << "the row after it is read, on line 3";
}

// With no header line before it, the NUL filler makes the header itself too long. The "a,b" table
// is refused for having no time column.
const HostileCase kHostile[] = {
    {"RowOfTwentyMillionEmptyFields", kHeader, ',', 20, ""},
    {"LineOfAQuarterGibibyte", kHeader, 'x', 256, ""},
    {"NulBytesAfterTheHeader", kHeader, '\0', 64, ""},
    {"NulBytesAlone", "", '\0', 64, "标题行过长"},
    {"AnotherProgramsTableThenLetters", "a,b\r\n", 'x', 4, "标题行没有 time 列"},
};
INSTANTIATE_TEST_SUITE_P(Inputs, HostileFile, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    std::string content;
    const char* error;
};

// Reuses WildFile's temporary directory and Write.
class RefusedFile : public WildFile, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedFile, SaysWhyItIsNoRecording) {
    const LoadedRecording loaded = LoadRecording(Write(GetParam().content));
    EXPECT_FALSE(loaded.recording);
    EXPECT_NE(loaded.error.find(GetParam().error), std::string::npos) << loaded.error;
}

// An empty file or a header with no line end is refused, and so are a header without time and one
// without power_W.
const RefusedCase kRefused[] = {
    {"Empty", "", "没有完整的标题行"},
    {"HeaderCutOff", "time,sample,volt", "没有完整的标题行"},
    {"AnotherProgramsTable", "a,b,c\r\n1,2,3\r\n", "没有 time 列"},
    {"NoPowerColumn", "time,voltage_V,current_A\r\n", "没有 power_W 列"},
};
INSTANTIATE_TEST_SUITE_P(Files, RefusedFile, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WildFile, ThatCannotBeOpenedIsSaid) {
    const LoadedRecording loaded = LoadRecording(dir.Path() + "missing.csv");
    EXPECT_FALSE(loaded.recording);
    EXPECT_NE(loaded.error.find("无法打开文件"), std::string::npos);
}

// Chosen English, the lines passed over, a file that is no recording, one that cannot be opened
// and a missing identity are said in English.
TEST_F(WildFile, SaysWhatItPassesOverAndRefusesInEnglishWhereEnglishIsChosen) {
    // The expected texts below are the English counterparts of the reasons checked in
    // ExpectWildFileRead.
    testsupport::LanguageScope english(Language::English);
    const std::string path = Write(kWildFile);
    const LoadedRecording loaded = LoadRecording(path);
    ASSERT_TRUE(loaded.recording) << loaded.error;
    std::vector<std::pair<std::size_t, std::string>> skipped;
    for (const SkippedLine& line : loaded.recording->Skipped())
        skipped.emplace_back(line.line, line.reason);
    const std::vector<std::pair<std::size_t, std::string>> want = {
        {7, "unreadable time"},    {8, "unreadable reading"},
        {9, "unreadable reading"}, {10, "time before the line above"},
        {11, "too few fields"},    {12, "unpaired quote"}};
    EXPECT_EQ(skipped, want);
    // The missing identity is named by its full path, wild.ini beside wild.csv.
    EXPECT_EQ(loaded.recording->Identity().problem, "No device file " + dir.Path() + "wild.ini");

    const std::string other = Write("a,b,c\r\n1,2,3\r\n");
    // The refusal text is followed by the path of the file.
    EXPECT_EQ(LoadRecording(other).error,
              "Not a recording (the header line has no time column): " + other);
    const std::string missing = dir.Path() + "missing.csv";
    EXPECT_EQ(LoadRecording(missing).error, "Cannot open the file " + missing);
}

// ---- The program's own recordings --------------------------------------------------------------

TEST_F(RecordingFiles, ReadBackGiveTheRecordedCyclesAndTheIdentity) {
    const std::vector<CycleRecord> records = {
        {At(28, 512), 1, Measurement{12.345, 0.1, 1.2345}, ""},
        {At(29, 513), 2, std::nullopt, "SOUR:VOLT 12.50 -> OK"},
        {At(30, 514), 3, Measurement{12.5, 0.2, 2.5}, "SOUR:CURR 1.00 -> ERR,\"bad\""},
    };
    const std::string path = Record(records);
    LoadedRecording loaded = LoadRecording(path);
    ASSERT_TRUE(loaded.recording) << loaded.error;
    const RecordingData& data = *loaded.recording;
    // Two readings: the second cycle had no measurement, so it becomes a row without a reading.
    ASSERT_EQ(data.Size(), 2u);
    // The values read back equal those recorded, compared exactly.
    EXPECT_EQ(data.Value(Channel::Volts, 0), 12.345);
    EXPECT_EQ(data.Value(Channel::Amperes, 0), 0.1);
    EXPECT_EQ(data.Value(Channel::Watts, 1), 2.5);
    EXPECT_EQ(FormatRecordingTime(data.TimeAt(1)), "2026-12-11T14:03:30.514+08:00");
    // Both events are kept, including the second one with a comma and quotes, which was written
    // quoted.
    ASSERT_EQ(data.Events().size(), 2u);
    EXPECT_EQ(data.Events()[1].text, "SOUR:CURR 1.00 -> ERR,\"bad\"");
    EXPECT_EQ(data.Gaps().size(), 1u);
    EXPECT_EQ(data.SkippedCount(), 0u);
    // The fields come back in the order they were written.
    const std::vector<std::pair<std::string, std::string>> identity = {
        {"port", "COM9"},        {"baud", "115200"},  {"model", "PSU3005"},
        {"serial", "SN0042"},    {"version", "V1.2"}, {"rated_voltage_V", "30"},
        {"rated_current_A", "5"}};
    EXPECT_EQ(data.Identity().fields, identity);
    EXPECT_EQ(data.Identity().problem, "");

    // With the .ini removed, the recording still loads, its identity fields are empty and its
    // problem text names an .ini.
    fs::remove(platform::FilePath(IdentityPath(path)));
    loaded = LoadRecording(path);
    ASSERT_TRUE(loaded.recording) << "a missing .ini is said, not fatal";
    EXPECT_TRUE(loaded.recording->Identity().fields.empty());
    EXPECT_NE(loaded.recording->Identity().problem.find(".ini"), std::string::npos);
}

TEST_F(RecordingFiles, ReadBackFromASupplyThatReportsItsStateAsFromAnyOther) {
    std::vector<CycleRecord> records = {
        {At(28, 512), 1, Measurement{5, 0.5, 2.5}, "OUTP ON -> OK"},
        {At(29, 513), 2, Measurement{0, 0, 0}, ""},
    };
    // The second cycle reads all zeros but is still a reading.
    records[0].state = {true, drivers::Regulation::ConstantVoltage, ""};
    records[1].state = {false, drivers::Regulation::Unknown, "OCP"};
    // ScpiSupply reports its state, so the file gets the three extra columns.
    const std::string path = Record(records, coretest::ScpiSupply());
    const std::string text = testsupport::ReadFile(path);
    EXPECT_NE(text.find("event,output,mode,protection\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("OUTP ON -> OK,1,CV,\r\n"), std::string::npos) << text;

    const LoadedRecording loaded = LoadRecording(path);
    ASSERT_TRUE(loaded.recording) << loaded.error;
    const RecordingData& data = *loaded.recording;
    ASSERT_EQ(data.Size(), 2u);
    EXPECT_EQ(data.Value(Channel::Amperes, 0), 0.5);
    EXPECT_EQ(data.SkippedCount(), 0u);
    // Only the first cycle has an event; the state columns do not add events.
    ASSERT_EQ(data.Events().size(), 1u);
    EXPECT_EQ(data.Events()[0].text, "OUTP ON -> OK");
    const auto& fields = data.Identity().fields;
    // The last three identity fields are those that only the SCPI supply writes.
    const std::vector<std::pair<std::string, std::string>> named(fields.end() - 3, fields.end());
    EXPECT_EQ(named, (std::vector<std::pair<std::string, std::string>>{
                         {"driver", "scpi"}, {"maker", "ACME"}, {"channel", "2"}}));
}

TEST_F(RecordingFiles, StillBeingWrittenAreFollowedRowByRow) {
    // The recorder keeps its file open between rows (and shares it for reading only): the reader
    // opens it meanwhile and sees each row that comes after it met the end of the file.
    CsvRecordingSink sink(dir.Path());
    sink.Begin(coretest::kSupply, coretest::kStarted);
    // Unwritten reaching 0 means the row is in the file. A failing ASSERT inside the lambda
    // returns only from the lambda.
    const auto recordAndWait = [&sink](int second) {
        sink.Record({At(second, 0), double(second), Measurement{12, 1, 12}, ""});
        ASSERT_TRUE(testsupport::WaitUntil([&sink] { return sink.Writer()->Unwritten() == 0; }));
    };
    recordAndWait(28);
    RecordingReader reader(sink.Path());
    ASSERT_TRUE(reader.Open()) << reader.Error();
    // The reader sees the first row while the recorder still has the file open.
    ASSERT_TRUE(reader.ReadMore());
    EXPECT_EQ(reader.Data().Size(), 1u);
    for (int second = 29; second <= 31; ++second) {
        recordAndWait(second);
        ASSERT_TRUE(reader.ReadMore());
        // One row per second recorded: second 29 gives 2 readings and 31 gives 4.
        EXPECT_EQ(reader.Data().Size(), std::size_t(second - 27));
    }
    sink.End();
    // Once End is called the writer finishes, and the recording reports no problem.
    EXPECT_TRUE(sink.Writer()->WaitDone(std::chrono::seconds(10)));
    EXPECT_EQ(sink.Problem(), "");
}

TEST(RecordingIdentityPath, IsTheRecordingsNameWithIni) {
    EXPECT_EQ(IdentityPath("/d/2026/12/2026-12-11_140327_COM9.csv"),
              "/d/2026/12/2026-12-11_140327_COM9.ini");
    // A path without an extension gets ".ini" added; the dot in the directory name "d.x" is not
    // taken as an extension.
    EXPECT_EQ(IdentityPath("C:\\d.x\\run"), "C:\\d.x\\run.ini");
}

} // namespace

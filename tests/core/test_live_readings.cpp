// The live charts' readings as a recording: which readings a stretch of sample numbers holds when
// the numbers run in several runs (a dropped reply, a later worker), the events of the stretch,
// and the readings that cannot be kept in order.

#include <cmath>
#include <gtest/gtest.h>

#include "review/LiveReadings.h"

namespace {

// Samples 1 to 3, then 7 and 8 (a reply dropped, or a later worker's); one a second from
// 1000 s after 1970, at +08:00. An event in the second of sample 3.
LiveReadings FiveReadings() {
    LiveReadings live;
    int second = 0;
    for (const double sample : {1, 2, 3, 7, 8}) {
        EXPECT_TRUE(
            live.AppendReading(sample, {(1000 + second++) * 1000, 480}, {sample, 1, sample}));
        if (sample == 3)
            live.AppendEvent({(1000 + 2) * 1000 + 500, 480}, "SOUR:VOLT 3.00 -> OK");
    }
    return live;
}

TEST(LiveReadings, AStretchOfSamplesHoldsTheReadingsNumberedInsideIt) {
    const LiveReadings live = FiveReadings();
    const struct {
        const char* name;
        double from, to;
        std::size_t first, last; // reading indices [first, last)
        std::size_t events;
    } cases[] = {
        {"between samples of one run", 1.5, 2.5, 1, 2, 0},
        {"exactly on samples, ends included", 2, 7, 1, 4, 1},
        {"over the numbers no reading had", 3.5, 6.5, 3, 3, 0},
        {"before the first", -5, 0.5, 0, 0, 0},
        {"beyond the last", 8.5, 100, 5, 5, 0},
        {"everything", 0, 1e12, 0, 5, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Stretch stretch = live.StretchOfSamples(c.from, c.to);
        EXPECT_EQ(stretch.first, c.first);
        EXPECT_EQ(stretch.last, c.last);
        EXPECT_EQ(stretch.lastEvent - stretch.firstEvent, c.events);
        ASSERT_EQ(stretch.from.has_value(), c.first < c.last);
        if (c.first < c.last) {
            EXPECT_EQ(stretch.from->ms, live.Data().TimeMs(c.first));
            EXPECT_EQ(stretch.to->ms, live.Data().TimeMs(c.last - 1));
        }
    }
    // The statistics come from the readings themselves.
    const StretchStatistics figures = live.Data().Statistics(1, 4);
    EXPECT_DOUBLE_EQ(figures.Of(Channel::Volts).mean, (2 + 3 + 7) / 3.0);
}

TEST(LiveReadings, ASampleOutOfOrderIsRefusedAndAClockSetBackKeepsTheOrder) {
    LiveReadings live = FiveReadings();
    EXPECT_FALSE(live.AppendReading(8, {2000000, 480}, {1, 1, 1})) << "the same sample again";
    EXPECT_FALSE(live.AppendReading(5, {2000000, 480}, {1, 1, 1})) << "an earlier one";
    EXPECT_FALSE(live.AppendReading(NAN, {2000000, 480}, {1, 1, 1}));
    EXPECT_EQ(live.Data().Size(), 5u);
    // The clock went back a minute: the reading counts at the last time kept.
    ASSERT_TRUE(live.AppendReading(9, {(1000 + 4 - 60) * 1000, 480}, {9, 1, 9}));
    EXPECT_EQ(live.Data().TimeMs(5), live.Data().TimeMs(4));
    EXPECT_EQ(live.StretchOfSamples(9, 9).first, 5u);
}

} // namespace

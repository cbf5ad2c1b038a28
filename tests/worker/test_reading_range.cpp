// Readings that cannot be a measurement of the supply: the rule, and what the worker does with
// such a reading whatever the family.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/Protocol.h"
#include "support/GlobalsGuard.h"
#include "support/LogCount.h"
#include "support/TestSupport.h"
#include "support/WorkerTestSupport.h"
#include "worker/ReadingRange.h"
#include "worker/WorkerOwner.h"

using namespace workertest;

namespace {

// 30 V, 5 A, 10 mV and 1 mA steps: 33 V, 5.5 A and 165 W are the most a reading may say.
const drivers::ChannelRating kRating{30, 5, 0.01, 0.001};

struct RangeCase {
    const char* name;
    Measurement reading;
    std::optional<drivers::ChannelRating> range;
    bool measurement;
};

class MeasurementRule : public ::testing::TestWithParam<RangeCase> {};

TEST_P(MeasurementRule, JudgesEveryValueAgainstTheRange) {
    EXPECT_EQ(IsMeasurement(GetParam().reading, GetParam().range), GetParam().measurement);
}

constexpr double kInfinity = std::numeric_limits<double>::infinity();

const RangeCase kRangeCases[] = {
    {"Ordinary", {12, 1.5, 18}, kRating, true},
    {"VoltsAtTheMargin", {33, 0, 0}, kRating, true},
    {"VoltsBeyondTheMargin", {33.01, 0, 0}, kRating, false},
    {"AmperesBeyondTheMargin", {0, 5.51, 0}, kRating, false},
    {"PowerBeyondTheMargin", {30, 5, 165.1}, kRating, false},
    {"VoltsNegativeWithinTheStep", {-0.01, 0, 0}, kRating, true},
    {"VoltsNegativeBeyondTheStep", {-0.02, 0, 0}, kRating, false},
    {"AmperesNegativeBeyondTheStep", {0, -0.002, 0}, kRating, false},
    {"ScpiOverflow", {9.91e37, 1, 10}, kRating, false},
    {"ScpiOverflowWithoutARange", {12, 9.9e37, 10}, std::nullopt, false},
    {"NegativeOverflowWithoutARange", {-9.91e37, 0, 0}, std::nullopt, false},
    {"NotFinite", {12, 1, kInfinity}, std::nullopt, false},
    {"NotANumber", {std::nan(""), 1, 12}, kRating, false},
    {"AnythingFiniteWithoutARange", {1000, 500, 500000}, std::nullopt, true},
    // Rated in whole units, with only the volts known: the amperes and the power go unjudged.
    {"OnlyTheVoltsKnown", {12, 80, 960}, drivers::ChannelRating{30, 0, 0.01, 0.01}, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, MeasurementRule, ::testing::ValuesIn(kRangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RangeOf, IsTheChannelsRatingThenTheWholeRatingsThenNone) {
    SupplyIdentity identity;
    EXPECT_FALSE(RangeOf(identity)) << "nothing known: nothing judged";

    identity.ratedVoltage = 30;
    identity.ratedCurrent = 10;
    const std::optional<drivers::ChannelRating> whole = RangeOf(identity);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->maxVolts, 30);
    EXPECT_EQ(whole->maxAmperes, 10);
    EXPECT_EQ(whole->voltStep, 0.01);

    identity.channelRating = kRating;
    const std::optional<drivers::ChannelRating> channel = RangeOf(identity);
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->maxAmperes, 5);
    EXPECT_EQ(channel->ampereStep, 0.001);
}

// ---- In the worker ----------------------------------------------------------------------------

class OutOfRangeWorker : public ::testing::Test {
protected:
    void SetUp() override {
        StopRequested = false;
        CommandQueue.Clear();
        PollCommand = CmdReadAll;
    }
    void TearDown() override {
        owner.RequestStop();
        EXPECT_TRUE(owner.WaitEnded(std::chrono::seconds(10)));
        owner.Join();
    }

    // A 30 V / 10 A supply of the program's own family, as the connect identified it.
    ScriptedWorker* Start() {
        auto worker = std::make_unique<ScriptedWorker>(script, direct, view);
        worker->Interval = 2;
        worker->Identity = {"COM9", 115200, "PSU3010", "SN1", "V1.0", 30, 10};
        worker->Sink = std::make_unique<RecordingSink>(log);
        ScriptedWorker* started = worker.get();
        owner.Start(std::move(worker));
        return started;
    }

    testsupport::GlobalsGuard globals;
    Script script;
    RecordingView view;
    DirectSync direct;
    SinkLog log;
    WorkerOwner owner; // last: its worker ends before what the worker uses goes
};

TEST_F(OutOfRangeWorker, IsDroppedCountedNeverRecordedAndSaidOncePerRun) {
    // Two runs of readings out of range, each ended by a usable one.
    script.AddPollReplies({"12.00,1.00,12.00", "9.91E+37,1.00,12.00", "40.00,1.00,40.00",
                           "12.10,1.00,12.10", "-1.00,1.00,0.00", "12.20,1.00,12.20"});
    ::testing::internal::CaptureStderr();
    ScriptedWorker* worker = Start();
    const bool shown = testsupport::WaitUntil([&] { return view.Shown().size() >= 3; });
    owner.RequestStop();
    const bool ended = owner.WaitEnded(std::chrono::seconds(10));
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(shown && ended);

    // Each dropped reading was counted: the samples show the gaps.
    EXPECT_EQ(view.Samples(),
              (std::vector<Sample>{{1, 12, 1, 12}, {4, 12.1, 1, 12.1}, {6, 12.2, 1, 12.2}}));
    EXPECT_EQ(view.Shown(), (std::vector<Texts>{{"12.00", "1.00", "12.00"},
                                                {"12.10", "1.00", "12.10"},
                                                {"12.20", "1.00", "12.20"}}));
    EXPECT_EQ(view.Marks().substr(0, 6), "SMMSMS")
        << "a dropped reading leaves the read-outs stale";
    std::vector<double> recorded;
    for (const CycleRecord& record : log.Records())
        if (record.reading)
            recorded.push_back(record.reading->volts);
    EXPECT_EQ(recorded, (std::vector<double>{12, 12.1, 12.2})) << "what is recorded is published";
    EXPECT_EQ(worker->OutOfRangeReadings, 3);
    EXPECT_EQ(worker->DroppedReplies, 3);
    EXPECT_EQ(testsupport::CountOf(said, "读数超出电源的量程"), 2u) << said;
    EXPECT_NE(said.find("电压 9.91E+37"), std::string::npos) << said;
}

} // namespace

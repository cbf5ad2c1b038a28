/*
 * Drives a Sequencer through simulated cycles and checks what it sends to the supply and what it
 * records. A CycleDriver runs one cycle per call at a given time in seconds. It keeps the lines
 * sent with their times in `wire` and each cycle's time and event text in `records`. The
 * SupplySession holds the run's waiting lines, and the global CommandQueue holds the operator's.
 * Tests cover step timing, ramps, rounding to the supply's grid, limit checks, trips and stops,
 * and energy and charge totals. They also cover the event text each cycle carries.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "sequence/Sequencer.h"
#include "support/SequenceDriver.h"
#include "support/TestSupport.h"

namespace {

using seqtest::CycleDriver;

// A refusal is reported as a test failure, but the parsed steps are still returned. The streamed
// message is only evaluated when the expectation fails, so `refusal` is dereferenced only when it
// holds a value.
std::vector<SequenceStep> Steps(const std::string& text) {
    const ParsedSequence parsed = ParseSequence(text);
    EXPECT_FALSE(parsed.refusal.has_value()) << parsed.refusal->Message();
    return parsed.steps;
}

// Reads a sample sequence from the PSU_SEQUENCES_DIR directory. The test counts a true return from
// ReadSequenceFile as a failure, and then parses whatever content was read.
std::vector<SequenceStep> Example(const char* name) {
    std::string content;
    EXPECT_FALSE(ReadSequenceFile(std::string(PSU_SEQUENCES_DIR "/") + name, content));
    return Steps(content);
}

// Each test starts and ends with an empty window queue, which is the program's one; the run's
// lines wait in its supply's session.
class SequencerTest : public ::testing::Test {
protected:
    // The queue is global and shared with every session, so it is cleared on both sides of each
    // test. Without this, operator lines left by one test would go out first in the next.
    void SetUp() override { CommandQueue.Clear(); }
    void TearDown() override { CommandQueue.Clear(); }

    // Built on the global queue with a default identity. Tests that need an output switch or a
    // rated channel replace it before they construct their Sequencer.
    std::shared_ptr<SupplySession> session_ =
        std::make_shared<SupplySession>(SupplyIdentity{}, CommandQueue);

    // The cycles' times at which a line was sent, for lines starting with prefix.
    static std::vector<double> TimesOf(const CycleDriver& driver, const std::string& prefix) {
        // `rfind(prefix, 0) == 0` is a starts-with test: it only matches at position 0.
        std::vector<double> times;
        for (const seqtest::Sent& sent : driver.wire)
            if (sent.line.rfind(prefix, 0) == 0)
                times.push_back(sent.t);
        return times;
    }
    // Turns a record's local date and time into seconds counted from day 1 at midnight. For
    // example, day 1 at 0:01:05.500 gives 0 + 60 + 5 + 0.5 = 65.5.
    static double CycleTime(const CycleDriver& driver, std::size_t i) {
        const platform::LocalDateTime& time = driver.records[i].time;
        return ((time.day - 1) * 86400.0 + time.hour * 3600 + time.minute * 60 + time.second) +
               time.millisecond / 1000.0;
    }
};

// A supply whose driver can switch its output.
std::shared_ptr<SupplySession> SwitchedSession() {
    // Only the output switch is turned on; every other capability keeps its default.
    SupplyIdentity identity;
    identity.has = drivers::Capabilities{};
    identity.has->outputSwitch = true;
    return std::make_shared<SupplySession>(identity, CommandQueue);
}

// ---- Timing and ramps ------------------------------------------------------------------------

TEST_F(SequencerTest, AnHourLongBurnInKeepsToTheReadingsTimeAndPasses) {
    Sequencer sequencer(Example("burnin.csv"), {}, session_);
    CycleDriver driver(sequencer, *session_);
    // Cycles a little longer than a second, with a slow transaction now and then: counting cycles
    // would end the hour some minutes late.
    double t = 0;
    // The 10000-cycle cap keeps a run that never finishes from looping forever. Every seventh
    // cycle is 1.09 s long and the rest are 1.013 s, so the end depends on the clock, not on the
    // cycle count.
    for (int i = 0; !sequencer.Finished() && i < 10000; ++i) {
        driver.Cycle(t);
        t += (i % 7 == 0) ? 1.09 : 1.013;
    }
    ASSERT_TRUE(sequencer.Finished());
    const SequenceResult& result = sequencer.Result();
    EXPECT_EQ(result.verdict, Verdict::Pass);
    const double total = sequencer.TotalSeconds();
    // 3665 s is the length of burnin.csv; the last step is planned to start at 3660 s.
    EXPECT_EQ(total, 3665);
    const double end = CycleTime(driver, driver.records.size() - 1);
    EXPECT_GE(end, total);
    EXPECT_LT(end - total, 1.09) << "the run ends within one cycle of its length";
    ASSERT_EQ(result.steps.size(), 3u);
    // Each step begins in the first cycle at or after its planned start, and its first line goes
    // out in the next cycle.
    const double plannedStart[] = {0, 60, 3660};
    // The middle step sends no line, so its null entry skips the first-line check.
    const char* firstLine[] = {"SOUR:CURR 1.50", nullptr, "SOUR:VOLT 0.00"};
    for (std::size_t s = 0; s < 3; ++s) {
        const std::string start = "sequence:" + result.steps[s].name + " start";
        std::size_t begun = 0;
        // Finds the first record whose event carries the step's start text; the next record should
        // carry the step's first sent line.
        while (driver.records[begun].event.find(start) == std::string::npos)
            ++begun;
        const double at = CycleTime(driver, begun);
        EXPECT_GE(at, plannedStart[s]) << start;
        EXPECT_LT(at - plannedStart[s], 1.09) << start;
        if (firstLine[s]) {
            EXPECT_EQ(driver.records[begun + 1].event.rfind(
                          "sequence:" + result.steps[s].name + " " + firstLine[s], 0),
                      0u)
                << driver.records[begun + 1].event;
        }
    }
    // The run's last line brings the output to 0 V.
    EXPECT_EQ(driver.Lines().back(), "SOUR:VOLT 0.00");
}

TEST_F(SequencerTest, ARampSendsEqualStepsOnePerCycleEndingOnTheTarget) {
    Sequencer sequencer(Steps("step,voltage_V,seconds,ramp_seconds\n"
                              "start,2.00,3,\n"
                              "ramp,12.00,20,10\n"),
                        {}, session_);
    CycleDriver driver(sequencer, *session_);
    double t = 0;
    // CycleWhile runs one cycle per 1.0 s while the predicate holds, moving `t` forward.
    driver.CycleWhile(t, 1.0, [&] { return !sequencer.Finished(); });
    std::vector<double> ramp;
    for (const seqtest::Sent& sent : driver.wire)
        if (sent.t > 3)
            ramp.push_back(std::stod(sent.line.substr(10)));
    ASSERT_EQ(ramp.size(), 10u) << "one setpoint a cycle over 10 s";
    // Going from 2 V to 12 V over 10 s at one point per cycle gives points 3, 4, …, 12 V, each 1 V
    // above the last.
    for (std::size_t k = 0; k < ramp.size(); ++k)
        EXPECT_NEAR(ramp[k], 2.0 + (k + 1) * 1.0, 1e-9)
            << "from the previous setpoint, point " << k;
    const std::vector<double> times = TimesOf(driver, "SOUR:VOLT");
    // The loop starts at k = 2, which skips the gap between the start step's 2 V line and the
    // first ramp point.
    for (std::size_t k = 2; k < times.size(); ++k)
        EXPECT_EQ(times[k] - times[k - 1], 1.0) << "one point each cycle";
}

// A supply whose channel the connect rated: volts and amperes in steps of `step`.
std::shared_ptr<SupplySession> GridSession(double volts, double amperes, double step) {
    // The same step is used as the grid for both volts and amperes.
    SupplyIdentity identity;
    identity.channelRating = drivers::ChannelRating{volts, amperes, step, step};
    return std::make_shared<SupplySession>(identity, CommandQueue);
}

TEST_F(SequencerTest, SetpointsAndRampPointsGoOnTheSupplysGrid) {
    session_ = GridSession(36.2, 15, 0.1);
    Sequencer sequencer(Steps("step,voltage_V,current_A,seconds,ramp_seconds\n"
                              "start,12.25,0.05,3,\n"
                              "ramp,13.25,,4,3\n"),
                        {}, session_);
    CycleDriver driver(sequencer, *session_);
    double t = 0;
    driver.CycleWhile(t, 1.0, [&] { return !sequencer.Finished(); });
    EXPECT_EQ(sequencer.Result().verdict, Verdict::Pass);
    // From the 12.25 asked, not the 12.3 sent: 12.58, 12.92, 13.25 on a grid of tenths.
    EXPECT_EQ(driver.Lines(),
              (std::vector<std::string>{"SOUR:CURR 0.10", "SOUR:VOLT 12.30", "SOUR:VOLT 12.60",
                                        "SOUR:VOLT 12.90", "SOUR:VOLT 13.30"}));

    // On a millivolt grid, values keep three decimals: 1.2345 goes out as 1.235. The tenths grid
    // above sent two decimals.
    session_ = GridSession(30, 5, 0.001);
    Sequencer milli(Steps("step,voltage_V,current_A,seconds\na,1.2345,1.2345,3\n"), {}, session_);
    CycleDriver milliDriver(milli, *session_);
    t = 0;
    milliDriver.CycleWhile(t, 1.0, [&] { return !milli.Finished(); });
    EXPECT_EQ(milliDriver.Lines(),
              (std::vector<std::string>{"SOUR:CURR 1.235", "SOUR:VOLT 1.235"}));
}

TEST_F(SequencerTest, ASetpointThatAStepChangeOvertookIsStillSentUnlessTheNewStepChangesIt) {
    // Each step is one cycle long, shorter than the two cycles a voltage and a current take.
    Sequencer short_(Steps("step,voltage_V,current_A,seconds\n"
                           "a,5,1,1\n"
                           "b,,2,1\n"
                           "c,,,2\n"),
                     {}, session_);
    CycleDriver driver(short_, *session_);
    double t = 0;
    // The fourth argument caps the run at 10 cycles.
    driver.CycleWhile(
        t, 1.0, [&] { return !short_.Finished(); }, 10);
    // Step b's current goes ahead of step a's unsent 5 V line. Step b does not change the voltage,
    // so that line is still sent. Step c changes nothing and sends nothing.
    EXPECT_EQ(driver.Lines(),
              (std::vector<std::string>{"SOUR:CURR 1.00", "SOUR:CURR 2.00", "SOUR:VOLT 5.00"}));

    // The step's line waits behind the operator's when the next step begins: it is taken back and
    // sent again, not lost.
    CommandQueue.Append("SOUR:APPLY M1");
    CommandQueue.Append("SOUR:APPLY M2");
    Sequencer waiting(Steps("step,voltage_V,seconds\na,5,1\nb,,3\n"), {}, session_);
    CycleDriver other(waiting, *session_);
    t = 0;
    other.CycleWhile(
        t, 1.0, [&] { return !waiting.Finished(); }, 10);
    EXPECT_EQ(other.Lines(),
              (std::vector<std::string>{"SOUR:APPLY M1", "SOUR:APPLY M2", "SOUR:VOLT 5.00"}));
}

// ---- Limits ----------------------------------------------------------------------------------

struct LimitCase {
    // The limit's column name. It is matched against the failure, the FAIL event text and the
    // generated test name.
    const char* limit;
    std::string file; // one step of 20 s at 12 V (1.2 A, 14.4 W through the 10 ohm load)
};

// Lets gtest print a case by its limit name instead of its bytes.
void PrintTo(const LimitCase& c, std::ostream* out) {
    *out << c.limit;
}

// Inherits SequencerTest, so each case gets the queue clearing and the default session.
class LimitTest : public SequencerTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(LimitTest, AReadingBeyondItAfterTheSettleTimeFailsAndTripsInTheNextCycle) {
    Sequencer sequencer(Steps(GetParam().file), {}, session_);
    CycleDriver driver(sequencer, *session_);
    double t = 0;
    // The cap of 30 cycles is longer than the 20 s step, so a missed failure still ends the loop.
    driver.CycleWhile(
        t, 1.0, [&] { return !sequencer.Finished(); }, 30);
    ASSERT_TRUE(sequencer.Finished());
    const SequenceResult& result = sequencer.Result();
    EXPECT_EQ(result.verdict, Verdict::Fail);
    ASSERT_TRUE(result.failure.has_value());
    EXPECT_EQ(result.failure->limit, GetParam().limit);
    // The voltage is out at 1 s and the settle time is 3 s: the reading at 4 s is the first one
    // judged.
    const double failedAt = CycleTime(driver, driver.records.size() - 1);
    // The output is set at 1 s and the settle time is 3 s, so 4 s is the first reading judged.
    EXPECT_EQ(failedAt, 4.0);
    EXPECT_NE(driver.records.back().event.find(std::string(" FAIL ") + GetParam().limit),
              std::string::npos)
        << driver.records.back().event;
    // Session::Lines holds what is still waiting. Only the trip line should be there; the step's
    // remaining lines are dropped.
    EXPECT_EQ(session_->Lines(), std::vector<std::string>{"SOUR:VOLT 0.00"})
        << "the trip waits to go out in the next cycle";
    // One more cycle sends the trip at 5 s, one second after the failure.
    driver.Cycle(t);
    EXPECT_EQ(driver.wire.back().line, "SOUR:VOLT 0.00");
    EXPECT_EQ(driver.wire.back().t, failedAt + 1);
}

// The header ends with a comma, so each case appends its own limit column.
const std::string kLimitHeader = "step,voltage_V,seconds,settle_seconds,";
// Each limit sits on the wrong side of the 12 V, 1.2 A, 14.4 W reading. v_min is 12.5, v_max is
// 11.5, i_min is 1.3, i_max is 1.1 and p_max is 14. The last lambda names each instance after its
// limit.
INSTANTIATE_TEST_SUITE_P(
    EachLimit, LimitTest,
    ::testing::Values(LimitCase{"v_min_V", kLimitHeader + "v_min_V\nhold,12,20,3,12.5\n"},
                      LimitCase{"v_max_V", kLimitHeader + "v_max_V\nhold,12,20,3,11.5\n"},
                      LimitCase{"i_min_A", kLimitHeader + "i_min_A\nhold,12,20,3,1.3\n"},
                      LimitCase{"i_max_A", kLimitHeader + "i_max_A\nhold,12,20,3,1.1\n"},
                      LimitCase{"p_max_W", kLimitHeader + "p_max_W\nhold,12,20,3,14\n"}),
    [](const auto& info) { return std::string(info.param.limit); });

// Through the 10 ohm load, "low" at 5 V draws 0.5 A and passes the 1 A limit, while "high" at 12 V
// draws 1.2 A and fails. The steps run in two passes, starting at 0, 4, 8 and 12 s.
TEST_F(SequencerTest, ContinueRunsEveryRepeatAndStillFails) {
    Sequencer sequencer(Steps("step,voltage_V,seconds,settle_seconds,i_max_A\n"
                              "low,5,4,2,1\n"
                              "high,12,4,2,1\n"),
                        {2, OnFail::Continue}, session_);
    CycleDriver driver(sequencer, *session_);
    double t = 0;
    driver.CycleWhile(
        t, 1.0, [&] { return !sequencer.Finished(); }, 100);
    const SequenceResult& result = sequencer.Result();
    EXPECT_EQ(result.verdict, Verdict::Fail);
    ASSERT_EQ(result.steps.size(), 4u);
    const Verdict expected[] = {Verdict::Pass, Verdict::Fail, Verdict::Pass, Verdict::Fail};
    for (std::size_t s = 0; s < 4; ++s) {
        EXPECT_EQ(result.steps[s].verdict, expected[s]) << s;
        EXPECT_EQ(result.steps[s].pass, static_cast<int>(s / 2 + 1));
        EXPECT_EQ(result.steps[s].started, 4.0 * s);
    }
    EXPECT_EQ(result.failure->step, "high") << "the first failure is the run's";
    const std::vector<std::string> lines = driver.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "SOUR:VOLT 0.00"), 0)
        << "continue sends no trip";
    // Continue does not end the run early: it ends within one cycle of 4 × 4 = 16 s.
    EXPECT_LT(CycleTime(driver, driver.records.size() - 1) - 16, 1.0);
}

// The settle time of 6 s is longer than the 5 s step, so the 1.2 A reading is never judged against
// 0.5 A.
TEST_F(SequencerTest, ASettleTimeLongerThanTheStepChecksNothing) {
    Sequencer sequencer(Steps("step,voltage_V,seconds,settle_seconds,i_max_A\nhold,12,5,6,0.5\n"),
                        {}, session_);
    CycleDriver driver(sequencer, *session_);
    double t = 0;
    driver.CycleWhile(
        t, 1.0, [&] { return !sequencer.Finished(); }, 20);
    EXPECT_EQ(sequencer.Result().verdict, Verdict::Pass);
}

// A step that sets the current and the voltage and switches the output on needs three cycles
// for its lines: the settle time counts from the last, a step that sends nothing from its start.
// Its figures are the judged period's; the settle period's stand apart.
TEST_F(SequencerTest, TheSettleTimeStartsOnceTheStepsLastLineIsOut) {
    session_ = SwitchedSession();
    Sequencer sequencer(Steps("step,voltage_V,current_A,seconds,output,v_min_V,v_max_V\n"
                              "on,5,1,10,1,4.9,5.1\n"
                              "hold,,,6,,4.9,5.1\n"),
                        {}, session_);
    CycleDriver driver(sequencer, *session_);
    // The output starts off, so readings before OUTP ON show 0 V.
    driver.supply.output = false;
    double t = 0;
    driver.CycleWhile(
        t, 1.0, [&] { return !sequencer.Finished(); }, 30);
    const SequenceResult& result = sequencer.Result();
    EXPECT_EQ(result.verdict, Verdict::Pass)
        << (result.failure ? BreachText(*result.failure) : std::string());
    // The current goes out at 1 s and the voltage at 2 s, so OUTP ON goes out at 3 s. Judging
    // starts 2 s after that.
    EXPECT_EQ(TimesOf(driver, "OUTP ON"), std::vector<double>{3});
    ASSERT_EQ(result.steps.size(), 2u);
    const StepResult& on = result.steps[0];
    EXPECT_EQ(on.judgedFrom.value_or(-1), 5.0) << "2 s after the output came on";
    EXPECT_EQ(on.judged.volts.min, 5.0);
    EXPECT_EQ(on.judged.volts.count, 5) << "the readings at 5 to 9 s";
    // The settle figures include the 0 V readings taken while the output was still off.
    EXPECT_EQ(on.settle.volts.min, 0.0);
    EXPECT_EQ(on.settle.volts.count, 5) << "the readings at 0 to 4 s";
    EXPECT_EQ(result.steps[1].judgedFrom.value_or(-1), 12.0)
        << "a step without lines settles from its start";
}

// ---- Trip and stop ---------------------------------------------------------------------------

TEST_F(SequencerTest, TheTripGoesFirstAndEveryOtherWaitingLineIsDropped) {
    Sequencer sequencer(Steps("step,voltage_V,current_A,seconds,settle_seconds,i_max_A\n"
                              "hold,10,2,20,1,1.1\n"),
                        {}, session_);
    CycleDriver driver(sequencer, *session_);
    double t = 0;
    // The predicate stops at t = 3, so the step's lines are already out.
    driver.CycleWhile(t, 1.0, [&] { return t < 3; }); // the step's lines go out at 1 s and 2 s
    CommandQueue.Append("SOUR:VOLT 20.00");
    CommandQueue.Append("SOUR:APPLY M1");
    driver.Cycle(3); // the operator's 20 V goes out: 2 A is read, above 1.1 A
    ASSERT_TRUE(sequencer.Finished());
    EXPECT_EQ(sequencer.Result().verdict, Verdict::Fail);
    // Both operator lines are dropped; the trip alone waits.
    EXPECT_EQ(session_->Lines(), std::vector<std::string>{"SOUR:VOLT 0.00"})
        << "the trip goes first; no setting line waits behind it to switch the output on again";
    driver.Cycle(4);
    EXPECT_EQ(driver.wire.back().line, "SOUR:VOLT 0.00");
    // The event ends in "-> " with nothing after it, because the simulated supply gives no reply
    // text to the trip line.
    EXPECT_EQ(driver.records.back().event, "sequence:hold SOUR:VOLT 0.00 -> ");
}

TEST_F(SequencerTest, WithAnOutputSwitchTheTripSwitchesTheOutputOffBeforeZeroVolts) {
    session_ = SwitchedSession();
    Sequencer sequencer(Steps("step,voltage_V,seconds\nhold,12,20\n"), {}, session_);
    CycleDriver driver(sequencer, *session_);
    driver.Cycle(0);
    CommandQueue.Append("OUTP ON");
    // Stop places OUTP OFF before the zero-volt line and drops the operator's OUTP ON.
    sequencer.Stop();
    EXPECT_EQ(session_->Lines(), (std::vector<std::string>{"OUTP OFF", "SOUR:VOLT 0.00"}))
        << "the operator's line is dropped behind the trip";
    driver.Cycle(1);
    // One line goes out per cycle, so after one cycle the trip is still half sent.
    EXPECT_TRUE(sequencer.TripWaiting()) << "until both lines are out";
    driver.Cycle(2);
    EXPECT_FALSE(sequencer.TripWaiting());
    EXPECT_EQ(driver.Lines(), (std::vector<std::string>{"OUTP OFF", "SOUR:VOLT 0.00"}));
}

TEST_F(SequencerTest, AStepSwitchesTheOutputOffFirstAndOnOnceItsSetpointsAreSet) {
    session_ = SwitchedSession();
    Sequencer sequencer(Steps("step,voltage_V,current_A,seconds,output\n"
                              "on,5,1,4,1\n"
                              "off,12,,4,0\n"
                              "keep,3,,2,\n"),
                        {}, session_);
    CycleDriver driver(sequencer, *session_);
    double t = 0;
    driver.CycleWhile(t, 1.0, [&] { return !sequencer.Finished(); });
    EXPECT_EQ(sequencer.Result().verdict, Verdict::Pass);
    // Step "on" sets current, then voltage, then switches on. Step "off" switches off before its
    // 12 V. Step "keep" has an empty output column, so it sends no switch line.
    EXPECT_EQ(driver.Lines(),
              (std::vector<std::string>{"SOUR:CURR 1.00", "SOUR:VOLT 5.00", "OUTP ON", "OUTP OFF",
                                        "SOUR:VOLT 12.00", "SOUR:VOLT 3.00"}));
}

// The output goes off first; then the thresholds, so that the setpoints never meet the old ones.
TEST_F(SequencerTest, AStepSetsItsThresholdsBeforeItsSetpoints) {
    // Has both the output switch and protection thresholds.
    SupplyIdentity identity;
    identity.has = drivers::Capabilities{};
    identity.has->outputSwitch = true;
    identity.has->protectionLimits = true;
    session_ = std::make_shared<SupplySession>(identity, CommandQueue);
    Sequencer sequencer(Steps("step,voltage_V,current_A,seconds,output,ovp_V,ocp_A\n"
                              "on,5,1,8,1,6,1.2\n"
                              "off,12,,4,0,13,\n"),
                        {}, session_);
    CycleDriver driver(sequencer, *session_);
    double t = 0;
    driver.CycleWhile(t, 1.0, [&] { return !sequencer.Finished(); });
    EXPECT_EQ(sequencer.Result().verdict, Verdict::Pass);
    // Step "off" has no ocp_A, so only the voltage threshold is sent, ahead of its 12 V setpoint.
    EXPECT_EQ(driver.Lines(),
              (std::vector<std::string>{"SOUR:VOLT:PROT 6.00", "SOUR:CURR:PROT 1.20",
                                        "SOUR:CURR 1.00", "SOUR:VOLT 5.00", "OUTP ON", "OUTP OFF",
                                        "SOUR:VOLT:PROT 13.00", "SOUR:VOLT 12.00"}));
}

TEST_F(SequencerTest, AStopByHandTripsFirstAndEndsAborted) {
    Sequencer sequencer(Example("battery-charge.csv"), {}, session_);
    CycleDriver driver(sequencer, *session_);
    double t = 0;
    driver.CycleWhile(t, 1.0, [&] { return t < 30; });
    sequencer.Stop();
    // A second Stop must not queue another trip line.
    sequencer.Stop(); // a second press changes nothing
    EXPECT_EQ(session_->Lines(), std::vector<std::string>{"SOUR:VOLT 0.00"});
    driver.Cycle(t);
    EXPECT_EQ(driver.wire.back().line, "SOUR:VOLT 0.00");
    ASSERT_TRUE(sequencer.Finished());
    const SequenceResult& result = sequencer.Result();
    EXPECT_EQ(result.verdict, Verdict::Aborted);
    ASSERT_EQ(result.steps.size(), 1u);
    EXPECT_EQ(result.steps[0].verdict, Verdict::Aborted);
    // The step's end time is the stop time, 30 s, not its planned end.
    EXPECT_EQ(result.steps[0].ended, 30.0) << "the step ends where the run did";
}

TEST_F(SequencerTest, ASilentSupplyOrAnEndedWorkerAbortsTheRun) {
    Sequencer silent(Steps("step,voltage_V,seconds\nhold,5,60\n"), {}, session_);
    CycleDriver driver(silent, *session_);
    driver.Cycle(0);
    driver.Cycle(1);
    // The `false` argument runs a cycle without a reading. The last reading is at 1 s, so the
    // lost-supply limit lies past 4 s and no later than 5 s.
    for (double t = 2; t < 6; ++t)
        driver.Cycle(t, false);
    EXPECT_FALSE(silent.Finished()) << "4 s without a reading is not yet a lost supply";
    driver.Cycle(6, false);
    ASSERT_TRUE(silent.Finished());
    EXPECT_EQ(silent.Result().verdict, Verdict::Aborted);
    EXPECT_EQ(silent.Result().abortReason, "supply-lost");
    EXPECT_EQ(session_->Lines(), std::vector<std::string>{"SOUR:VOLT 0.00"})
        << "the trip waits for the supply to answer again";
    // A fresh session for the second run, so the first run's unsent trip is not counted in it.
    session_ = std::make_shared<SupplySession>(SupplyIdentity{}, CommandQueue);

    Sequencer ended(Steps("step,voltage_V,current_A,seconds\nhold,5,1,60\n"), {}, session_);
    CycleDriver other(ended, *session_);
    other.Cycle(0);
    // WorkerEnded writes its abort event into the record it is given.
    CycleRecord end;
    end.time = seqtest::TimeAt(0.5);
    ended.WorkerEnded(end);
    EXPECT_EQ(ended.Result().verdict, Verdict::Aborted);
    EXPECT_EQ(ended.Result().abortReason, "worker-ended");
    EXPECT_EQ(end.event, "sequence ABORTED worker-ended");
    // Nothing from the run, not even a trip, is left waiting.
    EXPECT_EQ(session_->Waiting(), 0u) << "the next connect must not send the run's lines";
}

// ---- Energy and events -----------------------------------------------------------------------

TEST_F(SequencerTest, EnergyAndChargeAreTrapezoidsSplitWhereAStepEnds) {
    // Two steps of 2 s; readings at 0, 1, 3 and 4 s (the one at 2 s was lost).
    Sequencer sequencer(Steps("step,seconds\na,2\nb,2\n"), {}, session_);
    CycleDriver driver(sequencer, *session_);
    const double amperes[] = {1, 3, 5, 5};
    const double times[] = {0, 1, 3, 4};
    for (int i = 0; i < 4; ++i) {
        // The supply is forced to 10 V and the scripted current before each reading.
        driver.supply.volts = 10;
        driver.supply.forcedAmperes = amperes[i];
        driver.Cycle(times[i]);
    }
    ASSERT_TRUE(sequencer.Finished());
    const SequenceResult& result = sequencer.Result();
    // Step a: 0..1 s average 2 A, 1..2 s from 3 A to 4 A (the line from 3 A at 1 s to 5 A at
    // 3 s): 2 + 3.5 = 5.5 A s. Step b: 2..3 s 4 to 5 A, 3..4 s 5 A: 4.5 + 5 = 9.5 A s.
    EXPECT_NEAR(result.steps[0].chargeAh * 3600, 5.5, 1e-9);
    EXPECT_NEAR(result.steps[1].chargeAh * 3600, 9.5, 1e-9);
    EXPECT_NEAR(result.chargeAh * 3600, 15, 1e-9);
    // At a constant 10 V, energy is 10 × 15 A s = 150 W s.
    EXPECT_NEAR(result.energyWh * 3600, 150, 1e-9) << "at 10 V throughout";
    // Neither step has a settle_seconds column, yet every reading lands in the settle figures:
    // step a's largest is 3 A, and step b's readings are 5 A at 3 s and 4 s.
    EXPECT_EQ(result.steps[0].settle.amperes.max, 3) << "2 s steps settle throughout";
    EXPECT_EQ(result.steps[1].settle.amperes.Mean(), 5) << "the reading at 4 s ends the run";
}

TEST_F(SequencerTest, AStepsEventsShareTheCyclesFieldAfterTheSentCommand) {
    // Step a sends two lines and step b one, all on the default grid with two decimals.
    Sequencer sequencer(Steps("step,voltage_V,current_A,seconds\na,5,1,2\nb,6,,2\n"), {}, session_);
    CycleDriver driver(sequencer, *session_);
    double t = 0;
    driver.CycleWhile(
        t, 1.0, [&] { return !sequencer.Finished(); }, 10);
    std::vector<std::string> events;
    for (const CycleRecord& record : driver.records)
        events.push_back(record.event);
    // The cycle that sends a's last line also begins b, and the two events are joined by "; ".
    // "1/2" gives the step's position out of two.
    EXPECT_EQ(events, (std::vector<std::string>{
                          "sequence:a start 1/2",
                          "sequence:a SOUR:CURR 1.00 -> ",
                          "sequence:a SOUR:VOLT 5.00 -> ; sequence:b start 2/2",
                          "sequence:b SOUR:VOLT 6.00 -> ",
                          "sequence PASS",
                      }));
}

} // namespace

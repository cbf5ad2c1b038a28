/*
 * Runs parsed steps against a supply session and is driven by the worker's cycle. Each AfterPoll,
 * under mutex_, moves to the step that the elapsed time falls in. It then integrates energy and
 * charge, judges readings against the step's limits once it has settled, and feeds at most one
 * setting line into the session's queue. inFlight_, which each queued line's LineDone callback
 * holds, keeps that line alone in the queue. A front end's Progress, Stop and WaitFinished share
 * result_ under the same mutex. A run ends in Finish, which wakes any waiter.
 */
#include "sequence/Sequencer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "common/Text.h"
#include "drivers/Command.h"
#include "protocol/Protocol.h"
#include "record/CsvFormat.h"
#include "worker/SupplySession.h"
#include "worker/ubaseThread.h"

namespace {

// Straight-line interpolation: a fraction of 0 gives a and 1 gives b.
double Interpolate(double a, double b, double fraction) {
    return a + (b - a) * fraction;
}

} // namespace

// Fixed words for the event log, while VerdictWords gives the operator's translated words.
const char* VerdictText(Verdict verdict) {
    switch (verdict) {
    case Verdict::Pass:
        return "PASS";
    case Verdict::Fail:
        return "FAIL";
    case Verdict::Aborted:
        return "ABORTED";
    case Verdict::Running:
        break;
    }
    return "RUNNING";
}

std::string VerdictWords(Verdict verdict) {
    switch (verdict) {
    case Verdict::Pass:
        return Text(TextId::VerdictPass);
    case Verdict::Fail:
        return Text(TextId::VerdictFail);
    case Verdict::Aborted:
        return Text(TextId::VerdictAborted);
    case Verdict::Running:
        break;
    }
    return Text(TextId::VerdictRunning);
}

std::string BreachText(const LimitFailure& failure) {
    struct Name {
        const char* limit;
        TextId words;
        const char* unit;
    };
    static constexpr Name kNames[] = {{"v_min_V", TextId::BreachVMin, "V"},
                                      {"v_max_V", TextId::BreachVMax, "V"},
                                      {"i_min_A", TextId::BreachIMin, "A"},
                                      {"i_max_A", TextId::BreachIMax, "A"},
                                      {"p_max_W", TextId::BreachPMax, "W"}};
    // A limit name not in the table falls back to the first entry.
    const Name* name = &kNames[0];
    for (const Name& candidate : kNames)
        if (failure.limit == candidate.limit)
            name = &candidate;
    // To a tenth of a milli-unit, without the binary fraction's tail (1.2, not 1.2000000000000002).
    const auto shown = [](double value) { return CsvNumber(std::round(value * 1e4) / 1e4); };
    return Text(TextId::Breach, {Text(name->words), failure.limit, shown(failure.bound), name->unit,
                                 shown(failure.value)});
}

void ValueStats::Add(double value) {
    // The first value sets both min and max; a count of 0 means no value yet.
    min = count ? std::min(min, value) : value;
    max = count ? std::max(max, value) : value;
    sum += value;
    ++count;
}

void PeriodStats::Add(double v, double a, double w) {
    volts.Add(v);
    amperes.Add(a);
    watts.Add(w);
}

// A repeat count below 1 becomes 1; each step of each pass is one ordinal, so there are steps
// times passes of them. Each queued line's callback holds inFlight_ and each trip line's holds
// tripsWaiting_.
Sequencer::Sequencer(std::vector<SequenceStep> steps, SequenceOptions options,
                     std::shared_ptr<SupplySession> session)
    : steps_(std::move(steps)), options_{std::max(options.repeat, 1), options.onFail},
      session_(std::move(session)), supply_(FactsOf(session_->Identity())),
      ordinals_(static_cast<int>(steps_.size()) * options_.repeat),
      inFlight_(std::make_shared<std::atomic<bool>>(false)),
      tripsWaiting_(std::make_shared<std::atomic<int>>(0)) {
    // offsets_ holds each step's start within a pass: steps of 10, 5 and 20 s give 0, 10 and 15,
    // in a pass of 35 s.
    for (const SequenceStep& step : steps_) {
        offsets_.push_back(passSeconds_);
        passSeconds_ += step.seconds;
    }
    // One reading a second, so that a long run's samples seldom move on the worker's thread.
    result_.samples.reserve(static_cast<std::size_t>(std::min(TotalSeconds() + 16, 1e6)));
}

Sequencer::~Sequencer() = default;

// ---- The cycle -------------------------------------------------------------------------------

void Sequencer::AfterPoll(CycleRecord& record) {
    std::lock_guard lock(mutex_);
    // Once a verdict is in, later cycles are ignored.
    if (result_.verdict != Verdict::Running)
        return;
    const double absolute = Seconds(record.time);
    // Times count from the first cycle seen, not from construction.
    if (!started_)
        Begin(absolute, record);
    const double t = absolute - epoch_;
    lastTime_ = t;
    // A stop takes effect at the next cycle, after Stop has already tripped the supply.
    if (stopRequested_)
        return Finish(Verdict::Aborted, "stopped", record);
    // The first cycle begins ordinal 0; AdvanceTo may then close several steps if the cycle came
    // late.
    if (current_ < 0)
        BeginStep(0, record);
    AdvanceTo(t, record);
    std::optional<Point> point;
    if (record.reading) {
        point = Point{t, record.reading->volts, record.reading->amperes, record.reading->watts};
        // A span needs two readings: the first reading only becomes last_.
        if (last_)
            Integrate(*last_, *point);
        last_ = point;
        lastReadingTime_ = t;
        result_.samples.push_back(
            {t, static_cast<float>(point->volts), static_cast<float>(point->amperes)});
    }
    // The end is checked before judging, so a reading at or after the run's total length is
    // recorded but not judged.
    if (t >= TotalSeconds())
        return Finish(anyFailed_ ? Verdict::Fail : Verdict::Pass, "", record);
    NoteLinesOut(t);
    if (point) {
        Account(*point, record);
    } else if (t - lastReadingTime_ >= kSupplyLostSeconds) {
        Trip();
        return Finish(Verdict::Aborted, "supply-lost", record);
    }
    // Account may just have finished the run on a failure, and then nothing more is sent.
    if (result_.verdict == Verdict::Running)
        Feed(t, record);
}

void Sequencer::WorkerEnded(CycleRecord& record) {
    std::lock_guard lock(mutex_);
    if (result_.verdict != Verdict::Running)
        return;
    // Begin sets the epoch, so lastTime_ stays relative even when the worker ends before any
    // cycle.
    if (!started_)
        Begin(Seconds(record.time), record);
    lastTime_ = Seconds(record.time) - epoch_;
    Finish(Verdict::Aborted, stopRequested_ ? "stopped" : "worker-ended", record);
}

void Sequencer::Begin(double absolute, CycleRecord& record) {
    started_ = true;
    epoch_ = absolute;
    result_.started = record.time;
}

void Sequencer::AdvanceTo(double t, CycleRecord& record) {
    // Never goes past the last ordinal; only Finish closes that one. Each step that a late cycle
    // skips still gets its result, passed without readings.
    while (current_ + 1 < ordinals_ && t >= StepEnd(current_)) {
        CloseStep(Verdict::Pass);
        BeginStep(current_ + 1, record);
    }
}

// Results are added in ordinal order, so result_.steps[k] is ordinal k. With 3 steps, ordinal 4
// has index 1 in pass 2.
void Sequencer::BeginStep(int ordinal, CycleRecord& record) {
    current_ = ordinal;
    const SequenceStep& step = StepOf(ordinal);
    StepResult result;
    result.name = step.name;
    result.index = ordinal % static_cast<int>(steps_.size());
    result.pass = ordinal / static_cast<int>(steps_.size()) + 1;
    result.started = StepStart(ordinal);
    result.ended = StepEnd(ordinal);
    result_.steps.push_back(std::move(result));
    AppendEvent(record, Origin() + " start " + std::to_string(ordinal + 1) + "/" +
                            std::to_string(ordinals_));
    const auto [number, count, name] = StepNamed();
    Tell(Text(TextId::StepBegins, {number, count, name}));
    // What an earlier step did not get out is still wanted unless this step changes it; our line
    // still waiting is taken back, so that this step's own line goes next.
    if (DropOwnLine())
        WantAgain(sentSetting_, sentValue_);
    // An unfinished ramp leaves its target pending, so the voltage still lands there.
    if (rampSent_ < rampPoints_)
        pending_.voltage = rampTarget_;
    rampPoints_ = rampSent_ = 0;
    stepSentLine_ = false;
    // Each setting the step names overrides pending_; a setting it leaves empty keeps what an
    // earlier step had pending.
    if (step.output)
        pending_.output = step.output;
    if (step.overVolts)
        pending_.overVolts = step.overVolts;
    if (step.overAmperes)
        pending_.overAmperes = step.overAmperes;
    if (step.current)
        pending_.current = step.current;
    if (!step.voltage)
        return;
    if (step.rampSeconds > 0) {
        // A ramp starts from the last voltage the file set. Without one it uses the last reading,
        // then this cycle's reading, and last of all 0.
        rampFrom_ = lastVoltage_     ? *lastVoltage_
                    : last_          ? last_->volts
                    : record.reading ? record.reading->volts
                                     : 0;
        rampTarget_ = *step.voltage;
        // One point a second, at least one: 2.4 s gives 2 points and 0.3 s gives 1.
        rampPoints_ = std::max(1, static_cast<int>(std::lround(step.rampSeconds)));
        // The ramp's points replace any voltage still pending.
        pending_.voltage.reset();
    } else {
        pending_.voltage = step.voltage;
    }
    lastVoltage_ = step.voltage;
}

void Sequencer::CloseStep(Verdict verdict) {
    StepResult& step = result_.steps.back();
    // A failed step stays failed; a step cut short ends where the run did.
    if (step.verdict != Verdict::Fail)
        step.verdict = verdict;
    // A run stopped at 14 s ends a 10–20 s step at 14; an end time before the step's start gives
    // its start, 10.
    step.ended = std::min(step.ended, std::max(step.started, lastTime_));
    const auto [number, count, name] = StepNamed();
    const std::string verdictWords = VerdictWords(step.verdict);
    Tell(step.failure ? Text(TextId::StepEndsWithBreach,
                             {number, count, name, verdictWords, BreachText(*step.failure)})
                      : Text(TextId::StepEnds, {number, count, name, verdictWords}));
}

int Sequencer::OrdinalAt(double t) const {
    // The pass is capped at the last one, so times past the end fall into the final pass. Example:
    // offsets 0, 10 and 15 in 35 s passes, t = 47 gives pass 1, within 12, index 1 and ordinal 4.
    const int pass = std::min(static_cast<int>(t / passSeconds_), options_.repeat - 1);
    const double within = t - pass * passSeconds_;
    const auto next = std::upper_bound(offsets_.begin(), offsets_.end(), within);
    const int index = static_cast<int>(next - offsets_.begin()) - 1;
    return pass * static_cast<int>(steps_.size()) + std::max(index, 0);
}

// Integrates watts and amperes between two readings by the trapezoid rule, one piece per step the
// span crosses. Readings of 100 W at 9 s and 120 W at 11 s around a boundary at 10 s give step one
// (100+110)/2/3600 Wh and step two (110+120)/2/3600 Wh.
void Sequencer::Integrate(const Point& from, const Point& to) {
    const double span = to.t - from.t;
    if (span <= 0)
        return;
    // Split where a step ends, the values taken on the straight line between the two readings.
    for (int k = OrdinalAt(from.t); k < ordinals_ && k <= current_ && StepStart(k) < to.t; ++k) {
        const double a = std::max(from.t, StepStart(k)), b = std::min(to.t, StepEnd(k));
        if (b <= a)
            continue;
        const double fa = (a - from.t) / span, fb = (b - from.t) / span;
        const double hours = (b - a) / 3600;
        const double wh =
            (Interpolate(from.watts, to.watts, fa) + Interpolate(from.watts, to.watts, fb)) / 2 *
            hours;
        const double ah = (Interpolate(from.amperes, to.amperes, fa) +
                           Interpolate(from.amperes, to.amperes, fb)) /
                          2 * hours;
        result_.steps[k].energyWh += wh;
        result_.steps[k].chargeAh += ah;
        result_.energyWh += wh;
        result_.chargeAh += ah;
    }
}

bool Sequencer::LinesOut() const {
    // Lines count as out once none is in flight or pending, and any ramp has sent at least its
    // first point.
    return !inFlight_->load() && !pending_.current && !pending_.voltage && !pending_.output &&
           !pending_.overVolts && !pending_.overAmperes && (rampPoints_ == 0 || rampSent_ > 0);
}

void Sequencer::NoteLinesOut(double t) {
    StepResult& result = result_.steps.back();
    // judgedFrom is set once per step, at the first cycle in which its lines are out.
    if (result.judgedFrom || !LinesOut())
        return;
    // A line is out in the cycle whose poll follows it (a family that confirms a setting has
    // read it back by then), so that the unit settles from its own setpoints, not the step's
    // plan.
    const double settleStart = stepSentLine_ ? t : StepStart(current_);
    result.judgedFrom = settleStart + StepOf(current_).settleSeconds;
}

// Readings before judgedFrom go to the settle statistics and are never checked. Only a step's
// first breach is kept, and result_.failure keeps the run's first.
void Sequencer::Account(const Point& point, CycleRecord& record) {
    StepResult& result = result_.steps.back();
    const bool judged = result.judgedFrom && point.t >= *result.judgedFrom;
    (judged ? result.judged : result.settle).Add(point.volts, point.amperes, point.watts);
    const SequenceStep& step = StepOf(current_);
    if (!judged || result.verdict == Verdict::Fail)
        return;
    const std::optional<Breach> breach = BrokenLimit(point, step.limits);
    if (!breach)
        return;
    result.verdict = Verdict::Fail;
    result.failure =
        LimitFailure{step.name, breach->limit, breach->value, breach->bound, record.time};
    anyFailed_ = true;
    if (!result_.failure)
        result_.failure = result.failure;
    AppendEvent(record, Origin() + " FAIL " + breach->limit + " " + CsvNumber(breach->value) +
                            " (limit " + CsvNumber(breach->bound) + ")");
    // Otherwise the run goes on, and anyFailed_ makes its final verdict a fail.
    if (options_.onFail == OnFail::Stop) {
        Trip();
        Finish(Verdict::Fail, "", record);
    }
}

std::optional<Sequencer::Breach> Sequencer::BrokenLimit(const Point& point,
                                                        const StepLimits& limits) const {
    struct Check {
        const char* name;
        const std::optional<double>& bound;
        double value;
        bool upper;
    };
    const Check checks[] = {{"v_min_V", limits.vMin, point.volts, false},
                            {"v_max_V", limits.vMax, point.volts, true},
                            {"i_min_A", limits.iMin, point.amperes, false},
                            {"i_max_A", limits.iMax, point.amperes, true},
                            {"p_max_W", limits.pMax, point.watts, true}};
    for (const Check& check : checks) {
        // Comparisons are strict, so a value equal to its bound passes; the first breach in this
        // order is the one reported.
        if (check.bound && (check.upper ? check.value > *check.bound : check.value < *check.bound))
            return Breach{check.name, check.value, *check.bound};
    }
    return std::nullopt;
}

// ---- Lines for the supply --------------------------------------------------------------------

void Sequencer::WantAgain(Setting setting, double value) {
    switch (setting) {
    case Setting::Current:
        pending_.current = value;
        break;
    case Setting::Voltage:
        pending_.voltage = value;
        break;
    case Setting::Output:
        // Output is stored as a number: any value other than 0 means on.
        pending_.output = value != 0;
        break;
    case Setting::OverVoltage:
        pending_.overVolts = value;
        break;
    case Setting::OverCurrent:
        pending_.overAmperes = value;
        break;
    }
}

// Sends at most one line a cycle, and none while one of ours is in flight.
void Sequencer::Feed(double t, CycleRecord& record) {
    if (inFlight_->load())
        return;
    // An output switched off goes off before anything else is set; one switched on comes on
    // once the step's setpoints are in force.
    if (pending_.output && !*pending_.output) {
        Send(Setting::Output, *std::exchange(pending_.output, std::nullopt), record);
        return;
    }
    // The thresholds before the setpoints, so that a setpoint never meets the old ones.
    if (pending_.overVolts) {
        Send(Setting::OverVoltage, *std::exchange(pending_.overVolts, std::nullopt), record);
        return;
    }
    if (pending_.overAmperes) {
        Send(Setting::OverCurrent, *std::exchange(pending_.overAmperes, std::nullopt), record);
        return;
    }
    // The current first, so that a higher voltage never meets the old limit.
    if (pending_.current) {
        Send(Setting::Current, *std::exchange(pending_.current, std::nullopt), record);
        return;
    }
    if (pending_.voltage) {
        Send(Setting::Voltage, *std::exchange(pending_.voltage, std::nullopt), record);
        return;
    }
    if (pending_.output) {
        Send(Setting::Output, *std::exchange(pending_.output, std::nullopt), record);
        return;
    }
    if (rampSent_ == rampPoints_)
        return;
    // Equal steps, one a cycle; a cycle that came late catches up to the time's own point.
    const double elapsed = t - StepStart(current_);
    const int due = std::min(
        rampPoints_, static_cast<int>(elapsed / StepOf(current_).rampSeconds * rampPoints_) + 1);
    if (due <= rampSent_)
        return;
    rampSent_ = due;
    Send(Setting::Voltage, rampFrom_ + (rampTarget_ - rampFrom_) * due / rampPoints_, record);
}

void Sequencer::Send(Setting setting, double value, CycleRecord& record) {
    using Kind = drivers::SupplyCommand::Kind;
    // In Setting's order.
    static constexpr Kind kKinds[] = {Kind::Current, Kind::Voltage, Kind::Output, Kind::OverVoltage,
                                      Kind::OverCurrent};
    // Indexed by Setting's value, so kKinds must follow that enum's order.
    const Kind kind = kKinds[static_cast<int>(setting)];
    const SettingVerdict verdict = JudgeSetting(drivers::SupplyCommand{kind, value}, supply_);
    if (!verdict.Accepted()) {
        // Only a ramp that starts from a reading beyond the rating gets here: the file's own
        // setpoints were judged before the start.
        AppendEvent(record, Origin() + " refused");
        const auto [number, count, name] = StepNamed();
        Tell(Text(TextId::StepSetpointNotSent, {number, count, name, verdict.reason}));
        return;
    }
    // Set before the line is queued; the line's LineDone callback holds the same flag.
    inFlight_->store(true);
    stepSentLine_ = true;
    sentSetting_ = setting;
    // Keeps the value as JudgeSetting returned it, for WantAgain if the line is taken back.
    sentValue_ = verdict.value;
    session_->Append(QueuedSetting(verdict, Origin(), LineDone{inFlight_}));
}

bool Sequencer::HasOutputSwitch() const {
    const std::optional<drivers::Capabilities>& has = session_->Identity().has;
    return has && has->outputSwitch;
}

bool Sequencer::DropOwnLine() {
    // Known by its callback's flag, which no other run and no trip shares.
    bool dropped = false;
    // Only a line whose callback is a LineDone holding this run's own flag counts as ours.
    session_->DropIf(
        [this, &dropped](const QueuedCommand& command) {
            const LineDone* done = command.done.target<LineDone>();
            const bool mine = done && done->flag == inFlight_;
            dropped = dropped || mine;
            return mine;
        },
        Text(TextId::SequenceMovedOn));
    return dropped;
}

void Sequencer::Trip() {
    // Nothing planned may be sent after the trip.
    pending_ = {};
    rampPoints_ = rampSent_ = 0;
    // Every setting line still waiting goes, ours and any other: none may follow the trip. A
    // supply that can switch its output off has it switched off first.
    std::vector<QueuedCommand> trip;
    if (HasOutputSwitch())
        trip.push_back(
            QueuedCommand{drivers::OutputLine(false), Origin(), TripDone{tripsWaiting_}});
    trip.push_back(
        QueuedCommand{SetpointLine(CmdSetVoltagePrefix, 0), Origin(), TripDone{tripsWaiting_}});
    *tripsWaiting_ += static_cast<int>(trip.size());
    session_->Trip(std::move(trip), Text(TextId::SequenceTripped));
}

void Sequencer::Stop() {
    std::lock_guard lock(mutex_);
    // A second Stop, or a Stop after the end, does nothing.
    if (result_.verdict != Verdict::Running || stopRequested_)
        return;
    stopRequested_ = true;
    Trip();
}

void Sequencer::Finish(Verdict verdict, const std::string& reason, CycleRecord& record) {
    // An abort stays an abort; any other end closes the step as passed, though CloseStep keeps a
    // step that failed as failed. Callers already hold mutex_.
    if (current_ >= 0)
        CloseStep(verdict == Verdict::Aborted ? Verdict::Aborted : Verdict::Pass);
    // A line of ours that still waits would change the output after the end.
    DropOwnLine();
    pending_ = {};
    result_.verdict = verdict;
    result_.abortReason = reason;
    result_.ended = record.time;
    AppendEvent(record, std::string("sequence ") + VerdictText(verdict) +
                            (reason.empty() ? "" : " " + reason));
    // Wakes WaitFinished.
    finished_.notify_all();
}

// ---- What a front end asks -------------------------------------------------------------------

SequenceProgress Sequencer::Progress() const {
    std::lock_guard lock(mutex_);
    SequenceProgress progress;
    progress.verdict = result_.verdict;
    progress.started = started_;
    progress.steps = ordinals_;
    progress.passes = options_.repeat;
    progress.total = TotalSeconds();
    progress.energyWh = result_.energyWh;
    progress.chargeAh = result_.chargeAh;
    if (last_)
        progress.reading = Measurement{last_->volts, last_->amperes, last_->watts};
    progress.failure = result_.failure;
    // One verdict per file row across all passes: Fail beats Aborted, Aborted beats Pass, and Pass
    // beats Running.
    progress.verdicts.assign(steps_.size(), Verdict::Running);
    for (const StepResult& step : result_.steps) {
        Verdict& row = progress.verdicts[static_cast<std::size_t>(step.index)];
        if (step.verdict == Verdict::Fail ||
            (step.verdict == Verdict::Aborted && row != Verdict::Fail) ||
            (step.verdict == Verdict::Pass && row == Verdict::Running))
            row = step.verdict;
    }
    if (current_ < 0)
        return progress;
    progress.stepIndex = result_.steps.back().index;
    progress.step = current_ + 1;
    progress.pass = result_.steps.back().pass;
    progress.stepName = StepOf(current_).name;
    progress.limits = StepOf(current_).limits;
    // Capped at the total, since the last cycle may come after the end.
    progress.elapsed = std::min(lastTime_, progress.total);
    progress.stepFailed = result_.steps.back().verdict == Verdict::Fail;
    return progress;
}

bool Sequencer::Finished() const {
    std::lock_guard lock(mutex_);
    return result_.verdict != Verdict::Running;
}

bool Sequencer::WaitFinished(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // Returns true when the run ended within the time limit.
    return finished_.wait_for(lock, limit, [this] { return result_.verdict != Verdict::Running; });
}

// ---- Time and steps --------------------------------------------------------------------------

const SequenceStep& Sequencer::StepOf(int ordinal) const {
    return steps_[static_cast<std::size_t>(ordinal) % steps_.size()];
}

double Sequencer::StepStart(int ordinal) const {
    const int n = static_cast<int>(steps_.size());
    // Ordinal 4 with 3 steps, offsets 0, 10 and 15, and a 35 s pass starts at 35 + 10 = 45 s.
    return (ordinal / n) * passSeconds_ + offsets_[static_cast<std::size_t>(ordinal % n)];
}

std::string Sequencer::Origin() const {
    return current_ < 0 ? std::string("sequence") : "sequence:" + StepOf(current_).name;
}

std::array<std::string, 3> Sequencer::StepNamed() const {
    return {std::to_string(current_ + 1), std::to_string(ordinals_), StepOf(current_).name};
}

void Sequencer::Tell(const std::string& line) const {
    if (stepListener_)
        stepListener_(line);
}

double Sequencer::Seconds(const platform::LocalDateTime& time) const {
    using namespace std::chrono;
    const int64_t days = sys_days(year_month_day(year(time.year), month(unsigned(time.month)),
                                                 day(unsigned(time.day))))
                             .time_since_epoch()
                             .count();
    // Subtracting the UTC offset turns local time into seconds since 1970 UTC, so times stay
    // continuous when the offset changes: 01:00 at +60 minutes is 00:00 UTC.
    const int64_t seconds = days * 86400 + time.hour * 3600 + time.minute * 60 + time.second -
                            int64_t{time.utcOffsetMinutes} * 60;
    return static_cast<double>(seconds) + time.millisecond / 1000.0;
}

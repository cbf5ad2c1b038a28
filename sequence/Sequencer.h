#pragma once
// Runs a test sequence on the worker's cycles: sends each step's setpoints among its supply's own
// lines (origin "sequence:<step>"), so that none reaches another supply; ramps one setpoint per
// cycle, checks each reading against the step's limits once its settle time has passed, and
// integrates energy and charge. Time is the readings' time, never a count of cycles. Verdict: PASS,
// FAIL, or ABORTED (stopped by hand, the supply silent for kSupplyLostSeconds, the worker ended).

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sequence/SequenceFile.h"
#include "worker/CommandPath.h"
#include "worker/CycleHook.h"
#include "worker/SupplySession.h"
#include "worker/ubaseThread.h"

enum class OnFail { Stop, Continue };

// Steps of all repeats that one run may have: a bound the planning's integers never reach, and
// far beyond any bench (10,000 steps a file, repeated 100 times).
inline constexpr int64_t kMaxRunSteps = 1000000;

struct SequenceOptions {
    int repeat = 1; // the whole sequence this many times
    OnFail onFail = OnFail::Stop;
};

enum class Verdict { Running, Pass, Fail, Aborted };

// "PASS", "FAIL", "ABORTED" ("RUNNING" while it runs): the token that files and topics keep.
const char* VerdictText(Verdict verdict);
// The verdict as a person reads it, in the chosen language.
std::string VerdictWords(Verdict verdict);

// Without a usable reading for this long, the supply counts as lost and the run is aborted.
inline constexpr double kSupplyLostSeconds = 5;

// Minimum, maximum and mean of one quantity over a part of a step.
struct ValueStats {
    double min = 0, max = 0, sum = 0;
    int64_t count = 0;
    void Add(double value);
    double Mean() const { return count ? sum / static_cast<double>(count) : 0; }
};

// The readings of one part of a step.
struct PeriodStats {
    ValueStats volts, amperes, watts;
    void Add(double volts, double amperes, double watts);
};

// The run's first limit failure, or a step's.
struct LimitFailure {
    std::string step;
    std::string limit; // "i_max_A"
    double value = 0;  // the reading's value
    double bound = 0;  // the limit's value
    platform::LocalDateTime time;
};

// "upper current limit i_max_A 1.5 A, reading 1.52 A": the limit broken, its value and the
// reading.
std::string BreachText(const LimitFailure& failure);

struct StepResult {
    std::string name;
    int index = 0; // in the file, from 0
    int pass = 1;  // the repeat it ran in, from 1
    Verdict verdict = Verdict::Running;
    double started = 0, ended = 0; // seconds from the run's start
    // Seconds from the run's start from which readings are judged: settle_seconds after the
    // step's last line is on the wire (after its start when it sends none). Empty while its
    // lines wait.
    std::optional<double> judgedFrom;
    PeriodStats judged; // the readings checked against the limits
    PeriodStats settle; // the readings before, never judged
    double energyWh = 0, chargeAh = 0;
    std::optional<LimitFailure> failure; // the step's first broken limit
};

// One reading of the run, for the report's charts.
struct RunSample {
    double seconds; // from the run's start
    float volts, amperes;
};

struct SequenceResult {
    Verdict verdict = Verdict::Running;
    std::string abortReason; // "stopped", "supply-lost", "worker-ended"
    platform::LocalDateTime started, ended;
    std::vector<StepResult> steps; // every step begun, in order, repeats included
    double energyWh = 0, chargeAh = 0;
    std::optional<LimitFailure> failure;
    std::vector<RunSample> samples;
};

// What a front end shows while the run goes on.
struct SequenceProgress {
    Verdict verdict = Verdict::Running;
    bool started = false;
    int step = 0, steps = 0; // the step begun, from 1, of all steps of all repeats
    int pass = 0, passes = 0;
    std::string stepName;
    StepLimits limits;
    double elapsed = 0, total = 0; // seconds
    std::optional<Measurement> reading;
    double energyWh = 0, chargeAh = 0;
    bool stepFailed = false;
    int stepIndex = -1; // the running step's row in the file, from 0
    // Each row of the file: FAIL once any repeat of it failed, else ABORTED or PASS as it ended;
    // Running while none of its repeats has ended.
    std::vector<Verdict> verdicts;
    std::optional<LimitFailure> failure; // the run's first
};

class Sequencer : public ICycleHook {
public:
    // At most kMaxRunSteps steps of all repeats. The session is the supply's the run was judged
    // for; its lines carry the run's.
    Sequencer(std::vector<SequenceStep> steps, SequenceOptions options,
              std::shared_ptr<SupplySession> session);
    ~Sequencer() override;

    // Called on the worker's thread with one line as each step begins and ends ("Step 2/3 hold
    // ends: FAIL, …"), for a console; set before the run is attached. Must not block.
    void SetStepListener(std::function<void(const std::string&)> listener) {
        stepListener_ = std::move(listener);
    }

    void AfterPoll(CycleRecord& record) override;
    // Also for a front end that gives the run up without a worker: ABORTED ("stopped" when a stop
    // was asked for).
    void WorkerEnded(CycleRecord& record) override;

    // Any thread: "SOUR:VOLT 0.00" (after "OUTP OFF" where the supply has an output switch) goes
    // first and every other line waiting for the supply is dropped at once, and the next cycle
    // ends the run as ABORTED.
    void Stop();
    // A trip of this run (a stop's or a failure's) has not reached the wire yet.
    bool TripWaiting() const { return *tripsWaiting_ > 0; }

    SequenceProgress Progress() const;
    bool Finished() const;
    bool WaitFinished(std::chrono::milliseconds limit) const;
    // The run's result; fixed once Finished() is true, and only to be read then.
    const SequenceResult& Result() const { return result_; }
    // The planned length of one run, all repeats, in seconds.
    double TotalSeconds() const { return passSeconds_ * options_.repeat; }

private:
    struct Point {
        double t, volts, amperes, watts;
    };
    // The done callback of each line this run queues: clears the run's flag.
    struct LineDone {
        std::shared_ptr<std::atomic<bool>> flag;
        void operator()(const CommandOutcome&) const { *flag = false; }
    };
    // The done callback of each trip: one fewer waits.
    struct TripDone {
        std::shared_ptr<std::atomic<int>> waiting;
        void operator()(const CommandOutcome&) const { --*waiting; }
    };
    struct Breach {
        const char* limit;
        double value, bound;
    };

    void Begin(double t, CycleRecord& record);
    // Ends every step whose planned end has come and begins the next, up to the run's end.
    void AdvanceTo(double t, CycleRecord& record);
    void BeginStep(int ordinal, CycleRecord& record);
    void CloseStep(Verdict verdict);
    // Adds the trapezoids from the last reading to this one to each step they cross.
    void Integrate(const Point& from, const Point& to);
    void Account(const Point& point, CycleRecord& record);
    std::optional<Breach> BrokenLimit(const Point& point, const StepLimits& limits) const;
    // Once the step's lines are out, fixes when its judging begins.
    void NoteLinesOut(double t);
    // Nothing of the step waits to go out: every line sent (or given up), a ramp begun.
    bool LinesOut() const;
    // What one of the run's lines sets.
    enum class Setting { Current, Voltage, Output, OverVoltage, OverCurrent };

    // One line of the step (a setpoint, the next ramp point, the output's switch) when none of
    // ours still waits.
    void Feed(double t, CycleRecord& record);
    // value: volts, amperes, or 1/0 for the output (a threshold in volts or amperes); rounded to
    // the supply's step and judged on the command path. A refused one is not sent, and the cycle's
    // record says so.
    void Send(Setting setting, double value, CycleRecord& record);
    void WantAgain(Setting setting, double value);
    bool HasOutputSwitch() const;
    // True when a line of ours was waiting.
    bool DropOwnLine();
    void Trip();
    void Finish(Verdict verdict, const std::string& reason, CycleRecord& record);

    // The step that runs at t seconds from the run's start.
    int OrdinalAt(double t) const;
    const SequenceStep& StepOf(int ordinal) const;
    double StepStart(int ordinal) const;
    double StepEnd(int ordinal) const { return StepStart(ordinal) + StepOf(ordinal).seconds; }
    std::string Origin() const;
    // The step begun among all steps of all repeats, as its lines name it: its number, the
    // count of all steps and its name ("2", "3", "hold").
    std::array<std::string, 3> StepNamed() const;
    void Tell(const std::string& line) const;
    double Seconds(const platform::LocalDateTime& time) const;

    const std::vector<SequenceStep> steps_;
    const SequenceOptions options_;
    const std::shared_ptr<SupplySession> session_;
    const SettingFacts supply_;   // what the run's settings are judged against
    std::vector<double> offsets_; // each step's start within one pass
    double passSeconds_ = 0;
    const int ordinals_; // steps of all passes
    std::function<void(const std::string&)> stepListener_;

    mutable std::mutex mutex_;
    mutable std::condition_variable finished_;
    bool started_ = false;
    bool stopRequested_ = false;
    double epoch_ = 0; // the run's start, in seconds since 1970
    int current_ = -1; // the ordinal of the step begun
    bool anyFailed_ = false;
    std::optional<Point> last_; // the last usable reading
    double lastReadingTime_ = 0;
    double lastTime_ = 0;               // the last cycle's, from the run's start
    std::optional<double> lastVoltage_; // the last voltage setpoint this run sent
    // The setpoints the run wants and has not sent yet: the step's own, or an earlier step's that a
    // step change overtook; the current goes first.
    struct Wanted {
        std::optional<double> current, voltage, overVolts, overAmperes;
        std::optional<bool> output;
    };
    Wanted pending_;
    // Our line in the queue, to be wanted again when a step change drops it.
    Setting sentSetting_ = Setting::Voltage;
    double sentValue_ = 0;
    double rampFrom_ = 0, rampTarget_ = 0;
    int rampSent_ = 0, rampPoints_ = 0;
    bool stepSentLine_ = false; // the step begun has queued a line of its own
    // True while a line of ours waits in the queue; shared with its done callback, which may run
    // after this sequencer has gone.
    std::shared_ptr<std::atomic<bool>> inFlight_;
    std::shared_ptr<std::atomic<int>> tripsWaiting_;
    SequenceResult result_;
};

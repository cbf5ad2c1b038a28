#pragma once
// One test sequence on the running worker, for any front end. A station runs one in a few lines:
//
//     SequenceRun run(acquisition, "psu-station 1.0");
//     const std::string refused = run.Start(LoadSequence(file), unit, operatorName, {repeat,
//     onFail}); if (!refused.empty()) ...                       // exit 2 while
//     (!run.WaitEnded(std::chrono::seconds(1))) {} print(VerdictText(run.Result()),
//     run.Report().json); return SequenceExitCode(run.Result());
//
// The window asks Progress() on a timer and calls Poll(), which writes the report once the run
// has ended.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sequence/Report.h"
#include "sequence/Sequencer.h"
#include "session/Acquisition.h"

// A sequence file as read from the disk: its steps or why it is refused.
struct LoadedSequence {
    std::string path;
    std::string name; // without its folder
    std::string sha256;
    std::vector<SequenceStep> steps;
    std::optional<SequenceRefusal> refusal;
};

LoadedSequence LoadSequence(const std::string& path);

// A station's exit code: 0 PASS, 1 FAIL, 2 anything that kept the run from starting or finishing.
int SequenceExitCode(Verdict verdict);

class SequenceRun {
public:
    // software: the program's name and version, for the report.
    SequenceRun(Acquisition& acquisition, std::string software);
    // A run still going is stopped (its trip queued) and reported as ABORTED.
    ~SequenceRun();
    SequenceRun(const SequenceRun&) = delete;
    SequenceRun& operator=(const SequenceRun&) = delete;

    // Starts the run at the worker's next cycle. Returns why it cannot start (a refused file, no
    // supply connected, a setpoint above the supply's ratings, more than kMaxRunSteps steps of
    // all repeats, a run already going), or empty. Nothing is sent when it is refused. The unit's
    // serial and the operator's name are the report's; either may be empty.
    std::string Start(const LoadedSequence& sequence, const std::string& unit,
                      const std::string& operatorName, SequenceOptions options);
    // Each step's beginning and end as one line, on the worker's thread (see Sequencer); set
    // before Start.
    void SetStepListener(std::function<void(const std::string&)> listener) {
        stepListener_ = std::move(listener);
    }
    // By hand: the trip goes ahead of every waiting line and the worker sends it at once; the
    // run ends ABORTED. Nothing happens once the run has ended.
    void Stop();
    // A trip of this run has not reached the wire yet.
    bool TripWaiting() const { return sequencer_ && sequencer_->TripWaiting(); }

    bool Started() const { return sequencer_ != nullptr; }
    SequenceProgress Progress() const;
    // Once the run has ended, writes its report (once) and lets the worker go; true then.
    bool Poll();
    // Poll() until it is true or the limit has passed, without a window's messages; true at once
    // when no run was started (Result() is then Running).
    bool WaitEnded(std::chrono::milliseconds limit);

    // Once Poll() was true.
    Verdict Result() const;
    const ReportFiles& Report() const { return report_; }

private:
    // A run whose worker ended before the run could see it is given up here.
    void AbortWithoutWorker();
    // The run's recording's path, relative to AppDir when it lies there.
    std::string RecordingOfRun() const;

    Acquisition& acquisition_;
    std::shared_ptr<SupplySession> session_; // the supply the run was judged for
    const std::string software_;
    std::function<void(const std::string&)> stepListener_;
    std::shared_ptr<Sequencer> sequencer_;
    ReportContext context_;
    // The recording of the worker the run started on, which holds its rows; fixed at the start,
    // so that a later connect's recording is never named.
    std::shared_ptr<const RecordingWriter> recording_;
    bool reported_ = false;
    ReportFiles report_;
};

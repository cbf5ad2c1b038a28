#pragma once
// One test sequence on the running worker, for any front end. A station runs one in a few lines:
//
//     SequenceRun run(acquisition);
//     const std::string refused = run.Start(LoadSequence(file), unit, {repeat, onFail});
//     if (!refused.empty()) ...                       // exit 2
//     while (!run.WaitEnded(std::chrono::seconds(1))) {}
//     print(VerdictText(run.Result()), run.Report().json);
//     return SequenceExitCode(run.Result());
//
// The window asks Progress() on a timer and calls Poll(), which writes the report once the run
// has ended.

#include <chrono>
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
    explicit SequenceRun(Acquisition& acquisition);
    // A run still going is stopped (its trip queued) and reported as ABORTED.
    ~SequenceRun();
    SequenceRun(const SequenceRun&) = delete;
    SequenceRun& operator=(const SequenceRun&) = delete;

    // Starts the run at the worker's next cycle. Returns why it cannot start (a refused file, no
    // supply connected, a setpoint above the supply's ratings, a run already going), or empty.
    // Nothing is sent when it is refused.
    std::string Start(const LoadedSequence& sequence, const std::string& unit,
                      SequenceOptions options);
    // By hand: the trip goes ahead of every waiting line; the run ends ABORTED.
    void Stop();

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

    Acquisition& acquisition_;
    std::shared_ptr<SupplySession> session_; // the supply the run was judged for
    std::shared_ptr<Sequencer> sequencer_;
    ReportContext context_;
    bool reported_ = false;
    ReportFiles report_;
};

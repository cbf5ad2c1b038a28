/*
 * Loads a sequence file and drives one run of it on an Acquisition's running worker. Start checks
 * the file against the connected supply's identity, then builds a Sequencer and attaches it to the
 * workers' hooks, and the worker advances it from there. Poll, called by a front end or by
 * WaitEnded, notices the end, detaches the sequencer, clears the session's sequence-running flag
 * and writes the report once. The constructor and destructor register and unregister the run with
 * the acquisition, and a run still going at destruction is stopped and reported.
 */
#include "session/SequenceRun.h"

#include "common/Clock.h"
#include "common/Text.h"
#include "common/uCheckAll.h"
#include "record/RecordingWriter.h"
#include "sequence/Sha256.h"

LoadedSequence LoadSequence(const std::string& path) {
    LoadedSequence loaded;
    loaded.path = path;
    const std::size_t slash = path.find_last_of("/\\");
    loaded.name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string content;
    // A refused read returns at once with only the name and path: no hash and no steps.
    loaded.refusal = ReadSequenceFile(path, content);
    if (loaded.refusal)
        return loaded;
    // The hash is taken of the bytes as read, before parsing, so the report's hash matches the
    // file exactly.
    loaded.sha256 = Sha256Hex(content);
    ParsedSequence parsed = ParseSequence(content);
    loaded.steps = std::move(parsed.steps);
    // Parsed steps are kept even when the parse refuses; Start checks the refusal before it looks
    // at the steps.
    loaded.refusal = std::move(parsed.refusal);
    return loaded;
}

int SequenceExitCode(Verdict verdict) {
    // Every verdict other than Pass and Fail, Running included, gives 2.
    return verdict == Verdict::Pass ? 0 : verdict == Verdict::Fail ? 1 : 2;
}

SequenceRun::SequenceRun(Acquisition& acquisition, std::string software)
    : acquisition_(acquisition), software_(std::move(software)) {
    acquisition_.SetSequence(this);
}

SequenceRun::~SequenceRun() {
    acquisition_.SetSequence(nullptr);
    // Nothing is left to do when no run started or its report is already written.
    if (!sequencer_ || reported_)
        return;
    // The sequencer is stopped and detached before it is given up, so the worker can no longer
    // drive it; Poll then writes its report.
    sequencer_->Stop();
    acquisition_.Workers().Hooks().Detach(sequencer_.get());
    AbortWithoutWorker();
    Poll();
}

std::string SequenceRun::Start(const LoadedSequence& sequence, const std::string& unit,
                               const std::string& operatorName, SequenceOptions options) {
    if (sequencer_ && !reported_)
        return Text(TextId::SequenceAlreadyRunning);
    if (sequence.refusal)
        return sequence.refusal->Message();
    if (sequence.steps.empty())
        return Text(TextId::SequenceNoFile);
    // The product is taken in 64 bits so that a large repeat cannot overflow: 400 steps repeated
    // 1000 times give 400000, which is then compared with kMaxRunSteps.
    const int64_t runSteps = static_cast<int64_t>(sequence.steps.size()) * options.repeat;
    if (runSteps > kMaxRunSteps)
        return Text(TextId::SequenceRunTooLong,
                    {std::to_string(runSteps), std::to_string(kMaxRunSteps)});
    // Every refusal returns before any member changes, so a refused start leaves a previous run's
    // report and result as they were.
    if (!acquisition_.Workers().Running())
        return Text(TextId::SequenceNotConnected);
    const SupplyIdentity& supply = acquisition_.Identity();
    if (const auto refusal = CheckAgainstRatings(sequence.steps, FactsOf(supply)))
        return refusal->Message();
    if (const auto refusal =
            CheckOutputSwitch(sequence.steps, supply.has && supply.has->outputSwitch))
        return refusal->Message();
    context_ = {unit,
                operatorName,
                software_,
                platform::HostName(),
                sequence.name,
                sequence.sha256,
                sequence.steps,
                supply,
                {},
                options};
    recording_ = acquisition_.LastRecording();
    // These are reset so that a new run can start once the last one has been reported.
    reported_ = false;
    report_ = {};
    session_ = acquisition_.Session();
    sequencer_ = std::make_shared<Sequencer>(sequence.steps, options, session_);
    sequencer_->SetStepListener(stepListener_);
    // Outside setpoints are refused from here until the run is reported.
    session_->SetSequenceRunning(true);
    // Attached last, after the listener and the session flag are in place, so the worker's first
    // cycle sees a complete run.
    acquisition_.Workers().Hooks().Attach(sequencer_);
    return {};
}

std::string SequenceRun::RecordingOfRun() const {
    std::string recording = recording_ ? recording_->Path() : std::string();
    // rfind at position 0 is a prefix test; an empty AppDir leaves the path whole.
    if (!AppDir.empty() && recording.rfind(AppDir, 0) == 0)
        recording.erase(0, AppDir.size());
    return recording;
}

void SequenceRun::Stop() {
    if (!sequencer_)
        return;
    sequencer_->Stop();
    acquisition_.Workers().Wake();
}

SequenceProgress SequenceRun::Progress() const {
    return sequencer_ ? sequencer_->Progress() : SequenceProgress{};
}

void SequenceRun::AbortWithoutWorker() {
    if (sequencer_->Finished())
        return;
    CycleRecord record;
    // Only the time is filled in: it marks when the run was given up.
    record.time = LocalNow();
    sequencer_->WorkerEnded(record);
}

bool SequenceRun::Poll() {
    if (!sequencer_)
        return false;
    if (reported_)
        return true;
    // A worker that ended before the run was attached never tells it.
    if (!acquisition_.Workers().Running())
        AbortWithoutWorker();
    if (!sequencer_->Finished())
        return false;
    // From here the run is over: it is detached from the worker, outside setpoints are allowed
    // again and the report is written under AppDir's Reports folder. reported_ is set last, so
    // later calls return true at once.
    acquisition_.Workers().Hooks().Detach(sequencer_.get());
    session_->SetSequenceRunning(false);
    context_.recording = RecordingOfRun();
    report_ =
        WriteReport(AppDir + "Reports" + platform::PathSeparator(), sequencer_->Result(), context_);
    if (!report_.problem.empty())
        WriteConsoleLine(report_.problem);
    reported_ = true;
    return true;
}

bool SequenceRun::WaitEnded(std::chrono::milliseconds limit) {
    if (!sequencer_)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // In slices, so that a worker that ended unseen is noticed.
    constexpr std::chrono::milliseconds kSlice{200};
    // With a one-second limit this waits at most five times for 200 ms, and the last wait is cut
    // to the time left.
    while (!Poll()) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::milliseconds(0))
            return false;
        sequencer_->WaitFinished(
            std::min(kSlice, std::chrono::duration_cast<std::chrono::milliseconds>(left)));
    }
    return true;
}

Verdict SequenceRun::Result() const {
    // Until the report is written the verdict reads Running, even if the sequencer has already
    // finished.
    return reported_ ? sequencer_->Result().verdict : Verdict::Running;
}

/*
 * Test doubles around the worker, each guarding its state with its own mutex so that the test
 * thread can read while the worker thread writes. RecordingView stores what the view is told.
 * WindowThread runs the routines queued by Synchronize on one thread while each caller waits.
 * Script holds the supply's scripted replies and every line sent, and ScriptedWorker and
 * ScriptLink both answer through Script::Answer. SinkLog collects what a RecordingSink is handed,
 * and every getter returns a copy taken under the lock.
 */
#include "support/WorkerTestSupport.h"

#include "protocol/Protocol.h"

#include <stdexcept>

namespace workertest {

// ---- RecordingView ---------------------------------------------------------------------------

void RecordingView::Reserve(std::size_t points) {
    std::lock_guard lock(mutex_);
    samples_.reserve(points);
}

void RecordingView::AppendSample(double sample, double volts, double amperes, double watts) {
    std::lock_guard lock(mutex_);
    // Thrown before the point is stored or noted, so a refused point leaves no trace.
    if (failAppends_)
        throw std::logic_error("chart refused the point");
    samples_.push_back({sample, volts, amperes, watts});
    // Mark 0 notes the calling thread without adding a mark.
    Note(0);
}

void RecordingView::ShowReadingTexts(const std::string& volts, const std::string& amperes,
                                     const std::string& watts) {
    std::lock_guard lock(mutex_);
    lastShown_ = {volts, amperes, watts};
    ++shownCount_;
    // The count and the last texts are kept in both modes; the full history only with
    // Keep::Everything.
    if (keep_ == Keep::Everything)
        shown_.push_back(lastShown_);
    Note('S');
}

void RecordingView::ShowReadingMissing() {
    std::lock_guard lock(mutex_);
    ++missingCount_;
    Note('M');
}

void RecordingView::ShowWorkerEnded() {
    std::lock_guard lock(mutex_);
    endShown_ = true;
    Note('E');
}

void RecordingView::ShowSinkProblem(const std::string& problem) {
    std::lock_guard lock(mutex_);
    sinkProblems_.push_back(problem);
    Note(0);
}

void RecordingView::ShowCycleEvent(const std::string& event) {
    std::lock_guard lock(mutex_);
    // Cycle events are not noted, so they add neither a mark nor a thread.
    cycleEvents_.push_back(event);
}

void RecordingView::Note(char mark) {
    if (keep_ != Keep::Everything)
        return;
    if (mark != 0)
        marks_ += mark;
    threads_.push_back(std::this_thread::get_id());
}

void RecordingView::RequireEverything() const {
    if (keep_ != Keep::Everything)
        throw std::logic_error("this view keeps only the points and the counts");
}

std::vector<Sample> RecordingView::Samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
}

std::size_t RecordingView::SampleCount() const {
    std::lock_guard lock(mutex_);
    return samples_.size();
}

std::size_t RecordingView::ShownCount() const {
    std::lock_guard lock(mutex_);
    return shownCount_;
}

std::size_t RecordingView::MissingCount() const {
    std::lock_guard lock(mutex_);
    return missingCount_;
}

bool RecordingView::EndShown() const {
    std::lock_guard lock(mutex_);
    return endShown_;
}

Texts RecordingView::LastShown() const {
    std::lock_guard lock(mutex_);
    return lastShown_;
}

std::vector<std::string> RecordingView::SinkProblems() const {
    std::lock_guard lock(mutex_);
    return sinkProblems_;
}

std::vector<std::string> RecordingView::CycleEvents() const {
    std::lock_guard lock(mutex_);
    return cycleEvents_;
}

void RecordingView::FailAppends() {
    std::lock_guard lock(mutex_);
    failAppends_ = true;
}

std::string RecordingView::Marks() const {
    RequireEverything();
    std::lock_guard lock(mutex_);
    return marks_;
}

std::vector<Texts> RecordingView::Shown() const {
    RequireEverything();
    std::lock_guard lock(mutex_);
    return shown_;
}

std::vector<std::thread::id> RecordingView::CallerThreads() const {
    RequireEverything();
    std::lock_guard lock(mutex_);
    return threads_;
}

// ---- WindowThread ----------------------------------------------------------------------------

WindowThread::WindowThread() : thread_([this] { Run(); }) {}

WindowThread::~WindowThread() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so that Run cannot miss it between checking its predicate and
        // waiting.
        done_ = true;
    }
    wake_.notify_all();
    // Run drains every queued task before it returns, so the join waits for those tasks too.
    thread_.join();
}

void WindowThread::Synchronize(const std::function<void()>& routine) {
    // The packaged task stores anything the routine throws in the future instead of letting it
    // escape on the window thread.
    std::packaged_task<void()> task(routine);
    std::future<void> result = task.get_future();
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
    result.get(); // rethrows what the routine threw
}

void WindowThread::Run() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return done_ || !tasks_.empty(); });
        // The queue is empty here only when done_ is set, because the wait returns for nothing
        // else.
        if (tasks_.empty())
            return;
        std::packaged_task<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        // The lock is dropped while the routine runs so that other callers can queue; a routine
        // that calls Synchronize on this same object would wait for a task that only this thread
        // can run.
        lock.unlock();
        task();
        lock.lock();
    }
}

// ---- Script ----------------------------------------------------------------------------------

void Script::AddPollReplies(std::initializer_list<std::string> replies) {
    std::lock_guard lock(mutex_);
    pollReplies_.insert(pollReplies_.end(), replies);
}

void Script::AnswerLikeASupply(std::string identity, std::string reading) {
    std::lock_guard lock(mutex_);
    identity_ = std::move(identity);
    reading_ = std::move(reading);
}

void Script::FailPolls() {
    std::lock_guard lock(mutex_);
    failPolls_ = true;
}

void Script::AnswerTo(std::string command, std::string reply) {
    std::lock_guard lock(mutex_);
    answers_[std::move(command)] = std::move(reply);
}

void Script::InterruptAt(std::string command) {
    std::lock_guard lock(mutex_);
    interruptAt_ = std::move(command);
}

std::uint64_t Script::Interruptions() const {
    std::lock_guard lock(mutex_);
    return interruptions_;
}

void Script::BlockOn(const std::string& command) {
    std::lock_guard lock(mutex_);
    blockOn_ = command;
}

bool Script::Blocked() const {
    std::lock_guard lock(mutex_);
    return blocked_;
}

void Script::Release() {
    {
        std::lock_guard lock(mutex_);
        release_ = true;
    }
    released_.notify_all();
}

std::vector<std::string> Script::Sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::vector<std::string> Script::SentBesidesPolls() const {
    // Filters the copy that Sent() returns, taking the lock once and moving lines out of that
    // copy.
    std::vector<std::string> lines;
    for (std::string& line : Sent())
        if (line != PollCommand)
            lines.push_back(std::move(line));
    return lines;
}

std::size_t Script::SentCount() const {
    std::lock_guard lock(mutex_);
    return sent_.size();
}

int64_t Script::DroppedAtEnd() const {
    std::lock_guard lock(mutex_);
    return droppedAtEnd_;
}

std::string Script::Answer(const std::string& command) {
    std::unique_lock lock(mutex_);
    // Every command is logged first, including one that is then interrupted, blocked or made to
    // throw.
    sent_.push_back(command);
    const bool interrupted = !interruptAt_.empty() && command == interruptAt_;
    if (interrupted) {
        // One-shot: cleared here, so only the next arrival of that command is interrupted.
        interruptAt_.clear();
        ++interruptions_;
    }
    // blocked_ stays true after the first wait, so later arrivals of the same command pass
    // straight through; the wait releases the mutex, so the test can call Blocked and Release
    // meanwhile.
    if (!blockOn_.empty() && command == blockOn_ && !blocked_) {
        blocked_ = true;
        released_.wait(lock, [this] { return release_; });
    }
    // An interrupted command that is also the blocked one waits first, then gets an empty reply.
    if (interrupted)
        return {};
    // A silent supply stays silent when it is asked who it is.
    if (command == CmdIdentify)
        return identity_;
    // Checked after the identity request, so AnswerTo for that command has no effect. It comes
    // before the poll cases, so AnswerTo on the poll command overrides FailPolls and the queued
    // replies.
    if (const auto answer = answers_.find(command); answer != answers_.end())
        return answer->second;
    if (command != PollCommand)
        return "OK";
    if (failPolls_)
        throw std::runtime_error("port exploded");
    // For example, after AddPollReplies({"a","b"}) the polls get "a", then "b", then reading_,
    // which stays empty until AnswerLikeASupply.
    if (pollReplies_.empty())
        return reading_;
    std::string reply = std::move(pollReplies_.front());
    pollReplies_.pop_front();
    return reply;
}

void Script::RecordEnd(int64_t droppedReplies) {
    std::lock_guard lock(mutex_);
    droppedAtEnd_ = droppedReplies;
}

// ---- SinkLog ---------------------------------------------------------------------------------

std::vector<SupplyIdentity> SinkLog::Begun() const {
    std::lock_guard lock(mutex_);
    return begun_;
}

std::vector<CycleRecord> SinkLog::Records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

int SinkLog::Ends() const {
    std::lock_guard lock(mutex_);
    return ends_;
}

void SinkLog::SetProblem(std::string problem) {
    std::lock_guard lock(mutex_);
    problem_ = std::move(problem);
}

void SinkLog::Begun(const SupplyIdentity& identity) {
    std::lock_guard lock(mutex_);
    begun_.push_back(identity);
}

void SinkLog::Recorded(const CycleRecord& record) {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
}

void SinkLog::Ended() {
    std::lock_guard lock(mutex_);
    ++ends_;
}

std::string SinkLog::Problem() const {
    std::lock_guard lock(mutex_);
    return problem_;
}

} // namespace workertest

#pragma once
// Stand-ins for the window and the supply around a TbaseThread: a recording view, two kinds of
// synchronised call, and a worker whose transactions answer from a script.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "worker/ubaseThread.h"

namespace workertest {

struct Sample {
    double x, volts, amperes, watts;
    bool operator==(const Sample&) const = default;
};

struct Texts {
    std::string volts, amperes, watts;
    bool operator==(const Texts&) const = default;
};

// Records what the worker shows. Made with Keep::Everything it keeps every call in order and the
// thread of each; made with Keep::PointsAndCounts it keeps only the points (as the charts do), the
// counts and the texts last shown, so that a long run costs no more than its points.
class RecordingView : public IReadingsView {
public:
    enum class Keep { Everything, PointsAndCounts };
    explicit RecordingView(Keep keep = Keep::Everything) : keep_(keep) {}

    // Room for this many points up front, so that storing them costs only the points themselves.
    void Reserve(std::size_t points);
    void AppendSample(double sample, double volts, double amperes, double watts) override;
    void ShowReadingTexts(const std::string& volts, const std::string& amperes,
                          const std::string& watts) override;
    void ShowReadingMissing() override;
    void ShowWorkerEnded() override;
    void ShowSinkProblem(const std::string& problem) override;
    void ShowCycleEvent(const std::string& event) override;

    std::vector<Sample> Samples() const;
    std::size_t SampleCount() const;
    std::size_t ShownCount() const;
    std::size_t MissingCount() const;
    bool EndShown() const;
    Texts LastShown() const;
    // Every sink problem shown, in order (an empty one: the problem went away).
    std::vector<std::string> SinkProblems() const;
    // Every cycle's event shown, in order.
    std::vector<std::string> CycleEvents() const;
    // Makes every later AppendSample throw std::logic_error.
    void FailAppends();

    // Kept only with Keep::Everything; asking a view that does not keep them throws.
    // What the view was told, in order: 'S' a reading shown, 'M' a reading missing, 'E' the end.
    std::string Marks() const;
    std::vector<Texts> Shown() const;
    std::vector<std::thread::id> CallerThreads() const;

private:
    // Notes the call's mark and thread where the view keeps them; the lock is held.
    void Note(char mark);
    void RequireEverything() const;

    const Keep keep_;
    mutable std::mutex mutex_;
    std::vector<Sample> samples_;
    std::size_t shownCount_ = 0;
    std::size_t missingCount_ = 0;
    bool endShown_ = false;
    Texts lastShown_;
    std::vector<std::string> sinkProblems_;
    std::vector<std::string> cycleEvents_;
    bool failAppends_ = false;
    std::vector<Texts> shown_;
    std::string marks_;
    std::vector<std::thread::id> threads_;
};

// Runs the routine on the worker's own thread.
class DirectSync : public ISyncCaller {
public:
    void Synchronize(const std::function<void()>& routine) override { routine(); }
};

// A thread that stands for the window thread: it runs each routine while the caller waits, and
// hands a failure back to the caller.
class WindowThread : public ISyncCaller {
public:
    WindowThread();
    ~WindowThread() override;
    void Synchronize(const std::function<void()>& routine) override;
    std::thread::id Id() const { return thread_.get_id(); }

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<void()>> tasks_;
    bool done_ = false;
    std::thread thread_; // last, so it starts after the fields above exist
};

// What the supply answers, and every command it was sent. Shared between the test and a worker,
// and it outlives the worker.
class Script {
public:
    // Replies to the poll command, in order; once used up, polls get an empty reply.
    void AddPollReplies(std::initializer_list<std::string> replies);
    // From now on a supply that answers: every poll beyond those replies gets reading, and an
    // identity request gets identity.
    void AnswerLikeASupply(std::string identity, std::string reading);
    // Every poll throws std::runtime_error from the transaction.
    void FailPolls();
    // From now on this command gets this reply (a family's own query).
    void AnswerTo(std::string command, std::string reply);
    // The next time this command arrives, the link finds its connection lost, as a LAN link does
    // when the supply's server restarted: the exchange fails and the link counts an interruption.
    void InterruptAt(std::string command);
    std::uint64_t Interruptions() const;
    // The first transaction of this command waits inside the transaction until Release().
    void BlockOn(const std::string& command);
    bool Blocked() const;
    void Release();

    std::vector<std::string> Sent() const;
    // Every line besides the polls.
    std::vector<std::string> SentBesidesPolls() const;
    std::size_t SentCount() const;
    // DroppedReplies of the worker as its destructor saw it; -1 while it runs.
    int64_t DroppedAtEnd() const;

    std::string Answer(const std::string& command);
    void RecordEnd(int64_t droppedReplies);

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::deque<std::string> pollReplies_;
    std::vector<std::string> sent_;
    std::string blockOn_;
    std::string identity_, reading_; // empty: no reply
    std::map<std::string, std::string> answers_;
    std::string interruptAt_;
    std::uint64_t interruptions_ = 0;
    bool blocked_ = false, release_ = false, failPolls_ = false;
    int64_t droppedAtEnd_ = -1;
};

// What a worker's sink was handed. It outlives the sink, which ends with its worker.
class SinkLog {
public:
    std::vector<SupplyIdentity> Begun() const;
    std::vector<CycleRecord> Records() const;
    int Ends() const;
    // From the next Record on, the sink reports this problem.
    void SetProblem(std::string problem);

    void Begun(const SupplyIdentity& identity);
    void Recorded(const CycleRecord& record);
    void Ended();
    std::string Problem() const;

private:
    mutable std::mutex mutex_;
    std::vector<SupplyIdentity> begun_;
    std::vector<CycleRecord> records_;
    int ends_ = 0;
    std::string problem_;
};

class RecordingSink : public IReadingSink {
public:
    explicit RecordingSink(SinkLog& log) : log_(log) {}
    void Begin(const SupplyIdentity& identity, const platform::LocalDateTime&) override {
        log_.Begun(identity);
    }
    void Record(const CycleRecord& record) override { log_.Recorded(record); }
    void End() override { log_.Ended(); }
    std::string Problem() const override { return log_.Problem(); }

private:
    SinkLog& log_;
};

// The supply's side of the script as a link, for the driver's lines that are no transaction.
class ScriptLink : public drivers::ILink {
public:
    explicit ScriptLink(Script& script) : script_(script) {}
    std::string Transact(const std::string& line) override { return script_.Answer(line); }
    bool Post(const std::string& line) override {
        script_.Answer(line);
        return true;
    }
    std::string Exchange(const std::string& request, const ReplyFrame&) override {
        return script_.Answer(request);
    }
    TransactCause Cause() const override { return {}; }
    std::uint64_t Interruptions() const override { return script_.Interruptions(); }
    std::string Where() const override { return "script"; }

private:
    Script& script_;
};

class ScriptedWorker : public TbaseThread {
public:
    ScriptedWorker(Script& script, ISyncCaller& sync, IReadingsView& view)
        : TbaseThread(sync, view), script_(script) {
        Link = std::make_shared<ScriptLink>(script);
    }
    ~ScriptedWorker() override { script_.RecordEnd(DroppedReplies); }

protected:
    std::string Transact(const std::string& command) override { return script_.Answer(command); }

private:
    Script& script_;
};

} // namespace workertest

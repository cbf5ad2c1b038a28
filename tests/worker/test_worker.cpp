#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/Clock.h"
#include "protocol/Protocol.h"
#include "support/GlobalsGuard.h"
#include "support/LogCount.h"
#include "support/TestSupport.h"
#include "support/WorkerTestSupport.h"
#include "worker/CycleHook.h"
#include "worker/ReadoutStatus.h"
#include "worker/SupplySession.h"
#include "worker/WorkerOwner.h"
#include "worker/ubaseThread.h"

using namespace workertest;

namespace {

constexpr int32_t kShortInterval = 2;

class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        StopRequested = false;
        CommandQueue.Clear();
        PollCommand = CmdReadAll;
    }

    void TearDown() override {
        script.Release();
        owner.RequestStop();
        EXPECT_TRUE(WaitForEnd()) << "worker did not end";
    }

    // Starts the worker as the connect action does. The owner keeps it until the next start.
    ScriptedWorker* StartWorker(ISyncCaller& sync, int32_t interval = kShortInterval,
                                std::unique_ptr<IReadingSink> sink = nullptr,
                                std::shared_ptr<SupplySession> session = nullptr) {
        auto worker = std::make_unique<ScriptedWorker>(script, sync, view);
        worker->Interval = interval;
        worker->Sink = std::move(sink);
        worker->Session = std::move(session);
        ScriptedWorker* started = worker.get();
        owner.Start(std::move(worker));
        return started;
    }

    // Once the worker has ended the global agrees, and the worker is freed.
    bool WaitForEnd() {
        if (!owner.WaitEnded(std::chrono::seconds(10)) || Worker.load() != nullptr)
            return false;
        owner.Join();
        return true;
    }

    bool WaitForShown(std::size_t count) {
        return testsupport::WaitUntil([&] { return view.Shown().size() >= count; });
    }

    testsupport::GlobalsGuard globals;
    Script script;
    RecordingView view;
    DirectSync direct;
    WindowThread window;
    WorkerOwner owner; // last: its worker ends before what the worker uses goes
};

TEST_F(WorkerTest, EachCycleCountsAppendsAndShowsOnTheWindowThread) {
    script.AddPollReplies({"12.00,1.50,18.00", " 12.10 , 1.40 ,16.94 "});
    StartWorker(window);
    ASSERT_TRUE(WaitForShown(2));

    EXPECT_EQ(view.Samples(), (std::vector<Sample>{{1, 12.0, 1.5, 18.0}, {2, 12.1, 1.4, 16.94}}));
    EXPECT_EQ(view.Shown(),
              (std::vector<Texts>{{"12.00", "1.50", "18.00"}, {"12.10", "1.40", "16.94"}}));
    for (std::thread::id caller : view.CallerThreads())
        EXPECT_EQ(caller, window.Id());
}

// A worker's thread goes on for a moment after its worker has gone: here its own objects take
// 200 ms to end. The next worker starts only after that, so that no thread is left finishing.
std::atomic<bool> slowThreadEnded{false};

struct SlowThreadEnd {
    ~SlowThreadEnd() {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        slowThreadEnded = true;
    }
};

class SlowlyEndingWorker : public ScriptedWorker {
public:
    using ScriptedWorker::ScriptedWorker;

protected:
    std::string Transact(const std::string& command) override {
        thread_local SlowThreadEnd endsWithTheThread;
        (void)endsWithTheThread;
        return ScriptedWorker::Transact(command);
    }
};

TEST_F(WorkerTest, TheNextWorkerStartsOnceTheLastOnesThreadHasFinished) {
    auto first = std::make_unique<SlowlyEndingWorker>(script, direct, view);
    first->Interval = kShortInterval;
    owner.Start(std::move(first));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return script.SentCount() >= 1; }));
    owner.RequestStop();
    ASSERT_TRUE(owner.WaitEnded(std::chrono::seconds(10)));
    ASSERT_FALSE(slowThreadEnded) << "the probe must still be ending when the next worker starts";

    StartWorker(direct);
    EXPECT_TRUE(slowThreadEnded);
}

TEST_F(WorkerTest, SendsOneQueuedLinePerCycleEachFollowedByAPoll) {
    CommandQueue.Append("L1");
    CommandQueue.Append("L2");
    StartWorker(direct);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return script.SentCount() >= 5; }));

    const std::vector<std::string> sent = script.Sent();
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 5),
              (std::vector<std::string>{"L1", CmdReadAll, "L2", CmdReadAll, CmdReadAll}));
    EXPECT_EQ(CommandQueue.Count(), 0u);
}

// Whose queue a line joins: the window's, or the supply's own (a remote command's).
class WorkerLineAtOnce : public WorkerTest, public ::testing::WithParamInterface<bool> {};

// A line that joins while the worker waits out a long interval goes out at once, before the next
// poll.
TEST_P(WorkerLineAtOnce, ALineQueuedMidIntervalGoesOutBeforeTheNextPoll) {
    constexpr int32_t kLongInterval = 600000;
    auto session = std::make_shared<SupplySession>(SupplyIdentity{}, CommandQueue);
    StartWorker(direct, kLongInterval, nullptr, session);
    const auto queue = [&](std::string line) {
        if (GetParam())
            session->Append(QueuedCommand{std::move(line), "remote:1", {}});
        else
            CommandQueue.Append(std::move(line));
    };
    queue("L1");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return script.SentCount() >= 1; }));
    EXPECT_EQ(script.Sent(), std::vector<std::string>{"L1"}) << "no poll before it";
}

INSTANTIATE_TEST_SUITE_P(Queues, WorkerLineAtOnce, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Own" : "Window"; });

TEST_F(WorkerTest, EmptyRepliesCountNothingAndPollingGoesOn) {
    script.AddPollReplies({"", "", "4,5,6"});
    StartWorker(window);
    ASSERT_TRUE(WaitForShown(1));

    EXPECT_EQ(view.Samples(), (std::vector<Sample>{{1, 4, 5, 6}}));
    EXPECT_GE(script.SentCount(), 3u);
}

TEST_F(WorkerTest, TellsTheViewOfEveryPollWithoutAReadingAndOfItsEnd) {
    script.AddPollReplies({"", "ERR", "4,5,6"});
    StartWorker(window);
    ASSERT_TRUE(WaitForShown(1));
    owner.RequestStop();
    ASSERT_TRUE(WaitForEnd());

    const std::string marks = view.Marks();
    EXPECT_EQ(marks.substr(0, 3), "MMS") << "an empty and a dropped reply, then a reading";
    EXPECT_EQ(marks.back(), 'E');
    EXPECT_EQ(marks.find('E'), marks.size() - 1) << "the end is told once, last";
    for (std::thread::id caller : view.CallerThreads())
        EXPECT_EQ(caller, window.Id());
}

TEST_F(WorkerTest, ALaterWorkerCountsFromOneAndPlacesItsPointsAfterTheLastSampleCounted) {
    // The first worker's second reply is dropped but counted: sample 2 has no point.
    script.AddPollReplies({"1,2,3", "ERR"});
    ScriptedWorker* first = StartWorker(direct, 300);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return first->DroppedReplies == 1; }));
    owner.RequestStop();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_FALSE(StopRequested.load()) << "RequestStop must stop only its own worker";

    script.AddPollReplies({"4,5,6", "7,8,9"});
    StartWorker(direct);
    ASSERT_TRUE(WaitForShown(3));
    EXPECT_EQ(view.Samples(), (std::vector<Sample>{{1, 1, 2, 3}, {3, 4, 5, 6}, {4, 7, 8, 9}}));
}

// ---- The sink -------------------------------------------------------------------------------

TEST_F(WorkerTest, HandsItsSinkEveryCycleWithAReadingOrACommandEachWithItsOwnNumber) {
    SinkLog log;
    for (const char* line : {"L1", "L2", "L3"})
        CommandQueue.Append(line);
    // A reading, a reply dropped but counted, no reply at all, and a cycle with nothing to tell.
    script.AddPollReplies({"1,2,3", "ERR", "", ""});
    auto worker = std::make_unique<ScriptedWorker>(script, direct, view);
    worker->Interval = kShortInterval;
    worker->Identity = {"COM9", 115200, "XYZ3010N", "SN1", "V1.0", 30, 10};
    worker->Sink = std::make_unique<RecordingSink>(log);
    owner.Start(std::move(worker));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return script.SentCount() >= 7; }));
    owner.RequestStop();
    ASSERT_TRUE(WaitForEnd());

    ASSERT_EQ(log.Begun().size(), 1u);
    EXPECT_EQ(log.Begun()[0].portName, "COM9");
    EXPECT_EQ(log.Begun()[0].ratedVoltage, 30);
    const std::vector<CycleRecord> records = log.Records();
    ASSERT_EQ(records.size(), 3u) << "a cycle without a reading or a command is not recorded";
    EXPECT_EQ(records[0].sample, 1);
    EXPECT_TRUE(records[0].numbered);
    ASSERT_TRUE(records[0].reading.has_value());
    EXPECT_EQ(records[0].reading->watts, 3);
    EXPECT_EQ(records[0].event, "L1 -> OK");
    EXPECT_EQ(records[1].sample, 2) << "the dropped reply was still counted";
    EXPECT_TRUE(records[1].numbered);
    EXPECT_FALSE(records[1].reading.has_value());
    EXPECT_EQ(records[1].event, "L2 -> OK");
    EXPECT_FALSE(records[2].numbered) << "no reply: no number, not the one before again";
    EXPECT_FALSE(records[2].reading.has_value());
    EXPECT_EQ(records[2].event, "L3 -> OK");
    EXPECT_EQ(log.Ends(), 1);
    EXPECT_EQ(view.CycleEvents(), (std::vector<std::string>{"L1 -> OK", "L2 -> OK", "L3 -> OK"}))
        << "the view is told each cycle's event as the sink is";
}

TEST_F(WorkerTest, ACommandWithAnOriginIsRecordedWithItAndToldItsReplyOnceSent) {
    SinkLog log;
    std::vector<CommandOutcome> outcomes;
    std::atomic<int> told{0};
    CommandQueue.Append(QueuedCommand{"L1", "remote:7", [&](const CommandOutcome& outcome) {
                                          outcomes.push_back(outcome);
                                          ++told;
                                      }});
    script.AddPollReplies({"1,2,3"});
    StartWorker(direct, kShortInterval, std::make_unique<RecordingSink>(log));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return told.load() == 1; }));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !log.Records().empty(); }));
    owner.RequestStop();
    ASSERT_TRUE(WaitForEnd());

    EXPECT_TRUE(outcomes[0].sent);
    EXPECT_EQ(outcomes[0].reply, "OK");
    EXPECT_EQ(log.Records()[0].event, "remote:7 L1 -> OK");
}

// A hook that notes each cycle it saw, adds an event to each, and queues a line in its first.
class NotingHook : public ICycleHook {
public:
    void AfterPoll(CycleRecord& record) override {
        std::lock_guard lock(mutex_);
        seen_ += record.reading ? 'R' : '-';
        AppendEvent(record, "hook " + std::to_string(seen_.size()));
        if (seen_.size() == 1)
            CommandQueue.Append(QueuedCommand{"L2", "sequence:a", {}});
    }
    void WorkerEnded(CycleRecord& record) override {
        std::lock_guard lock(mutex_);
        seen_ += 'E';
        AppendEvent(record, "hook end");
    }
    std::string Seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    mutable std::mutex mutex_;
    std::string seen_;
};

TEST_F(WorkerTest, AHookSeesEveryPolledCycleAndItsEndAndItsEventsJoinTheCommandsInOneRow) {
    SinkLog log;
    auto hook = std::make_shared<NotingHook>();
    owner.Hooks().Attach(hook);
    CommandQueue.Append("L1");
    script.AddPollReplies({"1,2,3", "4,5,6"}); // the third poll brings no reply
    StartWorker(direct, kShortInterval, std::make_unique<RecordingSink>(log));
    // The worker ends before anything is judged: it writes to the log and the hook.
    const bool sawThree = testsupport::WaitUntil([&] { return hook->Seen().size() >= 3; });
    owner.RequestStop();
    ASSERT_TRUE(WaitForEnd());
    owner.Hooks().Detach(hook.get());
    ASSERT_TRUE(sawThree) << hook->Seen();

    const std::string seen = hook->Seen();
    EXPECT_EQ(seen.substr(0, 3), "RR-") << "also a cycle without a reading reaches the hook";
    EXPECT_EQ(seen.back(), 'E');
    const std::vector<CycleRecord> records = log.Records();
    ASSERT_GE(records.size(), 4u) << "a cycle with only the hook's event is recorded too";
    EXPECT_EQ(records[0].event, "L1 -> OK; hook 1");
    EXPECT_EQ(records[1].event, "sequence:a L2 -> OK; hook 2") << "the hook's line, next cycle";
    EXPECT_EQ(records[2].event, "hook 3");
    EXPECT_FALSE(records[2].reading.has_value());
    EXPECT_EQ(records.back().event, "hook end");
}

TEST_F(WorkerTest, ASinkProblemIsTheCurrentOneShownOncePerChangeAlsoWhileTheSupplyIsSilent) {
    // The supply never answers, so no cycle is ever recorded. With a session, as a front end
    // starts it, the silent cycles after the first only ask the supply who it is.
    SinkLog log;
    log.SetProblem("磁盘已满");
    ::testing::internal::CaptureStderr();
    StartWorker(window, kShortInterval, std::make_unique<RecordingSink>(log),
                std::make_shared<SupplySession>(SupplyIdentity{}, CommandQueue));
    const auto shown = [&](const std::vector<std::string>& problems) {
        return testsupport::WaitUntil([&] { return view.SinkProblems() == problems; });
    };
    const bool full = shown({"磁盘已满"});
    log.SetProblem("");
    const bool gone = shown({"磁盘已满", ""});
    log.SetProblem("设备已拔出");
    const bool replaced = shown({"磁盘已满", "", "设备已拔出"});
    // Three changes are seen in two cycles (the start shows the first): the silence needs a third.
    const bool silent = testsupport::WaitUntil([&] { return script.Sent().size() >= 3u; });
    owner.RequestStop();
    const bool ended = WaitForEnd();
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(full && gone && replaced && ended) << ::testing::PrintToString(view.SinkProblems());

    EXPECT_EQ(owner.Status().SinkProblem(), "设备已拔出");
    // Each sink says its own where it arises; the worker only shows it, so none is said twice.
    for (const std::string problem : {"磁盘已满", "设备已拔出"})
        EXPECT_EQ(testsupport::CountOf(said, problem), 0u) << said;
    EXPECT_TRUE(silent && view.Shown().empty()) << "the supply was silent";
    EXPECT_EQ(script.Sent().back(), CmdIdentify) << "the silent cycles ask who the supply is";
}

TEST_F(WorkerTest, ANewWorkerStartsWithTheProblemOfItsOwnSinksOnly) {
    SinkLog first, second;
    first.SetProblem("broker 拒绝连接");
    StartWorker(window, kShortInterval, std::make_unique<RecordingSink>(first));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !view.SinkProblems().empty(); }));
    owner.RequestStop();
    ASSERT_TRUE(WaitForEnd());
    ASSERT_NE(owner.Status().Tip().find("broker 拒绝连接"), std::string::npos);

    StartWorker(window, kShortInterval, std::make_unique<RecordingSink>(second));
    const bool cleared = testsupport::WaitUntil([&] { return view.SinkProblems().size() == 2; });
    owner.RequestStop();
    ASSERT_TRUE(WaitForEnd()); // before the logs go
    ASSERT_TRUE(cleared);
    EXPECT_EQ(view.SinkProblems().back(), "");
    EXPECT_EQ(owner.Status().Tip().find("broker"), std::string::npos) << owner.Status().Tip();
}

// ---- What the read-outs' tool tip says --------------------------------------------------------

struct TipCase {
    const char* name;
    bool stale;
    bool hadReading;
    const char* problem;
    const char* tip;
};

class ReadoutTip : public ::testing::TestWithParam<TipCase> {};

TEST_P(ReadoutTip, SaysSinceWhenStaleAndWhatTheSinksCannotDo) {
    const TipCase& c = GetParam();
    ReadoutStatus status;
    if (c.hadReading)
        status.ReadingShown({2026, 12, 11, 9, 3, 7, 999, 480});
    if (c.stale)
        status.ReadingMissing();
    status.SetSinkProblem(c.problem);
    EXPECT_EQ(status.Live(), !c.stale);
    EXPECT_EQ(status.Tip(), c.tip);
}

const TipCase kTips[] = {
    {"Live", false, true, "", ""},
    {"Stale", true, true, "", "最后更新 09:03:07"},
    {"StaleBeforeAnyReading", true, false, "", ""},
    {"LiveWithProblem", false, true, "磁盘已满", "磁盘已满"},
    {"StaleWithProblems", true, true, "磁盘已满\nbroker 不可达",
     "最后更新 09:03:07\n磁盘已满\nbroker 不可达"},
};
INSTANTIATE_TEST_SUITE_P(States, ReadoutTip, ::testing::ValuesIn(kTips),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Replies that do not parse ---------------------------------------------------------------

class WorkerBadReplyTest : public WorkerTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(WorkerBadReplyTest, IsDroppedWholeAndPollingGoesOn) {
    script.AddPollReplies({GetParam(), "5,6,7"});
    StartWorker(window);
    ASSERT_TRUE(WaitForShown(1));

    // The bad reply was counted (X = 2 next) but left no point and no text behind.
    EXPECT_EQ(view.Samples(), (std::vector<Sample>{{2, 5, 6, 7}}));
    EXPECT_EQ(view.Shown(), (std::vector<Texts>{{"5", "6", "7"}}));

    StopRequested = true;
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(script.DroppedAtEnd(), 1);
}

INSTANTIATE_TEST_SUITE_P(Replies, WorkerBadReplyTest,
                         ::testing::Values("12.00,1.50",  // current empty
                                           "12.00",       // no comma
                                           "1,2,3,4",     // power "3,4"
                                           "ERR", "1,x,3" // not a number
                                           ));

// ---- Failures of other kinds -----------------------------------------------------------------

TEST_F(WorkerTest, AFailingTransactionEndsTheWorkerAndSaysWhyOnStandardError) {
    script.FailPolls();
    ::testing::internal::CaptureStderr();
    StartWorker(direct);
    const bool ended = WaitForEnd();
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_EQ(script.Sent(), (std::vector<std::string>{CmdReadAll}));
    EXPECT_TRUE(view.Shown().empty());
    EXPECT_NE(said.find("port exploded"), std::string::npos) << said;
    EXPECT_EQ(view.Marks(), "E");
}

TEST_F(WorkerTest, AFailureInsideTheWindowCallEndsTheWorkerAndSaysWhy) {
    script.AddPollReplies({"1,2,3", "4,5,6"});
    view.FailAppends();
    ::testing::internal::CaptureStderr();
    StartWorker(window);
    const bool ended = WaitForEnd();
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_EQ(script.Sent(), (std::vector<std::string>{CmdReadAll}));
    EXPECT_TRUE(view.Shown().empty());
    EXPECT_EQ(script.DroppedAtEnd(), 0);
    EXPECT_NE(said.find("chart refused the point"), std::string::npos) << said;
}

// ---- One owner: a stop request never meets a freed worker ------------------------------------

TEST_F(WorkerTest, StopRequestsRacingAWorkerThatEndsOnItsOwn) {
    // Each worker ends at its first poll while the test keeps asking it to stop; a request that
    // reached a worker being freed is what the sanitizers would report.
    script.FailPolls();
    ::testing::internal::CaptureStderr();
    for (int round = 0; round < 300; ++round) {
        // The end lands before, during and after the requests.
        StartWorker(direct, round % 3);
        while (owner.Running())
            owner.RequestStop();
    }
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(WaitForEnd());
    EXPECT_EQ(view.Marks(), std::string(300, 'E'));
}

// ---- The three stop tests --------------------------------------------------------------------

struct StopWay {
    const char* name;
    void (*stop)(WorkerOwner& owner);
};

const StopWay kStopWays[] = {
    // The close: the flag for every worker, and a wake so that a waiting worker sees it at once.
    {"StopRequested",
     [](WorkerOwner& owner) {
         StopRequested = true;
         owner.Wake();
     }},
    {"RequestStop", [](WorkerOwner& owner) { owner.RequestStop(); }},
};

void PrintTo(const StopWay& way, std::ostream* out) {
    *out << way.name;
}

std::string StopWayName(const ::testing::TestParamInfo<StopWay>& info) {
    return info.param.name;
}

class WorkerStopTest : public WorkerTest, public ::testing::WithParamInterface<StopWay> {};

TEST_P(WorkerStopTest, DuringTheWaitSkipsSendAndPoll) {
    script.AddPollReplies({"1,2,3"});
    // Long enough that the stop lands in the second cycle's wait.
    StartWorker(direct, 300);
    ASSERT_TRUE(WaitForShown(1));
    // A line that joins the queue wakes the worker to send it at once; one that joins after the
    // stop was asked for must not go out.
    GetParam().stop(owner);
    CommandQueue.Append("L2");
    ASSERT_TRUE(WaitForEnd());

    EXPECT_EQ(script.Sent(), (std::vector<std::string>{CmdReadAll}));
    EXPECT_EQ(CommandQueue.Count(), 1u) << "the queued line stays for the next worker";
}

// Tells when it has begun its wait: the wait resets the event, which starts signalled.
class WaitingWorker : public ScriptedWorker {
public:
    using ScriptedWorker::ScriptedWorker;
    bool InItsWait() { return !WaitEvent.WaitFor(0); }
};

TEST_P(WorkerStopTest, CutsALongWaitShort) {
    // An hour's interval: only a wake ends the wait within the test's limit.
    auto worker = std::make_unique<WaitingWorker>(script, direct, view);
    worker->Interval = 3'600'000;
    WaitingWorker* waiting = worker.get();
    owner.Start(std::move(worker));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return waiting->InItsWait(); }));
    GetParam().stop(owner);
    EXPECT_TRUE(WaitForEnd());
    EXPECT_TRUE(script.Sent().empty());
}

TEST_P(WorkerStopTest, DuringTheSendSkipsThePollButStillRecordsTheCommand) {
    SinkLog log;
    CommandQueue.Append("L1");
    script.AddPollReplies({"1,2,3"});
    script.BlockOn("L1");
    StartWorker(direct, kShortInterval, std::make_unique<RecordingSink>(log));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return script.Blocked(); }));
    GetParam().stop(owner);
    script.Release();
    ASSERT_TRUE(WaitForEnd());

    EXPECT_EQ(script.Sent(), (std::vector<std::string>{"L1"}));
    EXPECT_TRUE(view.Shown().empty());
    // The supply got the command: the recording must say so.
    const std::vector<CycleRecord> records = log.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].event, "L1 -> OK");
    EXPECT_FALSE(records[0].reading.has_value());
    EXPECT_FALSE(records[0].numbered);
}

TEST_P(WorkerStopTest, DuringThePollStillShowsThatReading) {
    script.AddPollReplies({"1,2,3"});
    script.BlockOn(CmdReadAll);
    StartWorker(window);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return script.Blocked(); }));
    GetParam().stop(owner);
    script.Release();
    ASSERT_TRUE(WaitForEnd());

    EXPECT_EQ(script.Sent(), (std::vector<std::string>{CmdReadAll}));
    EXPECT_EQ(view.Shown(), (std::vector<Texts>{{"1", "2", "3"}}));
}

INSTANTIATE_TEST_SUITE_P(Ways, WorkerStopTest, ::testing::ValuesIn(kStopWays), StopWayName);

TEST_F(WorkerTest, AFailedPollAfterASendStillRecordsTheCommand) {
    SinkLog log;
    CommandQueue.Append("L1");
    script.FailPolls();
    ::testing::internal::CaptureStderr();
    StartWorker(direct, kShortInterval, std::make_unique<RecordingSink>(log));
    const bool ended = WaitForEnd();
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    const std::vector<CycleRecord> records = log.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].event, "L1 -> OK");
}

TEST_F(WorkerTest, StopRequestedBeforeStartEndsAtOnceAndClearsWorker) {
    StopRequested = true;
    CommandQueue.Append("L1");
    StartWorker(direct, 60'000);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_TRUE(script.Sent().empty());
    EXPECT_EQ(CommandQueue.Count(), 1u);
}

} // namespace

// ---- Poll timing --------------------------------------------------------------------------------

// A worker on a clock of the test's own: each poll takes the time its row gives (a family's
// pauses between its commands), a wait moves the clock instead of sleeping. Once it has polled
// as often as the row has times, it waits for real, until the test stops it.
class ClockedWorker : public ScriptedWorker {
public:
    using Ms = std::chrono::milliseconds;

    ClockedWorker(Script& script, IReadingsView& view, ISyncCaller& sync, std::vector<Ms> pollCosts)
        : ScriptedWorker(script, sync, view), pollCosts_(std::move(pollCosts)) {
        SetTickClock([this] { return kStart + Ms(now_.load()); });
        Interval = 1000;
    }
    ~ClockedWorker() override { SetTickClock({}); }

    // When each poll began, from the worker's start.
    std::vector<Ms> PollTimes() const {
        std::lock_guard lock(mutex_);
        return pollTimes_;
    }

protected:
    std::string Transact(const std::string& command) override {
        if (command == PollCommand) {
            std::lock_guard lock(mutex_);
            if (pollTimes_.size() < pollCosts_.size()) {
                pollTimes_.push_back(Ms(now_.load()));
                now_ += pollCosts_[pollTimes_.size() - 1].count();
            }
        }
        return ScriptedWorker::Transact(command);
    }
    void WaitAtMost(Ms time) override {
        if (PollTimes().size() < pollCosts_.size())
            now_ += time.count();
        else
            TbaseThread::WaitAtMost(time);
    }

private:
    static constexpr std::chrono::steady_clock::time_point kStart{std::chrono::hours(1)};
    const std::vector<Ms> pollCosts_;
    std::atomic<int64_t> now_{0};
    mutable std::mutex mutex_;
    std::vector<Ms> pollTimes_;
};

struct PollTiming {
    const char* name;
    std::vector<std::chrono::milliseconds> pollCosts;
    std::vector<std::chrono::milliseconds> pollTimes;
};

void PrintTo(const PollTiming& timing, std::ostream* out) {
    *out << timing.name;
}

using std::chrono_literals::operator""ms;

const PollTiming kPollTimings[] = {
    // The time a poll takes does not add to the period.
    {"SlowPollsKeepTheSecond", {300ms, 300ms, 300ms, 300ms}, {1000ms, 2000ms, 3000ms, 4000ms}},
    // A poll that overran polls once at once and skips the second it missed.
    {"AnOverrunSkipsTheMissedPoll", {2500ms, 300ms, 300ms}, {1000ms, 3500ms, 4000ms}},
};

class WorkerPollTiming : public WorkerTest, public ::testing::WithParamInterface<PollTiming> {};

TEST_P(WorkerPollTiming, PollsKeepToDeadlinesAnIntervalApart) {
    const PollTiming& timing = GetParam();
    script.AnswerLikeASupply("", "5.00,1.00,5.00");
    auto worker = std::make_unique<ClockedWorker>(script, view, direct, timing.pollCosts);
    ClockedWorker* started = worker.get();
    owner.Start(std::move(worker));
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return started->PollTimes().size() == timing.pollCosts.size(); }));
    EXPECT_EQ(started->PollTimes(), timing.pollTimes);
}

INSTANTIATE_TEST_SUITE_P(Costs, WorkerPollTiming, ::testing::ValuesIn(kPollTimings),
                         [](const auto& info) { return std::string(info.param.name); });

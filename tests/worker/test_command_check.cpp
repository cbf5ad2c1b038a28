// A line's check just before it goes out (a recall judged by what its memory holds): a line it
// stops never reaches the wire, its caller is told why, and the cycle's row says it was refused.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "protocol/Protocol.h"
#include "support/GlobalsGuard.h"
#include "support/TestSupport.h"
#include "support/WorkerTestSupport.h"
#include "worker/WorkerOwner.h"
#include "worker/ubaseThread.h"

using namespace workertest;

namespace {

TEST(CommandCheck, AStoppedLineIsNotSentAndItsCallerAndRowSayWhy) {
    testsupport::GlobalsGuard globals;
    StopRequested = false;
    CommandQueue.Clear();
    PollCommand = CmdReadAll;
    Script script;
    script.AddPollReplies({"1,2,3", "1,2,3", "1,2,3"});
    RecordingView view;
    DirectSync direct;
    SinkLog log;
    std::vector<CommandOutcome> outcomes;
    std::atomic<int> told{0};
    const auto tell = [&](const CommandOutcome& outcome) {
        outcomes.push_back(outcome);
        ++told;
    };
    const auto refuse = [](drivers::ISupplyDriver&, drivers::ILink&) {
        return std::string("数据组 3 的电压 24.00 V 高于上限");
    };
    const auto allow = [](drivers::ISupplyDriver&, drivers::ILink&) { return std::string(); };
    CommandQueue.Append(QueuedCommand{"SOUR:APPLY M3", "remote:7", tell, refuse});
    CommandQueue.Append(QueuedCommand{"SOUR:APPLY M2", "remote:8", tell, allow});

    WorkerOwner owner;
    auto worker = std::make_unique<ScriptedWorker>(script, direct, view);
    worker->Interval = 2;
    worker->Sink = std::make_unique<RecordingSink>(log);
    owner.Start(std::move(worker));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return told.load() == 2; }));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return log.Records().size() >= 2; }));
    owner.RequestStop();
    script.Release();
    ASSERT_TRUE(owner.WaitEnded(std::chrono::seconds(10)));
    owner.Join();

    EXPECT_FALSE(outcomes[0].sent);
    EXPECT_EQ(outcomes[0].dropReason, "数据组 3 的电压 24.00 V 高于上限");
    EXPECT_TRUE(outcomes[1].sent);
    EXPECT_EQ(script.SentBesidesPolls(), std::vector<std::string>{"SOUR:APPLY M2"});
    EXPECT_EQ(log.Records()[0].event, "remote:7 SOUR:APPLY M3 refused");
    EXPECT_EQ(log.Records()[1].event, "remote:8 SOUR:APPLY M2 -> OK");
}

// A setpoint pressed before the connect was judged without the supply: it goes out on the grid
// of the supply that answered, or not at all when beyond its rating; the program's own family's
// lines go as they were queued.
TEST(CommandCheck, AWindowLineFromBeforeTheConnectIsJudgedOnTheSuppliesGrid) {
    testsupport::GlobalsGuard globals;
    StopRequested = false;
    CommandQueue.Clear();
    PollCommand = CmdReadAll;
    Script script;
    script.AddPollReplies({"1,2,3", "1,2,3", "1,2,3", "1,2,3"});
    RecordingView view;
    DirectSync direct;
    std::atomic<int> told{0};
    std::vector<CommandOutcome> outcomes;
    const auto tell = [&](const CommandOutcome& outcome) {
        outcomes.push_back(outcome);
        ++told;
    };
    CommandQueue.Append(QueuedCommand{"SOUR:VOLT 12.25", "", tell});
    CommandQueue.Append(QueuedCommand{"SOUR:VOLT 31.00", "", tell});
    CommandQueue.Append(QueuedCommand{"SOUR:CURR 0.45", "", tell});

    WorkerOwner owner;
    auto worker = std::make_unique<ScriptedWorker>(script, direct, view);
    worker->Interval = 2;
    worker->Identity.driver = "hcs";
    worker->Identity.channelRating = drivers::ChannelRating{30, 5, 0.1, 0.1};
    owner.Start(std::move(worker));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return told.load() == 3; }));
    owner.RequestStop();
    ASSERT_TRUE(owner.WaitEnded(std::chrono::seconds(10)));
    owner.Join();

    EXPECT_EQ(script.SentBesidesPolls(),
              (std::vector<std::string>{"SOUR:VOLT 12.30", "SOUR:CURR 0.50"}));
    EXPECT_FALSE(outcomes[1].sent);
    EXPECT_EQ(outcomes[1].dropReason, "高于电源的额定值 30V");
}

} // namespace

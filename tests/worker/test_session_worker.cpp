// The worker with a supply session, speaking to a SCPI supply on its second channel: a trip goes
// out as one burst before the next poll, and whatever the connect established is established
// again when the supply or the link comes back.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drivers/ScpiDriver.h"
#include "support/GlobalsGuard.h"
#include "support/LogCount.h"
#include "support/TestSupport.h"
#include "support/WorkerTestSupport.h"
#include "worker/SupplySession.h"
#include "worker/WorkerOwner.h"

using namespace workertest;

namespace {

// The SCPI family's poll, one compound message: also the trial at the end of its ratings.
const std::string kPoll = "MEAS:VOLT?;:MEAS:CURR?;:OUTP?";
// What the connect established on channel 2, in the order the connect sent it.
const std::vector<std::string> kEstablish = {"*IDN?",          "INST:NSEL 2",    "SYST:ERR?",
                                             "SOUR:VOLT? MAX", "SOUR:CURR? MAX", kPoll};

class SessionWorker : public ::testing::Test {
protected:
    void SetUp() override {
        StopRequested = false;
        CommandQueue.Clear();
        // The script tells a poll by the poll command.
        PollCommand = kPoll;
        script.AnswerLikeASupply("MAKER,M1,SN1,1.0", "12.00;1.00;1");
        script.AnswerTo("SYST:ERR?", "0,\"No error\"");
        script.AnswerTo("SOUR:VOLT? MAX", "30.0");
        script.AnswerTo("SOUR:CURR? MAX", "5.0");
    }

    void TearDown() override {
        script.Release();
        owner.RequestStop();
        EXPECT_TRUE(owner.WaitEnded(std::chrono::seconds(10)));
        owner.Join();
    }

    // Identifies the supply and takes its ratings as the connect does, on the worker's driver.
    void Connect() {
        ScriptLink link(script);
        std::optional<drivers::SupplyInfo> info = driver->Identify(link);
        ASSERT_TRUE(info);
        driver->TakeRatings(*info, link);
        identity = {"COM9", 115200, "M1", "SN1", "1.0", 30, 5};
        identity.channelRating = info->channels.front();
        identity.has = driver->Has();
        session = std::make_shared<SupplySession>(identity, CommandQueue);
        connectLines = script.SentCount();
    }

    void Start(bool withSession, int32_t interval = 2) {
        auto worker = std::make_unique<ScriptedWorker>(script, direct, view);
        worker->Interval = interval;
        worker->Identity = identity;
        worker->Driver = driver;
        worker->Sink = std::make_unique<RecordingSink>(log);
        if (withSession)
            worker->Session = session;
        owner.Start(std::move(worker));
    }

    // What the worker sent, the connect's lines left out.
    std::vector<std::string> WorkerLines() const {
        const std::vector<std::string> sent = script.Sent();
        return {sent.begin() + std::ptrdiff_t(connectLines), sent.end()};
    }

    bool WaitForLines(std::size_t count) {
        return testsupport::WaitUntil([&] { return WorkerLines().size() >= count; });
    }

    testsupport::GlobalsGuard globals;
    Script script;
    RecordingView view;
    DirectSync direct;
    SinkLog log;
    std::shared_ptr<drivers::ScpiDriver> driver = std::make_shared<drivers::ScpiDriver>(2);
    SupplyIdentity identity;
    std::size_t connectLines = 0;
    std::shared_ptr<SupplySession> session;
    WorkerOwner owner; // last: its worker ends before what the worker uses goes
};

// ---- The trip ---------------------------------------------------------------------------------

std::vector<QueuedCommand> TripLines(std::atomic<int>& told) {
    const auto done = [&told](const CommandOutcome&) { ++told; };
    return {{"OUTP OFF", "sequence:trip", done}, {"SOUR:VOLT 0.00", "sequence:trip", done}};
}

TEST_F(SessionWorker, ATripGoesOutWholeBeforeTheNextPollWithNothingInBetween) {
    Connect();
    // An hour's interval: only the trip wakes the worker.
    Start(true, 3'600'000);
    session->Append(QueuedCommand{"SOUR:CURR 2.00", "remote:1", {}});
    std::atomic<int> told{0};
    session->Trip(TripLines(told), "测试序列已跳闸（输出归零）");
    session->Append(QueuedCommand{"SOUR:CURR 3.00", "remote:2", {}});
    owner.Wake();
    ASSERT_TRUE(WaitForLines(5));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !log.Records().empty(); }));

    // Each setting is confirmed by the error queue; the poll comes only after the last.
    EXPECT_EQ(WorkerLines(), (std::vector<std::string>{"OUTP OFF", "SYST:ERR?", "SOUR:VOLT 0.00",
                                                       "SYST:ERR?", kPoll}));
    EXPECT_EQ(told.load(), 2);
    EXPECT_EQ(session->Lines(), std::vector<std::string>{"SOUR:CURR 3.00"})
        << "a line queued after the trip waits for the next cycle";
    EXPECT_EQ(log.Records()[0].event,
              "sequence:trip OUTP OFF -> OK; sequence:trip SOUR:VOLT 0.00 -> OK");
    ASSERT_TRUE(log.Records()[0].reading.has_value()) << "the trip's cycle has its poll";
}

TEST_F(SessionWorker, AStopDuringATripWaitsForTheTripButSkipsThePoll) {
    Connect();
    Start(true, 3'600'000);
    script.BlockOn("OUTP OFF");
    std::atomic<int> told{0};
    session->Trip(TripLines(told), "测试序列已跳闸（输出归零）");
    owner.Wake();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return script.Blocked(); }));
    owner.RequestStop();
    script.Release();
    ASSERT_TRUE(owner.WaitEnded(std::chrono::seconds(10)));

    EXPECT_EQ(WorkerLines(),
              (std::vector<std::string>{"OUTP OFF", "SYST:ERR?", "SOUR:VOLT 0.00", "SYST:ERR?"}));
    EXPECT_EQ(told.load(), 2);
}

// ---- What the connect established, established again ------------------------------------------

struct LossCase {
    const char* name;
    bool session;
    // A setting waiting for this supply before the start (empty: none); its confirmation may be
    // the loss line.
    const char* queued;
    // The line during which the supply is lost: the link loses its peer, or the line goes
    // unanswered (a supply that was switched off and on).
    std::string lossLine;
    bool interrupted;
    // Why a line that waited for this supply meanwhile was dropped; none without a session,
    // where the window's line goes out once the supply is established again.
    const char* dropReason;
};

void PrintTo(const LossCase& c, std::ostream* out) {
    *out << c.name;
}

class SupplyLost : public SessionWorker, public ::testing::WithParamInterface<LossCase> {};

TEST_P(SupplyLost, EstablishesTheConnectsStateAgainBeforeAnyOtherLine) {
    const LossCase& c = GetParam();
    Connect();
    if (c.interrupted)
        script.InterruptAt(c.lossLine);
    else
        script.AddPollReplies({""});
    script.BlockOn(c.lossLine);
    if (*c.queued)
        session->Append(QueuedCommand{c.queued, "remote:6", {}});
    Start(c.session);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return script.Blocked(); }));
    // A line for the supply arrives while the link is being lost.
    std::optional<CommandOutcome> outcome;
    std::atomic<bool> told{false};
    QueuedCommand waiting{"SOUR:CURR 1.00", "remote:7", [&](const CommandOutcome& result) {
                              outcome = result;
                              told = true;
                          }};
    if (c.session)
        session->Append(std::move(waiting));
    else
        CommandQueue.Append(std::move(waiting));
    script.Release();

    std::vector<std::string> lines;
    std::size_t lost = 0;
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        lines = WorkerLines();
        lost = std::size_t(std::find(lines.begin(), lines.end(), c.lossLine) - lines.begin());
        return lines.size() >= lost + kEstablish.size() + 2;
    })) << ::testing::PrintToString(lines);
    EXPECT_EQ(
        std::vector<std::string>(lines.begin() + std::ptrdiff_t(lost) + 1,
                                 lines.begin() + std::ptrdiff_t(lost + kEstablish.size()) + 1),
        kEstablish)
        << ::testing::PrintToString(lines);
    EXPECT_GE(view.MissingCount(), 1u) << "the lost cycle brought no reading";
    const std::string next = lines[lost + kEstablish.size() + 1];
    if (c.dropReason) {
        ASSERT_TRUE(told);
        EXPECT_FALSE(outcome->sent);
        EXPECT_EQ(outcome->dropReason, c.dropReason);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "SOUR:CURR 1.00"), 0);
        EXPECT_EQ(next, kPoll);
    } else {
        EXPECT_EQ(next, "SOUR:CURR 1.00") << "the window's line, once the supply is established";
    }
}

const LossCase kLosses[] = {
    {"LinkInterruptedDuringAPoll", true, "", kPoll, true, "与电源的连接曾中断，命令未发送"},
    // The setting's own confirmation finds the link lost: its cycle's poll would read channel 1.
    {"LinkInterruptedDuringASetting", true, "SOUR:VOLT 24.00", "SYST:ERR?", true,
     "与电源的连接曾中断，命令未发送"},
    {"SupplyFallsSilent", true, "", kPoll, false, "电源没有应答，命令未发送"},
    {"LinkInterruptedWithoutASession", false, "", kPoll, true, nullptr},
};
INSTANTIATE_TEST_SUITE_P(Ways, SupplyLost, ::testing::ValuesIn(kLosses),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionWorker, OtherRatingsAfterAnInterruptionEndTheWorkerAsAnotherSupply) {
    Connect();
    Start(true);
    ASSERT_TRUE(WaitForLines(1));
    script.AnswerTo("SOUR:CURR? MAX", "10.0");
    ::testing::internal::CaptureStderr();
    script.InterruptAt(kPoll);
    const bool ended = owner.WaitEnded(std::chrono::seconds(10));
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);

    EXPECT_EQ(testsupport::CountOf(said, "电源已更换（型号 M1，序列号 SN1，额定值与连接时不同）"),
              1u)
        << said;
    EXPECT_FALSE(session->Available());
    std::atomic<bool> dropped{false};
    session->Append(QueuedCommand{"SOUR:VOLT 1.00", "remote:8", [&](const CommandOutcome& o) {
                                      dropped = !o.sent && !o.dropReason.empty();
                                  }});
    EXPECT_TRUE(dropped);
    EXPECT_EQ(WorkerLines().back(), kPoll) << "nothing after the ratings' trial";
}

} // namespace

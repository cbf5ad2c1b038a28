// The publisher against a real broker started here on 127.0.0.1, with a subscriber: what reaches
// a consumer, what a late consumer finds retained, what survives a broker away across workers,
// what is counted when it cannot, and the faults.

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/uCheckAll.h"
#include "publish/MqttSettings.h"
#include "publish/MqttSink.h"
#include "record/SinkFactory.h"
#include "support/GlobalsGuard.h"
#include "support/LogCount.h"
#include "support/TestSupport.h"
#include "support/WorkerTestSupport.h"
#include "support/posix/MqttBroker.h"
#include "worker/WorkerOwner.h"

namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using testsupport::MosquittoBroker;
using testsupport::MqttSubscriber;
using testsupport::WaitUntil;

// The fields run port, baud, model, serial, version, rated voltage and rated current, as the
// expected identity payload in the first test lays them out; kOtherIdentity differs in every
// field, so a second supply's topics and retained identity can be told apart.
const SupplyIdentity kIdentity{"COM9", 115200, "PSU-3010", "SN0042", "V1.2", 30, 10};
const SupplyIdentity kOtherIdentity{"COM7", 9600, "PSU-6005", "SN0099", "V2.0", 60, 5};
// The last field is the UTC offset in minutes: 480 yields the "+08:00" suffix in the expected
// payloads, and the millisecond field 512 appears as ".512".
const platform::LocalDateTime kTime{2026, 12, 11, 14, 3, 28, 512, 480};
// Used as the Begin time of a second worker, so that worker's start differs from the first's.
const platform::LocalDateTime kLaterTime{2026, 12, 11, 15, 0, 0, 0, 480};

// The client id is the prefix itself, which is why the broker log later names the client "fin/1".
// An empty prefix leaves the publisher to build its own topics from this machine and the supply's
// port.
MqttSettings SettingsFor(const MosquittoBroker& broker, const std::string& prefix) {
    MqttSettings settings;
    settings.host = "127.0.0.1";
    settings.port = broker.Port();
    settings.prefix = prefix;
    settings.clientId = prefix;
    return settings;
}

CycleRecord Reading(int sample, std::string event = "") {
    return {kTime, double(sample), Measurement{12.5, 0.5 * sample, 6.25 * sample},
            std::move(event)};
}

// Both ends are inclusive, so RecordRange(sink, 6, 15) records ten readings; with first > last it
// records none.
void RecordRange(IReadingSink& sink, int first, int last) {
    for (int sample = first; sample <= last; ++sample)
        sink.Record(Reading(sample));
}

// The samples received on the topic in the order they first arrived (QoS 1 may repeat one).
std::vector<int> FirstArrivals(const MqttSubscriber& subscriber, const std::string& topic) {
    // The set remembers the samples already seen, and the vector keeps first-arrival order.
    // Payload samples 1, 2, 2, 3 come out as {1, 2, 3}.
    std::vector<int> samples;
    std::set<int> seen;
    for (const std::string& payload : subscriber.Payloads(topic)) {
        // Each payload on the topic must be JSON with an integer "sample", or parse and get throw.
        const int sample = json::parse(payload)["sample"].get<int>();
        if (seen.insert(sample).second)
            samples.push_back(sample);
    }
    return samples;
}

// Inclusive on both ends: Range(16, 25) holds ten values, and Range(2, 2) holds just {2}.
std::vector<int> Range(int first, int last) {
    std::vector<int> samples;
    for (int sample = first; sample <= last; ++sample)
        samples.push_back(sample);
    return samples;
}

bool Mentions(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// One publisher, one worker, three records; only the two that carry a measurement become readings.
TEST(MqttBroker, TopicsPayloadsAndWhatALateSubscriberFindsRetained) {
    MosquittoBroker broker;
    MqttSubscriber live(broker.Port(), "psu/#");
    MqttPublisher publisher(SettingsFor(broker, "psu/bench-07/COM9"));
    std::unique_ptr<IReadingSink> sink = publisher.ForWorker();

    sink->Begin(kIdentity, kTime);
    sink->Record(Reading(1));
    sink->Record({kTime, 2, std::nullopt, "OUTP ON -> OK"}); // no reading: nothing to publish
    sink->Record(Reading(3, "SOUR:VOLT 12.50 -> OK"));
    sink->End();
    // Finish returns how many readings were still unsent when its wait ran out; 0 means everything
    // went out within the 5 s.
    EXPECT_EQ(publisher.Finish(std::chrono::seconds(5)), 0u);

    // Two status messages are expected: "online" when the worker begins and "offline" when the
    // publisher finishes.
    ASSERT_TRUE(live.WaitForCount("psu/bench-07/COM9/status", 2));
    EXPECT_EQ(live.Payloads("psu/bench-07/COM9/status"),
              (std::vector<std::string>{"online", "offline"}));
    const std::vector<std::string> identity = live.Payloads("psu/bench-07/COM9/identity");
    ASSERT_EQ(identity.size(), 1u);
    EXPECT_EQ(json::parse(identity[0]),
              json::parse(R"({"port":"COM9","baud":115200,"model":"PSU-3010","serial":"SN0042",)"
                          R"("version":"V1.2","rated_voltage_V":30,"rated_current_A":10})"));
    const std::vector<std::string> readings = live.Payloads("psu/bench-07/COM9/reading");
    ASSERT_EQ(readings.size(), 2u);
    // This compares the exact text, so key order and number formatting are checked, not just the
    // values. Both "started" and "time" come from kTime.
    EXPECT_EQ(
        readings[0],
        R"({"serial":"SN0042","started":"2026-12-11T14:03:28.512+08:00",)"
        R"("time":"2026-12-11T14:03:28.512+08:00","sample":1,"voltage_V":12.5,"current_A":0.5,)"
        R"("power_W":6.25})");
    EXPECT_EQ(json::parse(readings[1])["event"], "SOUR:VOLT 12.50 -> OK");
    EXPECT_EQ(json::parse(readings[1])["sample"], 3);
    EXPECT_EQ(publisher.Problem(), "");

    // A subscription made after Finish receives only what the broker retained.
    MqttSubscriber late(broker.Port(), "psu/#");
    // The loop below is meaningful only once all three retained topics have arrived, so each is
    // awaited first.
    ASSERT_TRUE(late.WaitForCount("psu/bench-07/COM9/undelivered", 1));
    ASSERT_TRUE(late.WaitForCount("psu/bench-07/COM9/identity", 1));
    ASSERT_TRUE(late.WaitForCount("psu/bench-07/COM9/status", 1));
    for (const auto& message : late.Messages())
        EXPECT_TRUE(message.retained) << message.topic;
    EXPECT_EQ(late.Payloads("psu/bench-07/COM9/status"), std::vector<std::string>{"offline"});
    const json undelivered = json::parse(late.Payloads("psu/bench-07/COM9/undelivered")[0]);
    EXPECT_EQ(undelivered["readings"], 0);
    EXPECT_EQ(undelivered["acks"], 0);
    // Both reading payloads went out live, yet the late subscriber gets none of them.
    EXPECT_EQ(late.Payloads("psu/bench-07/COM9/reading").size(), 0u) << "readings are not retained";
}

// Here the publisher is built from config.ini, not from MqttSettings, and the same worker sink
// both writes the CSV recording and publishes.
TEST(MqttBroker, AWorkersSinksFromTheStartUpSettingsRecordAndPublishBoth) {
    MosquittoBroker broker;
    MqttSubscriber subscriber(broker.Port(), "line/#");
    // The guard keeps AppDir and the loaded settings, which are changed below, from leaking into
    // other tests.
    testsupport::GlobalsGuard globals;
    testsupport::TempDir dir;
    AppDir = dir.Path();
    // Lines end in CRLF; the [mqtt] section gives only host, port and prefix, so everything else
    // takes its default.
    testsupport::WriteFile(dir.Path() + "config.ini",
                           "[mqtt]\r\nhost=127.0.0.1\r\nport=" + std::to_string(broker.Port()) +
                               "\r\nprefix=line/7\r\n");
    LoadRecordSettings();
    // LoadPublishSettings returns its complaints; an empty list means the [mqtt] section was
    // accepted.
    EXPECT_TRUE(LoadPublishSettings().empty());

    RunSinks run(nullptr, {});
    std::unique_ptr<IReadingSink> sinks = run.ForWorker(nullptr);
    ASSERT_NE(sinks, nullptr);
    sinks->Begin(kIdentity, kTime);
    sinks->Record(Reading(1));
    sinks->End();
    // The worker's sink is released before Finish, as a worker ending before the run closes would
    // release it.
    sinks.reset();
    // The run's Finish returns its problems as text; an empty list means the recording and the
    // publisher both closed without complaint.
    EXPECT_EQ(run.Finish(std::chrono::seconds(10)), std::vector<std::string>{});

    ASSERT_TRUE(subscriber.WaitForCount("line/7/reading", 1));
    EXPECT_EQ(FirstArrivals(subscriber, "line/7/reading"), Range(1, 1));
    // The recording path is built from the start time's year, month, date and time, and from the
    // port name.
    const std::string recording =
        testsupport::ReadFile(dir.Path() + "Data/2026/12/2026-12-11_140328_COM9.csv");
    EXPECT_NE(recording.find("\r\n2026-12-11T14:03:28.512+08:00,1,"), std::string::npos)
        << recording;
}

TEST(MqttBroker, WithoutAPrefixEachSupplysTopicsNameThisMachineAndItsPort) {
    // With no prefix, each supply's topics sit under "psu/", the host name and then the port name.
    const std::string machine = "psu/" + platform::HostName();
    MosquittoBroker broker;
    MqttSubscriber subscriber(broker.Port(), "psu/#");
    MqttPublisher publisher(SettingsFor(broker, ""));
    // Two workers take turns on one publisher, each beginning with a different supply.
    for (const auto& [identity, sample] : {std::pair{kIdentity, 1}, {kOtherIdentity, 2}}) {
        std::unique_ptr<IReadingSink> sink = publisher.ForWorker();
        sink->Begin(identity, kTime);
        sink->Record(Reading(sample));
        sink->End();
    }
    EXPECT_EQ(publisher.Finish(std::chrono::seconds(5)), 0u) << publisher.Problem();

    // Each port its own topics, its own client and will; the first switched off cleanly.
    for (const auto& [port, sample] : {std::pair{"COM9", 1}, {"COM7", 2}}) {
        // Each port must show its own online/offline pair, which it can only do if each port has
        // its own client and its own will.
        const std::string prefix = machine + "/" + port;
        ASSERT_TRUE(subscriber.WaitForCount(prefix + "/status", 2)) << prefix;
        EXPECT_EQ(subscriber.Payloads(prefix + "/status"),
                  (std::vector<std::string>{"online", "offline"}));
        EXPECT_EQ(json::parse(subscriber.Payloads(prefix + "/identity").at(0))["port"], port);
        EXPECT_EQ(FirstArrivals(subscriber, prefix + "/reading"), Range(sample, sample));
    }
}

// A scripted worker polls on its own thread through WorkerOwner, and its sink is the publisher's.
TEST(MqttBroker, EveryReadingOfARealWorkerArrivesInOrder) {
    MosquittoBroker broker;
    MqttSubscriber subscriber(broker.Port(), "line/+/reading");
    MqttPublisher publisher(SettingsFor(broker, "line/1"));
    workertest::Script script;
    // The third reply cannot be parsed as three numbers, so it yields no reading; the fourth is
    // still numbered 4.
    script.AddPollReplies({"12.00,1.50,18.00", "12.10,1.40,16.94", "bad", "12.20,1.30,15.86"});
    workertest::RecordingView view;
    workertest::DirectSync sync;
    auto worker = std::make_unique<workertest::ScriptedWorker>(script, sync, view);
    worker->Interval = 5;
    worker->Identity = kIdentity;
    worker->Sink = publisher.ForWorker();
    // Cleared before the start so the worker does not find a stop already requested.
    StopRequested = false;
    WorkerOwner owner;
    owner.Start(std::move(worker));

    // Four replies give three readings, so three arrivals mean the script's readings have all gone
    // out.
    ASSERT_TRUE(subscriber.WaitForCount("line/1/reading", 3));
    owner.RequestStop();
    // The stop is only a request; WaitEnded bounds the wait for the worker to notice it, and Join
    // then reaps the thread.
    ASSERT_TRUE(owner.WaitEnded(std::chrono::seconds(10)));
    owner.Join();
    ASSERT_GE(script.DroppedAtEnd(), 0);
    std::vector<double> volts;
    for (const std::string& payload : subscriber.Payloads("line/1/reading"))
        volts.push_back(json::parse(payload)["voltage_V"]);
    EXPECT_EQ(volts, (std::vector<double>{12.0, 12.1, 12.2}));
    // The sample numbers come out as 1, 2, 4: sample 3 was taken by the "bad" reply.
    EXPECT_EQ(FirstArrivals(subscriber, "line/1/reading"), (std::vector<int>{1, 2, 4}))
        << "a dropped reply still counts a sample";
}

TEST(MqttBroker, TheLastWillSaysOfflineWhenThePublisherIsKilled) {
    MosquittoBroker broker;
    MqttSubscriber subscriber(broker.Port(), "peer/#");
    // The child runs a separate publisher program so that it can be killed without a clean
    // DISCONNECT. Its "offline" can then come only from the will.
    const pid_t peer = fork();
    ASSERT_GE(peer, 0);
    if (peer == 0) {
        // If the test process dies, the kernel kills the child too, so no publisher is left
        // running.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const std::string port = std::to_string(broker.Port());
        execl(PSU_MQTT_PEER_PATH, PSU_MQTT_PEER_PATH, port.c_str(), "peer/1",
              static_cast<char*>(nullptr));
        // Reached only if execl failed; _exit leaves the test's gtest state and atexit handlers
        // untouched in the child.
        _exit(127);
    }
    const bool published = subscriber.WaitForCount("peer/1/reading", 2);
    // SIGKILL gives the child no chance to disconnect, so the broker sees the connection simply
    // drop.
    kill(peer, SIGKILL);
    int status = 0;
    // The child is reaped before the assertion below, so it is reaped even when the readings never
    // came.
    waitpid(peer, &status, 0);
    ASSERT_TRUE(published) << broker.Log();

    ASSERT_TRUE(subscriber.WaitForCount("peer/1/status", 2)) << broker.Log();
    EXPECT_EQ(subscriber.Payloads("peer/1/status"),
              (std::vector<std::string>{"online", "offline"}));
    // The will was retained: a subscriber arriving after the kill still finds "offline".
    MqttSubscriber late(broker.Port(), "peer/1/status");
    ASSERT_TRUE(late.WaitForCount("peer/1/status", 1));
    EXPECT_EQ(late.Payloads("peer/1/status"), std::vector<std::string>{"offline"});
}

// A worker ends with readings queued while the broker is away, a second worker (another supply
// on the same prefix) records more, then the broker comes back: nothing is lost, nothing is out
// of order, and the retained identity is the second supply's.
TEST(MqttBroker, AQueueEndedWhileTheBrokerIsAwaySurvivesTheNextWorker) {
    // Readings 1–5 go out live, 6–15 are queued while the broker is down, and 16–25 come from a
    // second worker with another identity. All 25 must then arrive in order after the restart.
    MosquittoBroker broker;
    // A session the broker keeps across its restart, so that nothing after it is missed.
    MqttSubscriber subscriber(broker.Port(), "line/9/#", {"", "restart-watcher"});
    MqttPublisher publisher(SettingsFor(broker, "line/9"));

    std::unique_ptr<IReadingSink> first = publisher.ForWorker();
    first->Begin(kIdentity, kTime);
    // Waiting for the connection first ensures readings 1–5 go out live rather than being queued.
    ASSERT_TRUE(WaitUntil([&] { return publisher.Connected(); })) << publisher.Problem();
    RecordRange(*first, 1, 5);
    ASSERT_TRUE(WaitUntil([&] { return FirstArrivals(subscriber, "line/9/reading").size() == 5; }));

    broker.Stop();
    // Readings recorded before the publisher notices the loss could still go to the dropped
    // socket, so the test waits until it reports itself disconnected.
    ASSERT_TRUE(WaitUntil([&] { return !publisher.Connected(); }));
    RecordRange(*first, 6, 15);
    first->End();
    // The first worker's sink is gone before the second one is asked for, so only one worker is
    // active at a time.
    first.reset();
    std::unique_ptr<IReadingSink> second = publisher.ForWorker();
    second->Begin(kOtherIdentity, kLaterTime);
    RecordRange(*second, 16, 25);
    // The problem names the broker's host and port, so a worker can tell which broker is away.
    EXPECT_TRUE(Mentions(second->Problem(), "127.0.0.1:" + std::to_string(broker.Port())))
        << second->Problem();
    broker.Start();

    // Reconnecting may take several retries, hence 40 s. An exact Range(1, 25) means none lost,
    // none reordered and nothing extra.
    EXPECT_TRUE(
        WaitUntil([&] { return FirstArrivals(subscriber, "line/9/reading") == Range(1, 25); },
                  std::chrono::seconds(40)))
        << "received " << FirstArrivals(subscriber, "line/9/reading").size() << "; "
        << publisher.Problem();
    // The second worker ends only after its readings are delivered, so Finish has nothing left to
    // send.
    second->End();
    EXPECT_EQ(publisher.Finish(std::chrono::seconds(5)), 0u);
    EXPECT_EQ(publisher.Undelivered(), 0u);
    EXPECT_EQ(publisher.Problem(), "");

    MqttSubscriber late(broker.Port(), "line/9/#");
    ASSERT_TRUE(late.WaitForCount("line/9/identity", 1));
    ASSERT_TRUE(late.WaitForCount("line/9/status", 1));
    // The second supply's identity was retained after the first one's, so the late subscriber
    // finds serial SN0099.
    EXPECT_EQ(json::parse(late.Payloads("line/9/identity")[0])["serial"], "SN0099");
    EXPECT_EQ(late.Payloads("line/9/status"), std::vector<std::string>{"offline"});
}

// Worked rows: 35 readings into a queue of 20 drop the oldest 15. Split across 3 workers, 20
// readings give shares of 6, with the last worker taking 13..20; that exactly fills the queue.
struct LossRow {
    const char* name;
    int recorded;          // readings 1..recorded, all while the broker is away
    int workers;           // that many workers in turn, each recording its share
    bool brokerBack;       // before the finish
    uint64_t overflowed;   // the oldest ones, beyond the queue's 20
    uint64_t leftAtFinish; // what Finish returns
};

class MqttLoss : public ::testing::TestWithParam<LossRow> {};

// What never reaches the broker is counted exactly, and shown: in the problem, on standard error,
// and retained beside the status once the broker is back.
TEST_P(MqttLoss, IsCountedExactlyAndShown) {
    // Each run starts with the broker away and only the queue to hold readings; it checks the drop
    // count, what arrives once the broker returns, and Finish's return.
    const LossRow& row = GetParam();
    constexpr std::size_t kCapacity = 20;
    MosquittoBroker broker;
    // The named session lets this subscriber catch messages published after the broker restarts.
    MqttSubscriber subscriber(broker.Port(), "loss/#", {"", "loss-watcher"});
    // The broker is stopped before the publisher exists, so no reading ever goes out before the
    // restart. Its port is still used for the settings.
    broker.Stop();
    MqttPublisher publisher(SettingsFor(broker, "loss/1"), kCapacity);
    // Integer division: 35 across 2 workers gives 17, so the workers record 1..17 and 18..35.
    const int share = row.recorded / row.workers;
    ::testing::internal::CaptureStderr();
    for (int worker = 0; worker < row.workers; ++worker) {
        std::unique_ptr<IReadingSink> sink = publisher.ForWorker();
        sink->Begin(kIdentity, kTime);
        // The last worker takes any remainder, so all readings 1..recorded are recorded exactly
        // once.
        const int last = worker + 1 == row.workers ? row.recorded : (worker + 1) * share;
        RecordRange(*sink, worker * share + 1, last);
        sink->End();
    }

    const std::string saidWhileAway = ::testing::internal::GetCapturedStderr();
    // The queue-full notice appears on standard error only in the rows that overflow.
    EXPECT_EQ(Mentions(saidWhileAway, "发送队列已满"), row.overflowed > 0) << saidWhileAway;
    EXPECT_EQ(publisher.Undelivered(), row.overflowed);
    if (row.overflowed) {
        EXPECT_TRUE(
            Mentions(publisher.Problem(), std::to_string(row.overflowed) + " 条读数未能送达"))
            << publisher.Problem();
    }
    if (row.brokerBack) {
        broker.Start();
        // Only the newest readings survive an overflow: with 35 recorded and 15 dropped, exactly
        // 16..35 must arrive.
        ASSERT_TRUE(WaitUntil(
            [&] {
                return FirstArrivals(subscriber, "loss/1/reading") ==
                       Range(int(row.overflowed) + 1, row.recorded);
            },
            std::chrono::seconds(40)))
            << publisher.Problem();
        // The retained undelivered count must come to equal the overflow; it is checked on the
        // last message, since earlier counts may be lower.
        ASSERT_TRUE(subscriber.WaitFor([&](const auto&) {
            const auto counts = subscriber.Payloads("loss/1/undelivered");
            return !counts.empty() && json::parse(counts.back())["readings"] == row.overflowed;
        })) << "the count is retained beside the status";
    }

    ::testing::internal::CaptureStderr();
    // With the broker away nothing can drain, so a short wait suffices; with it back, 5 s lets the
    // queue empty.
    const uint64_t left = publisher.Finish(milliseconds(row.brokerBack ? 5000 : 300));
    const std::string said = ::testing::internal::GetCapturedStderr();

    // In the last row, 15 dropped plus 20 left gives 35, every reading recorded.
    const uint64_t total = row.overflowed + row.leftAtFinish;
    EXPECT_EQ(left, row.leftAtFinish);
    EXPECT_EQ(publisher.Undelivered(), total);
    // Finish prints a summary of the run's total only when something was lost; otherwise it prints
    // nothing at all.
    if (total) {
        EXPECT_TRUE(Mentions(said, "共 " + std::to_string(total) + " 条读数未能送达")) << said;
    } else {
        EXPECT_EQ(said, "");
    }
}

// The lambda turns each row's name into the test name's suffix.
INSTANTIATE_TEST_SUITE_P(
    Rows, MqttLoss,
    ::testing::Values(LossRow{"OverflowThenTheBrokerBack", 35, 1, true, 15, 0},
                      LossRow{"TheQueuesLengthAcrossThreeWorkers", 20, 3, true, 0, 0},
                      LossRow{"QueueLeftAtTheFinish", 5, 1, false, 0, 5},
                      LossRow{"OverflowAcrossTwoWorkersAndTheQueueLeftAtTheFinish", 35, 2, false,
                              15, 20}),
    [](const auto& info) { return std::string(info.param.name); });

// A command's handler that holds the network thread until released, at the latest when it goes.
class HeldHandler {
public:
    // Releasing on destruction means a failed assertion cannot leave the network thread blocked
    // forever.
    ~HeldHandler() { Release(); }
    MqttPublisher::CommandHandler Handler() const {
        // The lambda copies the shared pointer and the shared future, so it owns the state it
        // touches rather than pointing into this object.
        return [entered = entered_, released = released_](const RemoteMessage&) {
            *entered = true;
            released.wait();
        };
    }
    bool Entered() const { return *entered_; }
    // set_value may be called only once on a promise, so done_ keeps repeated releases, including
    // the destructor's, harmless.
    void Release() {
        if (!done_)
            release_.set_value();
        done_ = true;
    }

private:
    bool done_ = false;
    std::promise<void> release_;
    // Initialised from release_, which is declared first and therefore constructed before this
    // line runs.
    std::shared_future<void> released_ = release_.get_future().share();
    std::shared_ptr<std::atomic<bool>> entered_ = std::make_shared<std::atomic<bool>>(false);
};

// The close gives up on readings and an ack that wait behind a network thread held by a command:
// the broker, still there, hears the final count (what was left, the dropped ack) and then the
// client's DISCONNECT, which asks for the will. At either QoS: the count is seen out at its
// PUBACK, or once written.
class MqttFinalCount : public ::testing::TestWithParam<int> {};

// The parameter is the publisher's QoS; the same sequence runs at 0 and 1.
TEST_P(MqttFinalCount, ABrokerStillThereAtTheFinishHearsItBeforeTheWill) {
    MosquittoBroker broker;
    MqttSettings settings = SettingsFor(broker, "fin/1");
    settings.qos = GetParam();
    MqttPublisher publisher(settings);
    HeldHandler held;
    // Commands from the broker go to the held handler, which will block the publisher's network
    // thread.
    publisher.ListenForCommands(held.Handler());
    std::unique_ptr<IReadingSink> sink = publisher.ForWorker();
    sink->Begin(kIdentity, kTime);
    ASSERT_TRUE(WaitUntil([&] { return publisher.Listening(); })) << publisher.Problem();
    testsupport::MqttPublishingClient controller(broker.Port());
    // A command sent by a second client on the prefix's set topic wakes the handler; once it has
    // entered, the network thread is stuck there.
    ASSERT_TRUE(controller.Publish("fin/1/set/voltage", "5"));
    ASSERT_TRUE(WaitUntil([&] { return held.Entered(); }));

    RecordRange(*sink, 1, 5);
    // The ack queues behind the five readings; with the network thread held, none of them can go
    // out.
    publisher.PublishAhead("fin/1/ack", "{}");
    // No time to drain: what is queued now is left.
    ::testing::internal::CaptureStderr();
    // Finish runs on another thread because it waits on the held network thread, and the test must
    // release that thread while Finish is still waiting.
    std::future<uint64_t> left =
        std::async(std::launch::async, [&] { return publisher.Finish(kMqttFinishReserve); });
    // Once the close has begun, a reading is counted at once; then the thread may go on.
    int sample = 6;
    // Each pass records a fresh sample number; the loop ends on the first reading counted as
    // undelivered, which shows the close has begun.
    EXPECT_TRUE(WaitUntil([&] {
        sink->Record(Reading(sample++));
        return publisher.Undelivered() > 0;
    }));
    held.Release();
    // At least the five readings queued before the close are left; readings recorded afterwards
    // may add to that.
    EXPECT_GE(left.get(), 5u);
    const std::string said = ::testing::internal::GetCapturedStderr();
    // The run's total must be reported once, not once per cause.
    EXPECT_EQ(testsupport::CountOf(said, "条读数未能送达"), 1u) << "the run's total, once:\n"
                                                                << said;

    MqttSubscriber late(broker.Port(), "fin/1/#");
    // The retained count must match the publisher's own total of readings and record the single
    // dropped ack.
    EXPECT_TRUE(late.WaitFor([&](const auto&) {
        const auto counts = late.Payloads("fin/1/undelivered");
        return !counts.empty() &&
               json::parse(counts.back())["readings"] == publisher.Undelivered() &&
               json::parse(counts.back())["acks"] == 1;
    })) << "retained: "
        << testing::PrintToString(late.Payloads("fin/1/undelivered")) << "; counted "
        << publisher.Undelivered();
    ASSERT_TRUE(late.WaitForCount("fin/1/status", 1));
    EXPECT_EQ(late.Payloads("fin/1/status"), std::vector<std::string>{"offline"});
    // The broker log shows a clean DISCONNECT from client fin/1, so the "offline" retained above
    // came at the client's request, not from a dropped connection.
    EXPECT_TRUE(WaitUntil([&] { return Mentions(broker.Log(), "Client fin/1 disconnected."); }))
        << broker.Log();
}

INSTANTIATE_TEST_SUITE_P(Qos, MqttFinalCount, ::testing::Values(0, 1));

TEST(MqttBroker, AFailedPublishIsSaidAtOnceAndCounted) {
    // The broker tells the client its largest packet; a reading beyond it cannot be published.
    MosquittoBroker broker(testsupport::BrokerOptions{{}, nullptr, "max_packet_size 300\n"});
    MqttSubscriber subscriber(broker.Port(), "big/#");
    MqttPublisher publisher(SettingsFor(broker, "big/1"));
    std::unique_ptr<IReadingSink> sink = publisher.ForWorker();
    sink->Begin(kIdentity, kTime);
    ASSERT_TRUE(WaitUntil([&] { return publisher.Connected(); })) << publisher.Problem();

    // A 400-character event alone makes the packet exceed the broker's 300-byte limit.
    sink->Record(Reading(1, std::string(400, 'x')));
    ASSERT_TRUE(WaitUntil([&] { return publisher.Undelivered() == 1; }));
    // The failure is reported immediately, naming the topic that could not be published.
    EXPECT_TRUE(Mentions(sink->Problem(), "big/1/reading")) << sink->Problem();

    sink->Record(Reading(2));
    ASSERT_TRUE(subscriber.WaitForCount("big/1/reading", 1));
    // The normal reading after the failure goes out, so one bad reading does not stall the queue.
    EXPECT_EQ(FirstArrivals(subscriber, "big/1/reading"), Range(2, 2));
    EXPECT_TRUE(WaitUntil([&] { return sink->Problem() == "MQTT：1 条读数未能送达 broker"; }))
        << "the cause goes once publishing works; the count stays: " << sink->Problem();
    sink->End();
    std::unique_ptr<IReadingSink> next = publisher.ForWorker();
    next->Begin(kIdentity, kLaterTime);
    // The count belongs to the worker that lost it; the next worker's sink starts with no problem.
    EXPECT_EQ(next->Problem(), "") << "a new worker starts clean";
}

// Connections the broker turned away for their credentials.
std::size_t RefusalsLogged(const MosquittoBroker& broker) {
    const std::string log = broker.Log();
    std::size_t count = 0;
    // Searching again from at + 1 counts every occurrence, including ones that overlap.
    for (std::size_t at = log.find("not authorised"); at != std::string::npos;
         at = log.find("not authorised", at + 1))
        ++count;
    return count;
}

struct CredentialsRow {
    const char* name;
    const char* username;
    const char* password;
    bool accepted;
};

class MqttCredentials : public ::testing::TestWithParam<CredentialsRow> {};

TEST_P(MqttCredentials, RefusedOnesAreSaidWithoutThePassword) {
    const CredentialsRow& row = GetParam();
    // The broker knows exactly one user, "station", with password "right-pass".
    MosquittoBroker broker(testsupport::BrokerOptions{{{"station", "right-pass"}}, nullptr, ""});
    MqttSettings settings = SettingsFor(broker, "psu/auth");
    settings.username = row.username;
    settings.password = row.password;
    MqttPublisher publisher(settings);
    std::unique_ptr<IReadingSink> sink = publisher.ForWorker();

    sink->Begin(kIdentity, kTime);

    if (row.accepted) {
        EXPECT_TRUE(WaitUntil([&] { return publisher.Connected(); })) << publisher.Problem();
        EXPECT_EQ(sink->Problem(), "");
        return;
    }
    ASSERT_TRUE(WaitUntil([&] { return !sink->Problem().empty(); }));
    EXPECT_TRUE(Mentions(sink->Problem(), "拒绝")) << sink->Problem();
    EXPECT_FALSE(Mentions(sink->Problem(), row.password)) << "the password leaked";
    EXPECT_FALSE(publisher.Connected());
    // Two refusals in the broker log show the publisher kept retrying after the first one.
    EXPECT_TRUE(WaitUntil([&] { return RefusalsLogged(broker) >= 2; })) << "never retried";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MqttCredentials,
    ::testing::Values(CredentialsRow{"Right", "station", "right-pass", true},
                      CredentialsRow{"WrongPassword", "station", "wrong-pass", false},
                      CredentialsRow{"UnknownUser", "intruder", "right-pass", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A broker whose certificate, signed by the test CA, names the server as serverName does.
class MqttTls : public ::testing::Test {
protected:
    void StartBroker(const std::string& serverName) {
        certificates_ =
            std::make_unique<testsupport::TestCertificates>(certDir_.Path(), serverName);
        broker_ = std::make_unique<MosquittoBroker>(
            testsupport::BrokerOptions{{}, certificates_.get(), ""});
    }

    MqttSettings Tls(const std::string& caFile) const {
        MqttSettings settings = SettingsFor(*broker_, "psu/tls");
        settings.tls = true;
        settings.caFile = caFile;
        return settings;
    }

    // Begins a worker and waits until the publisher connects or says why it cannot.
    static std::string ProblemOnceSettled(MqttPublisher& publisher, IReadingSink& sink) {
        sink.Begin(kIdentity, kTime);
        WaitUntil([&] { return publisher.Connected() || !sink.Problem().empty(); });
        return sink.Problem();
    }

    // certDir_ holds the broker's certificates; otherDir_ holds a second CA or is the place where
    // a missing file is looked for.
    testsupport::TempDir certDir_, otherDir_;
    std::unique_ptr<testsupport::TestCertificates> certificates_;
    // Members are destroyed in reverse order, so the broker stops before its certificates and
    // their directory are removed.
    std::unique_ptr<MosquittoBroker> broker_;
};

TEST_F(MqttTls, ReadingsGoOutOverTlsWithTheRightCa) {
    StartBroker("IP:127.0.0.1");
    // The subscriber trusts the same test CA as the publisher.
    MqttSubscriber subscriber(broker_->Port(), "psu/#", {certificates_->caFile, ""});
    MqttPublisher publisher(Tls(certificates_->caFile));
    std::unique_ptr<IReadingSink> sink = publisher.ForWorker();
    sink->Begin(kIdentity, kTime);
    sink->Record(Reading(1));
    EXPECT_TRUE(subscriber.WaitForCount("psu/tls/reading", 1)) << sink->Problem();
    EXPECT_EQ(sink->Problem(), "");
}

// tls=1 without a cafile: the system's trusted CAs, which OpenSSL takes from SSL_CERT_FILE when
// it is set; the test CA is not among the machine's own.
TEST_F(MqttTls, WithoutACaFileTheSystemsTrustedCasDecide) {
    StartBroker("IP:127.0.0.1");
    {
        // The first publisher lives only in this block, so it is gone before SSL_CERT_FILE is set.
        MqttPublisher publisher(Tls(""));
        std::unique_ptr<IReadingSink> sink = publisher.ForWorker();
        EXPECT_TRUE(Mentions(ProblemOnceSettled(publisher, *sink), "certificate verify failed"))
            << sink->Problem();
        publisher.Finish(milliseconds(0)); // nothing could go out
    }
    // The last argument, 1, overwrites any value SSL_CERT_FILE already holds.
    ASSERT_EQ(setenv("SSL_CERT_FILE", certificates_->caFile.c_str(), 1), 0);
    MqttPublisher publisher(Tls(""));
    std::unique_ptr<IReadingSink> sink = publisher.ForWorker();
    const std::string problem = ProblemOnceSettled(publisher, *sink);
    // The variable is cleared before the checks, so it is cleared even when one of them fails.
    unsetenv("SSL_CERT_FILE");
    EXPECT_EQ(problem, "");
    EXPECT_TRUE(publisher.Connected());
}

struct RefusedCertificateRow {
    const char* name;
    const char* serverName; // as the broker's certificate names it
    bool caOfAnotherMachine;
};

class MqttTlsRefused : public MqttTls,
                       public ::testing::WithParamInterface<RefusedCertificateRow> {};

TEST_P(MqttTlsRefused, IsSaidAndNothingConnects) {
    const RefusedCertificateRow& row = GetParam();
    StartBroker(row.serverName);
    // A second, unrelated CA; in the "SignedByAnotherCa" row the publisher trusts only this one.
    const testsupport::TestCertificates other(otherDir_.Path());
    MqttPublisher publisher(Tls(row.caOfAnotherMachine ? other.caFile : certificates_->caFile));
    std::unique_ptr<IReadingSink> sink = publisher.ForWorker();

    EXPECT_TRUE(Mentions(ProblemOnceSettled(publisher, *sink), "certificate verify failed"))
        << sink->Problem();
    EXPECT_FALSE(publisher.Connected());
    // A zero wait returns at once, since nothing was ever connected.
    publisher.Finish(milliseconds(0)); // nothing could go out
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MqttTlsRefused,
    ::testing::Values(RefusedCertificateRow{"SignedByAnotherCa", "IP:127.0.0.1", true},
                      RefusedCertificateRow{"NamingAnotherHost", "DNS:broker.elsewhere", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MqttTls, AnUnreadableCaFileIsSaidAtBeginAndItsReadingsCounted) {
    StartBroker("IP:127.0.0.1");
    MqttPublisher publisher(Tls(otherDir_.Path() + "missing.pem"));
    std::unique_ptr<IReadingSink> sink = publisher.ForWorker();
    sink->Begin(kIdentity, kTime);
    // The unreadable CA file is reported at Begin itself, without waiting for a connection
    // attempt.
    EXPECT_TRUE(Mentions(sink->Problem(), "missing.pem")) << sink->Problem();
    RecordRange(*sink, 1, 3);
    sink->End();
    publisher.Finish(milliseconds(500));
    // All three readings recorded after the failure count as undelivered.
    EXPECT_EQ(publisher.Undelivered(), 3u);
}

// The station's wait for its supply and each worker ask for the prefix's client again: a refusal
// that stays the same is said once.
TEST_F(MqttTls, AnUnreadableCaFileIsSaidOnceOnStandardError) {
    StartBroker("IP:127.0.0.1");
    MqttPublisher publisher(Tls(otherDir_.Path() + "missing.pem"));
    ::testing::internal::CaptureStderr();
    // Waiting for the supply asks for the prefix's client a first time; each worker below asks
    // again.
    publisher.AwaitSupply(kIdentity.portName);
    for (int worker = 0; worker < 2; ++worker) {
        std::unique_ptr<IReadingSink> sink = publisher.ForWorker();
        sink->Begin(kIdentity, kTime);
        EXPECT_TRUE(Mentions(sink->Problem(), "missing.pem")) << sink->Problem();
        sink->End();
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    // Three requests for the same client hit the same refusal, and standard error reports it once.
    EXPECT_EQ(testsupport::CountOf(said, "missing.pem"), 1u) << said;
    publisher.Finish(milliseconds(0));
}

} // namespace

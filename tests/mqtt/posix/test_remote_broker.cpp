// Remote commands through a real broker on 127.0.0.1 to a scripted supply: the acknowledgement
// of each kind of payload and the lines that reach the wire, a flood, a drop, a reconnect, and
// an ACL that keeps a client without the right to write set/# away from the supply.

#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/uCheckAll.h"
#include "publish/MqttSettings.h"
#include "publish/RemoteCommand.h"
#include "publish/RemoteControl.h"
#include "publish/RemoteSettings.h"
#include "record/SinkFactory.h"
#include "support/GlobalsGuard.h"
#include "support/TestSupport.h"
#include "support/WorkerTestSupport.h"
#include "support/posix/MqttBroker.h"
#include "worker/SupplySession.h"
#include "worker/WorkerOwner.h"

namespace {

using nlohmann::json;
using testsupport::MosquittoBroker;
using testsupport::MqttPublishingClient;
using testsupport::MqttSubscriber;
using testsupport::WaitUntil;

const char* const kPrefix = "line/7";
// 30 V, 10 A, three presets.
const SupplyIdentity kIdentity{"COM9", 115200, "PSU3010", "SN0042", "V1.2", 30, 10};

class ReportLog : public IRemoteObserver {
public:
    void ShowRemoteCommand(const RemoteReport& report) override {
        std::lock_guard lock(mutex_);
        reports_.push_back(report);
    }
    std::vector<RemoteReport> Reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<RemoteReport> reports_;
};

// One station: the run's sinks with remote control on (24 V ceiling), a scripted supply behind a
// worker, and the controller's view of the acks.
class RemoteStation {
public:
    explicit RemoteStation(const MosquittoBroker& broker, const std::string& username = "",
                           const std::string& password = "") {
        MqttSettings settings;
        settings.host = "127.0.0.1";
        settings.port = broker.Port();
        settings.prefix = kPrefix;
        settings.clientId = "station-7";
        settings.username = username;
        settings.password = password;
        Publishing = settings;
        Recording.enabled = false;
        RemoteCommanding = RemoteSettings{24.0, std::nullopt, true};
        StopRequested = false;
        CommandQueue.Clear();
        script.AnswerLikeASupply("PSU,SIM,1,SN0042,V1.2,PSU3010", "12.00,1.00,12.00");
        run_ = std::make_unique<RunSinks>(nullptr, std::string());
        run_->Remote()->SetObserver(&reports);
    }

    ~RemoteStation() {
        script.Release(); // a supply a failed test left hanging
        StopWorker();
        run_->Finish(std::chrono::seconds(5));
    }

    void StartWorker(const SupplyIdentity& identity = kIdentity) {
        auto worker = std::make_unique<workertest::ScriptedWorker>(script, sync_, view_);
        worker->Interval = 5;
        worker->Identity = identity;
        session = std::make_shared<SupplySession>(identity, CommandQueue);
        worker->Session = session;
        worker->Sink = run_->ForWorker(session);
        owner_.Start(std::move(worker));
        ASSERT_TRUE(WaitUntil([this] { return Listening(); }));
    }

    bool Listening() const { return run_->Remote()->Listening(); }

    // A line the supply hangs on is let go after the stop was asked for: nothing else goes out.
    void StopWorker() {
        owner_.RequestStop();
        script.Release();
        ASSERT_TRUE(owner_.WaitEnded(std::chrono::seconds(10)));
        owner_.Join();
    }

    // Every line the supply was sent besides the polls.
    std::vector<std::string> LinesOnTheWire() const { return script.SentBesidesPolls(); }

    workertest::Script script;
    ReportLog reports;
    std::shared_ptr<SupplySession> session; // the last worker's

private:
    testsupport::GlobalsGuard globals_;
    workertest::DirectSync sync_;
    workertest::RecordingView view_{workertest::RecordingView::Keep::PointsAndCounts};
    std::unique_ptr<RunSinks> run_;
    WorkerOwner owner_;
};

std::vector<json> Acks(const MqttSubscriber& controller) {
    std::vector<json> acks;
    for (const std::string& payload : controller.Payloads(std::string(kPrefix) + "/ack"))
        acks.push_back(json::parse(payload));
    return acks;
}

enum class Supply { Running, Ended };

struct PayloadRow {
    const char* name;
    Supply supply;
    const char* level;
    std::string payload;
    const char* code; // "": accepted
    std::vector<std::string> lines;
};

class RemotePayloadTable : public ::testing::TestWithParam<PayloadRow> {};

TEST_P(RemotePayloadTable, AcksAndLinesOnTheWire) {
    const PayloadRow& row = GetParam();
    MosquittoBroker broker;
    MqttSubscriber controller(broker.Port(), std::string(kPrefix) + "/ack");
    MqttPublishingClient commander(broker.Port());
    RemoteStation station(broker);
    station.StartWorker();
    if (row.supply == Supply::Ended)
        station.StopWorker();

    ASSERT_TRUE(commander.Publish(std::string(kPrefix) + "/set/" + row.level, row.payload));
    ASSERT_TRUE(controller.WaitForCount(std::string(kPrefix) + "/ack", 1));

    const json ack = Acks(controller).at(0);
    const bool accepted = std::string(row.code).empty();
    EXPECT_EQ(ack["accepted"], accepted) << ack;
    if (accepted) {
        EXPECT_EQ(ack["sent"], row.lines.at(0));
        EXPECT_EQ(ack["reply"], "OK");
        EXPECT_TRUE(ack.contains("time"));
    } else {
        EXPECT_EQ(ack["code"], row.code);
        EXPECT_FALSE(ack["reason"].get<std::string>().empty());
    }
    EXPECT_EQ(station.LinesOnTheWire(), row.lines);
    EXPECT_EQ(CommandQueue.Count(), 0u);
    // The front end is told of each, with its origin.
    const std::vector<RemoteReport> reports = station.reports.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].accepted, accepted);
    EXPECT_EQ(reports[0].origin, "remote:" + ack["id"].get<std::string>());
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, RemotePayloadTable,
    ::testing::Values(
        PayloadRow{"Good",
                   Supply::Running,
                   "voltage",
                   R"({"value": 12.5, "id": "7"})",
                   "",
                   {"SOUR:VOLT 12.50"}},
        PayloadRow{"GoodBareCurrent", Supply::Running, "current", "1.5", "", {"SOUR:CURR 1.50"}},
        // The 24 V ceiling, and a supply that cannot tell what a preset holds.
        PayloadRow{"PresetUnderACeiling",
                   Supply::Running,
                   "preset",
                   R"({"value": 2, "id": "p"})",
                   "preset_unknown",
                   {}},
        PayloadRow{"BadNumber",
                   Supply::Running,
                   "voltage",
                   R"({"value": "12.5", "id": "8"})",
                   "not_a_number",
                   {}},
        PayloadRow{"NaN", Supply::Running, "voltage", "nan", "not_finite", {}},
        PayloadRow{"Negative", Supply::Running, "current", "-1", "negative", {}},
        PayloadRow{"AboveRated", Supply::Running, "current", "10.5", "above_rated", {}},
        PayloadRow{"AboveCeiling", Supply::Running, "voltage", "24.5", "above_ceiling", {}},
        PayloadRow{"WrongPreset", Supply::Running, "preset", "4", "no_such_preset", {}},
        PayloadRow{"Oversize",
                   Supply::Running,
                   "voltage",
                   std::string(kRemotePayloadLimit, ' ') + "1",
                   "oversize",
                   {}},
        PayloadRow{"NoIdentity", Supply::Ended, "voltage", "5", "no_supply", {}},
        PayloadRow{"UnknownTopic", Supply::Running, "power", "5", "unknown_topic", {}}),
    [](const ::testing::TestParamInfo<PayloadRow>& info) { return std::string(info.param.name); });

// A preset under the ceiling on a supply whose driver tells what a preset holds: judged on the
// worker just before its recall; one that cannot be read there is not sent, and the ack says why.
TEST(RemoteBroker, APresetWhoseMemoryCannotBeJudgedIsNotSentAndItsAckSaysWhy) {
    MosquittoBroker broker;
    MqttSubscriber controller(broker.Port(), std::string(kPrefix) + "/ack");
    MqttPublishingClient commander(broker.Port());
    RemoteStation station(broker);
    SupplyIdentity tells = kIdentity;
    tells.has = drivers::Capabilities{};
    tells.has->memories = 3;
    tells.has->memorySetpoints = true;
    station.StartWorker(tells);
    ASSERT_TRUE(WaitUntil([&] { return !station.script.Sent().empty(); }));
    // The scripted supply speaks the program's own family, which reads no memory.
    ASSERT_TRUE(
        commander.Publish(std::string(kPrefix) + "/set/preset", R"({"value": 2, "id": "m2"})"));
    ASSERT_TRUE(controller.WaitForCount(std::string(kPrefix) + "/ack", 1));

    const json ack = Acks(controller).at(0);
    EXPECT_EQ(ack["accepted"], true) << ack;
    EXPECT_EQ(ack["dropped"], "SOUR:APPLY M2") << ack;
    EXPECT_EQ(ack["problem"], "命令未发送：读不出数据组 2 中的设定值") << ack;
    EXPECT_EQ(station.LinesOnTheWire(), std::vector<std::string>{});
}

// The output's switch goes out for a supply whose driver has one, and is refused for another.
TEST(RemoteBroker, TheOutputIsSwitchedOnlyOnASupplyThatHasASwitch) {
    MosquittoBroker broker;
    MqttSubscriber controller(broker.Port(), std::string(kPrefix) + "/ack");
    MqttPublishingClient commander(broker.Port());
    RemoteStation station(broker);
    SupplyIdentity switched = kIdentity;
    switched.has = drivers::Capabilities{};
    switched.has->outputSwitch = true;
    station.StartWorker(switched);
    ASSERT_TRUE(WaitUntil([&] { return !station.script.Sent().empty(); }));
    ASSERT_TRUE(
        commander.Publish(std::string(kPrefix) + "/set/output", R"({"value": true, "id": "on"})"));
    ASSERT_TRUE(controller.WaitForCount(std::string(kPrefix) + "/ack", 1));
    station.StopWorker();
    const std::size_t sentBefore = station.script.Sent().size();
    station.StartWorker(kIdentity);
    // A worker's sink has begun once it polls: the command is judged for its supply.
    ASSERT_TRUE(WaitUntil([&] { return station.script.Sent().size() > sentBefore; }));
    ASSERT_TRUE(commander.Publish(std::string(kPrefix) + "/set/output", "false"));
    ASSERT_TRUE(controller.WaitForCount(std::string(kPrefix) + "/ack", 2));

    const std::vector<json> acks = Acks(controller);
    EXPECT_EQ(acks[0]["sent"], "OUTP ON") << acks[0];
    EXPECT_EQ(acks[1]["code"], "unsupported") << acks[1];
    EXPECT_EQ(station.LinesOnTheWire(), std::vector<std::string>{"OUTP ON"});
}

TEST(RemoteBroker, AFloodWaitsOnlyAFewCommandsAndRefusesTheRest) {
    MosquittoBroker broker;
    MqttSubscriber controller(broker.Port(), std::string(kPrefix) + "/ack");
    MqttPublishingClient commander(broker.Port());
    RemoteStation station(broker);
    // The supply hangs on a line of the window's; what comes meanwhile waits or is refused.
    station.script.BlockOn("OUTP ON");
    CommandQueue.Append("OUTP ON");
    station.StartWorker();
    ASSERT_TRUE(WaitUntil([&] { return station.script.Blocked(); }));

    const int flood = static_cast<int>(kRemoteWaitingLimit) + 3;
    for (int i = 1; i <= flood; ++i)
        ASSERT_TRUE(commander.Publish(std::string(kPrefix) + "/set/voltage",
                                      json{{"value", i}, {"id", std::to_string(i)}}.dump()));
    ASSERT_TRUE(controller.WaitForCount(std::string(kPrefix) + "/ack", 3));
    station.script.Release();
    ASSERT_TRUE(controller.WaitForCount(std::string(kPrefix) + "/ack", flood));

    std::vector<std::string> expectedLines{"OUTP ON"};
    for (const json& ack : Acks(controller)) {
        const int id = std::stoi(ack["id"].get<std::string>());
        if (id <= static_cast<int>(kRemoteWaitingLimit)) {
            EXPECT_EQ(ack["accepted"], true) << ack;
            EXPECT_EQ(ack["reply"], "OK") << ack;
        } else {
            EXPECT_EQ(ack["code"], "queue_full") << ack;
        }
    }
    for (int i = 1; i <= static_cast<int>(kRemoteWaitingLimit); ++i)
        expectedLines.push_back("SOUR:VOLT " + std::to_string(i) + ".00");
    EXPECT_EQ(station.LinesOnTheWire(), expectedLines);
}

// Commands judged for one supply wait among its lines: when its worker ends they are dropped and
// acked so, and the next supply (a 60 V one behind the same port) never receives them.
TEST(RemoteBroker, CommandsWaitingWhenTheWorkerEndsAreDroppedAndNeverReachTheNextSupply) {
    MosquittoBroker broker;
    MqttSubscriber controller(broker.Port(), std::string(kPrefix) + "/ack");
    MqttPublishingClient commander(broker.Port());
    RemoteStation station(broker);
    station.script.BlockOn("OUTP ON");
    CommandQueue.Append("OUTP ON");
    station.StartWorker();
    ASSERT_TRUE(WaitUntil([&] { return station.script.Blocked(); }));
    for (const char* id : {"a", "b"})
        ASSERT_TRUE(commander.Publish(std::string(kPrefix) + "/set/voltage",
                                      json{{"value", 20}, {"id", id}}.dump()));
    ASSERT_TRUE(WaitUntil([&] { return station.session->Waiting() == 2; }));

    station.StopWorker();
    ASSERT_TRUE(controller.WaitForCount(std::string(kPrefix) + "/ack", 2));
    for (const json& ack : Acks(controller)) {
        EXPECT_EQ(ack["accepted"], true) << ack;
        EXPECT_EQ(ack["dropped"], "SOUR:VOLT 20.00") << ack;
        EXPECT_FALSE(ack.contains("sent")) << ack;
        EXPECT_NE(ack["problem"].get<std::string>().find("采集已停止"), std::string::npos) << ack;
    }
    SupplyIdentity sixty = kIdentity;
    sixty.model = "PSU6005";
    sixty.serialNumber = "SN0099";
    sixty.ratedVoltage = 60;
    station.StartWorker(sixty);
    ASSERT_TRUE(WaitUntil([&] { return station.script.Sent().size() > 3; }));
    EXPECT_EQ(station.LinesOnTheWire(), std::vector<std::string>{"OUTP ON"});
    const std::vector<RemoteReport> reports = station.reports.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_FALSE(reports[0].sent);
}

// A retained command may be from any day: refused when the subscription hands it out at start,
// again when the broker (persistent) comes back, and when it arrives live.
TEST(RemoteBroker, ARetainedCommandIsNeverExecuted) {
    MosquittoBroker broker;
    MqttSubscriber controller(broker.Port(), std::string(kPrefix) + "/ack");
    MqttPublishingClient commander(broker.Port());
    ASSERT_TRUE(commander.PublishRetained(std::string(kPrefix) + "/set/voltage",
                                          R"({"value": 5, "id": "old"})"));
    RemoteStation station(broker);
    station.StartWorker();
    ASSERT_TRUE(controller.WaitForCount(std::string(kPrefix) + "/ack", 1));

    broker.Stop();
    ASSERT_TRUE(WaitUntil([&] { return !station.Listening(); }));
    broker.Start();
    // Its ack goes out before a new subscriber could see it: the report says it.
    ASSERT_TRUE(
        WaitUntil([&] { return station.reports.Reports().size() == 2; }, std::chrono::seconds(20)));
    MqttSubscriber after(broker.Port(), std::string(kPrefix) + "/ack");
    MqttPublishingClient again(broker.Port());
    ASSERT_TRUE(again.PublishRetained(std::string(kPrefix) + "/set/current",
                                      R"({"value": 1, "id": "live"})"));
    // The ack of the command handed out again may still be on its way to the new subscriber.
    json live;
    ASSERT_TRUE(WaitUntil([&] {
        for (const std::string& payload : after.Payloads(std::string(kPrefix) + "/ack"))
            if (json::parse(payload)["id"] == "live")
                live = json::parse(payload);
        return !live.is_null();
    }));

    const json atStart = Acks(controller).at(0);
    EXPECT_EQ(atStart["code"], "retained") << atStart;
    EXPECT_EQ(live["code"], "retained") << live;
    const std::vector<RemoteReport> reports = station.reports.Reports();
    ASSERT_EQ(reports.size(), 3u);
    for (const RemoteReport& report : reports)
        EXPECT_EQ(report.code, "retained") << report.origin;
    EXPECT_EQ(reports[1].origin, "remote:old") << "handed out again by the broker that came back";
    EXPECT_EQ(station.LinesOnTheWire(), std::vector<std::string>{});
}

// While a test sequence runs on the supply, no outside setpoint reaches it.
TEST(RemoteBroker, ACommandDuringASequenceIsRefusedAndNeverOnTheWire) {
    MosquittoBroker broker;
    MqttSubscriber controller(broker.Port(), std::string(kPrefix) + "/ack");
    MqttPublishingClient commander(broker.Port());
    RemoteStation station(broker);
    station.StartWorker();
    station.session->SetSequenceRunning(true);
    const std::pair<const char*, const char*> commands[] = {
        {"voltage", "5"}, {"current", "1"}, {"preset", "2"}};
    for (const auto& [level, value] : commands)
        ASSERT_TRUE(commander.Publish(std::string(kPrefix) + "/set/" + level, value));
    ASSERT_TRUE(controller.WaitForCount(std::string(kPrefix) + "/ack", 3));
    for (const json& ack : Acks(controller))
        EXPECT_EQ(ack["code"], "sequence_running") << ack;
    station.session->SetSequenceRunning(false);
    ASSERT_TRUE(commander.Publish(std::string(kPrefix) + "/set/voltage", "6"));
    ASSERT_TRUE(controller.WaitForCount(std::string(kPrefix) + "/ack", 4));
    EXPECT_EQ(station.LinesOnTheWire(), std::vector<std::string>{"SOUR:VOLT 6.00"});
}

TEST(RemoteBroker, CommandsArriveAgainAfterTheBrokerCameBack) {
    MosquittoBroker broker;
    RemoteStation station(broker);
    station.StartWorker();
    broker.Stop();
    ASSERT_TRUE(WaitUntil([&] { return !station.Listening(); }));
    broker.Start();
    ASSERT_TRUE(WaitUntil([&] { return station.Listening(); }, std::chrono::seconds(20)));

    MqttSubscriber controller(broker.Port(), std::string(kPrefix) + "/ack");
    MqttPublishingClient commander(broker.Port());
    ASSERT_TRUE(commander.Publish(std::string(kPrefix) + "/set/current", "2"));
    ASSERT_TRUE(controller.WaitForCount(std::string(kPrefix) + "/ack", 1));
    EXPECT_EQ(Acks(controller).at(0)["sent"], "SOUR:CURR 2.00");
    EXPECT_EQ(station.LinesOnTheWire(), std::vector<std::string>{"SOUR:CURR 2.00"});
}

TEST(RemoteBroker, AClientTheAclKeepsFromSetNeverReachesTheSupply) {
    testsupport::TempDir dir;
    const std::string acl = dir.Path() + "acl";
    // As docs/STATION.md shows it: only the controller writes set/#.
    testsupport::WriteFile(acl, "user station7\n"
                                "topic read line/7/set/#\n"
                                "topic write line/7/status\n"
                                "topic write line/7/identity\n"
                                "topic write line/7/reading\n"
                                "topic write line/7/undelivered\n"
                                "topic write line/7/ack\n"
                                "user controller\n"
                                "topic write line/+/set/#\n"
                                "topic read line/+/ack\n"
                                "user visitor\n"
                                "topic read line/#\n");
    MosquittoBroker broker(testsupport::BrokerOptions{
        {{"station7", "st-pw"}, {"controller", "ct-pw"}, {"visitor", "vi-pw"}},
        nullptr,
        "acl_file " + acl + "\n"});
    testsupport::SubscriberOptions asController;
    asController.username = "controller";
    asController.password = "ct-pw";
    MqttSubscriber controller(broker.Port(), std::string(kPrefix) + "/ack", asController);
    MqttPublishingClient commander(broker.Port(), "controller", "ct-pw");
    MqttPublishingClient visitor(broker.Port(), "visitor", "vi-pw");
    RemoteStation station(broker, "station7", "st-pw");
    station.StartWorker();

    // The broker acknowledges the visitor's publish and drops it; the controller's, published
    // after it, is the first and only command the station sees.
    ASSERT_TRUE(visitor.Publish(std::string(kPrefix) + "/set/voltage",
                                R"({"value": 20, "id": "visitor"})"));
    ASSERT_TRUE(commander.Publish(std::string(kPrefix) + "/set/voltage",
                                  R"({"value": 5, "id": "controller"})"));
    ASSERT_TRUE(controller.WaitForCount(std::string(kPrefix) + "/ack", 1));

    const std::vector<json> acks = Acks(controller);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0]["id"], "controller");
    EXPECT_EQ(station.LinesOnTheWire(), std::vector<std::string>{"SOUR:VOLT 5.00"});
    EXPECT_NE(broker.Log().find("Denied PUBLISH"), std::string::npos) << broker.Log();
}

} // namespace

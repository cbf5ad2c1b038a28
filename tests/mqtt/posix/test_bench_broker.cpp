// Several supplies of one station over the publisher's one connection, against a real broker on
// 127.0.0.1: each supply's topics, the station's status that lists them, commands that reach
// only their own supply, and what a reconnect says again.

#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/uCheckAll.h"
#include "publish/MqttSink.h"
#include "publish/RemoteControl.h"
#include "record/CompositeSink.h"
#include "support/GlobalsGuard.h"
#include "support/TestSupport.h"
#include "support/WorkerTestSupport.h"
#include "support/posix/MqttBroker.h"
#include "worker/SupplyPlace.h"
#include "worker/SupplySession.h"
#include "worker/WorkerOwner.h"

namespace {

using nlohmann::json;
using testsupport::MosquittoBroker;
using testsupport::MqttPublishingClient;
using testsupport::MqttSubscriber;
using testsupport::WaitUntil;

// 30 V, 10 A each; the second a LAN supply.
const SupplyIdentity kHeater{"COM9", 115200, "PSU3010", "SN0042", "V1.2", 30, 10};
const SupplyIdentity kLoad{"tcp:10.0.0.5:5025", 0, "PSU3010", "SN0077", "V1.2", 30, 10};
const platform::LocalDateTime kTime{2026, 12, 11, 14, 3, 28, 512, 480};

MqttSettings SettingsFor(const MosquittoBroker& broker, const std::string& prefix) {
    MqttSettings settings;
    settings.host = "127.0.0.1";
    settings.port = broker.Port();
    settings.prefix = prefix;
    return settings;
}

CycleRecord Reading(int sample) {
    return {kTime, double(sample), Measurement{12.5, 0.5, 6.25}, ""};
}

// The station's status while it runs, the heater listed first.
std::string Station(const std::string& heater, const std::string& load,
                    const std::string& loadName = "load") {
    return json{{"state", "online"},
                {"supplies",
                 {{{"name", "heater"}, {"state", heater}}, {{"name", loadName}, {"state", load}}}}}
        .dump();
}

std::vector<std::string> Serials(const MqttSubscriber& subscriber, const std::string& topic) {
    std::vector<std::string> serials;
    for (const std::string& payload : subscriber.Payloads(topic))
        serials.push_back(json::parse(payload)["serial"]);
    return serials;
}

std::string Last(const MqttSubscriber& subscriber, const std::string& topic) {
    const std::vector<std::string> payloads = subscriber.Payloads(topic);
    return payloads.empty() ? "" : payloads.back();
}

// Without a configured prefix the bench's topics name this machine only: the supplies' ports
// differ, their topics do not move.
TEST(MqttBench, EachSupplyHasItsOwnTopicsAndTheStationListsTheirStates) {
    const std::string prefix = "psu/" + platform::HostName();
    MosquittoBroker broker;
    MqttSubscriber live(broker.Port(), "psu/#");
    MqttPublisher publisher(SettingsFor(broker, ""));
    publisher.UseBench({"heater", "load-2"});
    publisher.AwaitSupply(kHeater.portName, "heater");
    publisher.AwaitSupply(kLoad.portName, "load-2");
    std::unique_ptr<IReadingSink> heater = publisher.ForWorker("heater");
    std::unique_ptr<IReadingSink> load = publisher.ForWorker("load-2");

    heater->Begin(kHeater, kTime);
    load->Begin(kLoad, kTime);
    heater->Record(Reading(1));
    load->Record(Reading(1));
    heater->Record(Reading(2));
    heater->End();
    load->Record(Reading(2));
    EXPECT_EQ(publisher.Finish(std::chrono::seconds(5)), 0u) << publisher.Problem();

    ASSERT_TRUE(live.WaitForCount(prefix + "/status", 6)) << broker.Log();
    EXPECT_EQ(live.Payloads(prefix + "/status"),
              (std::vector<std::string>{
                  Station("waiting", "offline", "load-2"), Station("waiting", "waiting", "load-2"),
                  Station("online", "waiting", "load-2"), Station("online", "online", "load-2"),
                  Station("offline", "online", "load-2"), "offline"}));
    for (const std::string supply : {"heater", "load-2"}) {
        EXPECT_EQ(live.Payloads(prefix + "/" + supply + "/status"),
                  (std::vector<std::string>{"waiting", "online", "offline"}))
            << supply << ": the load's offline said by the close";
    }
    EXPECT_EQ(Serials(live, prefix + "/heater/reading"),
              (std::vector<std::string>{"SN0042", "SN0042"}));
    EXPECT_EQ(Serials(live, prefix + "/load-2/reading"),
              (std::vector<std::string>{"SN0077", "SN0077"}));
    EXPECT_EQ(json::parse(live.Payloads(prefix + "/load-2/identity").at(0))["port"],
              kLoad.portName);
    EXPECT_EQ(live.Payloads(prefix + "/reading").size(), 0u);
    EXPECT_EQ(live.Payloads(prefix + "/identity").size(), 0u);

    // What a consumer that comes later finds: the station gone, as the will would say it, and
    // the count for the whole station.
    MqttSubscriber late(broker.Port(), prefix + "/#");
    ASSERT_TRUE(late.WaitForCount(prefix + "/undelivered", 1));
    ASSERT_TRUE(late.WaitForCount(prefix + "/status", 1));
    ASSERT_TRUE(late.WaitForCount(prefix + "/heater/identity", 1));
    EXPECT_EQ(late.Payloads(prefix + "/status"), std::vector<std::string>{"offline"});
    EXPECT_EQ(json::parse(late.Payloads(prefix + "/undelivered")[0])["readings"], 0);
    EXPECT_EQ(json::parse(late.Payloads(prefix + "/heater/identity")[0])["serial"], "SN0042");
}

// The broker's shutdown publishes the station's will, "offline"; once it is back, the station's
// list and each supply's own status are said again.
TEST(MqttBench, AReconnectSaysEverySupplyAndTheStationAgain) {
    MosquittoBroker broker;
    MqttSubscriber watcher(broker.Port(), "bench/#");
    MqttPublisher publisher(SettingsFor(broker, "bench"));
    publisher.UseBench({"heater", "load"});
    publisher.AwaitSupply(kLoad.portName, "load");
    std::unique_ptr<IReadingSink> heater = publisher.ForWorker("heater");
    heater->Begin(kHeater, kTime);
    ASSERT_TRUE(watcher.WaitFor([&](const auto&) {
        return Last(watcher, "bench/status") == Station("online", "waiting");
    }));

    broker.Stop();
    ASSERT_TRUE(WaitUntil([&] { return !publisher.Connected(); }));
    broker.Start();
    ASSERT_TRUE(WaitUntil([&] { return publisher.Connected(); }, std::chrono::seconds(40)))
        << publisher.Problem();

    MqttSubscriber late(broker.Port(), "bench/#");
    EXPECT_TRUE(late.WaitFor([&](const auto&) {
        return Last(late, "bench/status") == Station("online", "waiting");
    })) << Last(late, "bench/status");
    EXPECT_EQ(Last(late, "bench/heater/status"), "online");
    EXPECT_EQ(Last(late, "bench/load/status"), "waiting");
    heater->End();
}

// One supply of a bench: a scripted supply behind its worker, whose sinks are its remote
// control's and its publisher's.
class BenchSupply {
public:
    BenchSupply(MqttPublisher& publisher, const std::string& name, const SupplyIdentity& identity)
        : remote(RemoteSettings{24.0, std::nullopt, true}, publisher, name) {
        script.AnswerLikeASupply("PSU,SIM,1," + identity.serialNumber + ",V1.2,PSU3010",
                                 "12.00,1.00,12.00");
        auto worker = std::make_unique<workertest::ScriptedWorker>(script, sync_, view_);
        worker->Interval = 5;
        worker->Identity = identity;
        // Each supply of the bench its own: lines, close flag and running worker.
        worker->Place = SupplyPlace::Further(name, {}, 0, {});
        session = std::make_shared<SupplySession>(identity, worker->Place->WindowLines());
        worker->Session = session;
        std::vector<std::unique_ptr<IReadingSink>> sinks;
        sinks.push_back(remote.ForWorker(session));
        sinks.push_back(publisher.ForWorker(name));
        worker->Sink = std::make_unique<CompositeSink>(std::move(sinks));
        owner_.Start(std::move(worker));
    }
    ~BenchSupply() { Stop(); }

    void Stop() {
        owner_.RequestStop();
        script.Release();
        ASSERT_TRUE(owner_.WaitEnded(std::chrono::seconds(10)));
        owner_.Join();
    }

    // Every line the supply was sent besides the polls.
    std::vector<std::string> LinesOnTheWire() const { return script.SentBesidesPolls(); }

    workertest::Script script;
    RemoteControl remote;
    std::shared_ptr<SupplySession> session;

private:
    workertest::DirectSync sync_;
    workertest::RecordingView view_{workertest::RecordingView::Keep::PointsAndCounts};
    WorkerOwner owner_;
};

TEST(MqttBench, ACommandReachesOnlyItsSupplyAndIsAnsweredOnItsOwnAckTopic) {
    testsupport::GlobalsGuard globals;
    StopRequested = false;
    MosquittoBroker broker;
    MqttSubscriber controller(broker.Port(), "bench/#");
    MqttPublishingClient commander(broker.Port());
    MqttPublisher publisher(SettingsFor(broker, "bench"));
    publisher.UseBench({"heater", "load"});
    BenchSupply heater(publisher, "heater", kHeater);
    BenchSupply load(publisher, "load", kLoad);
    ASSERT_TRUE(WaitUntil([&] { return heater.remote.Listening() && load.remote.Listening(); }))
        << publisher.Problem();
    // A worker publishes once its sinks have begun: commands are judged for its supply.
    ASSERT_TRUE(controller.WaitForCount("bench/heater/reading", 1));
    ASSERT_TRUE(controller.WaitForCount("bench/load/reading", 1));

    // Nobody on the bench has that name: nothing answers, nothing is sent.
    ASSERT_TRUE(commander.Publish("bench/nobody/set/voltage", "5"));
    ASSERT_TRUE(commander.Publish("bench/load/set/voltage", R"({"value": 5, "id": "L"})"));
    ASSERT_TRUE(controller.WaitForCount("bench/load/ack", 1));
    ASSERT_TRUE(commander.Publish("bench/heater/set/current", R"({"value": 2, "id": "H"})"));
    ASSERT_TRUE(controller.WaitForCount("bench/heater/ack", 1));

    const json loadAck = json::parse(controller.Payloads("bench/load/ack").at(0));
    EXPECT_EQ(loadAck["id"], "L");
    EXPECT_EQ(loadAck["sent"], "SOUR:VOLT 5.00") << loadAck;
    const json heaterAck = json::parse(controller.Payloads("bench/heater/ack").at(0));
    EXPECT_EQ(heaterAck["id"], "H");
    EXPECT_EQ(heaterAck["sent"], "SOUR:CURR 2.00") << heaterAck;
    EXPECT_EQ(load.LinesOnTheWire(), std::vector<std::string>{"SOUR:VOLT 5.00"});
    EXPECT_EQ(heater.LinesOnTheWire(), std::vector<std::string>{"SOUR:CURR 2.00"});
    std::set<std::string> ackTopics;
    for (const auto& message : controller.Messages())
        if (message.topic.size() > 4 &&
            message.topic.compare(message.topic.size() - 4, 4, "/ack") == 0)
            ackTopics.insert(message.topic);
    EXPECT_EQ(ackTopics, (std::set<std::string>{"bench/heater/ack", "bench/load/ack"}));

    // One supply's worker ends: the station says so, and the other's commands still go out.
    load.Stop();
    EXPECT_TRUE(controller.WaitFor([&](const auto&) {
        return Last(controller, "bench/status") == Station("online", "offline");
    })) << Last(controller, "bench/status");
    EXPECT_EQ(Last(controller, "bench/load/status"), "offline");
    ASSERT_TRUE(commander.Publish("bench/load/set/voltage", R"({"value": 6, "id": "L2"})"));
    ASSERT_TRUE(controller.WaitForCount("bench/load/ack", 2));
    EXPECT_EQ(json::parse(controller.Payloads("bench/load/ack").at(1))["code"], "no_supply");
    ASSERT_TRUE(commander.Publish("bench/heater/set/voltage", R"({"value": 6, "id": "H2"})"));
    ASSERT_TRUE(controller.WaitForCount("bench/heater/ack", 2));
    EXPECT_EQ(json::parse(controller.Payloads("bench/heater/ack").at(1))["sent"], "SOUR:VOLT 6.00");
}

// A name the bench does not have would publish or listen where no supply is.
TEST(MqttBench, ASupplyTheBenchDoesNotHaveIsRefused) {
    MqttSettings settings;
    settings.host = "127.0.0.1";
    settings.port = testsupport::FreeLoopbackPort();
    settings.prefix = "bench";
    MqttPublisher single(settings);
    EXPECT_THROW(single.ForWorker("heater"), std::invalid_argument);

    MqttPublisher bench(settings);
    bench.UseBench({"heater"});
    EXPECT_THROW(bench.ForWorker(), std::invalid_argument);
    EXPECT_THROW(bench.ForWorker("load"), std::invalid_argument);
    EXPECT_THROW(bench.AwaitSupply("COM1", "load"), std::invalid_argument);
    EXPECT_THROW(bench.ListenForCommands([](const RemoteMessage&) {}), std::invalid_argument);
    EXPECT_NE(bench.ForWorker("heater"), nullptr);
}

} // namespace

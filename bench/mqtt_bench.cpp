// Publishing over MQTT: what Record costs the worker's thread (broker there, broker away), how
// long End keeps the worker, how long the program's close takes, and a line of stations on this one
// machine: N simulated supplies, each with its own real worker and publisher, one broker, one
// subscriber, at 1 Hz, with the end-to-end latency (Record to the subscriber's callback) and the
// readings lost; and a line controller that sets every station's voltage once a second through
// the stations' remote control, with the command's way to the wire, the reply's way back as the
// ack, and every command accounted for.

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/uCheckAll.h"
#include "publish/MqttSink.h"
#include "support/TestSupport.h"
#include "support/WorkerTestSupport.h"
#include "support/posix/MqttBroker.h"
#include "support/posix/Process.h"
#include "worker/WorkerOwner.h"

namespace {

using Clock = std::chrono::steady_clock;

const platform::LocalDateTime kTime{2026, 12, 11, 14, 3, 28, 512, 480};
const SupplyIdentity kIdentity{"COM9", 115200, "PSU-3010", "SN0042", "V1.2", 30, 10};

MqttSettings SettingsFor(int port, const std::string& prefix) {
    MqttSettings settings;
    settings.host = "127.0.0.1";
    settings.port = port;
    settings.prefix = prefix;
    settings.clientId = prefix;
    return settings;
}

void Records(benchmark::State& state, const MqttPublisher& publisher, IReadingSink& sink) {
    CycleRecord record{kTime, 0, Measurement{12.5, 1.25, 15.625}, ""};
    for (auto _ : state) {
        record.sample += 1;
        sink.Record(record);
    }
    state.counters["undelivered"] = static_cast<double>(publisher.Undelivered());
}

void BM_RecordBrokerThere(benchmark::State& state) {
    testsupport::MosquittoBroker broker;
    MqttPublisher publisher(SettingsFor(broker.Port(), "bench/there"));
    std::unique_ptr<IReadingSink> sink = publisher.ForWorker();
    sink->Begin(kIdentity, kTime);
    if (!testsupport::WaitUntil([&] { return publisher.Connected(); }))
        return state.SkipWithError(("no connection: " + publisher.Problem()).c_str());
    Records(state, publisher, *sink);
}

// The queue full and dropping its oldest: the most a Record costs.
void BM_RecordBrokerAway(benchmark::State& state) {
    MqttPublisher publisher(SettingsFor(1, "bench/away")); // nothing listens on port 1
    std::unique_ptr<IReadingSink> sink = publisher.ForWorker();
    sink->Begin(kIdentity, kTime);
    Records(state, publisher, *sink);
    publisher.Finish(std::chrono::milliseconds(0));
}

// What a worker's End costs it, with a backlog queued: "offline" joins the queue.
void BM_EndWithABacklog(benchmark::State& state) {
    MqttPublisher publisher(SettingsFor(1, "bench/end"));
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<IReadingSink> sink = publisher.ForWorker();
        sink->Begin(kIdentity, kTime);
        sink->Record({kTime, 1, Measurement{1, 2, 2}, ""});
        state.ResumeTiming();
        sink->End();
    }
    publisher.Finish(std::chrono::milliseconds(0));
}

// The program's close with the broker there: the queue drained, "offline" acknowledged, the
// disconnect.
void BM_FinishBrokerThere(benchmark::State& state) {
    testsupport::MosquittoBroker broker;
    for (auto _ : state) {
        state.PauseTiming();
        MqttPublisher publisher(SettingsFor(broker.Port(), "bench/finish"));
        std::unique_ptr<IReadingSink> sink = publisher.ForWorker();
        sink->Begin(kIdentity, kTime);
        testsupport::WaitUntil([&] { return publisher.Connected(); });
        sink->Record({kTime, 1, Measurement{1, 2, 2}, ""});
        sink->End();
        state.ResumeTiming();
        publisher.Finish(kMqttDrainLimit);
    }
}

// ---- The line of stations ---------------------------------------------------------------------

// When each station recorded each sample, kept beside the real publisher it wraps.
class RecordTimes {
public:
    void Note(int station, double sample) {
        std::lock_guard lock(mutex_);
        times_[{station, static_cast<int>(sample)}] = Clock::now();
    }
    std::map<std::pair<int, int>, Clock::time_point> Times() const {
        std::lock_guard lock(mutex_);
        return times_;
    }
    void Ended() {
        std::lock_guard lock(mutex_);
        ++ended_;
    }
    int EndedCount() const {
        std::lock_guard lock(mutex_);
        return ended_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::pair<int, int>, Clock::time_point> times_;
    int ended_ = 0;
};

class TimedSink : public IReadingSink {
public:
    TimedSink(std::unique_ptr<IReadingSink> inner, int station, RecordTimes& times)
        : inner_(std::move(inner)), station_(station), times_(times) {}
    void Begin(const SupplyIdentity& identity, const platform::LocalDateTime& started) override {
        inner_->Begin(identity, started);
    }
    void Record(const CycleRecord& record) override {
        if (record.reading)
            times_.Note(station_, record.sample);
        inner_->Record(record);
    }
    void End() override {
        inner_->End();
        times_.Ended();
    }
    std::string Problem() const override { return inner_->Problem(); }

private:
    std::unique_ptr<IReadingSink> inner_;
    int station_;
    RecordTimes& times_;
};

// A worker that talks to its own port, not to the one in the settings.
class StationWorker : public TbaseThread {
public:
    StationWorker(int port, ISyncCaller& sync, IReadingsView& view)
        : TbaseThread(sync, view), port_(std::to_string(port)) {}

protected:
    std::string Transact(const std::string& command) override {
        std::string reply;
        ComTransact(port_, "115200", command, true, reply);
        return reply;
    }

private:
    std::string port_;
};

class QuietView : public IReadingsView {
public:
    void AppendSample(double, double, double, double) override {}
    void ShowReadingTexts(const std::string&, const std::string&, const std::string&) override {}
    void ShowReadingMissing() override {}
    void ShowWorkerEnded() override {}
    void ShowSinkProblem(const std::string&) override {}
};

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

// An answer published while a backlog of readings is queued (a broker that was away): from the
// call to the subscriber's callback, while the backlog still goes out.
void BM_AckAheadOfABacklog(benchmark::State& state) {
    const auto backlog = static_cast<int>(state.range(0));
    testsupport::MosquittoBroker broker;
    testsupport::MqttSubscriber subscriber(broker.Port(), "bench/ahead/ack");
    MqttPublisher publisher(SettingsFor(broker.Port(), "bench/ahead"));
    std::unique_ptr<IReadingSink> sink = publisher.ForWorker();
    sink->Begin(kIdentity, kTime);
    if (!testsupport::WaitUntil([&] { return publisher.Connected(); }))
        return state.SkipWithError(("no connection: " + publisher.Problem()).c_str());
    std::vector<double> latencies;
    CycleRecord record{kTime, 0, Measurement{12.5, 1.25, 15.625}, ""};
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < backlog; ++i) {
            record.sample += 1;
            sink->Record(record);
        }
        const std::size_t before = subscriber.Messages().size();
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        publisher.PublishAhead("bench/ahead/ack", "{}");
        subscriber.WaitFor([&](const auto& messages) { return messages.size() > before; });
        latencies.push_back(
            std::chrono::duration<double, std::milli>(subscriber.Messages().back().at - start)
                .count());
    }
    state.counters["ack_p99_ms"] = Percentile(latencies, 0.99);
    state.counters["ack_max_ms"] = Percentile(latencies, 1.0);
    publisher.Finish(std::chrono::seconds(10));
}

void BM_StationLine(benchmark::State& state) {
    const int stations = static_cast<int>(state.range(0));
    const auto duration = std::chrono::seconds(state.range(1));
    testsupport::TempDir dir;
    AppDir = dir.Path();
    testsupport::MosquittoBroker broker;
    testsupport::MqttSubscriber subscriber(broker.Port(), "line/+/reading");
    std::vector<std::unique_ptr<testsupport::SimProcess>> supplies;
    for (int station = 1; station <= stations; ++station)
        supplies.push_back(std::make_unique<testsupport::SimProcess>(dir.Path(), station));

    RecordTimes times;
    std::vector<std::unique_ptr<MqttPublisher>> publishers; // one per station, as on a real line
    for (int station = 1; station <= stations; ++station)
        publishers.push_back(std::make_unique<MqttPublisher>(
            SettingsFor(broker.Port(), "line/" + std::to_string(station))));
    workertest::DirectSync sync;
    QuietView view;
    for (auto _ : state) {
        StopRequested = false;
        std::vector<std::unique_ptr<WorkerOwner>> owners;
        for (int station = 1; station <= stations; ++station) {
            auto worker = std::make_unique<StationWorker>(station, sync, view);
            SupplyIdentity identity = kIdentity;
            identity.portName = "COM" + std::to_string(station);
            worker->Identity = identity;
            worker->Sink =
                std::make_unique<TimedSink>(publishers[station - 1]->ForWorker(), station, times);
            owners.push_back(std::make_unique<WorkerOwner>());
            owners.back()->Start(std::move(worker));
        }
        std::this_thread::sleep_for(duration); // the run itself
        StopRequested = true;
        for (const auto& owner : owners)
            owner->Wake();
        testsupport::WaitUntil([&] { return times.EndedCount() == stations; },
                               std::chrono::seconds(30));
    }
    StopRequested = false;
    const auto recorded = times.Times();
    subscriber.WaitFor([&](const auto& messages) { return messages.size() >= recorded.size(); });

    std::map<std::pair<int, int>, Clock::time_point> received;
    for (const testsupport::ReceivedMessage& message : subscriber.Messages()) {
        const int station = std::stoi(message.topic.substr(5, message.topic.find('/', 5) - 5));
        const int sample = nlohmann::json::parse(message.payload)["sample"].get<int>();
        received.emplace(std::make_pair(station, sample), message.at);
    }
    std::vector<double> latencies;
    for (const auto& [key, at] : recorded)
        if (const auto found = received.find(key); found != received.end())
            latencies.push_back(
                std::chrono::duration<double, std::milli>(found->second - at).count());
    state.counters["recorded"] = static_cast<double>(recorded.size());
    state.counters["lost"] = static_cast<double>(recorded.size() - latencies.size());
    state.counters["latency_median_ms"] = Percentile(latencies, 0.5);
    state.counters["latency_p99_ms"] = Percentile(latencies, 0.99);
    state.counters["latency_max_ms"] = Percentile(latencies, 1.0);
}

// ---- The line controller -------------------------------------------------------------------

double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// A command line that a station sent, with when it went out and when its reply came.
struct SentLine {
    std::string line;
    Clock::time_point out, replied;
};

// One station of the controlled line: its supply, and the station itself in a process of its
// own (remote-station-peer), as on a real line, where each station has its own command queue.
class PeerStation {
public:
    PeerStation(const std::string& appDir, int number, int brokerPort, int limitSeconds)
        : supply_(appDir, number) {
        const std::string command = std::string(PSU_REMOTE_STATION_PEER) + " " + appDir + " " +
                                    std::to_string(number) + " " + std::to_string(brokerPort) +
                                    " " + std::to_string(limitSeconds);
        output_ = popen(command.c_str(), "r");
    }
    ~PeerStation() {
        if (output_)
            pclose(output_);
    }
    PeerStation(const PeerStation&) = delete;
    PeerStation& operator=(const PeerStation&) = delete;

    // Waits for its "listening".
    bool Listening() {
        char text[64];
        return output_ && std::fgets(text, sizeof text, output_) &&
               std::string(text) == "listening\n";
    }

    // Waits for its end and returns the lines it sent, in order.
    std::vector<SentLine> SentLines() {
        std::vector<SentLine> lines;
        char text[256];
        while (output_ && std::fgets(text, sizeof text, output_)) {
            const std::string row(text);
            const std::size_t tab1 = row.find('\t'), tab2 = row.find('\t', tab1 + 1);
            const auto at = [](const std::string& ns) {
                return Clock::time_point(std::chrono::nanoseconds(std::stoll(ns)));
            };
            lines.push_back({row.substr(0, tab1), at(row.substr(tab1 + 1, tab2 - tab1 - 1)),
                             at(row.substr(tab2 + 1))});
        }
        return lines;
    }

private:
    testsupport::SimProcess supply_;
    FILE* output_ = nullptr;
};

struct ParsedAck {
    int station, command;
    bool accepted;
    std::string sent;
    Clock::time_point at;
};

// count stations, each sent `commands` voltages `spacing` apart; the counters say how long each
// command took to the wire and its ack back, and whether every one was accounted for.
void RunRemoteLine(benchmark::State& state, int count, int commands, Clock::duration spacing) {
    const int seconds =
        static_cast<int>(std::chrono::ceil<std::chrono::seconds>(spacing * commands).count());
    testsupport::TempDir dir;
    testsupport::MosquittoBroker broker;
    testsupport::MqttSubscriber acks(broker.Port(), "line/+/ack");
    testsupport::MqttPublishingClient controller(broker.Port());
    // (station, command) -> when the controller published it.
    std::map<std::pair<int, int>, Clock::time_point> published;
    std::vector<std::vector<SentLine>> sent(count + 1);
    for (auto _ : state) {
        std::vector<std::unique_ptr<PeerStation>> stations;
        for (int number = 1; number <= count; ++number)
            stations.push_back(
                std::make_unique<PeerStation>(dir.Path(), number, broker.Port(), seconds + 60));
        for (const auto& station : stations)
            if (!station->Listening())
                return state.SkipWithError("a station did not subscribe to its commands");
        // Every spacing, every station its next voltage: 2.00 V to 21.00 V and round again.
        const Clock::time_point start = Clock::now();
        for (int command = 1; command <= commands; ++command) {
            for (int number = 1; number <= count; ++number) {
                const nlohmann::json payload = {
                    {"value", 1 + command % 20 + 1},
                    {"id", std::to_string(number) + "-" + std::to_string(command)}};
                published[{number, command}] = Clock::now();
                controller.Publish("line/" + std::to_string(number) + "/set/voltage",
                                   payload.dump());
            }
            std::this_thread::sleep_until(start + spacing * command);
        }
        for (int number = 1; number <= count; ++number)
            sent[number] = stations[number - 1]->SentLines();
    }

    std::map<std::string, int> acksPerId;
    std::map<int, std::vector<ParsedAck>> accepted;
    double refused = 0;
    for (const testsupport::ReceivedMessage& message : acks.Messages()) {
        const nlohmann::json ack = nlohmann::json::parse(message.payload);
        const std::string id = ack["id"];
        ++acksPerId[id];
        const int number = std::stoi(id.substr(0, id.find('-')));
        const int command = std::stoi(id.substr(id.find('-') + 1));
        if (!ack["accepted"].get<bool>() || !ack.contains("sent")) {
            ++refused;
            continue;
        }
        accepted[number].push_back({number, command, true, ack["sent"], message.at});
    }
    // Each station sends its commands in the order accepted: its k-th accepted ack answers the
    // k-th line it sent.
    std::vector<double> toWire, toAck;
    double mismatched = 0, linesSent = 0;
    for (int number = 1; number <= count; ++number) {
        linesSent += static_cast<double>(sent[number].size());
        const std::vector<ParsedAck>& answers = accepted[number];
        for (std::size_t k = 0; k < answers.size(); ++k) {
            if (k >= sent[number].size() || sent[number][k].line != answers[k].sent) {
                ++mismatched;
                continue;
            }
            toWire.push_back(
                Milliseconds(sent[number][k].out - published[{number, answers[k].command}]));
            toAck.push_back(Milliseconds(answers[k].at - sent[number][k].replied));
        }
    }
    double unanswered = 0;
    for (const auto& [command, _] : published)
        unanswered += acksPerId.count(std::to_string(command.first) + "-" +
                                      std::to_string(command.second)) == 0;
    const double answeredTwice = static_cast<double>(std::count_if(
        acksPerId.begin(), acksPerId.end(), [](const auto& entry) { return entry.second > 1; }));
    state.counters["commands"] = static_cast<double>(published.size());
    state.counters["lost"] = unanswered + refused + mismatched;
    // More lines on the wire than commands, or an id answered twice: a command applied twice.
    state.counters["applied_twice"] =
        std::max(0.0, linesSent - static_cast<double>(published.size())) + answeredTwice;
    state.counters["to_wire_median_ms"] = Percentile(toWire, 0.5);
    state.counters["to_wire_p99_ms"] = Percentile(toWire, 0.99);
    state.counters["to_ack_median_ms"] = Percentile(toAck, 0.5);
    state.counters["to_ack_p99_ms"] = Percentile(toAck, 0.99);
}

void BM_RemoteLine(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(1));
    RunRemoteLine(state, static_cast<int>(state.range(0)), seconds, std::chrono::seconds(1));
}

// One idle station set again and again, a little over a second apart, so that the commands fall
// at every phase of its one-second poll: set -> wire as a controller sees it.
void BM_SetToWire(benchmark::State& state) {
    RunRemoteLine(state, 1, static_cast<int>(state.range(0)), std::chrono::milliseconds(1137));
}

} // namespace

BENCHMARK(BM_RecordBrokerThere)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordBrokerAway)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EndWithABacklog)->Iterations(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FinishBrokerThere)->Iterations(20)->Unit(benchmark::kMillisecond);
// Readings queued ahead of the answer.
BENCHMARK(BM_AckAheadOfABacklog)
    ->ArgNames({"backlog"})
    ->Arg(10000)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
// Stations, seconds.
BENCHMARK(BM_StationLine)
    ->ArgNames({"stations", "seconds"})
    ->Args({50, 120})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Stations, seconds (one command to each station per second).
BENCHMARK(BM_RemoteLine)
    ->ArgNames({"stations", "seconds"})
    ->Args({50, 120})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Commands.
BENCHMARK(BM_SetToWire)->ArgNames({"commands"})->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();

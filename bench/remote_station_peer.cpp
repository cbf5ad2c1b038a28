// One station of the remote-control line benchmark, in a process of its own as on a real line
// (the command queue is the process's): a worker polling psu-sim at 1 Hz, its publisher and the
// remote control. Says "listening" once the broker granted the subscription; once no command has
// come for 3 s (or the limit passed) it ends and prints each command line it sent, with when it
// went out and when its reply came (steady clock, ns), one per line, tab-separated.
//   remote-station-peer APPDIR STATION BROKER_PORT LIMIT_SECONDS

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "common/uCheckAll.h"
#include "publish/MqttSink.h"
#include "publish/RemoteControl.h"
#include "record/CompositeSink.h"
#include "worker/SupplySession.h"
#include "worker/WorkerOwner.h"
#include "worker/ubaseThread.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Sent {
    std::string line;
    Clock::time_point out, replied;
};

class Log {
public:
    void Add(Sent sent) {
        std::lock_guard lock(mutex_);
        sent_.push_back(std::move(sent));
    }
    std::vector<Sent> Lines() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Sent> sent_;
};

class TimedWorker : public TbaseThread {
public:
    TimedWorker(ISyncCaller& sync, IReadingsView& view, Log& log)
        : TbaseThread(sync, view), log_(log) {}

protected:
    std::string Transact(const std::string& command) override {
        if (command == PollCommand)
            return TbaseThread::Transact(command);
        const Clock::time_point out = Clock::now();
        std::string reply = TbaseThread::Transact(command);
        log_.Add({command, out, Clock::now()});
        return reply;
    }

private:
    Log& log_;
};

class DirectSync : public ISyncCaller {
public:
    void Synchronize(const std::function<void()>& routine) override { routine(); }
};

class QuietView : public IReadingsView {
public:
    void AppendSample(double, double, double, double) override {}
    void ShowReadingTexts(const std::string&, const std::string&, const std::string&) override {}
    void ShowReadingMissing() override {}
    void ShowWorkerEnded() override {}
    void ShowSinkProblem(const std::string&) override {}
};

long long Nanoseconds(Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5)
        return 2;
    AppDir = argv[1];
    const std::string station = argv[2];
    ComPortName = "COM" + station;
    ComBaudRate = 115200;
    MqttSettings settings;
    settings.host = "127.0.0.1";
    settings.port = std::atoi(argv[3]);
    settings.prefix = "line/" + station;
    const Clock::time_point limit = Clock::now() + std::chrono::seconds(std::atoi(argv[4]));

    MqttPublisher publisher(settings);
    RemoteControl remote(RemoteSettings{}, publisher);
    DirectSync sync;
    QuietView view;
    Log log;
    auto worker = std::make_unique<TimedWorker>(sync, view, log);
    worker->Identity = {ComPortName, ComBaudRate, "PSU3010", "SN" + station, "V1", 30, 10};
    std::vector<std::unique_ptr<IReadingSink>> sinks;
    sinks.push_back(publisher.ForWorker());
    worker->Session = std::make_shared<SupplySession>(worker->Identity, CommandQueue);
    sinks.push_back(remote.ForWorker(worker->Session));
    worker->Sink = std::make_unique<CompositeSink>(std::move(sinks));
    WorkerOwner owner;
    owner.Start(std::move(worker));

    while (!remote.Listening() && Clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::printf("listening\n");
    std::fflush(stdout);
    const auto quiet = std::chrono::seconds(3);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::vector<Sent> lines = log.Lines();
        if (Clock::now() >= limit || (!lines.empty() && Clock::now() - lines.back().out > quiet))
            break;
    }
    owner.RequestStop();
    owner.WaitEnded(std::chrono::seconds(10));
    owner.Join();
    publisher.Finish(std::chrono::seconds(5));
    for (const Sent& sent : log.Lines())
        std::printf("%s\t%lld\t%lld\n", sent.line.c_str(), Nanoseconds(sent.out),
                    Nanoseconds(sent.replied));
    return 0;
}

// Each supply family's poll through its real driver, against psu-sim pacing the wire as a serial
// line at the family's usual baud rate: the bytes one poll puts on the wire, the time the link
// took against the wire's floor (bytes × 10 / baud), the process's CPU per poll (psu-sim is
// another process and is not counted), the worker's busiest cycle, a setpoint and the poll,
// against the one-second interval, and a trip through the real worker. The figures and what
// limits them: docs/PERFORMANCE.md, figures 26 and 28.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/Errors.h"
#include "common/uCheckAll.h"
#include "drivers/Command.h"
#include "drivers/Driver.h"
#include "drivers/SerialLink.h"
#include "drivers/SupplySettings.h"
#include "protocol/Protocol.h"
#include "support/TestSupport.h"
#include "support/posix/Process.h"
#include "worker/SupplySession.h"
#include "worker/WorkerOwner.h"
#include "worker/ubaseThread.h"

namespace {

using Clock = std::chrono::steady_clock;

// A family at a baud rate, and what psu-sim needs besides --family to stand for a supply of it.
struct FamilyOnLine {
    std::string family;
    int baud;
    std::vector<std::string> simOptions;
};

// Usual speeds: the program's own default (115200) for its family and SCPI, 9600 for both of
// them too, and the speed the other families' units leave the factory with.
const std::vector<FamilyOnLine> kFamilies = {
    {"psu", 115200, {}}, {"psu", 9600, {}}, {"scpi", 115200, {}},
    {"scpi", 9600, {}},  {"ka", 9600, {}},  {"hcs", 9600, {"--identity", "HCS-3302"}},
    {"dps", 9600, {}},
};

constexpr int kPolls = 20;
// Each waits for a poll of the worker's one-second interval.
constexpr int kTrips = 10;
// Between two polls, longer than any family's pause between commands: as in the worker, whose
// polls are a second apart, no poll waits for the end of the one before.
constexpr std::chrono::milliseconds kIdle{60};

// Carries the driver's lines and notes the bytes they put on the wire both ways and the time
// the link took.
class MeteredLink : public drivers::ILink {
public:
    struct Tally {
        std::size_t bytes = 0;
        int exchanges = 0;
        Clock::duration time{};
    };

    explicit MeteredLink(drivers::ILink& inner) : inner_(inner) {}

    std::string Transact(const std::string& line) override {
        std::string reply = Timed([&] { return inner_.Transact(line); });
        // The transaction adds the request's LF and strips the reply's.
        Count(line.size() + 1, reply.empty() ? 0 : reply.size() + 1);
        return reply;
    }
    bool Post(const std::string& line) override {
        const bool sent = Timed([&] { return inner_.Post(line); });
        Count(line.size() + 1, 0);
        return sent;
    }
    std::string Exchange(const std::string& request, const ReplyFrame& frame) override {
        std::string reply = Timed([&] { return inner_.Exchange(request, frame); });
        Count(request.size(), reply.size());
        return reply;
    }
    TransactCause Cause() const override { return inner_.Cause(); }

    Tally Take() { return std::exchange(tally_, Tally{}); }
    // Notes the moment the next request is handed to the wire (read once the worker has told
    // that the request's line is done).
    void NoteNextRequest() { noteNext_ = true; }
    Clock::time_point Noted() const { return noted_; }

private:
    template <class Call> std::invoke_result_t<Call> Timed(Call call) {
        const Clock::time_point start = Clock::now();
        if (std::exchange(noteNext_, false))
            noted_ = start;
        auto result = call();
        tally_.time += Clock::now() - start;
        ++tally_.exchanges;
        return result;
    }
    void Count(std::size_t sent, std::size_t received) { tally_.bytes += sent + received; }

    drivers::ILink& inner_;
    Tally tally_;
    bool noteNext_ = false;
    Clock::time_point noted_{};
};

// The family's driver, noting when one line's own command is handed to the wire: a trip is on
// the wire once the supply has its last line, whatever confirming it costs after.
class WireNotingDriver : public drivers::ISupplyDriver {
public:
    WireNotingDriver(std::shared_ptr<drivers::ISupplyDriver> inner, MeteredLink& link,
                     std::string noted)
        : inner_(std::move(inner)), link_(link), noted_(std::move(noted)) {}

    std::string Family() const override { return inner_->Family(); }
    bool KeepsPortOpen() const override { return inner_->KeepsPortOpen(); }
    drivers::Capabilities Has() const override { return inner_->Has(); }
    std::optional<drivers::SupplyInfo> Identify(drivers::ILink& link) override {
        return inner_->Identify(link);
    }
    std::optional<drivers::SupplyInfo> FromIdentityReply(const std::string& reply) const override {
        return inner_->FromIdentityReply(reply);
    }
    void TakeRatings(drivers::SupplyInfo& info, drivers::ILink& link) override {
        inner_->TakeRatings(info, link);
    }
    std::optional<drivers::PolledReading> Poll(drivers::ILink& link) override {
        return inner_->Poll(link);
    }
    std::optional<drivers::StoredSetpoints> MemorySetpoints(int memory,
                                                            drivers::ILink& link) override {
        return inner_->MemorySetpoints(memory, link);
    }
    std::optional<std::string> Send(const std::string& line, drivers::ILink& link) override {
        if (line == noted_)
            link_.NoteNextRequest();
        return inner_->Send(line, link);
    }

private:
    std::shared_ptr<drivers::ISupplyDriver> inner_;
    MeteredLink& link_;
    const std::string noted_;
};

// Whether psu-sim paces the wire at the line's rate, a byte at a time, or hands each reply over
// whole at once.
enum class Pace { Line, None };

// One psu-sim per family, baud rate and pace, each on a port of its own in one temporary AppDir,
// for the whole run.
class Supplies {
public:
    const testsupport::SimProcess& For(const FamilyOnLine& line, Pace pace) {
        const std::string key =
            line.family + "/" + std::to_string(line.baud) + (pace == Pace::Line ? "/paced" : "");
        auto found = sims_.find(key);
        if (found != sims_.end())
            return *found->second;
        std::vector<std::string> options = {"--family", line.family, "--noise", "0"};
        if (pace == Pace::Line)
            options.insert(options.end(), {"--line-baud", std::to_string(line.baud)});
        options.insert(options.end(), line.simOptions.begin(), line.simOptions.end());
        auto sim = std::make_unique<testsupport::SimProcess>(dir_.Path(), nextPort_++, options);
        return *sims_.emplace(key, std::move(sim)).first->second;
    }
    static Supplies& Instance() {
        static Supplies supplies;
        return supplies;
    }

private:
    Supplies() { AppDir = dir_.Path(); }
    testsupport::TempDir dir_;
    std::map<std::string, std::unique_ptr<testsupport::SimProcess>> sims_;
    int nextPort_ = 21;
};

// The family's driver on a metered serial link, the supply identified and its output on at 12 V
// into psu-sim's 10 Ω, as the window or the station leaves it after the connect.
struct Connected {
    Connected(const FamilyOnLine& line, Pace pace)
        : serial(Supplies::Instance().For(line, pace).PortName(), std::to_string(line.baud)),
          link(serial) {
        SupplySettings settings;
        settings.driver = line.family;
        driver = drivers::MakeDriver(settings, CmdReadAll);
        // As the connect does once the driver is known.
        serial.KeepPortOpen(driver->KeepsPortOpen());
    }

    // Empty when all went well, else what failed.
    std::string Prepare() {
        std::optional<drivers::SupplyInfo> info = driver->Identify(link);
        if (!info)
            return "the supply did not identify itself";
        try {
            driver->TakeRatings(*info, link);
        } catch (const EConvertError& error) {
            return std::string("no ratings: ") + error.what();
        }
        std::vector<std::string> lines = {"SOUR:VOLT 12.00", "SOUR:CURR 2.00"};
        if (driver->Has().outputSwitch)
            lines.push_back(drivers::OutputLine(true));
        for (const std::string& line : lines)
            if (driver->Send(line, link) != "OK")
                return "the supply refused " + line;
        link.Take();
        return {};
    }

    // A poll that brought a reading whose texts are there.
    bool Polled() {
        const std::optional<drivers::PolledReading> reading = driver->Poll(link);
        return reading && !reading->texts.voltage.empty() && !reading->texts.current.empty();
    }

    drivers::SerialLink serial;
    MeteredLink link;
    std::shared_ptr<drivers::ISupplyDriver> driver;
};

// Runs `cycle` once per iteration with an untimed pause between, and reports per iteration the
// bytes on the wire, the wire's floor for them and the time the link took.
template <class Cycle>
void Measure(benchmark::State& state, const FamilyOnLine& line, Pace pace, Cycle cycle) {
    Connected supply(line, pace);
    if (const std::string failure = supply.Prepare(); !failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    MeteredLink::Tally total;
    for (auto _ : state) {
        if (!cycle(supply)) {
            state.SkipWithError(
                ("no reading: " + DescribeTransactCause(supply.link.Cause())).c_str());
            return;
        }
        state.PauseTiming();
        const MeteredLink::Tally tally = supply.link.Take();
        total.bytes += tally.bytes;
        total.exchanges += tally.exchanges;
        total.time += tally.time;
        std::this_thread::sleep_for(kIdle);
        state.ResumeTiming();
    }
    using benchmark::Counter;
    const double bytes = double(total.bytes);
    state.counters["bytes"] = Counter(bytes, Counter::kAvgIterations);
    state.counters["exchanges"] = Counter(total.exchanges, Counter::kAvgIterations);
    state.counters["floor_ms"] =
        Counter(bytes * 10.0 / line.baud * 1000.0, Counter::kAvgIterations);
    state.counters["wire_ms"] = Counter(
        std::chrono::duration<double, std::milli>(total.time).count(), Counter::kAvgIterations);
}

bool OnePoll(Connected& supply) {
    return supply.Polled();
}

void Poll(benchmark::State& state, const FamilyOnLine& line) {
    Measure(state, line, Pace::Line, OnePoll);
}

// Reference: the same poll with every reply handed over whole, as one read, so that the CPU the
// poll's own work costs is told from what a reply that arrives byte by byte adds.
void PollUnpaced(benchmark::State& state, const FamilyOnLine& line) {
    Measure(state, line, Pace::None, OnePoll);
}

// The worker's busiest cycle: the one queued line it sends before the poll, here a setpoint
// (which the KA and SCPI families confirm with a query of their own), then the poll.
void Cycle(benchmark::State& state, const FamilyOnLine& line) {
    bool higher = false;
    Measure(state, line, Pace::Line, [&](Connected& supply) {
        higher = !higher;
        const std::string setpoint = higher ? "SOUR:VOLT 12.50" : "SOUR:VOLT 12.00";
        return supply.driver->Send(setpoint, supply.link) == "OK" && supply.Polled();
    });
}

// The worker's window: its calls run on the worker's thread, and nothing is shown.
class Headless : public ISyncCaller, public IReadingsView {
public:
    void Synchronize(const std::function<void()>& routine) override { routine(); }
    void AppendSample(double, double, double, double) override {}
    void ShowReadingTexts(const std::string&, const std::string&, const std::string&) override {
        ++polls_;
    }
    void ShowReadingMissing() override {}
    void ShowWorkerEnded() override {}
    void ShowSinkProblem(const std::string&) override {}
    int Polls() const { return polls_; }

private:
    std::atomic<int> polls_{0};
};

// The trip as a test sequence queues it: the output off where the supply has a switch, then 0 V.
std::vector<QueuedCommand> TripLines(bool outputSwitch, std::promise<Clock::time_point>& last) {
    std::vector<QueuedCommand> trip;
    if (outputSwitch)
        trip.push_back({drivers::OutputLine(false), "sequence:trip", {}});
    trip.push_back({SetpointLine(CmdSetVoltagePrefix, 0), "sequence:trip",
                    [&last](const CommandOutcome&) { last.set_value(Clock::now()); }});
    return trip;
}

// A trip through the real worker at its one-second interval, asked for while the worker waits
// (a poll and the family's pause behind it): from SupplySession::Trip to the moment the trip's
// last line is handed to the wire (its confirmation, where the family reads one back, comes
// after; "confirmed_max_ms" counts to its reply).
void Trip(benchmark::State& state, const FamilyOnLine& line) {
    Connected supply(line, Pace::Line);
    if (const std::string failure = supply.Prepare(); !failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    Headless window;
    SupplyIdentity identity;
    identity.has = supply.driver->Has();
    auto session = std::make_shared<SupplySession>(identity, CommandQueue);
    auto worker = std::make_unique<TbaseThread>(window, window);
    const std::string lastLine = SetpointLine(CmdSetVoltagePrefix, 0);
    worker->Driver = std::make_shared<WireNotingDriver>(supply.driver, supply.link, lastLine);
    // The link outlives the worker, which is joined at the end of this function.
    worker->Link = std::shared_ptr<drivers::ILink>(std::shared_ptr<void>(), &supply.link);
    worker->Identity = identity;
    worker->Session = session;
    WorkerOwner owner;
    // The worker waits its interval before its first poll.
    const auto polled = [&](int polls) {
        const Clock::time_point limit = Clock::now() + std::chrono::seconds(5);
        while (window.Polls() < polls && Clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return window.Polls() >= polls;
    };
    owner.Start(std::move(worker));
    double slowest = 0, slowestConfirmed = 0;
    for (auto _ : state) {
        if (!polled(window.Polls() + 1)) {
            state.SkipWithError("the worker polled nothing");
            break;
        }
        std::this_thread::sleep_for(kIdle);
        std::promise<Clock::time_point> last;
        std::future<Clock::time_point> replied = last.get_future();
        const Clock::time_point asked = Clock::now();
        session->Trip(TripLines(identity.has->outputSwitch, last), "测试序列已跳闸（输出归零）");
        owner.Wake();
        if (replied.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            state.SkipWithError("the trip did not reach the wire");
            break;
        }
        const double confirmed = std::chrono::duration<double>(replied.get() - asked).count();
        const double seconds = std::chrono::duration<double>(supply.link.Noted() - asked).count();
        state.SetIterationTime(seconds);
        slowest = std::max(slowest, seconds * 1000.0);
        slowestConfirmed = std::max(slowestConfirmed, confirmed * 1000.0);
    }
    owner.RequestStop();
    owner.WaitEnded(std::chrono::seconds(10));
    owner.Join();
    state.counters["max_ms"] = slowest;
    state.counters["confirmed_max_ms"] = slowestConfirmed;
}

void Register(const char* kind, void (*run)(benchmark::State&, const FamilyOnLine&)) {
    for (const FamilyOnLine& line : kFamilies) {
        const std::string name =
            std::string(kind) + "/" + line.family + "/" + std::to_string(line.baud);
        benchmark::RegisterBenchmark(name.c_str(), run, line)
            ->Iterations(kPolls)
            ->MeasureProcessCPUTime()
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
}

} // namespace

int main(int argc, char** argv) {
    Register("BM_FamilyPoll", Poll);
    Register("BM_FamilyPollUnpaced", PollUnpaced);
    Register("BM_FamilyCycle", Cycle);
    // One speed a family: its first in kFamilies; ten trips, each after a poll of the worker's.
    for (const char* family : {"psu", "scpi", "ka", "hcs", "dps"}) {
        const FamilyOnLine& line = *std::find_if(kFamilies.begin(), kFamilies.end(),
                                                 [&](const auto& l) { return l.family == family; });
        const std::string name = "BM_FamilyTrip/" + line.family + "/" + std::to_string(line.baud);
        benchmark::RegisterBenchmark(name.c_str(), Trip, line)
            ->Iterations(kTrips)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Each supply family's poll through its real driver, against psu-sim pacing the wire as a serial
// line at the family's usual baud rate: the bytes one poll puts on the wire, the time the link
// took against the wire's floor (bytes × 10 / baud), the process's CPU per poll (psu-sim is
// another process and is not counted), and the worker's busiest cycle, a setpoint and the poll,
// against the one-second interval. The figures and what limits them: docs/PERFORMANCE.md,
// figure 26.

#include <benchmark/benchmark.h>

#include <chrono>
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

private:
    template <class Call> std::invoke_result_t<Call> Timed(Call call) {
        const Clock::time_point start = Clock::now();
        auto result = call();
        tally_.time += Clock::now() - start;
        ++tally_.exchanges;
        return result;
    }
    void Count(std::size_t sent, std::size_t received) { tally_.bytes += sent + received; }

    drivers::ILink& inner_;
    Tally tally_;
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
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Test sequences: the sequencer's work per cycle on the worker's thread, the report of a 24-hour
// run, a one-hour sequence's end on a clock with the cycle lengths a real port gives, and, against
// psu-sim through the real worker at its one-second interval, how many cycles a step's first line
// and a trip take to reach the wire.

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <random>
#include <sstream>

#include "sequence/Report.h"
#include "sequence/Sequencer.h"
#include "support/SequenceDriver.h"
#include "support/TestSupport.h"
#include "support/WorkerTestSupport.h"
#include "support/posix/Process.h"
#include "worker/WorkerOwner.h"

namespace {

// The burn-in of docs/SEQUENCES.md: a ramp, an hour's hold with every limit, the switch-off.
const char* const kBurnIn =
    "step,voltage_V,current_A,seconds,ramp_seconds,settle_seconds,v_min_V,v_max_V,i_min_A,"
    "i_max_A,p_max_W\n"
    "ramp,12.00,1.50,60,60,,,12.20,,1.50,\n"
    "hold,,,3600,,5,11.80,12.20,0.10,1.50,18\n"
    "off,0.00,,5,,,,,,,\n";

std::vector<SequenceStep> Steps(const std::string& text) {
    ParsedSequence parsed = ParseSequence(text);
    if (parsed.refusal)
        throw std::runtime_error(parsed.refusal->Message());
    return std::move(parsed.steps);
}

// One cycle of the hook as the worker runs it: the queued line taken and told, then the hook
// after the poll. The reading is the bench supply's.
void BM_SequencerCycle(benchmark::State& state) {
    const std::vector<SequenceStep> steps = Steps(kBurnIn);
    CommandQueue.Clear();
    auto session = std::make_shared<SupplySession>(SupplyIdentity{}, CommandQueue);
    auto sequencer = std::make_unique<Sequencer>(steps, SequenceOptions{24, OnFail::Stop}, session);
    seqtest::BenchSupply supply;
    double t = 0;
    for (auto _ : state) {
        if (std::optional<QueuedCommand> command = session->TakeNext()) {
            supply.Apply(command->line);
            if (command->done)
                command->done(CommandOutcome{true, "OK", {}});
        }
        CycleRecord record{seqtest::TimeAt(t), t, supply.Read(), ""};
        sequencer->AfterPoll(record);
        benchmark::DoNotOptimize(record.event.data());
        t += 1.0;
        if (sequencer->Finished()) {
            state.PauseTiming();
            sequencer =
                std::make_unique<Sequencer>(steps, SequenceOptions{24, OnFail::Stop}, session);
            t = 0;
            state.ResumeTiming();
        }
    }
    CommandQueue.Clear();
}

// A 24-hour run (the burn-in 24 times, a reading a second) and its two files.
void BM_ReportOf24Hours(benchmark::State& state) {
    CommandQueue.Clear();
    auto session = std::make_shared<SupplySession>(SupplyIdentity{}, CommandQueue);
    Sequencer sequencer(Steps(kBurnIn), {24, OnFail::Stop}, session);
    seqtest::CycleDriver driver(sequencer, *session);
    for (double t = 0; !sequencer.Finished(); t += 1.0)
        driver.Cycle(t);
    driver.records.clear();
    CommandQueue.Clear();
    ReportContext context{"SN-0042",
                          "operator",
                          "psu-station 1.0",
                          "bench",
                          "burnin.csv",
                          std::string(64, 'a'),
                          Steps(kBurnIn),
                          {"COM9", 115200, "PSU3010N", "SN1", "V1.0", 30, 10},
                          "Data/2026/12/x.csv",
                          {24, OnFail::Stop}};
    testsupport::TempDir dir;
    for (auto _ : state) {
        const ReportFiles files = WriteReport(dir.Path(), sequencer.Result(), context);
        if (!files.problem.empty())
            return state.SkipWithError(files.problem.c_str());
    }
    state.counters["readings"] = static_cast<double>(sequencer.Result().samples.size());
}

// The one-hour burn-in on a clock whose cycles last the interval plus a transaction of 5 to 60 ms,
// with a failed one (its whole 1000 ms limit) now and then: how late the run ends against its
// planned length, as a share of the cycle that ended it. One iteration a run.
void BM_HourlongEndAgainstTheClock(benchmark::State& state) {
    std::mt19937 random(42);
    std::uniform_real_distribution<double> transaction(0.005, 0.060);
    std::uniform_int_distribution<int> failure(0, 99);
    double worstShare = 0, worstLate = 0;
    const std::vector<SequenceStep> steps = Steps(kBurnIn);
    for (auto _ : state) {
        CommandQueue.Clear();
        auto session = std::make_shared<SupplySession>(SupplyIdentity{}, CommandQueue);
        Sequencer sequencer(steps, {}, session);
        seqtest::CycleDriver driver(sequencer, *session);
        // endingCycle: the length of the cycle that ended at the run's last reading.
        double t = 0, cycle = 1, endedAt = 0, endingCycle = 1;
        while (!sequencer.Finished()) {
            driver.Cycle(t);
            endedAt = t;
            endingCycle = cycle;
            cycle = 1.0 + (failure(random) == 0 ? 1.0 : transaction(random));
            t += cycle;
        }
        const double late = endedAt - sequencer.TotalSeconds();
        worstShare = std::max(worstShare, late / endingCycle);
        worstLate = std::max(worstLate, late);
    }
    CommandQueue.Clear();
    state.counters["late_s_max"] = worstLate;
    state.counters["late_cycles_max"] = worstShare;
}

// ---- Against psu-sim -------------------------------------------------------------------------

struct TranscriptLine {
    long long ms;
    std::string line;
};

std::vector<TranscriptLine> ReadTranscript(const std::string& path) {
    std::vector<TranscriptLine> lines;
    std::istringstream in(testsupport::ReadFile(path));
    TranscriptLine entry;
    while (in >> entry.ms && in.get() == ' ' && std::getline(in, entry.line))
        lines.push_back(entry);
    return lines;
}

// The real worker at the program's interval against psu-sim, with a sequence on its cycles; the
// sink keeps every cycle's record.
class LiveRun {
public:
    explicit LiveRun(const std::string& sequence) {
        AppDir = dir_.Path();
        transcript_ = dir_.Path() + "transcript.txt";
        sim_ = std::make_unique<testsupport::SimProcess>(
            dir_.Path(), 5, std::vector<std::string>{"--noise", "0", "--transcript", transcript_});
        ComPortName = sim_->PortName();
        ComBaudRate = 115200;
        CommandQueue.Clear();
        auto worker = std::make_unique<TbaseThread>(sync_, view_);
        worker->Sink = std::make_unique<workertest::RecordingSink>(log_);
        worker->Session = std::make_shared<SupplySession>(SupplyIdentity{}, CommandQueue);
        sequencer_ =
            std::make_shared<Sequencer>(Steps(sequence), SequenceOptions{}, worker->Session);
        owner_.Hooks().Attach(sequencer_);
        owner_.Start(std::move(worker));
    }
    ~LiveRun() {
        owner_.RequestStop();
        owner_.WaitEnded(std::chrono::seconds(10));
        owner_.Join();
        owner_.Hooks().Detach(sequencer_.get());
        CommandQueue.Clear();
    }
    bool WaitFinished() { return sequencer_->WaitFinished(std::chrono::minutes(2)); }
    std::vector<CycleRecord> Records() const { return log_.Records(); }
    std::vector<TranscriptLine> Transcript() const { return ReadTranscript(transcript_); }

private:
    testsupport::TempDir dir_;
    std::string transcript_;
    std::unique_ptr<testsupport::SimProcess> sim_;
    workertest::DirectSync sync_;
    workertest::RecordingView view_{workertest::RecordingView::Keep::PointsAndCounts};
    workertest::SinkLog log_;
    std::shared_ptr<Sequencer> sequencer_;
    WorkerOwner owner_; // last: the worker ends before what it uses goes
};

// Steps of one second that each set a voltage: the cycles from each step's start to its line on
// the wire (1: the next cycle).
void BM_LiveStepFirstLine(benchmark::State& state) {
    std::string sequence = "step,voltage_V,seconds\n";
    for (int s = 0; s < 8; ++s)
        sequence += "s" + std::to_string(s) + "," + std::to_string(5 + s % 2) + ".00,1\n";
    double worst = 0, steps = 0;
    for (auto _ : state) {
        LiveRun run(sequence);
        if (!run.WaitFinished())
            return state.SkipWithError("the sequence did not end");
        const std::vector<CycleRecord> records = run.Records();
        for (std::size_t i = 0; i < records.size(); ++i) {
            const std::size_t start = records[i].event.find(" start ");
            if (start == std::string::npos)
                continue;
            // The step's own event may follow the last step's line: "…; sequence:s1 start 2/8".
            const std::size_t joined = records[i].event.rfind("; ", start);
            const std::size_t from = joined == std::string::npos ? 0 : joined + 2;
            const std::string origin = records[i].event.substr(from, start - from);
            std::size_t sent = i + 1;
            while (sent < records.size() &&
                   records[sent].event.rfind(origin + " SOUR:VOLT", 0) != 0)
                ++sent;
            worst = std::max(worst, static_cast<double>(sent - i));
            ++steps;
        }
    }
    state.counters["steps"] = steps;
    state.counters["cycles_max"] = worst;
}

// A reading beyond a limit: from the poll that brought it to the trip on the wire (psu-sim's
// transcript times).
void BM_LiveTrip(benchmark::State& state) {
    double worstMs = 0;
    for (auto _ : state) {
        LiveRun run("step,voltage_V,seconds,settle_seconds,i_max_A\nhold,5.00,30,1,0.3\n");
        if (!run.WaitFinished())
            return state.SkipWithError("the sequence did not end");
        // The trip is the first line after the poll whose reading failed.
        const auto trip = [](const std::vector<TranscriptLine>& lines) {
            const auto found =
                std::find_if(lines.begin(), lines.end(),
                             [](const TranscriptLine& l) { return l.line == "SOUR:VOLT 0.00"; });
            return found == lines.end() || found == lines.begin()
                       ? -1.0
                       : double(found->ms - (found - 1)->ms);
        };
        std::vector<TranscriptLine> lines = run.Transcript();
        if (!testsupport::WaitUntil([&] { return trip(lines = run.Transcript()) >= 0; }))
            return state.SkipWithError("no trip on the wire");
        worstMs = std::max(worstMs, trip(lines));
    }
    state.counters["poll_to_trip_ms_max"] = worstMs;
}

} // namespace

BENCHMARK(BM_SequencerCycle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReportOf24Hours)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HourlongEndAgainstTheClock)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveStepFirstLine)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_LiveTrip)->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();

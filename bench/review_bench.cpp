// A month of readings at 1 Hz read back: the time to open the file, the memory it takes per
// reading, and the statistics of a selection from the summaries against a plain walk over it.
// And a week at 1 Hz as the live window keeps it for the figures of a selection on its charts; and
// files of the month's size that no recorder writes, read in about the month's time.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "MonthRecording.h"
#include "Resident.h"
#include "review/LiveReadings.h"
#include "review/RecordingReader.h"

namespace {

const RecordingData& Month() {
    static const std::unique_ptr<RecordingData> month = LoadRecording(MonthFile()).recording;
    return *month;
}

void BM_OpenMonth(benchmark::State& state) {
    const std::string& path = MonthFile();
    std::size_t readings = 0;
    for (auto _ : state) {
        const LoadedRecording loaded = LoadRecording(path);
        if (!loaded.recording)
            return state.SkipWithError(loaded.error.c_str());
        readings = loaded.recording->Size();
    }
    state.counters["readings"] = double(readings);
}

// Run in a process of its own: memory freed by earlier benchmarks would hide the growth.
void BM_MemoryPerReading(benchmark::State& state) {
    const std::string& path = MonthFile();
    for (auto _ : state) {
        const long before = ResidentBytes();
        const LoadedRecording loaded = LoadRecording(path);
        if (!loaded.recording)
            return state.SkipWithError(loaded.error.c_str());
        state.counters["bytes_per_reading"] =
            double(ResidentBytes() - before) / double(loaded.recording->Size());
    }
}

// A week of live readings at 1 Hz, each with its sample and arrival time, as the window's view
// feeds them (run in a process of its own, as the memory above): the bytes each reading holds, and
// the time each takes to keep.
void BM_LiveWeek(benchmark::State& state) {
    constexpr long kWeekReadings = 7L * 24 * 3600;
    for (auto _ : state) {
        const long before = ResidentBytes();
        LiveReadings live;
        for (long n = 0; n < kWeekReadings; ++n)
            live.AppendReading(double(n + 1), {(1796000000L + n) * 1000, 480},
                               {12 + 0.001 * double(n % 7), 1.2, 14.4});
        state.counters["bytes_per_reading"] =
            double(ResidentBytes() - before) / double(live.Data().Size());
        state.counters["MB_per_week"] = double(ResidentBytes() - before) / 1e6;
        benchmark::DoNotOptimize(live.Data().Size());
    }
    state.counters["time_per_reading"] =
        benchmark::Counter(double(kWeekReadings) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Selections of every length, the same sequence for both ways.
std::pair<std::size_t, std::size_t> NextSelection(std::mt19937& random, std::size_t size) {
    std::uniform_int_distribution<std::size_t> index(0, size);
    std::size_t first = index(random), last = index(random);
    if (first > last)
        std::swap(first, last);
    return {first, std::max(last, first + 1)};
}

void BM_SelectionStatistics(benchmark::State& state) {
    const RecordingData& month = Month();
    std::mt19937 random(5);
    for (auto _ : state) {
        const auto [first, last] = NextSelection(random, month.Size() - 1);
        benchmark::DoNotOptimize(month.Statistics(first, last));
    }
}

// Files that no recorder writes, each as large as the month: after the header one row of empty
// fields, one line of letters, or NUL bytes, each to the file's end. The reader must take each in
// about the month's time (which keeps 2.6e6 readings), holding back at most one record.
enum class Filling { EmptyFields, LongLine, NulBytes };

std::string WriteFilled(Filling filling, const std::string& path) {
    constexpr char kFiller[] = {',', 'x', '\0'};
    const auto size = static_cast<std::size_t>(std::filesystem::file_size(MonthFile()));
    std::ofstream file(path, std::ios::binary);
    file << kRecordingHeader;
    const std::string piece(1 << 20, kFiller[static_cast<int>(filling)]);
    for (std::size_t written = std::strlen(kRecordingHeader); written < size;
         written += piece.size())
        file.write(piece.data(), std::streamsize(std::min(piece.size(), size - written)));
    return path;
}

const std::string& FilledFile(Filling filling) {
    static const testsupport::TempDir dir;
    static const std::string paths[] = {
        WriteFilled(Filling::EmptyFields, dir.Path() + "empty-fields.csv"),
        WriteFilled(Filling::LongLine, dir.Path() + "long-line.csv"),
        WriteFilled(Filling::NulBytes, dir.Path() + "nul-bytes.csv")};
    return paths[static_cast<int>(filling)];
}

void BM_OpenFilled(benchmark::State& state) {
    const std::string& path = FilledFile(static_cast<Filling>(state.range(0)));
    std::size_t skipped = 0;
    for (auto _ : state) {
        const LoadedRecording loaded = LoadRecording(path);
        if (!loaded.recording)
            return state.SkipWithError(loaded.error.c_str());
        skipped = loaded.recording->SkippedCount();
    }
    state.counters["skipped_lines"] = double(skipped);
}

// The naive way: every reading of the selection visited, as a spreadsheet does.
StretchStatistics WalkSelection(const RecordingData& month, std::size_t first, std::size_t last) {
    StretchStatistics statistics;
    statistics.readings = last - first;
    for (std::size_t c = 0; c < kChannels.size(); ++c) {
        double sum = 0, squares = 0, min = INFINITY, max = -INFINITY;
        for (std::size_t i = first; i < last; ++i) {
            const double value = month.Value(kChannels[c], i);
            sum += value;
            squares += value * value;
            min = std::min(min, value);
            max = std::max(max, value);
        }
        const double mean = sum / double(last - first);
        statistics.channels[c] = {
            min, max, mean, std::sqrt(squares / double(last - first)),
            std::sqrt(std::max(0.0, squares / double(last - first) - mean * mean))};
    }
    for (std::size_t i = first + 1; i < last; ++i) {
        const int64_t span = month.TimeMs(i) - month.TimeMs(i - 1);
        if (span <= kMaxJoinedGapMs)
            statistics.energyWh +=
                (month.Value(Channel::Watts, i - 1) + month.Value(Channel::Watts, i)) / 2 *
                double(span) / 3.6e6;
    }
    return statistics;
}

void BM_SelectionFullScan(benchmark::State& state) {
    const RecordingData& month = Month();
    std::mt19937 random(5);
    for (auto _ : state) {
        const auto [first, last] = NextSelection(random, month.Size() - 1);
        benchmark::DoNotOptimize(WalkSelection(month, first, last));
    }
}

} // namespace

BENCHMARK(BM_OpenMonth)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenFilled)
    ->ArgName("filling")
    ->DenseRange(0, 2)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MemoryPerReading)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveWeek)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SelectionStatistics)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectionFullScan)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

// The viewer with a month at 1 Hz open, drawn offscreen: the time from the file to the drawn
// window and the memory its whole data path takes per reading (the recording and what the charts
// hold). Then the viewer's three charts alone with the recording, the way they draw now (from the
// recording, the visible range per pixel column) beside the naive way the viewer once took (every
// reading copied into each chart's own points for the engine to sample): the same open, the same
// memory, and a pan step of the three charts.

#include <QApplication>
#include <QEventLoop>
#include <QTest>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>
#include <memory>
#include <stdexcept>

#include "MonthRecording.h"
#include "Resident.h"
#include "review/BackgroundRead.h"
#include "ui/RecordingChart.h"
#include "ui/RecordingViewer.h"
#include "ui/UiUtil.h"

namespace {

// Runs what the event loop would run next: the scheduled redraws, then the paint they ask for.
void RunPendingWindowWork() {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

void WaitExposed(QWidget& window) {
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        throw std::runtime_error("window not exposed");
    RunPendingWindowWork();
}

// The viewer as psu-host FILE.csv opens it: shown at once, then the file read on its own thread
// and the charts drawn from it.
std::unique_ptr<RecordingViewer> OpenViewer(const std::string& path) {
    std::unique_ptr<RecordingViewer> viewer(
        RecordingViewer::Open(QString::fromStdString(path), nullptr));
    WaitExposed(*viewer);
    QEventLoop wait;
    QObject::connect(viewer.get(), &RecordingViewer::loaded, &wait, &QEventLoop::quit);
    if (!viewer->Loaded())
        wait.exec();
    RunPendingWindowWork();
    return viewer;
}

// The file read to its end, as the viewer reads it.
std::unique_ptr<RecordingReader> ReadWhole(const std::string& path) {
    std::string error;
    std::unique_ptr<RecordingReader> reader = ReadToEnd(path, error);
    if (!reader)
        throw std::runtime_error(error);
    return reader;
}

// The recording and the viewer's three charts alone, in a window of the viewer's size: the charts
// draw from the recording, or (the naive way) each holds a copy of every reading, with a point
// without value where the line breaks, for the engine to sample.
struct ChartsWindow {
    ChartsWindow(const std::string& path, bool fullCopy)
        : run(QString::fromStdString(path), ReadWhole(path)) {
        window.resize(1280, 860);
        auto* layout = new QVBoxLayout(&window);
        for (std::size_t c = 0; c < kChannels.size(); ++c) {
            charts[c] = new RecordingChart(QStringLiteral("chart"), QStringLiteral("电压"),
                                           QStringLiteral("V"), &window);
            layout->addWidget(charts[c]);
            const ChannelStatistics whole =
                run.Data().Statistics(0, run.Data().Size()).Of(kChannels[c]);
            charts[c]->SetWholeRange(run.Keys(), QCPRange(whole.min, whole.max));
            auto line = std::make_unique<RunLine>(run, kChannels[c]);
            if (fullCopy)
                charts[c]->Series()->SetPoints(EveryPoint(*line));
            else
                charts[c]->DrawLine(charts[c]->Series(), std::move(line));
            charts[c]->ShowAll();
        }
        WaitExposed(window);
    }

    QVector<QCPGraphData> EveryPoint(const ChartLine& line) const {
        const std::vector<std::size_t>& breaks = line.Breaks();
        QVector<QCPGraphData> points;
        points.reserve(qsizetype(line.Size() + breaks.size()));
        auto nextBreak = breaks.begin();
        for (std::size_t i = 0; i < line.Size(); ++i) {
            if (nextBreak != breaks.end() && *nextBreak == i) {
                points.append({(line.Key(i - 1) + line.Key(i)) / 2, qQNaN()});
                ++nextBreak;
            }
            points.append({line.Key(i), line.Value(i)});
        }
        return points;
    }

    ViewedRun run;
    QWidget window;
    RecordingChart* charts[3];
};

// A warm-up of a few rows, opened and closed both ways, so that what Qt sets up once for the
// first window of its kind (fonts, styles) is not counted as the month's.
void WarmUp() {
    const testsupport::TempDir dir;
    const std::string path = dir.Path() + "few.csv";
    testsupport::WriteFile(path, std::string(kRecordingHeader) +
                                     "2026-12-01T00:00:00.000+08:00,1,12,1.2,14.4,\r\n"
                                     "2026-12-01T00:00:01.000+08:00,2,12,1.2,14.4,\r\n");
    OpenViewer(path);
    ChartsWindow(path, false);
    ChartsWindow(path, true);
}

// ---- The month opened and drawn -----------------------------------------------------------------

// Opens one way per iteration; the close is not timed.
template <class Open> void OpenMonth(benchmark::State& state, const Open& open) {
    const std::string& path = MonthFile();
    for (auto _ : state) {
        auto opened = open(path);
        state.PauseTiming();
        opened.reset();
        state.ResumeTiming();
    }
}

void BM_ViewerOpenMonth(benchmark::State& state) {
    OpenMonth(state, OpenViewer);
}

void BM_ChartsOpenMonth(benchmark::State& state) {
    OpenMonth(state, [fullCopy = state.range(0) != 0](const std::string& path) {
        return std::make_unique<ChartsWindow>(path, fullCopy);
    });
}

// ---- Memory per reading: each in a process of its own, so that no freed memory hides growth ----

template <class Open> void MemoryPerReading(benchmark::State& state, const Open& open) {
    const std::string& path = MonthFile();
    WarmUp();
    for (auto _ : state) {
        const long before = ResidentBytes();
        const auto [opened, readings] = open(path);
        state.counters["bytes_per_reading"] = double(ResidentBytes() - before) / double(readings);
        state.counters["readings"] = double(readings);
    }
}

void BM_ViewerMemoryPerReading(benchmark::State& state) {
    MemoryPerReading(state, [](const std::string& path) {
        std::unique_ptr<RecordingViewer> viewer = OpenViewer(path);
        const std::size_t readings = viewer->Recording().Size();
        return std::make_pair(std::move(viewer), readings);
    });
}

void BM_ChartsMemoryPerReading(benchmark::State& state) {
    MemoryPerReading(state, [fullCopy = state.range(0) != 0](const std::string& path) {
        auto charts = std::make_unique<ChartsWindow>(path, fullCopy);
        const std::size_t readings = charts->run.Data().Size();
        return std::make_pair(std::move(charts), readings);
    });
}

// ---- A pan step: the time axis moved by a tenth of its width, all three charts redrawn ----------

void BM_ChartsPanStep(benchmark::State& state) {
    ChartsWindow opened(MonthFile(), state.range(0) != 0);
    RecordingChart* const(&charts)[3] = opened.charts;
    const double step = charts[0]->xAxis->range().size() / 10;
    int direction = 1;
    for (auto _ : state) {
        for (RecordingChart* chart : charts) {
            chart->xAxis->moveRange(direction * step);
            chart->replot(QCustomPlot::rpImmediateRefresh);
        }
        direction = -direction;
    }
}

} // namespace

BENCHMARK(BM_ViewerOpenMonth)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChartsOpenMonth)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("full_copy")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ViewerMemoryPerReading)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChartsMemoryPerReading)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("full_copy")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChartsPanStep)->Arg(0)->Arg(1)->ArgName("full_copy")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    InstallFontSubstitutes();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

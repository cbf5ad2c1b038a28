// The viewer with a month at 1 Hz open, drawn offscreen: the time from the file to the drawn
// window, the memory its whole data path takes per reading (the recording and what the charts
// hold), and a pan step on all three charts. Each beside the naive way the viewer once took: the
// recording read, then every reading copied into each chart's own points for the engine to draw.

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>
#include <memory>
#include <stdexcept>

#include "MonthRecording.h"
#include "Resident.h"
#include "review/RecordingReader.h"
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

// The viewer as psu-host FILE.csv opens it, shown and drawn.
std::unique_ptr<RecordingViewer> OpenViewer(const std::string& path) {
    std::unique_ptr<RecordingViewer> viewer(
        RecordingViewer::Open(QString::fromStdString(path), nullptr));
    if (!viewer)
        throw std::runtime_error("the viewer did not open " + path);
    WaitExposed(*viewer);
    return viewer;
}

// The naive way: the recording, and three charts of the viewer's size that each hold a copy of
// every reading, with a point without value where the line breaks.
struct FullCopyViewer {
    explicit FullCopyViewer(const std::string& path) : recording(LoadRecording(path).recording) {
        if (!recording)
            throw std::runtime_error("cannot read " + path);
        window.resize(1280, 860);
        auto* layout = new QVBoxLayout(&window);
        const Channel channels[] = {Channel::Volts, Channel::Amperes, Channel::Watts};
        for (int c = 0; c < 3; ++c) {
            charts[c] = new RecordingChart(QStringLiteral("chart"), QStringLiteral("电压"),
                                           QStringLiteral("V"), &window);
            layout->addWidget(charts[c]);
            charts[c]->Series()->SetPoints(EveryPoint(channels[c]));
            const StretchStatistics whole = recording->Statistics(0, recording->Size());
            charts[c]->SetWholeRange(
                QCPRange(Key(0), Key(recording->Size() - 1)),
                QCPRange(whole.Of(channels[c]).min, whole.Of(channels[c]).max));
            charts[c]->ShowAll();
        }
        WaitExposed(window);
    }

    double Key(std::size_t i) const { return double(recording->TimeMs(i)) / 1000; }

    QVector<QCPGraphData> EveryPoint(Channel channel) const {
        const std::vector<std::size_t>& breaks = recording->LineBreaks();
        QVector<QCPGraphData> points;
        points.reserve(qsizetype(recording->Size() + breaks.size()));
        auto nextBreak = breaks.begin();
        for (std::size_t i = 0; i < recording->Size(); ++i) {
            if (nextBreak != breaks.end() && *nextBreak == i) {
                points.append({(Key(i - 1) + Key(i)) / 2, qQNaN()});
                ++nextBreak;
            }
            points.append({Key(i), recording->Value(channel, i)});
        }
        return points;
    }

    std::unique_ptr<RecordingData> recording;
    QWidget window;
    RecordingChart* charts[3];
};

// A warm-up viewer of a few rows, opened and closed, so that what Qt sets up once for the first
// window of its kind (fonts, styles) is not counted as the month's.
void WarmUp() {
    const testsupport::TempDir dir;
    const std::string path = dir.Path() + "few.csv";
    testsupport::WriteFile(path, std::string(kRecordingHeader) +
                                     "2026-12-01T00:00:00.000+08:00,1,12,1.2,14.4,\r\n"
                                     "2026-12-01T00:00:01.000+08:00,2,12,1.2,14.4,\r\n");
    OpenViewer(path);
    FullCopyViewer few(path);
}

// ---- The month opened ---------------------------------------------------------------------------

void BM_ViewerOpenMonth(benchmark::State& state) {
    const std::string& path = MonthFile();
    for (auto _ : state) {
        std::unique_ptr<RecordingViewer> viewer = OpenViewer(path);
        state.PauseTiming();
        viewer.reset();
        state.ResumeTiming();
    }
}

void BM_ViewerOpenMonthFullCopy(benchmark::State& state) {
    const std::string& path = MonthFile();
    for (auto _ : state) {
        auto viewer = std::make_unique<FullCopyViewer>(path);
        state.PauseTiming();
        viewer.reset();
        state.ResumeTiming();
    }
}

// ---- Memory per reading: each in a process of its own, so that no freed memory hides growth ----

template <class Open> void MemoryPerReading(benchmark::State& state, const Open& open) {
    const std::string& path = MonthFile();
    WarmUp();
    for (auto _ : state) {
        const long before = ResidentBytes();
        const auto [viewer, readings] = open(path);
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

void BM_ViewerMemoryPerReadingFullCopy(benchmark::State& state) {
    MemoryPerReading(state, [](const std::string& path) {
        auto viewer = std::make_unique<FullCopyViewer>(path);
        const std::size_t readings = viewer->recording->Size();
        return std::make_pair(std::move(viewer), readings);
    });
}

// ---- A pan step: the time axis moved by a tenth of its width, all three charts redrawn ----------

void PanSteps(benchmark::State& state, RecordingChart* const (&charts)[3]) {
    const double step = charts[0]->xAxis->range().size() / 10;
    int direction = 1;
    for (auto _ : state) {
        charts[0]->xAxis->moveRange(direction * step);
        for (RecordingChart* chart : charts) {
            chart->xAxis->setRange(charts[0]->xAxis->range());
            chart->replot(QCustomPlot::rpImmediateRefresh);
        }
        direction = -direction;
    }
}

void BM_ViewerPanStep(benchmark::State& state) {
    const std::unique_ptr<RecordingViewer> viewer = OpenViewer(MonthFile());
    PanSteps(state, viewer->charts);
}

void BM_ViewerPanStepFullCopy(benchmark::State& state) {
    FullCopyViewer viewer(MonthFile());
    PanSteps(state, viewer.charts);
}

} // namespace

BENCHMARK(BM_ViewerOpenMonth)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ViewerOpenMonthFullCopy)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ViewerMemoryPerReading)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewerMemoryPerReadingFullCopy)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewerPanStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewerPanStepFullCopy)->Unit(benchmark::kMillisecond);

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

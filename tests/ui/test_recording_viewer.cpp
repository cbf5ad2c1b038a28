// The recording viewer on a small recording that crosses midnight, has a row without a reading, a
// pause longer than the trapezoids bridge, events, a line that is no row and a last row cut off:
// its figures as a screen reader reads them against figures computed here from the rows, the
// breaks in its lines, its events, the export of a selection, the identity at its head. And how
// the main window opens it.

#include <QAccessible>
#include <QCheckBox>
#include <QDropEvent>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>

#include "StretchFigures.h"
#include "WindowFixture.h"
#include "support/TestSupport.h"
#include "ui/RecordingChart.h"
#include "ui/RecordingViewer.h"
#include "ui/StretchPanel.h"

namespace {

// A row of the recording: seconds from midnight 2026-12-12 (+08:00), the values (none for a poll
// without reading), the event.
struct Row {
    int second;
    std::optional<std::array<double, 3>> values;
    const char* event;
};

const Row kRows[] = {
    {-3, {{10, 1, 10}}, "开始"},   {-2, {{10, 2, 20}}, ""},
    {-1, std::nullopt, ""},        {0, {{12, 2, 24}}, "SOUR:VOLT 12.00"},
    {1, {{12, 3, 36}}, ""},        {11, {{12, 3, 36}}, ""}, // 10 s later: not bridged
    {12, {{14, 1, 14}}, "步骤 2"}, {13, {{14.5, 1, 14.5}}, ""},
};
constexpr int kMidnightSecond = 0;
// However busy the machine, a file of the tests is read well within this.
constexpr int kLoadWaitMs = 30000;

std::string TimeText(int second) {
    char text[40];
    const int day = second < kMidnightSecond ? 11 : 12;
    const int ofDay = (second + 86400) % 86400;
    std::snprintf(text, sizeof text, "2026-12-%02dT%02d:%02d:%02d.000+08:00", day, ofDay / 3600,
                  ofDay / 60 % 60, ofDay % 60);
    return text;
}

// The row; laterBy seconds later and its values scaled, for a second run.
std::string RowLine(const Row& row, int sample, int laterBy = 0, double scale = 1) {
    std::string line = TimeText(row.second + laterBy) + ',' + std::to_string(sample) + ',';
    for (std::size_t c = 0; c < 3; ++c) {
        if (row.values) {
            char value[32];
            std::snprintf(value, sizeof value, "%g", (*row.values)[c] * scale);
            line += value;
        }
        line += ',';
    }
    return line + row.event + "\r\n";
}

const std::string kHeader = "time,sample,voltage_V,current_A,power_W,event\r\n";

// The figures of the readings whose second lies in [from, to], computed here from the rows.
ExpectedFigures Compute(double from, double to) {
    std::vector<TimedReading> readings;
    int events = 0;
    for (const Row& row : kRows) {
        if (row.second < from || row.second > to)
            continue;
        events += row.event[0] != '\0';
        if (row.values)
            readings.push_back({row.second, *row.values});
    }
    ExpectedFigures e = ComputeFigures(readings);
    e.events = events;
    return e;
}

class RecordingViewerTest : public WindowTest {
protected:
    // The recording, a line that is no row after the seventh row, and a last row cut off.
    std::string WriteRecording(bool withIni) {
        std::string content = kHeader;
        int sample = 0;
        for (const Row& row : kRows) {
            content += RowLine(row, ++sample);
            if (sample == 7)
                content += "kein Datum\r\n"; // line 9
        }
        content += TimeText(14).substr(0, 15); // line 11, cut off
        path = dir.Path() + "run.csv";
        testsupport::WriteFile(path, content);
        if (withIni)
            testsupport::WriteFile(dir.Path() + "run.ini",
                                   "[device]\r\nport=COM9\r\nmodel=PSU3005\r\nserial=SN0042\r\n");
        return content;
    }

    void OpenViewer(bool withIni = true) {
        fileContent = WriteRecording(withIni);
        View(path);
    }

    // Opens the viewer on the file and waits until it has read it.
    void View(const std::string& file) {
        viewer.reset(RecordingViewer::Open(QString::fromStdString(file), nullptr));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer.get()));
        ASSERT_TRUE(QTest::qWaitFor([this] { return viewer->Loaded(); }, kLoadWaitMs));
        // The layout that the texts shown ask for.
        QCoreApplication::processEvents();
    }

    // Midnight of 2026-12-12 at +08:00 is 1797004800 s after 1970 UTC.
    double KeyOf(int second) const { return viewer->KeyOf((1797004800LL + second) * 1000); }

    double Figure(const char* name) const { return PanelFigure(*viewer->figures, name); }

    // A left-drag on the chart from one key to another.
    void DragOver(RecordingChart* chart, double fromKey, double toKey) {
        const int y = chart->axisRect()->rect().center().y();
        const QPoint from(int(std::lround(chart->xAxis->coordToPixel(fromKey))), y);
        const QPoint to(int(std::lround(chart->xAxis->coordToPixel(toKey))), y);
        QTest::mousePress(chart, Qt::LeftButton, {}, from);
        QMouseEvent move(QEvent::MouseMove, to, chart->mapToGlobal(to), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(chart, &move);
        QTest::mouseRelease(chart, Qt::LeftButton, {}, to);
    }

    std::string path, fileContent;
    std::unique_ptr<RecordingViewer> viewer;
};

TEST_F(RecordingViewerTest, FiguresOfTheWholeFileAndOfADraggedSelectionAreTheRowsOwn) {
    OpenViewer();
    EXPECT_EQ(viewer->figures->Figure(QStringLiteral("from"))->text(),
              QString::fromStdString(TimeText(-3)));
    EXPECT_EQ(viewer->figures->Figure(QStringLiteral("to"))->text(),
              QString::fromStdString(TimeText(13)));
    const struct {
        const char* name;
        double from, to; // seconds; a selection between readings, or the whole file
        bool drag;
    } cases[] = {{"whole file", -3, 13, false}, {"dragged", -2.5, 11.5, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.drag) {
            DragOver(viewer->charts[2], KeyOf(0) + c.from, KeyOf(0) + c.to);
            for (RecordingChart* chart : viewer->charts)
                ASSERT_TRUE(chart->Selection()) << "every chart shows the selection";
            EXPECT_NEAR(viewer->charts[0]->Selection()->lower - KeyOf(0), c.from, 0.2);
            EXPECT_NEAR(Figure("duration"), c.to - c.from, 0.4);
        }
        ExpectFigures(*viewer->figures, Compute(c.from, c.to));
    }
    // The selection's right edge is a cursor: dragged on, the left one stays.
    DragOver(viewer->charts[0], viewer->charts[0]->Selection()->upper, KeyOf(12) + 0.5);
    EXPECT_NEAR(viewer->charts[1]->Selection()->lower - KeyOf(0), -2.5, 0.2);
    EXPECT_NEAR(viewer->charts[1]->Selection()->upper - KeyOf(0), 12.5, 0.2);
    EXPECT_EQ(Figure("readings"), Compute(-2.5, 12.5).readings);

    viewer->clearSelection->click();
    EXPECT_FALSE(viewer->charts[1]->Selection());
    EXPECT_EQ(Figure("readings"), Compute(-3, 13).readings);
}

TEST_F(RecordingViewerTest, ARowWithoutReadingAndALongPauseBreakTheLinesThere) {
    OpenViewer();
    for (RecordingChart* chart : viewer->charts) {
        std::vector<double> breaks; // seconds from midnight
        for (const QCPGraphData& point : *chart->Series()->data())
            if (std::isnan(point.value))
                breaks.push_back(point.key - KeyOf(0));
        ASSERT_EQ(breaks.size(), 2u) << chart->objectName().toStdString();
        EXPECT_GT(breaks[0], -2);
        EXPECT_LT(breaks[0], 0);
        EXPECT_GT(breaks[1], 1);
        EXPECT_LT(breaks[1], 11);
    }
}

TEST_F(RecordingViewerTest, ALongRecordingIsDrawnPerPixelColumnKeepingItsSpikeAndItsGaps) {
    // Many readings to each pixel column: a flat 12 V with one reading of 30 V, a row without a
    // reading, and a pause of ten minutes.
    constexpr int kReadings = 20000, kSpike = 12345, kGapRow = 5000, kPause = 15000;
    std::string content = kHeader;
    int second = 0, spikeSecond = 0;
    std::vector<double> gapMiddles; // seconds
    for (int n = 0; n < kReadings; ++n, ++second) {
        if (n == kGapRow) {
            gapMiddles.push_back(second);
            content += RowLine({second++, std::nullopt, ""}, 0);
        }
        if (n == kPause) {
            gapMiddles.push_back(second + 300);
            second += 600;
        }
        spikeSecond = n == kSpike ? second : spikeSecond;
        const double volts = n == kSpike ? 30 : 12;
        content += RowLine({second, {{volts, 1, volts}}, ""}, n + 1);
    }
    path = dir.Path() + "long.csv";
    testsupport::WriteFile(path, content);
    View(path);
    RecordingChart* chart = viewer->charts[0];
    chart->replot();
    const QCPGraphDataContainer& drawn = *chart->Series()->data();

    ASSERT_GT(chart->axisRect()->width(), 100);
    EXPECT_LT(drawn.size(), 4 * chart->axisRect()->width() + 16) << "per pixel column";
    const double column = chart->xAxis->range().size() / chart->axisRect()->width();
    ASSERT_LT(2, column) << "the row without reading is a gap narrower than a column";
    ASSERT_GT(600, 2 * column) << "the pause is wider than two";
    double lowest = INFINITY, highest = -INFINITY;
    std::vector<double> breaks;
    for (auto point = drawn.constBegin(); point != drawn.constEnd(); ++point) {
        if (std::isnan(point->value)) {
            breaks.push_back(point->key);
            continue;
        }
        lowest = std::min(lowest, point->value);
        highest = std::max(highest, point->value);
        // No stretch of line between two points bridges the pause.
        if (point != drawn.constBegin() && !std::isnan((point - 1)->value)) {
            EXPECT_FALSE((point - 1)->key < KeyOf(gapMiddles[1]) &&
                         KeyOf(gapMiddles[1]) < point->key);
        }
    }
    // Each gap is a break where it is, to within the column that holds it.
    ASSERT_EQ(breaks.size(), 2u);
    for (std::size_t b = 0; b < breaks.size(); ++b)
        EXPECT_NEAR(breaks[b], KeyOf(gapMiddles[b]), column) << "gap " << b;
    EXPECT_EQ(highest, 30) << "the one spike is drawn";
    EXPECT_EQ(lowest, 12);

    // Zoomed in, the readings themselves, and hovering names them and the gap.
    chart->xAxis->setRange(KeyOf(spikeSecond - 20), KeyOf(spikeSecond + 20));
    chart->replot();
    const auto spike = drawn.findBegin(KeyOf(spikeSecond), false);
    ASSERT_NE(spike, drawn.constEnd());
    EXPECT_EQ(spike->key, KeyOf(spikeSecond));
    EXPECT_EQ(spike->value, 30);
    const auto tipAt = [chart](double key) {
        return chart->PointTip(QPoint(int(std::lround(chart->xAxis->coordToPixel(key))),
                                      chart->axisRect()->rect().center().y()));
    };
    EXPECT_TRUE(tipAt(KeyOf(spikeSecond)).endsWith(QStringLiteral("30 V")))
        << tipAt(KeyOf(spikeSecond)).toStdString();
    chart->xAxis->setRange(KeyOf(gapMiddles[0] - 10), KeyOf(gapMiddles[0] + 10));
    chart->replot();
    EXPECT_TRUE(tipAt(KeyOf(gapMiddles[0])).endsWith(QStringLiteral("无读数")))
        << tipAt(KeyOf(gapMiddles[0])).toStdString();
    EXPECT_TRUE(tipAt(KeyOf(gapMiddles[0] + 3)).endsWith(QStringLiteral("12 V")));

    // The other charts keep to the same range, and a double-click shows the whole line again.
    EXPECT_EQ(viewer->charts[2]->xAxis->range(), chart->xAxis->range());
    QTest::mouseDClick(chart, Qt::LeftButton, {}, chart->axisRect()->rect().center());
    chart->replot();
    EXPECT_LT(drawn.size(), 4 * chart->axisRect()->width() + 16);
    EXPECT_NE(std::find_if(drawn.constBegin(), drawn.constEnd(),
                           [](const QCPGraphData& p) { return p.value == 30; }),
              drawn.constEnd());
}

TEST_F(RecordingViewerTest, EventsAreListedMarkedAndAClickCentresOne) {
    OpenViewer();
    ASSERT_EQ(viewer->events->count(), 3);
    EXPECT_TRUE(viewer->events->item(1)->text().endsWith(QStringLiteral("SOUR:VOLT 12.00")));
    // The date is in the list: the recording crosses midnight.
    EXPECT_TRUE(viewer->events->item(0)->text().startsWith(QStringLiteral("12-11 23:59:57")));

    viewer->charts[0]->xAxis->setRange(KeyOf(-3), KeyOf(-1)); // 2 s wide, away from step 2
    const QRect item = viewer->events->visualItemRect(viewer->events->item(2));
    QTest::mouseClick(viewer->events->viewport(), Qt::LeftButton, {}, item.center());
    for (RecordingChart* chart : viewer->charts) {
        EXPECT_NEAR(chart->xAxis->range().center(), KeyOf(12), 1e-6);
        EXPECT_NEAR(chart->xAxis->range().size(), 2, 1e-6);
    }
    RecordingChart* chart = viewer->charts[1];
    chart->replot();
    const QPoint mark(int(std::lround(chart->xAxis->coordToPixel(KeyOf(12)))),
                      chart->axisRect()->rect().center().y());
    EXPECT_TRUE(chart->PointTip(mark).endsWith(QStringLiteral("步骤 2")))
        << chart->PointTip(mark).toStdString();
}

TEST_F(RecordingViewerTest, ExportHoldsExactlyTheSelectedRowsAndNeverTheRecordingItself) {
    OpenViewer();
    viewer->Select(QCPRange(KeyOf(-2) - 0.5, KeyOf(11) + 0.5));
    const std::string exported = dir.Path() + "selection.csv";
    ASSERT_TRUE(viewer->ExportSelection(QString::fromStdString(exported)));
    std::string want = kHeader;
    for (std::size_t r = 1; r <= 5; ++r)
        want += RowLine(kRows[r], int(r) + 1);
    EXPECT_EQ(testsupport::ReadFile(exported), want);

    BoxAnswerer answerer;
    EXPECT_FALSE(viewer->ExportSelection(QString::fromStdString(path)));
    EXPECT_TRUE(answerer.seen.shown);
    EXPECT_EQ(testsupport::ReadFile(path), fileContent);
}

TEST_F(RecordingViewerTest, HeadsWithTheIdentityOrSaysTheIniIsMissingAndNamesSkippedLines) {
    for (const bool withIni : {true, false}) {
        SCOPED_TRACE(withIni ? "with .ini" : "without .ini");
        OpenViewer(withIni);
        const QString head = viewer->identity->text();
        EXPECT_EQ(head.contains(QStringLiteral("型号：PSU3005")), withIni) << head.toStdString();
        EXPECT_EQ(head.contains(QStringLiteral("没有设备信息文件")), !withIni)
            << head.toStdString();
        const QString skipped = viewer->skipped->text();
        EXPECT_TRUE(skipped.contains(QStringLiteral("跳过 1 行"))) << skipped.toStdString();
        EXPECT_TRUE(skipped.contains(QStringLiteral("第 9 行"))) << skipped.toStdString();
        EXPECT_FALSE(skipped.contains(QStringLiteral("第 11 行")))
            << "a last row without its line end may still be being written: "
            << skipped.toStdString();
        viewer.reset();
        std::filesystem::remove(dir.Path() + "run.ini");
    }
}

TEST_F(RecordingViewerTest, ASecondRunIsOverlaidFromTheFirstsStartWithItsFiguresBeside) {
    OpenViewer();
    // The same rows an hour and a minute later, every value doubled.
    std::string later = kHeader;
    int sample = 0;
    for (const Row& row : kRows)
        later += RowLine(row, ++sample, 3660, 2);
    const std::string laterPath = dir.Path() + "later.csv";
    testsupport::WriteFile(laterPath, later);
    ASSERT_TRUE(viewer->Compare(QString::fromStdString(laterPath)));
    EXPECT_TRUE(viewer->compared->isVisible());

    for (RecordingChart* chart : viewer->charts) {
        const QCPGraphDataContainer& overlay = *chart->Overlay()->data();
        ASSERT_EQ(overlay.size(), chart->Series()->data()->size());
        EXPECT_DOUBLE_EQ(overlay.constBegin()->key, KeyOf(-3)) << "aligned at the first's start";
    }
    viewer->Select(QCPRange(KeyOf(-2) - 0.5, KeyOf(11) + 0.5));
    const ExpectedFigures e = Compute(-2.5, 11.5);
    const auto compared = [this](const char* name) {
        const QString text = viewer->compared->Figure(QString::fromLatin1(name))->text();
        return QLocale().toDouble(text.section(QLatin1Char(' '), 0, 0));
    };
    EXPECT_EQ(compared("readings"), e.readings);
    EXPECT_NEAR(compared("voltage_V.mean"), 2 * e.mean[0], 1e-5);
    EXPECT_NEAR(compared("energy"), 2 * e.energyWh, 1e-8);
    EXPECT_EQ(Figure("readings"), e.readings) << "the first run's figures stay its own";
    EXPECT_NEAR(Figure("voltage_V.mean"), e.mean[0], 1e-5);
}

// Eleven rows, one a second from the hour's start (2026-12-12, +08:00): voltage 10 throughout or
// the row's second (a ramp), current 1 A, power the voltage; the events at their seconds.
std::string RampRun(int hour, bool ramp, const std::vector<std::pair<int, const char*>>& events) {
    std::string content = kHeader;
    for (int second = 0; second <= 10; ++second) {
        const char* event = "";
        for (const auto& [at, text] : events)
            if (at == second)
                event = text;
        const int volts = ramp ? second : 10;
        char row[120];
        std::snprintf(row, sizeof row, "2026-12-12T%02d:00:%02d.000+08:00,%d,%d,1,%d,%s\r\n", hour,
                      second, second + 1, volts, volts, event);
        content += row;
    }
    return content;
}

TEST_F(RecordingViewerTest, TheComparedRunAlignsAtAnEventChosenInEitherRunAndItsFiguresFollow) {
    // The viewed run at 10:00, flat, "开始" at its second 5; the compared one at 11:00, a ramp,
    // "开始" at its second 3 and "结束" at its second 8.
    const std::string viewedPath = dir.Path() + "viewed.csv";
    const std::string comparedPath = dir.Path() + "compared.csv";
    testsupport::WriteFile(viewedPath, RampRun(10, false, {{5, "开始"}}));
    testsupport::WriteFile(comparedPath, RampRun(11, true, {{3, "开始"}, {8, "结束"}}));
    View(viewedPath);
    ASSERT_TRUE(viewer->Compare(QString::fromStdString(comparedPath)));
    // 10:00 of 2026-12-12 at +08:00.
    const auto viewedKey = [this](double second) {
        return viewer->KeyOf((1797004800LL + 10 * 3600) * 1000) + second;
    };

    // The compared run's events follow the viewed run's in the list, named and in its colour,
    // and are marked on the charts.
    ASSERT_EQ(viewer->events->count(), 3);
    enum Row { viewedStart, comparedStart, comparedEnd };
    EXPECT_EQ(viewer->events->item(viewedStart)->text(), QStringLiteral("10:00:05 开始"));
    EXPECT_EQ(viewer->events->item(comparedStart)->text(), QStringLiteral("对比：10:00:03 开始"))
        << "aligned at the starts";
    EXPECT_EQ(viewer->events->item(comparedEnd)->foreground().color(),
              RecordingChart::OverlayColour());
    RecordingChart* chart = viewer->charts[0];
    chart->replot();
    const QPoint mark(int(std::lround(chart->xAxis->coordToPixel(viewedKey(8)))),
                      chart->axisRect()->rect().center().y());
    EXPECT_TRUE(chart->PointTip(mark).endsWith(QStringLiteral("对比：结束")))
        << chart->PointTip(mark).toStdString();

    // The selection covers the viewed run's seconds 5 to 7; the compared run's readings under it
    // are three seconds from the one that the alignment puts at the viewed run's second 5, so
    // their mean voltage is that second + 1.
    viewer->Select(QCPRange(viewedKey(4.8), viewedKey(7.2)));
    const struct {
        const char* name;
        std::vector<Row> chosen; // none: back to the starts
        int comparedSecondAtFive;
    } cases[] = {
        {"event of each run", {viewedStart, comparedStart}, 3},
        {"viewed event alone: at the compared start", {viewedStart}, 0},
        {"compared event alone: at the viewed start", {comparedStart}, 3 + 5},
        {"back to the starts", {}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        viewer->events->clearSelection();
        for (const Row row : c.chosen)
            viewer->events->item(row)->setSelected(true);
        QPushButton* button = c.chosen.empty() ? viewer->alignAtStart : viewer->alignAtEvent;
        ASSERT_TRUE(button->isEnabled());
        button->click();
        // The drawn line at the viewed run's second 5 holds the compared second put there (the
        // ramp's volts are its seconds).
        const auto drawn = chart->Overlay()->data()->findBegin(viewedKey(5) - 1e-3, false);
        ASSERT_NE(drawn, chart->Overlay()->data()->constEnd());
        EXPECT_NEAR(drawn->key, viewedKey(5), 1e-6);
        EXPECT_EQ(drawn->value, c.comparedSecondAtFive);
        const auto compared = [this](const char* name) {
            return viewer->compared->Figure(QString::fromLatin1(name))->text();
        };
        EXPECT_EQ(compared("readings"), QStringLiteral("3"));
        const double mean = c.comparedSecondAtFive + 1;
        EXPECT_EQ(compared("voltage_V.mean"), QLocale().toString(mean) + QStringLiteral(" V"));
        // Two trapezoids of the ramp, a second each: the mean power for two seconds, in hours.
        EXPECT_NEAR(QLocale().toDouble(compared("energy").section(QLatin1Char(' '), 0, 0)),
                    mean * 2 / 3600, 1e-9);
        EXPECT_EQ(viewer->figures->Figure(QStringLiteral("voltage_V.mean"))->text(),
                  QLocale().toString(10) + QStringLiteral(" V"))
            << "the viewed run stays where it is";
        EXPECT_EQ(viewer->events->item(comparedStart)->text(),
                  QStringLiteral("对比：10:00:%1 开始")
                      .arg(3 + 5 - c.comparedSecondAtFive, 2, 10, QLatin1Char('0')))
            << "the list follows";
    }

    // Two events of one run align nothing.
    viewer->events->clearSelection();
    viewer->events->item(comparedStart)->setSelected(true);
    viewer->events->item(comparedEnd)->setSelected(true);
    EXPECT_FALSE(viewer->alignAtEvent->isEnabled());
}

TEST_F(RecordingViewerTest, ARecordingStillBeingWrittenGrowsAsItsRowsArriveAHalfRowOnceWhole) {
    std::string first = kHeader, rest;
    int sample = 0;
    for (const Row& row : kRows) {
        ++sample;
        (sample <= 4 ? first : rest) += RowLine(row, sample);
    }
    // The writer is halfway through the fifth row, its number cut in two.
    const std::size_t half = RowLine(kRows[4], 5).find(",12,") + 2;
    first += rest.substr(0, half);
    rest.erase(0, half);
    path = dir.Path() + "growing.csv";
    testsupport::WriteFile(path, first);
    View(path);
    EXPECT_EQ(Figure("readings"), Compute(-3, 0).readings);
    EXPECT_EQ(viewer->events->count(), 2);
    EXPECT_EQ(viewer->Recording().SkippedCount(), 0u) << "the half row is no line that is wrong";

    std::FILE* file = std::fopen(path.c_str(), "ab");
    std::fputs(rest.c_str(), file);
    std::fclose(file);
    ASSERT_TRUE(QTest::qWaitFor([this] { return viewer->Recording().Size() == 7; }, 10000));
    const ExpectedFigures whole = Compute(-3, 13);
    EXPECT_EQ(Figure("readings"), whole.readings);
    EXPECT_NEAR(Figure("energy"), whole.energyWh, 1e-6 * whole.energyWh);
    EXPECT_EQ(viewer->events->count(), 3);
    EXPECT_EQ(viewer->Recording().SkippedCount(), 0u);
    // The points so far, the two breaks, the readings that came.
    EXPECT_EQ(viewer->charts[0]->Series()->data()->size(), 7 + 2);
    EXPECT_DOUBLE_EQ(viewer->charts[0]->xAxis->range().upper, KeyOf(13)) << "the view follows";
}

// ---- Many events ------------------------------------------------------------------------------

// An hour at 1 Hz from midnight with an event every kEventEvery seconds, "事件 n" for the n-th.
constexpr int kHourRows = 3600, kEventEvery = 2;

std::string HourOfEvents() {
    std::string content = kHeader;
    for (int second = 0; second < kHourRows; ++second) {
        const std::string event =
            second % kEventEvery == 0 ? "事件 " + std::to_string(second / kEventEvery) : "";
        content += RowLine({second, {{12, 1, 12}}, event.c_str()}, second + 1);
    }
    return content;
}

// The pixel columns of the plot with an event mark's orange (smoothed: any shade of its hue)
// above its time axis.
int MarkedColumns(RecordingChart& chart) {
    const auto orange = [](const QColor& c) {
        return c.hsvSaturation() > 100 && std::abs(c.hsvHue() - QColor(230, 120, 0).hsvHue()) < 15;
    };
    const QImage picture = chart.toPixmap().toImage();
    const QRect area = chart.axisRect()->rect();
    int columns = 0;
    for (int x = area.left(); x <= area.right(); ++x)
        for (int y = area.top(); y < area.bottom() - 8; ++y)
            if (orange(picture.pixelColor(x, y))) {
                ++columns;
                break;
            }
    return columns;
}

// What hovering finds along the plot: every event mark's tool tip, once, with the count of the
// events it stands for.
std::map<QString, int> MarkTips(const RecordingChart& chart) {
    const QRect area = chart.axisRect()->rect();
    const QRegularExpression shared(QStringLiteral("^(\\d+) 个事件"));
    std::map<QString, int> tips;
    for (int x = area.left(); x <= area.right(); ++x) {
        const QString tip = chart.PointTip(QPoint(x, area.center().y()));
        if (const QRegularExpressionMatch match = shared.match(tip); match.hasMatch())
            tips[tip] = match.captured(1).toInt();
        else if (tip.contains(QStringLiteral("\n事件 ")))
            tips[tip] = 1;
    }
    return tips;
}

TEST_F(RecordingViewerTest, EventMarksThinOutToMarksApartWithTheirCountAndATogglesHidesThem) {
    path = dir.Path() + "events.csv";
    testsupport::WriteFile(path, HourOfEvents());
    View(path);
    constexpr int kEvents = kHourRows / kEventEvery;
    ASSERT_EQ(viewer->events->count(), kEvents);
    for (RecordingChart* chart : viewer->charts) {
        chart->replot();
        const int width = chart->axisRect()->width();
        ASSERT_LT(width, kEvents) << "more events than pixel columns";
        const int marked = MarkedColumns(*chart);
        EXPECT_GT(marked, 0);
        EXPECT_LE(marked, width / 4) << "marks stand apart, the plot is not flooded";
        const std::map<QString, int> tips = MarkTips(*chart);
        int counted = 0;
        for (const auto& [tip, count] : tips)
            counted += count;
        EXPECT_EQ(counted, kEvents) << "each event counted in exactly one mark";
    }

    // Zoomed in, an event has a mark of its own.
    RecordingChart* chart = viewer->charts[0];
    chart->xAxis->setRange(KeyOf(990), KeyOf(1020));
    chart->replot();
    const QPoint atEvent(int(std::lround(chart->xAxis->coordToPixel(KeyOf(1006)))),
                         chart->axisRect()->rect().center().y());
    EXPECT_TRUE(chart->PointTip(atEvent).endsWith(QStringLiteral("\n事件 503")))
        << chart->PointTip(atEvent).toStdString();

    // The toggle hides every chart's marks, and hovering then names the reading.
    QTest::mouseClick(viewer->showEvents, Qt::LeftButton, {},
                      viewer->showEvents->rect().topLeft() + QPoint(5, 5));
    EXPECT_FALSE(viewer->showEvents->isChecked());
    for (RecordingChart* each : viewer->charts) {
        each->replot();
        EXPECT_EQ(MarkedColumns(*each), 0) << each->objectName().toStdString();
    }
    EXPECT_TRUE(chart->PointTip(atEvent).endsWith(QStringLiteral("12 V")))
        << chart->PointTip(atEvent).toStdString();
    viewer->showEvents->setChecked(true);
    chart->replot();
    EXPECT_GT(MarkedColumns(*chart), 0);
}

// ---- Opening ------------------------------------------------------------------------------------

// A recording of many rows within one day: several pieces of the reader, read for a while.
std::string ManyRows(int rows) {
    std::string content = kHeader;
    for (int n = 0; n < rows; ++n)
        content += RowLine({n, {{12, 1, 12}}, ""}, n + 1);
    return content;
}

TEST_F(RecordingViewerTest, TheWindowIsThereBeforeTheFileIsReadAndFillsOnceItIs) {
    constexpr int kRows = 80000;
    path = dir.Path() + "many.csv";
    testsupport::WriteFile(path, ManyRows(kRows));
    viewer.reset(RecordingViewer::Open(QString::fromStdString(path), nullptr));
    // Nothing has been handed over yet: that takes the event loop.
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_FALSE(viewer->Loaded());
    EXPECT_TRUE(viewer->loading->isVisible());
    EXPECT_TRUE(viewer->cancelLoad->isEnabled());
    EXPECT_FALSE(viewer->exportRows->isEnabled());
    EXPECT_FALSE(viewer->charts[0]->isEnabled());

    QSignalSpy loaded(viewer.get(), &RecordingViewer::loaded);
    ASSERT_TRUE(loaded.wait(kLoadWaitMs));
    EXPECT_EQ(viewer->Recording().Size(), std::size_t(kRows));
    EXPECT_FALSE(viewer->loading->isVisible());
    EXPECT_TRUE(viewer->exportRows->isEnabled());
    EXPECT_TRUE(viewer->charts[0]->isEnabled());
    EXPECT_EQ(Figure("readings"), kRows);
}

TEST_F(RecordingViewerTest, ClosingWhileReadingEndsTheReadingQuietlyAndNoRecordingIsSaidInABox) {
    path = dir.Path() + "many.csv";
    testsupport::WriteFile(path, ManyRows(80000));
    const std::string notes = dir.Path() + "notes.csv";
    testsupport::WriteFile(notes, "a,b\r\n1,2\r\n");
    const struct {
        const char* name;
        std::string file;
        bool cancel;
        bool box;
    } cases[] = {{"cancelled", path, true, false}, {"no recording", notes, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoxAnswerer answerer;
        // The window deletes itself as it closes.
        QPointer<RecordingViewer> opened =
            RecordingViewer::Open(QString::fromStdString(c.file), nullptr);
        if (c.cancel)
            QTest::mouseClick(opened->cancelLoad, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&opened] { return opened.isNull(); }, kLoadWaitMs));
        EXPECT_EQ(answerer.seen.shown, c.box);
        EXPECT_EQ(answerer.seen.text.contains(QStringLiteral("不是记录文件")), c.box)
            << answerer.seen.text.toStdString();
    }
}

// ---- Compare ------------------------------------------------------------------------------------

TEST_F(RecordingViewerTest, ComparingKeepsTheChartsAtTheirHeightAndTheLegendsOffThePlot) {
    OpenViewer();
    const auto plots = [this] {
        std::vector<QRect> rects;
        for (RecordingChart* chart : viewer->charts) {
            chart->replot();
            rects.push_back(chart->axisRect()->rect());
            EXPECT_FALSE(chart->legend->outerRect().intersects(chart->axisRect()->rect()))
                << chart->objectName().toStdString() << " legend over the plot";
        }
        return rects;
    };
    const std::vector<QRect> before = plots();
    testsupport::WriteFile(dir.Path() + "a-second-run-with-a-long-name.csv", fileContent);
    ASSERT_TRUE(
        viewer->Compare(QString::fromStdString(dir.Path() + "a-second-run-with-a-long-name.csv")));
    QCoreApplication::processEvents();
    const std::vector<QRect> after = plots();
    for (std::size_t c = 0; c < before.size(); ++c) {
        EXPECT_EQ(after[c].height(), before[c].height()) << "chart " << c;
        EXPECT_EQ(after[c].top(), before[c].top()) << "chart " << c;
        EXPECT_EQ(viewer->charts[c]->legend->itemCount(), 2);
    }
}

// ---- Several compared runs ----------------------------------------------------------------------

// A run of eleven rows, one a second from its hour (2026-12-12, +08:00): voltage base plus the
// second's remainder by three, current 1 A plus a hundredth of base, power their product as the
// file holds it; its one event at second 3.
struct SmallRun {
    int hour;
    int base;
    const char* event;
};

// The run's readings as the file holds them (each value printed and read back), and its text.
std::vector<TimedReading> ReadingsOf(const SmallRun& run, std::string* content = nullptr) {
    std::vector<TimedReading> readings;
    for (int second = 0; second <= 10; ++second) {
        const double volts = run.base + second % 3, amps = 1 + run.base / 100.0;
        char values[80];
        std::snprintf(values, sizeof values, "%g,%g,%g", volts, amps, volts * amps);
        double v, i, p;
        std::sscanf(values, "%lf,%lf,%lf", &v, &i, &p);
        readings.push_back({second, {v, i, p}});
        char row[160];
        std::snprintf(row, sizeof row, "2026-12-12T%02d:00:%02d.000+08:00,%d,%s,%s\r\n", run.hour,
                      second, second + 1, values, second == 3 ? run.event : "");
        if (content)
            *content += row;
    }
    return readings;
}

class SeveralRunsTest : public RecordingViewerTest {
protected:
    // Writes the runs as <name>.csv; their paths.
    QStringList WriteRuns(const std::vector<std::pair<const char*, SmallRun>>& runs) {
        QStringList paths;
        for (const auto& [name, run] : runs) {
            std::string content = kHeader;
            ReadingsOf(run, &content);
            const std::string file = dir.Path() + name + ".csv";
            testsupport::WriteFile(file, content);
            paths << QString::fromStdString(file);
        }
        return paths;
    }

    // Opens the viewer on the files and waits until every one is read and shown.
    void ViewAll(const QStringList& paths) {
        viewer.reset(RecordingViewer::Open(paths, nullptr));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer.get()));
        ASSERT_TRUE(QTest::qWaitFor([this] { return viewer->Loaded() && !viewer->Reading(); },
                                    kLoadWaitMs));
        QCoreApplication::processEvents();
    }

    // The viewed run's second as a key: 10:00 of 2026-12-12 at +08:00.
    double ViewedKey(double second) const {
        return viewer->KeyOf((1797004800LL + 10 * 3600) * 1000) + second;
    }

    // The events listed, by their texts.
    QStringList EventTexts() const {
        QStringList texts;
        for (int row = 0; row < viewer->events->count(); ++row)
            texts << viewer->events->item(row)->text();
        return texts;
    }

    const SmallRun viewed{10, 10, "开始"}, a{11, 20, "步骤 A"}, b{12, 30, "步骤 B"},
        c{13, 40, "步骤 C"};
};

// The figures of the run's seconds 2 to 6, its event among them.
ExpectedFigures SecondsTwoToSix(const SmallRun& run) {
    std::vector<TimedReading> inside;
    for (const TimedReading& reading : ReadingsOf(run))
        if (reading.second >= 2 && reading.second <= 6)
            inside.push_back(reading);
    ExpectedFigures e = ComputeFigures(inside);
    e.events = 1;
    return e;
}

TEST_F(SeveralRunsTest, ThreeComparedRunsEachHaveTheirColourLegendFiguresAndEventsAndOneIsRemoved) {
    ViewAll(WriteRuns({{"viewed", viewed}, {"a", a}, {"b", b}, {"c", c}}));
    ASSERT_EQ(viewer->ComparedCount(), 3u);

    // Four lines a chart, in four colours, each compared one from the viewed run's start; the
    // legend names the four beside the title, the compared ones by their numbers.
    for (RecordingChart* chart : viewer->charts) {
        SCOPED_TRACE(chart->objectName().toStdString());
        chart->replot();
        ASSERT_EQ(chart->graphCount(), 4);
        std::set<QRgb> colours;
        for (int g = 0; g < chart->graphCount(); ++g) {
            colours.insert(chart->graph(g)->pen().color().rgb());
            ASSERT_FALSE(chart->graph(g)->data()->isEmpty());
            EXPECT_DOUBLE_EQ(chart->graph(g)->data()->constBegin()->key, ViewedKey(0));
        }
        EXPECT_EQ(colours.size(), 4u);
        const std::vector<QCPAbstractLegendItem*> entries = chart->LegendEntries();
        ASSERT_EQ(entries.size(), 4u);
        QStringList named;
        for (QCPAbstractLegendItem* entry : entries)
            named << static_cast<QCPPlottableLegendItem*>(entry)->plottable()->name();
        EXPECT_EQ(named.mid(1), (QStringList{"对比 1", "对比 2", "对比 3"}));
        EXPECT_FALSE(chart->legend->outerRect().intersects(chart->axisRect()->rect()));
    }

    // Each run's figures for the selection, under its number and colour; the list holds each
    // run's event, marked with its number in its colour.
    viewer->Select(QCPRange(ViewedKey(1.5), ViewedKey(6.5)));
    ExpectFigures(*viewer->figures, SecondsTwoToSix(viewed));
    const SmallRun* runs[] = {&a, &b, &c};
    for (std::size_t place = 0; place < 3; ++place) {
        SCOPED_TRACE(place);
        const int slot = viewer->Compared(place).slot;
        EXPECT_EQ(viewer->charts[0]->Overlay(slot)->pen().color(),
                  RecordingChart::OverlayColour(slot));
        ASSERT_TRUE(viewer->ComparedFigures(place)->isVisible());
        ExpectFigures(*viewer->ComparedFigures(place), SecondsTwoToSix(*runs[place]));
        EXPECT_TRUE(viewer->ComparedFigures(place)->title().startsWith(
            QStringLiteral("对比 %1：").arg(slot + 1)));
        QListWidgetItem* event = viewer->events->item(int(place) + 1);
        EXPECT_EQ(event->text(), QStringLiteral("对比 %1：10:00:03 %2")
                                     .arg(slot + 1)
                                     .arg(QString::fromUtf8(runs[place]->event)));
        EXPECT_EQ(event->foreground().color(), RecordingChart::OverlayColour(slot));
        EXPECT_EQ(event->font().bold(), true) << "inside the selection";
    }

    // b goes with its line, legend entry, figures and event; c's figures move up to its place.
    const int removedSlot = viewer->Compared(1).slot;
    auto* remove = viewer->ComparedFigures(1)->findChild<QToolButton*>(QStringLiteral("removeRun"));
    ASSERT_NE(remove, nullptr);
    remove->click();
    ASSERT_EQ(viewer->ComparedCount(), 2u);
    for (RecordingChart* chart : viewer->charts) {
        EXPECT_EQ(chart->graphCount(), 3);
        EXPECT_EQ(chart->LegendEntries().size(), 3u);
        for (int g = 0; g < chart->graphCount(); ++g)
            EXPECT_NE(chart->graph(g)->pen().color(), RecordingChart::OverlayColour(removedSlot));
    }
    EXPECT_EQ(EventTexts().filter(QStringLiteral("步骤 B")), QStringList());
    EXPECT_EQ(viewer->events->count(), 3);
    ExpectFigures(*viewer->ComparedFigures(1), SecondsTwoToSix(c));
    EXPECT_EQ(viewer->ComparedFigures(2), nullptr);
    EXPECT_FALSE(viewer->findChild<QWidget*>(QStringLiteral("compared3"))->isVisible());

    // One compared run left is "the compared one" again, as when it came alone; a run added
    // after takes the free colour.
    viewer->RemoveCompared(0);
    EXPECT_EQ(viewer->events->item(1)->text(), QStringLiteral("对比：10:00:03 步骤 C"));
    EXPECT_EQ(viewer->compared->title(), QStringLiteral("对比：c.csv"));
    EXPECT_EQ(viewer->charts[1]->LegendEntries().size(), 2u);
    EXPECT_EQ(viewer->charts[1]->Overlay(viewer->Compared(0).slot)->name(),
              QStringLiteral("c.csv"));
    ExpectFigures(*viewer->compared, SecondsTwoToSix(c));
    ASSERT_TRUE(viewer->Compare(QString::fromStdString(dir.Path() + "b.csv")));
    EXPECT_EQ(viewer->Compared(1).slot, 0);
    EXPECT_EQ(viewer->charts[2]->Overlay(0)->pen().color(), RecordingChart::OverlayColour(0));
}

TEST_F(SeveralRunsTest, EachComparedRunAlignsOnItsOwnAndAViewedEventAloneTakesEveryStart) {
    ViewAll(WriteRuns({{"viewed", viewed}, {"a", a}, {"b", b}}));
    // The list: the viewed run's event, then a's, then b's, each at its second 3.
    enum Row { viewedEvent, aEvent, bEvent };
    // Where each compared run's first row is, in the viewed run's seconds.
    const auto starts = [this] {
        std::vector<double> at;
        for (std::size_t place = 0; place < viewer->ComparedCount(); ++place)
            at.push_back(viewer->Compared(place).run.Keys().lower - ViewedKey(0));
        return at;
    };
    const struct {
        const char* name;
        std::vector<Row> chosen; // none: 对齐开头
        std::vector<double> starts;
    } cases[] = {
        {"a's event at the viewed one's: b stays", {viewedEvent, aEvent}, {0, 0}},
        {"b's event alone: at the viewed start", {bEvent}, {0, -3}},
        {"the viewed event alone takes both starts", {viewedEvent}, {3, 3}},
        {"a's and b's events alone: each at the viewed start", {aEvent, bEvent}, {-3, -3}},
        {"each compared event at the viewed one's", {viewedEvent, aEvent, bEvent}, {0, 0}},
        {"back to the starts", {}, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        viewer->events->clearSelection();
        for (const Row row : c.chosen)
            viewer->events->item(row)->setSelected(true);
        QPushButton* button = c.chosen.empty() ? viewer->alignAtStart : viewer->alignAtEvent;
        ASSERT_TRUE(button->isEnabled());
        button->click();
        const std::vector<double> at = starts();
        ASSERT_EQ(at.size(), c.starts.size());
        for (std::size_t place = 0; place < at.size(); ++place)
            EXPECT_NEAR(at[place], c.starts[place], 1e-6) << "place " << place;
    }
}

TEST_F(SeveralRunsTest, FilesBeyondTheLimitOrNoRecordingAreSaidWhileTheOthersAreCompared) {
    const std::string notes = dir.Path() + "notes.csv";
    testsupport::WriteFile(notes, "a,b\r\n1,2\r\n");
    QStringList many{WriteRuns({{"viewed", viewed}})};
    for (int n = 0; n < RecordingViewer::kMaxCompared + 2; ++n)
        many << WriteRuns({{("run" + std::to_string(n)).c_str(), SmallRun{11 + n, 5 * n, ""}}});
    const struct {
        const char* name;
        QStringList paths;
        std::size_t compared;
        QString said;
    } cases[] = {
        {"beyond the limit", many, std::size_t(RecordingViewer::kMaxCompared),
         QStringLiteral("最多同时对比 7 个记录，这些没有打开：\nrun7.csv\nrun8.csv")},
        {"no recording among them",
         {many[0], many[1], QString::fromStdString(notes), many[2]},
         2,
         QStringLiteral("不是记录文件")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoxAnswerer answerer;
        ViewAll(c.paths);
        EXPECT_EQ(viewer->ComparedCount(), c.compared);
        EXPECT_TRUE(answerer.seen.text.contains(c.said)) << answerer.seen.text.toStdString();
        EXPECT_EQ(viewer->charts[0]->graphCount(), int(c.compared) + 1);
    }
    // Full, 对比… says why it is off.
    EXPECT_TRUE(viewer->compare->isEnabled());
    viewer.reset();
    ViewAll(many.mid(0, RecordingViewer::kMaxCompared + 1));
    EXPECT_FALSE(viewer->compare->isEnabled());
    EXPECT_TRUE(viewer->compare->toolTip().contains(QStringLiteral("最多 7 个")));
    viewer->RemoveCompared(3);
    EXPECT_TRUE(viewer->compare->isEnabled());
}

TEST_F(SeveralRunsTest, CancelStopsReadingTheRunsToCompareAndKeepsTheWindow) {
    // The run to compare is long enough to be read still when the viewed one is shown.
    const QStringList paths = WriteRuns({{"viewed", viewed}});
    const std::string many = dir.Path() + "many.csv";
    testsupport::WriteFile(many, ManyRows(300000));
    QPointer<RecordingViewer> opened =
        RecordingViewer::Open({paths[0], QString::fromStdString(many), paths[0]}, nullptr);
    viewer.reset(opened);
    QSignalSpy ended(viewer.get(), &RecordingViewer::readingEnded);
    ASSERT_TRUE(QTest::qWaitFor([this] { return viewer->Loaded(); }, kLoadWaitMs));
    ASSERT_TRUE(viewer->Reading());
    EXPECT_TRUE(viewer->loading->isVisible());
    EXPECT_TRUE(viewer->loading->findChild<QLabel*>()->text().contains(QStringLiteral("many.csv")));
    QTest::mouseClick(viewer->cancelLoad, Qt::LeftButton);
    EXPECT_EQ(ended.count(), 1);
    EXPECT_FALSE(viewer->Reading());
    EXPECT_FALSE(viewer->loading->isVisible());
    // Whatever was on its way is not shown after all.
    QCoreApplication::processEvents();
    ASSERT_FALSE(opened.isNull()) << "the window stays";
    EXPECT_EQ(viewer->ComparedCount(), 0u);
    EXPECT_TRUE(viewer->compare->isEnabled());
}

TEST_F(RecordingViewerTest, TheMainWindowsButtonSitsInFreeRoomAndADroppedFileOpensAViewer) {
    OpenMainWindow();
    ASSERT_TRUE(window->b_recording->isVisible());
    for (const QWidget* sibling :
         window->pnl1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (sibling == window->b_recording)
            continue;
        EXPECT_FALSE(sibling->geometry().intersects(window->b_recording->geometry()))
            << sibling->objectName().toStdString();
    }
    EXPECT_TRUE(window->pnl1->rect().contains(window->b_recording->geometry()));

    WriteRecording(false);
    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    const QPoint at = window->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    auto* opened = window->findChild<RecordingViewer*>();
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(opened->isWindow());
    EXPECT_TRUE(opened->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([opened] { return opened->Loaded(); }, kLoadWaitMs));
    EXPECT_EQ(opened->Recording().Size(), 7u);
}

TEST_F(SeveralRunsTest, FilesDroppedTogetherOpenOneViewerComparingTheOthersWithTheFirst) {
    OpenMainWindow();
    const QStringList paths = WriteRuns({{"viewed", viewed}, {"a", a}, {"b", b}});
    QMimeData dropped;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    dropped.setUrls(urls);
    QDragEnterEvent enter(window->rect().center(), Qt::CopyAction, &dropped, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    QDropEvent drop(window->rect().center(), Qt::CopyAction, &dropped, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    const QList<RecordingViewer*> opened = window->findChildren<RecordingViewer*>();
    ASSERT_EQ(opened.size(), 1);
    RecordingViewer* shown = opened.front();
    ASSERT_TRUE(
        QTest::qWaitFor([shown] { return shown->Loaded() && !shown->Reading(); }, kLoadWaitMs));
    EXPECT_EQ(shown->identity->text().section(QStringLiteral("　"), 0, 0),
              QStringLiteral("viewed.csv"));
    ASSERT_EQ(shown->ComparedCount(), 2u);
    EXPECT_EQ(shown->Compared(0).run.path, paths[1]);
    EXPECT_EQ(shown->Compared(1).run.path, paths[2]);
}

} // namespace

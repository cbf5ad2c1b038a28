// A stretch selected on the live charts: readings and events fed through the worker's view at
// times that a test clock gives, a Shift-drag on a chart, and the figures in their own window
// against figures computed here from the readings; a plain drag still zooms; the figures follow a
// reading that the selection takes in; the window's button clears the selection.

#include <QAccessible>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

#include "StretchFigures.h"
#include "WindowFixture.h"
#include "common/Clock.h"
#include "ui/LiveFigures.h"
#include "ui/StretchPanel.h"
#include "ui/TrendChart.h"

namespace {

// A reading as the worker shows it, and its second after 10:00:00 on 2026-12-12 (+08:00).
struct Reading {
    double sample;
    int second;
    double values[3];
};

// Ten readings a second apart, then three after a pause that no trapezoid bridges, numbered on
// as a second worker's are.
const Reading kReadings[] = {
    {1, 0, {12.0, 1.0, 12.0}},  {2, 1, {12.1, 1.1, 13.31}}, {3, 2, {12.2, 1.0, 12.2}},
    {4, 3, {11.9, 0.9, 10.71}}, {5, 4, {12.0, 1.2, 14.4}},  {6, 5, {12.3, 1.3, 15.99}},
    {7, 6, {12.2, 1.2, 14.64}}, {8, 7, {12.1, 1.0, 12.1}},  {9, 8, {12.0, 1.1, 13.2}},
    {10, 9, {12.0, 1.0, 12.0}}, {21, 30, {5.0, 0.5, 2.5}},  {22, 31, {5.1, 0.5, 2.55}},
    {23, 32, {5.0, 0.6, 3.0}},
};
// An event follows the reading of this sample, in the same second.
const struct {
    double afterSample;
    const char* text;
} kEvents[] = {{5, "SOUR:VOLT 12.00 -> OK"}, {22, "步骤 2"}};

platform::LocalDateTime At(int second) {
    return {2026, 12, 12, 10, second / 60, second % 60, 0, 480};
}

// The readings whose sample lies in [from, to], and the figures computed here from them.
std::vector<const Reading*> Inside(double from, double to) {
    std::vector<const Reading*> inside;
    for (const Reading& r : kReadings)
        if (r.sample >= from && r.sample <= to)
            inside.push_back(&r);
    return inside;
}

ExpectedFigures Compute(double from, double to) {
    const std::vector<const Reading*> inside = Inside(from, to);
    std::vector<TimedReading> timed;
    for (const Reading* r : inside)
        timed.push_back({r->second, {r->values[0], r->values[1], r->values[2]}});
    ExpectedFigures e = ComputeFigures(timed);
    for (const auto& event : kEvents)
        e.events += event.afterSample >= inside.front()->sample &&
                    event.afterSample <= inside.back()->sample;
    return e;
}

class LiveSelectionTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        SetLocalClock([this] { return now; });
        OpenMainWindow();
        for (const Reading& r : kReadings)
            Feed(r);
    }

    void Feed(const Reading& r) {
        now = At(r.second);
        window->AppendSample(r.sample, r.values[0], r.values[1], r.values[2]);
        for (const auto& event : kEvents)
            if (event.afterSample == r.sample)
                window->ShowCycleEvent(event.text);
    }

    // A left-drag on the chart from one sample to another, Shift held or not.
    void DragOver(TrendChart* chart, double fromKey, double toKey, Qt::KeyboardModifiers keys) {
        chart->replot();
        const int y = chart->axisRect()->rect().center().y();
        const QPoint from(int(std::lround(chart->xAxis->coordToPixel(fromKey))), y);
        const QPoint to(int(std::lround(chart->xAxis->coordToPixel(toKey))), y + 30);
        QTest::mousePress(chart, Qt::LeftButton, keys, from);
        QMouseEvent move(QEvent::MouseMove, to, chart->mapToGlobal(to), Qt::NoButton,
                         Qt::LeftButton, keys);
        QApplication::sendEvent(chart, &move);
        QTest::mouseRelease(chart, Qt::LeftButton, keys, to);
    }

    double Figure(const char* name) const { return PanelFigure(*window->Figures()->figures, name); }

    platform::LocalDateTime now = At(0);
};

TEST_F(LiveSelectionTest, AShiftDragSelectsOnEveryChartAndTheFiguresAreTheReadingsOwn) {
    EXPECT_EQ(window->Figures(), nullptr) << "no figures before a selection";
    const struct {
        const char* name;
        double from, to; // samples
        TrendChart* TFrmMain::*chart;
    } cases[] = {{"within one worker's readings", 3.6, 8.4, &TFrmMain::cht1},
                 {"across the pause to the next worker's", 9.6, 22.4, &TFrmMain::cht3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DragOver(window.get()->*c.chart, c.from, c.to, Qt::ShiftModifier);
        for (TrendChart* chart : {window->cht1, window->cht2, window->cht3}) {
            ASSERT_TRUE(chart->Selection()) << chart->objectName().toStdString();
            EXPECT_NEAR(chart->Selection()->lower, c.from, 0.2);
            EXPECT_NEAR(chart->Selection()->upper, c.to, 0.2);
        }
        ASSERT_NE(window->Figures(), nullptr);
        EXPECT_TRUE(window->Figures()->isVisible());
        EXPECT_TRUE(window->Figures()->isWindow());

        const std::vector<const Reading*> inside = Inside(c.from, c.to);
        EXPECT_EQ(window->Figures()->figures->Figure(QStringLiteral("from"))->text(),
                  QStringLiteral("2026-12-12T10:00:%1.000+08:00")
                      .arg(inside.front()->second, 2, 10, QLatin1Char('0')));
        EXPECT_EQ(Figure("duration"), inside.back()->second - inside.front()->second);
        ExpectFigures(*window->Figures()->figures, Compute(c.from, c.to));
    }
}

TEST_F(LiveSelectionTest, APlainDragStillZoomsNewReadingsInsideCountAndTheButtonClears) {
    window->SelectSamples(QCPRange(20.5, 30));
    EXPECT_EQ(Figure("readings"), 3);
    // A reading that the selection reaches takes its place in the figures; one beyond does not.
    Feed({24, 33, {5.0, 0.6, 3.0}});
    EXPECT_EQ(Figure("readings"), 4);
    Feed({31, 40, {5.0, 0.6, 3.0}});
    EXPECT_EQ(Figure("readings"), 4);

    const QCPRange before = window->cht1->xAxis->range();
    DragOver(window->cht1, 2, 8, Qt::NoModifier);
    EXPECT_NE(window->cht1->xAxis->range(), before) << "the plain drag zoomed";
    EXPECT_NEAR(window->cht1->Selection()->lower, 20.5, 0.2) << "and left the selection";

    window->Figures()->clear->click();
    for (TrendChart* chart : {window->cht1, window->cht2, window->cht3})
        EXPECT_FALSE(chart->Selection()) << chart->objectName().toStdString();
    EXPECT_FALSE(window->Figures()->isVisible());
}

} // namespace

namespace {

// The charts draw the readings the selection's figures come from, with no copy of their own: a
// long history leaves each series only the points its width shows, yet every reading is still
// there to export and to hover, with its own value.
TEST_F(WindowTest, TheChartsDrawTheWindowsReadingsWithoutACopyOfTheirOwn) {
    OpenMainWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    constexpr int kSamples = 5000;
    for (int x = 1; x <= kSamples; ++x)
        window->AppendSample(x, 10 + x % 7, 1 + x % 3, 10 * (1 + x % 3));
    window->cht2->replot(QCustomPlot::rpImmediateRefresh);

    TrendChart* chart = window->cht2;
    EXPECT_LE(chart->Series()->dataCount(), 4 * chart->axisRect()->width() + 2);
    EXPECT_EQ(chart->LastKey(), kSamples);
    const std::string path = dir.Path() + "current.csv";
    ASSERT_TRUE(chart->ExportPoints(QString::fromStdString(path)));
    const std::string csv = testsupport::ReadFile(path);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), kSamples + 1);
    EXPECT_NE(csv.find("\r\n4999,2\r\n5000,3\r\n"), std::string::npos);
    // Hovering names the reading nearest the pointer with that reading's own value.
    const QPoint middle(int(chart->xAxis->coordToPixel(2500)), chart->axisRect()->center().y());
    const QStringList tip = chart->PointTip(middle).split(QLatin1Char('\n'));
    ASSERT_GE(tip.size(), 2) << chart->PointTip(middle).toStdString();
    const int sample = tip[0].mid(3).toInt();
    EXPECT_NEAR(sample, 2500, 40);
    EXPECT_EQ(tip[1], QStringLiteral("%1 A").arg(1 + sample % 3));
}

} // namespace

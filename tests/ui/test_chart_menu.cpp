// A chart's right-click menu (save, copy, export, reset), its wheel zoom and its point tool tip,
// through the real widget offscreen; and the time line that the tool tip reads.

#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <filesystem>
#include <gtest/gtest.h>

#include "ChartFixture.h"
#include "support/TestSupport.h"
#include "ui/SampleTimeline.h"
#include "ui/TrendChart.h"

namespace {

// A moment of the supply's day: 11 December 2026, 14:03:27 local time.
const qint64 kStartMs = QDateTime(QDate(2026, 12, 11), QTime(14, 3, 27)).toMSecsSinceEpoch();

// Every test starts from 100 points: sample x has value x % 30 + 0.25 and time kStartMs + (x - 1)
// s. Sample 50, for example, reads 20.25 at 49 s after kStartMs.
class ChartMenuTest : public ChartFixture {
protected:
    void SetUp() override {
        ChartFixture::SetUp();
        chart.SetValueUnit(QStringLiteral("V"), QStringLiteral("voltage_V"));
        // One point a second; sample 50 arrives at 14:04:17.
        for (int x = 1; x <= 100; ++x)
            chart.AppendPoint(x, (x % 30) + 0.25, kStartMs + (x - 1) * 1000);
        // The replot lays out the axes, so the pixel and coordinate conversions below are valid.
        chart.replot();
        // The chooser returns chosenPath instead of opening a file dialog. An empty path stands
        // for a cancel.
        chart.SetPathChooser([this](const QString&, const QString&) { return chosenPath; });
    }

    QMenu* Menu() const { return chart.findChild<QMenu*>(QStringLiteral("chartMenu")); }

    // Opens the menu with a right click and triggers the action with that text.
    void Choose(const QString& text) {
        // The right click lands in the middle of the plot area, not on the margins or axes.
        QTest::mouseClick(&chart, Qt::RightButton, {}, PlotCentre());
        ASSERT_TRUE(Menu()->isVisible()) << "a right click opened no menu";
        QAction* chosen = nullptr;
        for (QAction* action : Menu()->actions())
            if (action->text() == text)
                chosen = action;
        ASSERT_NE(chosen, nullptr) << text.toStdString();
        // The menu is hidden first, so it is no longer open when the triggered action raises its
        // own dialog or box.
        Menu()->hide();
        chosen->trigger();
    }

    QPoint PlotCentre() const { return chart.axisRect()->rect().center(); }
    QPoint PixelOfSample(double x) const {
        // The pixel is rounded to the nearest whole pixel at mid-height of the plot.
        return QPoint(int(std::lround(chart.xAxis->coordToPixel(x))), PlotCentre().y());
    }

    void Wheel(QPoint at, int notches) {
        // Each notch is 120 eighths of a degree on the vertical angle.
        QWheelEvent wheel(at, chart.mapToGlobal(at), QPoint(), QPoint(0, 120 * notches),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&chart, &wheel);
    }

    testsupport::TempDir dir;
    QString chosenPath;
};

TEST_F(ChartMenuTest, ARightClickOpensTheMenuARightDragPansInstead) {
    QTest::mouseClick(&chart, Qt::RightButton, {}, PlotCentre());
    ASSERT_TRUE(Menu()->isVisible());
    QStringList texts;
    for (QAction* action : Menu()->actions())
        texts << action->text();
    EXPECT_EQ(texts, QStringList({QStringLiteral("保存图片…"), QStringLiteral("复制图片"),
                                  QStringLiteral("导出数据…"), QStringLiteral("复位缩放")}));
    Menu()->hide();

    const QCPRange before = chart.xAxis->range();
    const QPoint from = PlotCentre();
    QTest::mousePress(&chart, Qt::RightButton, {}, from);
    // The move carries RightButton as a held button, which makes it a drag rather than a hover.
    QMouseEvent move(QEvent::MouseMove, from + QPoint(40, 0), chart.mapToGlobal(from), Qt::NoButton,
                     Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(&chart, &move);
    QTest::mouseRelease(&chart, Qt::RightButton, {}, from + QPoint(40, 0));
    EXPECT_FALSE(Menu()->isVisible()) << "a pan opened the menu";
    // Dragging right by 40 pixels brings earlier samples into view, so the lower bound falls.
    EXPECT_LT(chart.xAxis->range().lower, before.lower);
}

struct PictureCase {
    const char* name;
    const char* chosen; // the name given in the dialog
    const char* saved;  // the file that results
    const char* format; // what its bytes say it is: an image format, or "PDF"
};

class SavePicture : public ChartMenuTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(SavePicture, TakesTheKindFromTheExtensionAtLeastAtTheChartsSize) {
    chosenPath = QString::fromStdString(dir.Path() + GetParam().chosen);
    Choose(QStringLiteral("保存图片…"));
    const QString saved = QString::fromStdString(dir.Path() + GetParam().saved);
    ASSERT_TRUE(QFile::exists(saved)) << saved.toStdString();
    if (std::string(GetParam().format) == "PDF") {
        // A PDF is checked by its leading bytes, since QImageReader does not read PDF.
        EXPECT_EQ(testsupport::ReadFile(saved.toStdString()).substr(0, 5), "%PDF-");
        return;
    }
    QImageReader reader(saved);
    EXPECT_EQ(reader.format(), QByteArray(GetParam().format));
    const QImage image = reader.read();
    // Either side may be larger than the widget, but neither may be smaller.
    EXPECT_GE(image.width(), chart.width());
    EXPECT_GE(image.height(), chart.height());
}

// The chosen extension is kept as typed, even in capitals. A name without one gets .png.
const PictureCase kPictures[] = {
    {"Png", "c.png", "c.png", "png"},
    {"Jpg", "c.JPG", "c.JPG", "jpeg"},
    {"Pdf", "c.pdf", "c.pdf", "PDF"},
    {"NoExtensionBecomesPng", "c", "c.png", "png"},
};
INSTANTIATE_TEST_SUITE_P(Kinds, SavePicture, ::testing::ValuesIn(kPictures),
                         [](const auto& info) { return std::string(info.param.name); });

// With an empty chosen path, both save and export write nothing, and the directory stays empty.
TEST_F(ChartMenuTest, ACancelledDialogSavesNothing) {
    chosenPath.clear();
    Choose(QStringLiteral("保存图片…"));
    Choose(QStringLiteral("导出数据…"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST_F(ChartMenuTest, CopyPutsThePictureOnTheClipboard) {
    QApplication::clipboard()->clear();
    Choose(QStringLiteral("复制图片"));
    const QImage image = QApplication::clipboard()->image();
    EXPECT_GE(image.width(), chart.width());
    EXPECT_GE(image.height(), chart.height());
}

TEST_F(ChartMenuTest, ExportWritesEveryPointAsCsv) {
    chart.AppendPoint(101, 1e-5);
    chosenPath = QString::fromStdString(dir.Path() + "points.csv");
    Choose(QStringLiteral("导出数据…"));
    // The header uses the column name given to SetValueUnit, and lines end in CRLF. Sample 1 gives
    // "1,1.25".
    std::string expected = "sample,voltage_V\r\n";
    for (int x = 1; x <= 100; ++x)
        expected += std::to_string(x) + "," + std::to_string(x % 30) + ".25\r\n";
    // The tiny value is written in exponent form, as 1e-05, not padded with zeros.
    expected += "101,1e-05\r\n";
    EXPECT_EQ(testsupport::ReadFile(dir.Path() + "points.csv"), expected);
}

TEST_F(ChartMenuTest, AnExportThatCannotBeWrittenSaysSo) {
    // A directory where the file should go: the box appears and is dismissed.
    const QString path = QString::fromStdString(dir.Path());
    QString shown;
    // A zero-delay timer fires inside the box's modal loop. It records the box's text and accepts
    // it, so ExportPoints can return.
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    EXPECT_FALSE(chart.ExportPoints(path));
    // The path, then the system's reason in brackets.
    const QString head = QStringLiteral("无法导出数据：") + path + QStringLiteral("（");
    EXPECT_TRUE(shown.startsWith(head)) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("）"))) << shown.toStdString();
    // The + 1 allows for the closing bracket, so at least one character of reason must stand
    // between the brackets.
    EXPECT_GT(shown.size(), head.size() + 1) << "a reason is given";
}

TEST_F(ChartMenuTest, TheWheelZoomsTheSampleAxisAroundThePointerAndResetUndoes) {
    const QPoint at = PixelOfSample(70);
    const double keyAt = chart.xAxis->pixelToCoord(at.x());
    Wheel(at, 2);
    const QCPRange zoomed = chart.xAxis->range();
    // The full range 1 to 100 spans 99, so two notches must cut it by more than a quarter.
    EXPECT_LT(zoomed.size(), 99 * 0.75);
    EXPECT_NEAR(chart.xAxis->pixelToCoord(at.x()), keyAt, 1e-9) << "the pointer's sample moved";
    EXPECT_EQ(chart.yAxis->range(), QCPRange(0, 30)) << "the value axis moved";
    chart.AppendPoint(101, 1);
    // While zoomed, a new point leaves the range alone.
    EXPECT_EQ(chart.xAxis->range(), zoomed) << "a new point undid the zoom";
    Wheel(at, -4);
    EXPECT_GT(chart.xAxis->range().size(), zoomed.size());

    Choose(QStringLiteral("复位缩放"));
    // Reset fits all points, now 1 to 101, and later points widen the range again, giving 1 to
    // 102.
    EXPECT_EQ(chart.xAxis->range(), QCPRange(1, 101));
    chart.AppendPoint(102, 1);
    EXPECT_EQ(chart.xAxis->range(), QCPRange(1, 102));
}

TEST_F(ChartMenuTest, HoveringNamesTheNearestPointWithItsUnitAndTime) {
    const QPoint at = PixelOfSample(50.3);
    QHelpEvent help(QEvent::ToolTip, at, chart.mapToGlobal(at));
    QApplication::sendEvent(&chart, &help);
    // Sample 50.3 is nearest to 50, whose value is 50 % 30 + 0.25 = 20.25. It arrives 49 s after
    // kStartMs. The value is formatted with the current locale's separator.
    const QString expected = QStringLiteral("样本 50\n") + QLocale().toString(20.25, 'g', 10) +
                             QStringLiteral(" V\n2026-12-11 14:04:16");
    EXPECT_EQ(QToolTip::text(), expected);
    EXPECT_EQ(chart.PointTip(chart.axisRect()->rect().topLeft() - QPoint(5, 5)), QString())
        << "a tip outside the plot";
    // With the line hidden, even a point inside the plot gives no tip.
    chart.SetSeriesShown(false);
    EXPECT_EQ(chart.PointTip(at), QString()) << "a tip for a hidden line";
}

// ---- The time line ---------------------------------------------------------------------------

TEST(SampleTimeline, GivesEachPointItsTimeWithFewPieces) {
    SampleTimeline times;
    std::vector<std::pair<double, int64_t>> points;
    int64_t ms = 1'000'000;
    for (int x = 1; x <= 3000; ++x) {
        // A steady pace with a few milliseconds of jitter; a missed poll every 500 samples and
        // a new worker (a pause of a minute) at 2000.
        ms += 1000 + (x * 7919) % 7 - 3 + (x % 500 == 0 ? 1000 : 0) + (x == 2000 ? 60000 : 0);
        times.Add(x, ms);
        points.emplace_back(x, ms);
    }
    for (const auto& [x, at] : points)
        ASSERT_NEAR(double(*times.TimeAt(x)), double(at), SampleTimeline::kToleranceMs) << x;
    // One piece for each stretch between the pauses.
    EXPECT_LE(times.PieceCount(), 7u);
    // A key before the first sample has no time.
    EXPECT_FALSE(times.TimeAt(0.5).has_value());
}

TEST(SampleTimeline, PointsOutOfOrderLeaveNoTimes) {
    SampleTimeline times;
    times.Add(1, 1000);
    times.Add(2, 2000);
    // After a key arrives below the previous one, neither 2 nor the later 3 gets a time.
    times.Add(1.5, 3000);
    times.Add(3, 4000);
    EXPECT_FALSE(times.TimeAt(2).has_value());
    EXPECT_FALSE(times.TimeAt(3).has_value());
}

} // namespace

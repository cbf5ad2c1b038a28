#include "TrendChart.h"

#include <QDateTime>
#include <algorithm>
#include <stdexcept>

#include "ColumnSampling.h"
#include "platform/Platform.h"
#include "record/CsvFormat.h"
#include "review/LiveReadings.h"

namespace {

// A channel of the readings as the column sampling reads it.
struct ReadingsLine {
    const LiveReadings& readings;
    Channel channel;

    double Key(std::size_t i) const { return readings.SampleAt(i); }
    double Value(std::size_t i) const { return readings.Data().Value(channel, i); }
    ExtremaPyramid::Extrema Extremes(std::size_t first, std::size_t last) const {
        return readings.Data().Extremes(channel, first, last);
    }
};

} // namespace

TrendChart::TrendChart(const QString& objectName, const QString& seriesTitle, QWidget* parent)
    : ChartView(objectName, QStringLiteral("TDBChart"), seriesTitle, parent) {
    // Left-drag zooms into a rectangle; right-drag pans; double-click undoes. With Shift held a
    // left-drag selects instead: the plain drag keeps the zoom that the live charts always had.
    setSelectionRectMode(QCP::srmZoom);
    SetSelectionModifiers(Qt::ShiftModifier);
    axisRect()->setRangeZoomAxes(xAxis, yAxis);
    connect(AddMenuAction(tr("导出数据…")), &QAction::triggered, this,
            &TrendChart::AskAndExportPoints);

    yAxis->setRange(0, 0);
    replot();
}

void TrendChart::SetLeftMinimum(double minimum) {
    if (minimum > leftMaximum_)
        throw std::runtime_error("Axis Minimum Value must be <= Maximum");
    leftMinimum_ = minimum;
    ShowAll();
}

void TrendChart::SetLeftMaximum(double maximum) {
    if (maximum < leftMinimum_)
        throw std::runtime_error("Axis Maximum Value must be >= Minimum");
    leftMaximum_ = maximum;
    ShowAll();
}

void TrendChart::AppendPoint(double x, double y) {
    AppendPoint(x, y, QDateTime::currentMSecsSinceEpoch());
}

void TrendChart::DrawReadings(const LiveReadings& readings, Channel channel) {
    readings_ = &readings;
    channel_ = channel;
    // The points are reduced to the pixel columns already.
    Series()->setAdaptiveSampling(false);
    // The width is known once the layout is done, right before the drawing.
    connect(this, &QCustomPlot::afterLayout, this, &TrendChart::TakeVisiblePoints);
}

void TrendChart::TakeVisiblePoints() {
    QVector<QCPGraphData> points;
    const std::size_t count = PointCount();
    if (count > 0 && axisRect()->width() > 0) {
        // One point beyond each edge, so that the line runs on to the edge.
        const QCPRange shown = xAxis->range();
        std::size_t first = FirstFrom(shown.lower);
        first -= first > 0 ? 1 : 0;
        const std::size_t last = std::min(count, FirstFrom(shown.upper) + 1);
        columns::AppendVisible(*xAxis, ReadingsLine{*readings_, channel_}, first, last, points);
    }
    Series()->data()->set(points, true);
}

std::size_t TrendChart::PointCount() const {
    return readings_ ? readings_->Data().Size() : std::size_t(Series()->data()->size());
}

double TrendChart::KeyAt(std::size_t index) const {
    return readings_ ? readings_->SampleAt(index) : Series()->data()->at(int(index))->key;
}

double TrendChart::ValueAt(std::size_t index) const {
    return readings_ ? readings_->Data().Value(channel_, index)
                     : Series()->data()->at(int(index))->value;
}

std::size_t TrendChart::FirstFrom(double key) const {
    if (readings_)
        return readings_->FirstFrom(key);
    const QCPGraphDataContainer& points = *Series()->data();
    return std::size_t(points.findBegin(key, false) - points.constBegin());
}

void TrendChart::AppendPoint(double x, double y, qint64 atMs) {
    if (!readings_)
        Series()->Add(x, y);
    times_.Add(x, atMs);
    if (!zoomed_)
        FollowSamples();
    ScheduleRedraw();
}

double TrendChart::LastKey() const {
    const std::size_t count = PointCount();
    return count == 0 ? 0 : KeyAt(count - 1);
}

void TrendChart::FollowSamples() {
    const std::size_t count = PointCount();
    if (count > 0)
        xAxis->setRange(KeyAt(0), KeyAt(count - 1));
}

void TrendChart::ShowAll() {
    zoomed_ = false;
    // QCustomPlot widens an empty range; a 0 to 0 axis is still drawn as the engine chooses.
    yAxis->setRange(leftMinimum_, leftMaximum_);
    FollowSamples();
    ScheduleRedraw();
}

void TrendChart::processRectZoom(QRect rect, QMouseEvent* event) {
    // A drag up or to the left gives a rectangle of negative size.
    const QRect dragged = rect.normalized();
    if (dragged.width() < MinimumZoomPixels && dragged.height() < MinimumZoomPixels) {
        ScheduleRedraw(); // takes the rectangle off the chart
        return;
    }
    zoomed_ = true;
    QCustomPlot::processRectZoom(dragged, event);
}

// ---- Export and hover ---------------------------------------------------------------------------

void TrendChart::SetValueUnit(const QString& unit, const QString& columnName) {
    unit_ = unit;
    columnName_ = columnName;
}

void TrendChart::AskAndExportPoints() {
    const QString path = AskPath(tr("导出数据"), QStringLiteral("CSV (*.csv)"));
    if (!path.isEmpty())
        ExportPoints(path);
}

bool TrendChart::ExportPoints(const QString& path) {
    // The same rules as the recordings: "." decimals, RFC 4180 fields, CR LF, UTF-8 without BOM.
    std::string text = "sample," + CsvField(columnName_.toStdString()) + "\r\n";
    for (std::size_t i = 0; i < PointCount(); ++i)
        text += CsvNumber(KeyAt(i)) + ',' + CsvNumber(ValueAt(i)) + "\r\n";
    // Whole or not at all, as the settings are saved; a refusal says the system's reason.
    std::error_code why;
    const bool saved = platform::ReplaceFileAtomically(path.toStdString(), text, &why);
    if (!saved)
        ShowFailure(
            tr("无法导出数据：%1（%2）").arg(path, QString::fromLocal8Bit(why.message().c_str())));
    return saved;
}

QString TrendChart::PointTip(const QPoint& pos) const {
    const std::size_t count = PointCount();
    // A hidden line has no points to name.
    if (count == 0 || !SeriesShown() || !axisRect()->rect().contains(pos))
        return QString();
    const double key = xAxis->pixelToCoord(pos.x());
    std::size_t nearest = FirstFrom(key);
    if (nearest == count || (nearest > 0 && key - KeyAt(nearest - 1) < KeyAt(nearest) - key))
        --nearest;
    const QLocale locale;
    QString tip = tr("样本 %1\n%2 %3")
                      .arg(QString::number(KeyAt(nearest), 'g', 15),
                           locale.toString(ValueAt(nearest), 'g', 10), unit_);
    if (const std::optional<int64_t> ms = times_.TimeAt(KeyAt(nearest)))
        tip += QLatin1Char('\n') +
               QDateTime::fromMSecsSinceEpoch(*ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return tip;
}

#include "TrendChart.h"

#include <QDateTime>
#include <algorithm>
#include <stdexcept>

#include "platform/Platform.h"
#include "record/CsvFormat.h"

TrendChart::TrendChart(const QString& objectName, const QString& seriesTitle, QWidget* parent)
    : ChartView(objectName, QStringLiteral("TDBChart"), seriesTitle, parent) {
    // Left-drag zooms into a rectangle; right-drag pans; double-click undoes. With Shift held a
    // left-drag selects instead: the plain drag keeps the zoom that the live charts always had.
    setSelectionRectMode(QCP::srmZoom);
    SetSelectionModifiers(Qt::ShiftModifier);
    axisRect()->setRangeZoomAxes(xAxis, yAxis);
    connect(AddMenuAction(QStringLiteral("导出数据…")), &QAction::triggered, this,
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

void TrendChart::AppendPoint(double x, double y, qint64 atMs) {
    Series()->Add(x, y);
    times_.Add(x, atMs);
    if (!zoomed_)
        FollowSamples();
    ScheduleRedraw();
}

double TrendChart::LastKey() const {
    const auto& points = *Series()->data();
    return points.isEmpty() ? 0 : (points.constEnd() - 1)->key;
}

void TrendChart::FollowSamples() {
    bool found = false;
    const QCPRange keys = Series()->getKeyRange(found);
    if (found)
        xAxis->setRange(keys);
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
    const QString path = AskPath(QStringLiteral("导出数据"), QStringLiteral("CSV (*.csv)"));
    if (!path.isEmpty())
        ExportPoints(path);
}

bool TrendChart::ExportPoints(const QString& path) {
    // The same rules as the recordings: "." decimals, RFC 4180 fields, CR LF, UTF-8 without BOM.
    std::string text = "sample," + CsvField(columnName_.toStdString()) + "\r\n";
    for (const QCPGraphData& point : *Series()->data())
        text += CsvNumber(point.key) + ',' + CsvNumber(point.value) + "\r\n";
    // Whole or not at all, as the settings are saved; a refusal says the system's reason.
    std::error_code why;
    const bool saved = platform::ReplaceFileAtomically(path.toStdString(), text, &why);
    if (!saved)
        ShowFailure(QStringLiteral("无法导出数据：%1（%2）")
                        .arg(path, QString::fromLocal8Bit(why.message().c_str())));
    return saved;
}

QString TrendChart::PointTip(const QPoint& pos) const {
    const QCPGraphDataContainer& points = *Series()->data();
    // A hidden line has no points to name.
    if (points.isEmpty() || !SeriesShown() || !axisRect()->rect().contains(pos))
        return QString();
    const double key = xAxis->pixelToCoord(pos.x());
    auto nearest = std::lower_bound(points.constBegin(), points.constEnd(), key,
                                    [](const QCPGraphData& p, double k) { return p.key < k; });
    if (nearest == points.constEnd() ||
        (nearest != points.constBegin() && key - (nearest - 1)->key < nearest->key - key))
        --nearest;
    const QLocale locale;
    QString tip = QStringLiteral("样本 %1\n%2 %3")
                      .arg(QString::number(nearest->key, 'g', 15),
                           locale.toString(nearest->value, 'g', 10), unit_);
    if (const std::optional<int64_t> ms = times_.TimeAt(nearest->key))
        tip += QLatin1Char('\n') +
               QDateTime::fromMSecsSinceEpoch(*ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return tip;
}

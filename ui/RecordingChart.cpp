#include "RecordingChart.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>

namespace {

const QColor kEventColor(230, 120, 0);
const QColor kOverlayColor(220, 40, 60);
// An event mark answers hovering within this many pixels.
constexpr int kMarkReachPixels = 4;
constexpr double kSecondsPerDay = 86400;

QString KeyText(double key) {
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(key * 1000)), Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

} // namespace

// The events as marks on the time axis: a dashed line over the plot and a notch on the axis,
// drawn for the visible ones only, however many the recording holds.
class EventMarks : public QCPLayerable {
public:
    EventMarks(QCustomPlot* plot, const QColor& colour) : QCPLayerable(plot), colour_(colour) {}

    std::vector<std::pair<double, QString>> events; // in order of key

    // The event whose mark is nearest the pixel column, within reach.
    const std::pair<double, QString>* At(int pixel) const {
        QCPAxis* axis = parentPlot()->xAxis;
        const auto first = Visible(axis->pixelToCoord(pixel - kMarkReachPixels));
        const std::pair<double, QString>* nearest = nullptr;
        double distance = kMarkReachPixels + 1;
        for (auto it = first;
             it != events.end() && it->first <= axis->pixelToCoord(pixel + kMarkReachPixels);
             ++it) {
            const double d = std::abs(axis->coordToPixel(it->first) - pixel);
            if (d < distance) {
                distance = d;
                nearest = &*it;
            }
        }
        return nearest;
    }

protected:
    void applyDefaultAntialiasingHint(QCPPainter* painter) const override {
        applyAntialiasingHint(painter, false, QCP::aeItems);
    }
    QRect clipRect() const override {
        return parentPlot()->axisRect()->rect().adjusted(0, 0, 0, 6);
    }
    void draw(QCPPainter* painter) override {
        QCPAxis* axis = parentPlot()->xAxis;
        const QRect area = parentPlot()->axisRect()->rect();
        const QCPRange shown = axis->range();
        QPen dashed(colour_, 1, Qt::DashLine);
        for (auto it = Visible(shown.lower); it != events.end() && it->first <= shown.upper; ++it) {
            const double x = axis->coordToPixel(it->first);
            painter->setPen(dashed);
            painter->drawLine(QLineF(x, area.top(), x, area.bottom()));
            painter->setPen(QPen(colour_, 3));
            painter->drawLine(QLineF(x, area.bottom() - 6, x, area.bottom() + 4));
        }
    }

private:
    std::vector<std::pair<double, QString>>::const_iterator Visible(double fromKey) const {
        return std::lower_bound(
            events.begin(), events.end(), fromKey,
            [](const std::pair<double, QString>& event, double key) { return event.first < key; });
    }

    QColor colour_;
};

RecordingChart::RecordingChart(const QString& objectName, const QString& title, const QString& unit,
                               QWidget* parent)
    : ChartView(objectName, QStringLiteral("%1 (%2)").arg(title, unit), title, parent),
      unit_(unit) {
    axisRect()->setMinimumMargins(QMargins(kLeftMarginPixels, 15, 15, 15));
    auto ticker = QSharedPointer<QCPAxisTickerDateTime>::create();
    // Keys are the recording's local time already.
    ticker->setDateTimeSpec(Qt::UTC);
    ticker->setDateTimeFormat(QStringLiteral("HH:mm:ss"));
    xAxis->setTicker(ticker);

    marks_ = new EventMarks(this, kEventColor);
    marks_->setLayer(QStringLiteral("grid"));
    overlayMarks_ = new EventMarks(this, kOverlayColor);
    overlayMarks_->setLayer(QStringLiteral("grid"));
}

void RecordingChart::AppendPoint(double key, double value) {
    Series()->Add(key, value);
    ScheduleRedraw();
}

void RecordingChart::SetEvents(std::vector<std::pair<double, QString>> events) {
    marks_->events = std::move(events);
    ScheduleRedraw();
}

void RecordingChart::SetOverlayEvents(std::vector<std::pair<double, QString>> events) {
    overlayMarks_->events = std::move(events);
    ScheduleRedraw();
}

void RecordingChart::SetWholeRange(const QCPRange& keys, const QCPRange& values) {
    wholeKeys_ = keys;
    wholeValues_ = values;
    auto ticker = xAxis->ticker().staticCast<QCPAxisTickerDateTime>();
    ticker->setDateTimeFormat(CrossesMidnight(keys) ? QStringLiteral("HH:mm:ss\nyyyy-MM-dd")
                                                    : QStringLiteral("HH:mm:ss"));
}

bool RecordingChart::CrossesMidnight(const QCPRange& keys) {
    return std::floor(keys.lower / kSecondsPerDay) != std::floor(keys.upper / kSecondsPerDay);
}

void RecordingChart::ShowAll() {
    xAxis->setRange(wholeKeys_);
    // A flat line gets some room above and below it.
    const double margin =
        std::max(wholeValues_.size() * 0.05, std::max(std::abs(wholeValues_.upper) * 0.01, 0.01));
    yAxis->setRange(wholeValues_.lower - margin, wholeValues_.upper + margin);
    ScheduleRedraw();
}

QColor RecordingChart::OverlayColour() {
    return kOverlayColor;
}

QCPGraph* RecordingChart::Overlay() {
    if (!overlay_) {
        overlay_ = addGraph(xAxis, yAxis);
        overlay_->setPen(QPen(kOverlayColor, 1));
        overlay_->setAdaptiveSampling(true);
    }
    return overlay_;
}

// ---- Hovering ----------------------------------------------------------------------------------

QString RecordingChart::PointTip(const QPoint& pos) const {
    if (!axisRect()->rect().contains(pos))
        return QString();
    for (const EventMarks* marks : {marks_, overlayMarks_})
        if (const auto* mark = marks->At(pos.x()))
            return KeyText(mark->first) + QLatin1Char('\n') + mark->second;
    const QCPGraphDataContainer& points = *Series()->data();
    if (points.isEmpty() || !SeriesShown())
        return QString();
    const double key = xAxis->pixelToCoord(pos.x());
    auto nearest = points.findBegin(key, false);
    if (nearest != points.constBegin() &&
        (nearest == points.constEnd() || key - (nearest - 1)->key < nearest->key - key))
        --nearest;
    if (std::isnan(nearest->value))
        return KeyText(nearest->key) + QStringLiteral("\n无读数");
    return KeyText(nearest->key) + QLatin1Char('\n') + QLocale().toString(nearest->value, 'g', 10) +
           QLatin1Char(' ') + unit_;
}

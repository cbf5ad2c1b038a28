#include "RecordingChart.h"

#include <QCoreApplication>
#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <optional>

#include "ColumnSampling.h"

namespace {

const QColor kEventColor(230, 120, 0);
// The overlaid runs' colours: apart from each other, from the viewed run's blue and from the
// events' orange, and dark enough to read as text on white.
const QColor kOverlayColours[RecordingChart::kOverlays] = {
    {220, 40, 60},  {20, 150, 60}, {140, 70, 200}, {150, 95, 30},
    {215, 50, 170}, {0, 150, 165}, {90, 90, 90}};
// An event mark answers hovering within this many pixels.
constexpr int kMarkReachPixels = 4;
constexpr double kSecondsPerDay = 86400;
// A mark that stands for several events names this many of them.
constexpr std::size_t kTipEvents = 5;

QString KeyText(double key) {
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(key * 1000)), Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// What hovering over an event mark shows: the event's time and text, or for a mark that stands
// for several, their count, the first's and the last's time and the first few texts.
template <class Events> QString MarkTip(Events first, std::size_t count) {
    if (count == 1)
        return KeyText(first->first) + QLatin1Char('\n') + first->second;
    const QString heading =
        QCoreApplication::translate("RecordingChart", "%n 个事件（%1 至 %2）", nullptr, int(count));
    QStringList lines{
        heading.arg(KeyText(first->first), KeyText((first + long(count) - 1)->first))};
    for (std::size_t e = 0; e < std::min(count, kTipEvents); ++e)
        lines << (first + long(e))->second;
    if (count > kTipEvents)
        lines << QStringLiteral("…");
    return lines.join(QLatin1Char('\n'));
}

// What the line shows in the key axis' range: its readings there and one beyond each edge (so
// that the line runs on to the edge), reduced per run between two breaks, with a point without
// value halfway across each break.
QVector<QCPGraphData> VisiblePoints(const QCPAxis& keyAxis, const ChartLine& line) {
    QVector<QCPGraphData> points;
    const std::size_t size = line.Size();
    if (size == 0)
        return points;
    const QCPRange shown = keyAxis.range();
    std::size_t first = columns::FirstKeyFrom(line, 0, size, shown.lower);
    first -= first > 0 ? 1 : 0;
    const std::size_t last =
        std::min(size, columns::FirstKeyFrom(line, first, size, shown.upper) + 1);
    const std::vector<std::size_t>& breaks = line.Breaks();
    auto nextBreak = std::upper_bound(breaks.begin(), breaks.end(), first);
    for (std::size_t from = first;; ++nextBreak) {
        const std::size_t to = nextBreak != breaks.end() && *nextBreak < last ? *nextBreak : last;
        columns::AppendVisible(keyAxis, line, from, to, points);
        if (to == last)
            break;
        points.append(QCPGraphData((line.Key(to - 1) + line.Key(to)) / 2, qQNaN()));
        from = to;
    }
    // Two runs that meet inside one pixel column may reach past each other there: by less than a
    // pixel, but the points must stay in order of key.
    for (int i = 1; i < points.size(); ++i)
        points[i].key = std::max(points[i].key, points[i - 1].key);
    return points;
}

} // namespace

// The events as marks on the time axis: a dashed line over the plot and a notch on the axis.
// Events closer together than a mark's width share one mark, drawn at the first of them, so that a
// month of events thins out to marks apart from each other and only zooming in parts them; the
// work is per mark drawn, however many events the recording holds.
class EventMarks : public QCPLayerable {
public:
    using Event = std::pair<double, QString>;
    // The events that share a mark: [first, first + count).
    struct Mark {
        std::vector<Event>::const_iterator first;
        std::size_t count;
    };

    EventMarks(QCustomPlot* plot, const QColor& colour) : QCPLayerable(plot), colour_(colour) {}

    std::vector<Event> events; // in order of key

    // The marks that the key axis' range shows, in order.
    std::vector<Mark> Shown() const {
        QCPAxis* axis = parentPlot()->xAxis;
        const QCPRange shown = axis->range();
        std::vector<Mark> marks;
        for (auto it = FirstFrom(events.begin(), shown.lower);
             it != events.end() && it->first <= shown.upper;) {
            const double markEnd = axis->pixelToCoord(axis->coordToPixel(it->first) + kMarkPixels);
            const auto next = std::max(FirstFrom(it, markEnd), it + 1);
            marks.push_back({it, std::size_t(next - it)});
            it = next;
        }
        return marks;
    }

    // The mark nearest the pixel column, within reach; none while the marks are hidden.
    std::optional<Mark> At(int pixel) const {
        if (!visible())
            return std::nullopt;
        std::optional<Mark> nearest;
        double distance = kMarkReachPixels + 1;
        for (const Mark& mark : Shown()) {
            const double d = std::abs(parentPlot()->xAxis->coordToPixel(mark.first->first) - pixel);
            if (d < distance) {
                distance = d;
                nearest = mark;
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
        QPen dashed(colour_, 1, Qt::DashLine);
        for (const Mark& mark : Shown()) {
            const double x = axis->coordToPixel(mark.first->first);
            painter->setPen(dashed);
            painter->drawLine(QLineF(x, area.top(), x, area.bottom()));
            painter->setPen(QPen(colour_, 3));
            painter->drawLine(QLineF(x, area.bottom() - 6, x, area.bottom() + 4));
        }
    }

private:
    // A mark is as wide as hovering reaches it on either side.
    static constexpr int kMarkPixels = 2 * kMarkReachPixels;

    std::vector<Event>::const_iterator FirstFrom(std::vector<Event>::const_iterator from,
                                                 double key) const {
        return std::lower_bound(from, events.cend(), key,
                                [](const Event& event, double k) { return event.first < k; });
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

    PlaceLegendBesideTitle();
    marks_ = new EventMarks(this, kEventColor);
    marks_->setLayer(QStringLiteral("grid"));
    for (int slot = 0; slot < kOverlays; ++slot) {
        overlays_[slot].marks = new EventMarks(this, kOverlayColours[slot]);
        overlays_[slot].marks->setLayer(QStringLiteral("grid"));
    }

    connect(xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            &RecordingChart::TakeVisiblePoints);
    // The width is known once the layout is done, right before the drawing.
    connect(this, &QCustomPlot::afterLayout, this, [this] {
        if (axisRect()->width() != pointsTakenAtWidth_)
            TakeVisiblePoints();
    });
}

void RecordingChart::PlaceLegendBesideTitle() {
    axisRect()->insetLayout()->take(legend);
    title_ = plotLayout()->element(0, 0);
    plotLayout()->take(title_);
    titleRow_ = new QCPLayoutGrid;
    plotLayout()->addElement(0, 0, titleRow_);
    titleRow_->addElement(0, 0, title_);
    titleRow_->addElement(0, 1, legend);
    // The legend takes what its entries need, the title the rest.
    titleRow_->setColumnStretchFactor(1, 0.001);
    legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
    legend->setBorderPen(Qt::NoPen);
    legend->setBrush(Qt::NoBrush);
    legend->setMargins(QMargins(0, 0, 8, 0));
    legend->setIconSize(20, 8);
    FitLegend();
}

std::vector<QCPAbstractLegendItem*> RecordingChart::LegendEntries() const {
    std::vector<QCPAbstractLegendItem*> entries;
    // The legend's cells in their order, the empty ones of a last row that is not full left out.
    for (int i = 0; i < legend->itemCount(); ++i)
        if (QCPAbstractLegendItem* entry = legend->item(i))
            entries.push_back(entry);
    return entries;
}

int RecordingChart::LegendWidth(int perRow) const {
    std::vector<int> columns(std::size_t(perRow), 0);
    const std::vector<QCPAbstractLegendItem*> entries = LegendEntries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        int& column = columns[i % std::size_t(perRow)];
        column = std::max(column, entries[i]->minimumOuterSizeHint().width());
    }
    int width = legend->margins().left() + legend->margins().right();
    for (const int column : columns)
        width += column + legend->columnSpacing();
    return width - legend->columnSpacing();
}

void RecordingChart::FitLegend() {
    const int room = width() - title_->minimumOuterSizeHint().width();
    const int entries = std::max(int(LegendEntries().size()), 1);
    // The viewed run and one compared run stay side by side, as they always have.
    const int fewestPerRow = std::min(entries, 2);
    int perRow = entries;
    while (perRow > fewestPerRow && LegendWidth(perRow) > room)
        --perRow;
    if (perRow != legend->wrap()) {
        legend->setWrap(perRow);
        legend->setFillOrder(QCPLayoutGrid::foColumnsFirst, true);
    }
    // As high as the higher of the two, whatever room the charts have.
    titleRow_->setMaximumSize(QWIDGETSIZE_MAX, std::max(title_->minimumOuterSizeHint().height(),
                                                        legend->minimumOuterSizeHint().height()));
}

void RecordingChart::LegendChanged() {
    FitLegend();
    ScheduleRedraw();
}

void RecordingChart::resizeEvent(QResizeEvent* event) {
    FitLegend();
    ChartView::resizeEvent(event);
}

void RecordingChart::DrawLine(QCPGraph* graph, std::unique_ptr<ChartLine> line) {
    // The points are reduced to the pixel columns already.
    graph->setAdaptiveSampling(false);
    const auto drawn = std::find_if(lines_.begin(), lines_.end(),
                                    [graph](const DrawnLine& d) { return d.graph == graph; });
    if (drawn != lines_.end())
        drawn->line = std::move(line);
    else
        lines_.push_back({graph, std::move(line)});
    LinesChanged();
}

void RecordingChart::LinesChanged() {
    TakeVisiblePoints();
    ScheduleRedraw();
}

void RecordingChart::TakeVisiblePoints() {
    // Before the first layout the chart has no width to reduce to.
    pointsTakenAtWidth_ = axisRect()->width();
    if (pointsTakenAtWidth_ <= 0)
        return;
    for (const DrawnLine& drawn : lines_)
        drawn.graph->data()->set(VisiblePoints(*xAxis, *drawn.line), true);
}

const ChartLine* RecordingChart::LineOf(const QCPGraph* graph) const {
    for (const DrawnLine& drawn : lines_)
        if (drawn.graph == graph)
            return drawn.line.get();
    return nullptr;
}

void RecordingChart::SetEvents(std::vector<std::pair<double, QString>> events) {
    marks_->events = std::move(events);
    ScheduleRedraw();
}

void RecordingChart::SetOverlayEvents(std::vector<std::pair<double, QString>> events, int slot) {
    overlays_.at(std::size_t(slot)).marks->events = std::move(events);
    ScheduleRedraw();
}

void RecordingChart::SetEventsShown(bool shown) {
    marks_->setVisible(shown);
    for (const OverlaidRun& overlay : overlays_)
        overlay.marks->setVisible(shown);
    ScheduleRedraw();
}

bool RecordingChart::EventsShown() const {
    return marks_->visible();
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

QColor RecordingChart::OverlayColour(int slot) {
    return kOverlayColours[slot];
}

QCPGraph* RecordingChart::Overlay(int slot) {
    QCPGraph*& graph = overlays_.at(std::size_t(slot)).graph;
    if (!graph) {
        graph = addGraph(xAxis, yAxis);
        graph->setPen(QPen(kOverlayColours[slot], 1));
        FitLegend();
    }
    return graph;
}

void RecordingChart::RemoveOverlay(int slot) {
    OverlaidRun& overlay = overlays_.at(std::size_t(slot));
    overlay.marks->events.clear();
    if (!overlay.graph)
        return;
    std::erase_if(lines_, [&overlay](const DrawnLine& d) { return d.graph == overlay.graph; });
    removeGraph(overlay.graph);
    overlay.graph = nullptr;
    FitLegend();
    ScheduleRedraw();
}

// ---- Hovering ----------------------------------------------------------------------------------

QString RecordingChart::PointTip(const QPoint& pos) const {
    if (!axisRect()->rect().contains(pos))
        return QString();
    std::vector<const EventMarks*> marks{marks_};
    for (const OverlaidRun& overlay : overlays_)
        marks.push_back(overlay.marks);
    for (const EventMarks* runMarks : marks)
        if (const std::optional<EventMarks::Mark> mark = runMarks->At(pos.x()))
            return MarkTip(mark->first, mark->count);
    const ChartLine* line = LineOf(Series());
    if (!line || line->Size() == 0 || !SeriesShown())
        return QString();
    // The reading nearest the pointer, or the break between the two on either side of it.
    const double key = xAxis->pixelToCoord(pos.x());
    const std::size_t size = line->Size();
    const std::size_t after = columns::FirstKeyFrom(*line, 0, size, key);
    std::size_t nearest = std::min(after, size - 1);
    const bool between = after > 0 && after < size;
    if (between && key - line->Key(after - 1) < line->Key(after) - key)
        nearest = after - 1;
    const std::vector<std::size_t>& breaks = line->Breaks();
    if (between && std::binary_search(breaks.begin(), breaks.end(), after)) {
        const double gap = (line->Key(after - 1) + line->Key(after)) / 2;
        if (std::abs(key - gap) < std::abs(key - line->Key(nearest)))
            return tr("%1\n无读数").arg(KeyText(gap));
    }
    return KeyText(line->Key(nearest)) + QLatin1Char('\n') +
           QLocale().toString(line->Value(nearest), 'g', 10) + QLatin1Char(' ') + unit_;
}

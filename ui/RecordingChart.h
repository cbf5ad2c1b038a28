#pragma once
// One chart of a recording read back: a channel's readings over the recording's own local time
// (broken where readings are missing), the recording's events as marks on the time axis (events
// closer than a mark's width share one), the legend beside the title, a selected stretch shaded,
// and further runs overlaid, each with its events in its own colour. A left-drag selects a stretch
// and a left click clears it; the selection's edges are two cursors that a drag moves (ChartView's
// selection). The wheel, a right-drag and a double-click zoom, pan and show all as on the live
// charts. Hovering names an event mark's text (or its events' count), else the nearest reading.

#include <array>
#include <memory>
#include <vector>

#include "ChartView.h"
#include "common/ExtremaPyramid.h"

class EventMarks;

// A line as a recording chart reads it where it is kept: readings in order of key, the extremes
// of any range of their values, and the readings before which the line breaks.
class ChartLine {
public:
    virtual ~ChartLine() = default;
    virtual std::size_t Size() const = 0;
    virtual double Key(std::size_t index) const = 0;
    virtual double Value(std::size_t index) const = 0;
    virtual ExtremaPyramid::Extrema Extremes(std::size_t first, std::size_t last) const = 0;
    // Ascending.
    virtual const std::vector<std::size_t>& Breaks() const = 0;
};

class RecordingChart : public ChartView {
    Q_OBJECT
public:
    // Every chart's plot starts this far from its left edge, so that the same time is at the
    // same place on charts one above the other.
    static constexpr int kLeftMarginPixels = 64;

    RecordingChart(const QString& objectName, const QString& title, const QString& unit,
                   QWidget* parent);

    // Keys are local seconds since 1970 (the recording's own clock, read as UTC by the axis).
    // The graph (the series or the overlay) draws the line without a copy of it: it holds only
    // the points that the visible time range shows at the chart's width, up to four a pixel
    // column of each stretch between two breaks (the column's extremes among them), and a point
    // without value across each break. They are taken anew whenever the range or the width
    // changes.
    void DrawLine(QCPGraph* graph, std::unique_ptr<ChartLine> line);
    // The lines grew or moved: takes their points anew.
    void LinesChanged();
    void SetEvents(std::vector<std::pair<double, QString>> events);
    // An overlaid run's events, marked in its colour.
    void SetOverlayEvents(std::vector<std::pair<double, QString>> events, int slot = 0);
    // Hides or shows the marks of every run's events.
    void SetEventsShown(bool shown);
    bool EventsShown() const;
    // What ShowAll shows; the date goes into the tick labels when the keys cross a midnight.
    void SetWholeRange(const QCPRange& keys, const QCPRange& values);
    const QCPRange& WholeRange() const { return wholeKeys_; }
    // The first and last key are on different days.
    static bool CrossesMidnight(const QCPRange& keys);

    // The runs that can be overlaid at once, each in a slot of its own with its own colour.
    static constexpr int kOverlays = 7;
    // The slot's line, in its colour; created on first use, its legend entry after those there.
    QCPGraph* Overlay(int slot = 0);
    // The slot's line, its legend entry and its event marks go; the slot can be used again.
    void RemoveOverlay(int slot);
    // The slot's colour, for whatever else names its run.
    static QColor OverlayColour(int slot = 0);

    // The events whose mark is at pos (the count of those that share it), else the nearest
    // reading; empty off the plot.
    QString PointTip(const QPoint& pos) const override;

    void ShowAll() override;

    // The legend's entries in their order: the viewed run's, then the overlaid runs'.
    std::vector<QCPAbstractLegendItem*> LegendEntries() const;
    // The lines' names changed: the legend is fitted to them.
    void LegendChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The legend in the title's row, right of the title, its entries side by side: it never
    // covers a line, and a compared run's entry leaves the row as high as it was.
    void PlaceLegendBesideTitle();
    // As many entries side by side as the room beside the title takes (two at least), the rest
    // in rows below; the title's row as high as the legend then is.
    void FitLegend();
    // The legend's width with this many entries to a row.
    int LegendWidth(int perRow) const;
    // Whoever changed the range or the width redraws.
    void TakeVisiblePoints();
    const ChartLine* LineOf(const QCPGraph* graph) const;

    QString unit_;
    QCPLayoutElement* title_ = nullptr;
    QCPLayoutGrid* titleRow_ = nullptr;
    EventMarks* marks_ = nullptr;
    struct OverlaidRun {
        QCPGraph* graph = nullptr;
        EventMarks* marks = nullptr;
    };
    std::array<OverlaidRun, kOverlays> overlays_;
    struct DrawnLine {
        QCPGraph* graph;
        std::unique_ptr<ChartLine> line;
    };
    std::vector<DrawnLine> lines_;
    int pointsTakenAtWidth_ = 0;
    QCPRange wholeKeys_, wholeValues_;
};

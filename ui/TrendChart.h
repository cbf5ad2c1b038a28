#pragma once
// One live trend chart: the titled line series over the sample number, a value axis whose range
// the window sets, following the newest samples until the operator zooms or pans. A left-drag
// zooms into a rectangle, a left-drag with Shift held selects a stretch of samples; the menu also
// exports the points; hovering names the nearest point.

#include "ChartView.h"
#include "SampleTimeline.h"
#include "review/RecordingData.h"

class LiveReadings;

class TrendChart : public ChartView {
    Q_OBJECT
public:
    // A left-drag rectangle smaller than this in both directions is a slip, not a zoom.
    static constexpr int MinimumZoomPixels = 16;

    TrendChart(const QString& objectName, const QString& seriesTitle, QWidget* parent);

    // Value-axis limits, set one at a time; a bad order throws std::runtime_error with the
    // engine's message and leaves the range as it was.
    void SetLeftMinimum(double minimum);
    void SetLeftMaximum(double maximum);
    double LeftMinimum() const { return leftMinimum_; }
    double LeftMaximum() const { return leftMaximum_; }

    // The chart draws a channel of the window's readings where they are kept, without a copy of
    // its own: its series holds only the points that its range shows at its width, taken anew
    // at each redraw. From then on a point appended must be in the readings too.
    void DrawReadings(const LiveReadings& readings, Channel channel);

    // Adds a point in order of x and schedules a redraw; the point arrived now, or at atMs
    // (milliseconds since the epoch).
    void AppendPoint(double x, double y);
    void AppendPoint(double x, double y, qint64 atMs);
    // The x of the last point, 0 while there is none.
    double LastKey() const;

    // The unit of the values ("V") and the name of their column in an export ("voltage_V").
    void SetValueUnit(const QString& unit, const QString& columnName);

    // The menu's export. One that fails says so in a box; false then.
    bool ExportPoints(const QString& path);
    // What hovering at pos shows: sample, value and unit, local time; empty off the plot and
    // while the line is hidden.
    QString PointTip(const QPoint& pos) const override;

protected:
    // Zooms into the dragged rectangle unless it is smaller than MinimumZoomPixels both ways.
    void processRectZoom(QRect rect, QMouseEvent* event) override;
    void ShowAll() override;
    void ViewMoved() override { zoomed_ = true; }

private:
    // The chart's points wherever they are kept: in its series, or in the readings it draws.
    std::size_t PointCount() const;
    double KeyAt(std::size_t index) const;
    double ValueAt(std::size_t index) const;
    // The first point whose key is not below key; PointCount() when none.
    std::size_t FirstFrom(double key) const;
    void TakeVisiblePoints();
    void FollowSamples();
    void AskAndExportPoints();

    double leftMinimum_ = 0;
    double leftMaximum_ = 0;
    bool zoomed_ = false; // the operator zoomed or panned: new points leave the view alone
    SampleTimeline times_;
    const LiveReadings* readings_ = nullptr; // drawn from, when not null
    Channel channel_ = Channel::Volts;
    QString unit_, columnName_ = QStringLiteral("value");
};

#pragma once
// A chart panel as both windows draw it: a title, one line series with a legend whose check box
// hides and shows it, a grid band behind the value axis. The wheel zooms the key axis, a
// right-drag pans, a double-click shows everything again, and a right click opens a menu to save
// or copy the picture and undo a zoom. What "everything" is and what a left-drag does are the
// derived chart's.

#include <QTimer>
#include <functional>
#include <qcustomplot.h>

#include "TrendSeries.h"

class QMenu;

class ChartView : public QCustomPlot {
    Q_OBJECT
public:
    ChartView(const QString& objectName, const QString& title, const QString& seriesTitle,
              QWidget* parent);

    TrendSeries* Series() const { return series_; }
    bool SeriesShown() const;
    void SetSeriesShown(bool shown);

    // Asks where to save (caption, name filter); an empty answer cancels. Tests answer it.
    using PathChooser = std::function<QString(const QString& caption, const QString& filter)>;
    void SetPathChooser(PathChooser chooser) { choosePath_ = std::move(chooser); }

    // The menu's actions. A save that fails says so in a box; false then.
    bool SavePicture(const QString& path);
    void CopyPicture();
    void ResetZoom() { ShowAll(); }
    // What hovering at pos shows; empty for nothing.
    virtual QString PointTip(const QPoint& pos) const = 0;

protected:
    // What a double-click and the menu's reset show.
    virtual void ShowAll() = 0;
    // The operator zoomed or panned.
    virtual void ViewMoved() {}

    void ScheduleRedraw();
    // An action of the menu, placed before its reset.
    QAction* AddMenuAction(const QString& text);
    QString AskPath(const QString& caption, const QString& filter) {
        return choosePath_(caption, filter);
    }
    void ShowFailure(const QString& text);
    bool LegendBoxAt(const QPoint& pos) const;

    bool event(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void CreateMenu();
    void AskAndSavePicture();

    TrendSeries* series_ = nullptr;
    // Redraws once at the next turn of the event loop, however many changes come before it.
    // A timer that is started and stopped costs far less than the event that the engine's own
    // queued redraw posts, and every poll appends to each chart.
    QTimer redrawTimer_{this};
    bool panning_ = false;
    bool panMoved_ = false; // the right button moved since its press: a pan, not a menu click
    QPoint panStart_;
    QCPRange panKeyStart_, panValueStart_;
    QMenu* menu_ = nullptr;
    QAction* resetAction_ = nullptr;
    PathChooser choosePath_;
};

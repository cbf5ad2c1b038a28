#pragma once
// A chart panel as both windows draw it: a title, one line series with a legend whose check box
// hides and shows it, a grid band behind the value axis. The wheel zooms the key axis, a
// right-drag pans, a double-click shows everything again, and a right click opens a menu to save
// or copy the picture and undo a zoom. A left-drag with the derived chart's selection modifiers
// selects a stretch of keys (shaded); a click with them clears it; the selection's edges are two
// cursors that such a drag moves. What "everything" is and what a plain left-drag does otherwise
// are the derived chart's.

#include <QTimer>
#include <functional>
#include <optional>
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

    // A drag narrower than this is a click.
    static constexpr int MinimumSelectionPixels = 3;
    // Shades the stretch between two keys, or nothing; the charts of a window show one selection.
    void ShowSelection(std::optional<QCPRange> keys);
    std::optional<QCPRange> Selection() const { return selection_; }

signals:
    // A drag with the selection modifiers went from one key to another (fromKey <= toKey).
    void stretchSelected(double fromKey, double toKey);
    // A click with the selection modifiers.
    void selectionCleared();

protected:
    // The keys that a left press selects with: none, so that every left press inside the plot
    // selects, or those a left-drag must hold (a chart whose plain drag zooms).
    void SetSelectionModifiers(Qt::KeyboardModifiers modifiers) { selectionModifiers_ = modifiers; }

    // What a double-click and the menu's reset show.
    virtual void ShowAll() = 0;
    // The operator zoomed or panned.
    virtual void ViewMoved() {}

    void ScheduleRedraw();
    // A redraw put off while hidden is done as the chart is shown again.
    void showEvent(QShowEvent* event) override;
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
    bool SelectsWith(Qt::KeyboardModifiers modifiers) const {
        return (modifiers & selectionModifiers_) == selectionModifiers_;
    }
    // The selection's edge within reach of the pixel column.
    std::optional<double> EdgeAt(int pixel) const;
    void ShowDrag(int toPixel);

    TrendSeries* series_ = nullptr;
    // Redraws once at the next turn of the event loop, however many changes come before it.
    // A timer that is started and stopped costs far less than the event that the engine's own
    // queued redraw posts, and every poll appends to each chart.
    QTimer redrawTimer_{this};
    // A chart on a tab not shown (a bench's other supplies) is not drawn for nobody: its points
    // are kept and it is drawn once it is shown.
    bool redrawWhenShown_ = false;
    bool panning_ = false;
    bool panMoved_ = false; // the right button moved since its press: a pan, not a menu click
    QPoint panStart_;
    QCPRange panKeyStart_, panValueStart_;
    QMenu* menu_ = nullptr;
    QAction* resetAction_ = nullptr;
    PathChooser choosePath_;

    QCPItemRect* shade_ = nullptr;
    std::optional<QCPRange> selection_;
    Qt::KeyboardModifiers selectionModifiers_ = Qt::NoModifier;
    struct Drag {
        int pressPixel;   // where the left button went down
        double anchorKey; // the end of the stretch that stays where it is
        bool movesEdge;   // the press took an edge of the selection
    };
    std::optional<Drag> drag_;
};

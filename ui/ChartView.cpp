/*
 * A QCustomPlot with one trend series, for viewing and choosing a key range. Mouse input is split
 * by button: a right press pans, and a right click without movement opens the menu; a left press
 * with the selecting modifiers starts or moves a selection; a left click on the legend toggles the
 * series; the wheel zooms the key axis. Drags only emit stretchSelected or selectionCleared, and
 * the shade moves only through ShowSelection. Redraws go through ScheduleRedraw, which merges
 * requests into one replot and holds them while the chart is hidden in a shown window.
 */
#include "ChartView.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <utility>

namespace {

const QColor kBandColor(233, 233, 233);
const QColor kSelectionColor(40, 110, 255, 40);
// A selection's edge takes a press within this many pixels.
constexpr int kEdgeReachPixels = 4;
// Saved and copied pictures have twice the chart's pixels: the chart is small on the screen, and
// a picture for a report should stay sharp when it is printed larger.
constexpr double kPictureScale = 2.0;
// Each notch of the wheel narrows (or widens) the key axis by this factor.
constexpr double kWheelZoomPerNotch = 0.85;

// Fills alternate strips between the value axis' grid lines, beneath the grid.
class GridBand : public QCPLayerable {
public:
    GridBand(QCustomPlot* plot, QCPAxis* axis)
        : QCPLayerable(plot, QStringLiteral("band")), axis_(axis) {
        setAntialiased(false);
    }

protected:
    void applyDefaultAntialiasingHint(QCPPainter* painter) const override {
        applyAntialiasingHint(painter, antialiased(), QCP::aeGrid);
    }
    QRect clipRect() const override { return axis_->axisRect()->rect(); }
    void draw(QCPPainter* painter) override {
        const QVector<double> ticks = axis_->tickVector();
        const QRect area = axis_->axisRect()->rect();
        painter->setPen(Qt::NoPen);
        // One rectangle per pair of neighbouring ticks, alternating grey and white; min and abs
        // are needed because pixel y grows downward, so the higher value has the smaller pixel.
        for (int i = 0; i + 1 < ticks.size(); ++i) {
            painter->setBrush(i % 2 == 0 ? QBrush(kBandColor) : QBrush(Qt::white));
            const double y1 = axis_->coordToPixel(ticks[i]);
            const double y2 = axis_->coordToPixel(ticks[i + 1]);
            painter->drawRect(
                QRectF(area.left(), std::min(y1, y2), area.width(), std::abs(y2 - y1)));
        }
    }

private:
    QCPAxis* axis_;
};

// A legend entry with a check box in front of the series' line icon and title.
class CheckLegendItem : public QCPPlottableLegendItem {
public:
    CheckLegendItem(QCPLegend* legend, QCPAbstractPlottable* plottable)
        : QCPPlottableLegendItem(legend, plottable) {}

protected:
    QSize minimumOuterSizeHint() const override {
        // Widened by the box and its gap, 13 + 4 = 17 pixels.
        QSize size = QCPPlottableLegendItem::minimumOuterSizeHint();
        size.rwidth() += boxSide() + padding;
        return size;
    }
    void draw(QCPPainter* painter) override {
        // r restores mRect after the base draw, since mRect is also the item's rect for hit tests
        // such as LegendBoxAt.
        const QRect r = mRect;
        const int side = boxSide();
        QStyleOptionButton option;
        option.rect = QRect(r.left(), r.top() + (r.height() - side) / 2, side, side);
        // The box is checked while the series is visible.
        option.state =
            QStyle::State_Enabled | (mPlottable->visible() ? QStyle::State_On : QStyle::State_Off);
        QWidget* widget = mParentPlot;
        widget->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, painter, widget);
        // The base item draws icon and text from mRect's left edge: shift it past the box.
        const int shift = side + padding;
        mRect.adjust(shift, 0, 0, 0);
        QCPPlottableLegendItem::draw(painter);
        mRect = r;
    }

private:
    static constexpr int padding = 4;
    int boxSide() const { return 13; }
};

} // namespace

ChartView::ChartView(const QString& objectName, const QString& title, const QString& seriesTitle,
                     QWidget* parent)
    : QCustomPlot(parent) {
    setObjectName(objectName);
    // Everything is antialiased, also while dragging, since panning replots continually.
    setAntialiasedElements(QCP::aeAll);
    setNoAntialiasingOnDrag(false);

    plotLayout()->insertRow(0);
    QFont titleFont(QStringLiteral("微软雅黑"));
    titleFont.setPixelSize(13);
    plotLayout()->addElement(0, 0, new QCPTextElement(this, title, titleFont));

    series_ = new TrendSeries(xAxis, yAxis);
    series_->setName(seriesTitle);
    series_->setLineStyle(QCPGraph::lsLine);
    series_->setScatterStyle(QCPScatterStyle::ssNone);
    series_->setAdaptiveSampling(true);
    series_->setPen(QPen(QColor(40, 110, 255), 1));

    // The default legend entry is replaced with the check-box one, which thereby becomes item 0,
    // the one LegendBoxAt tests.
    legend->clearItems();
    legend->addItem(new CheckLegendItem(legend, series_));
    legend->setVisible(true);
    legend->setSelectableParts(QCPLegend::spNone);

    // GridBand asks for the "band" layer by name, so the layer must exist first; placing it below
    // "grid" keeps the strips under the grid lines.
    addLayer(QStringLiteral("band"), layer(QStringLiteral("grid")), QCustomPlot::limBelow);
    new GridBand(this, yAxis);

    redrawTimer_.setObjectName(QStringLiteral("redraw"));
    redrawTimer_.setSingleShot(true);
    // Interval 0: every request in one turn of the event loop becomes a single replot in the next.
    redrawTimer_.setInterval(0);
    connect(&redrawTimer_, &QTimer::timeout, this, [this] { replot(); });
    // Any redraw, an immediate one too, makes a scheduled one needless.
    connect(this, &QCustomPlot::beforeReplot, &redrawTimer_, &QTimer::stop);

    shade_ = new QCPItemRect(this);
    shade_->setPen(Qt::NoPen);
    shade_->setBrush(kSelectionColor);
    // Vertical positions are ratios of the axis rect, so 0 and 1 span its full height whatever the
    // value range; keys stay plot coordinates, so the shade follows zoom and pan.
    shade_->topLeft->setTypeY(QCPItemPosition::ptAxisRectRatio);
    shade_->bottomRight->setTypeY(QCPItemPosition::ptAxisRectRatio);
    shade_->setVisible(false);
    shade_->setSelectable(false);

    CreateMenu();
    choosePath_ = [this](const QString& caption, const QString& filter) {
        return QFileDialog::getSaveFileName(this, caption, QString(), filter);
    };
}

bool ChartView::SeriesShown() const {
    return series_->visible();
}

void ChartView::SetSeriesShown(bool shown) {
    series_->setVisible(shown);
    ScheduleRedraw();
}

void ChartView::ScheduleRedraw() {
    // Only within a window that is shown: a chart that was never shown draws as always.
    if (window()->isVisible() && !isVisible()) {
        // showEvent consumes this flag and schedules the redraw then.
        redrawWhenShown_ = true;
        return;
    }
    if (!redrawTimer_.isActive())
        redrawTimer_.start();
}

void ChartView::showEvent(QShowEvent* event) {
    QCustomPlot::showEvent(event);
    // exchange reads and clears the flag in one step, so one show schedules at most one redraw.
    if (std::exchange(redrawWhenShown_, false))
        ScheduleRedraw();
}

bool ChartView::LegendBoxAt(const QPoint& pos) const {
    // Any point in the first legend item's rect counts, not only the box.
    return legend->visible() && legend->item(0)->rect().contains(pos);
}

void ChartView::mousePressEvent(QMouseEvent* event) {
    // The zoom rectangle takes every left press inside the plot, the legend's too: the check box
    // is handled before it.
    if (event->button() == Qt::LeftButton && LegendBoxAt(event->pos())) {
        SetSeriesShown(!SeriesShown());
        event->accept();
        return;
    }
    if (event->button() == Qt::RightButton) {
        // panMoved_ tells the release whether this was a drag or a click for the menu.
        panning_ = true;
        panMoved_ = false;
        panStart_ = event->pos();
        // The ranges at the press are kept so each move sets the view from the starting point, not
        // from the last move, and rounding does not add up.
        panKeyStart_ = xAxis->range();
        panValueStart_ = yAxis->range();
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton && SelectsWith(event->modifiers()) &&
        axisRect()->rect().contains(event->pos())) {
        const int x = event->pos().x();
        // The anchor is the pressed key, and the selection runs between it and the pointer.
        // Example: with a selection of 10 to 20, a press within 4 px of 20 anchors at 10.
        drag_ = Drag{x, xAxis->pixelToCoord(x), false};
        // An edge of the selection is a cursor: a drag moves it, and the other edge stays.
        if (const std::optional<double> edge = EdgeAt(x))
            drag_ =
                Drag{x, *edge == selection_->lower ? selection_->upper : selection_->lower, true};
        event->accept();
        return;
    }
    QCustomPlot::mousePressEvent(event);
}

void ChartView::mouseMoveEvent(QMouseEvent* event) {
    if (drag_) {
        // Below MinimumSelectionPixels the press still counts as a click and nothing is emitted.
        if (std::abs(event->pos().x() - drag_->pressPixel) >= MinimumSelectionPixels)
            ShowDrag(event->pos().x());
        return;
    }
    if (!panning_) {
        // The resize cursor marks a selection edge that a press would move.
        setCursor(EdgeAt(event->pos().x()) && SelectsWith(event->modifiers()) ? Qt::SizeHorCursor
                                                                              : Qt::ArrowCursor);
        QCustomPlot::mouseMoveEvent(event);
        return;
    }
    const QPoint delta = event->pos() - panStart_;
    // Without movement panMoved_ stays false, so the release still opens the menu.
    if (delta.manhattanLength() == 0)
        return;
    panMoved_ = true;
    // Example: 600 s over 600 px is 1 s per pixel, so dragging 50 px right moves the key range 50
    // s earlier; the value range adds delta.y because pixel y grows downward.
    const double keyPerPixel = panKeyStart_.size() / std::max(1, axisRect()->width());
    const double valuePerPixel = panValueStart_.size() / std::max(1, axisRect()->height());
    xAxis->setRange(panKeyStart_ - delta.x() * keyPerPixel);
    yAxis->setRange(panValueStart_ + delta.y() * valuePerPixel);
    ViewMoved();
    ScheduleRedraw();
}

void ChartView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton && panning_) {
        panning_ = false;
        if (!panMoved_)
            menu_->popup(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton && drag_) {
        // A short click that began away from an edge clears the selection; a short click on an
        // edge changes nothing.
        if (std::abs(event->pos().x() - drag_->pressPixel) >= MinimumSelectionPixels)
            ShowDrag(event->pos().x());
        else if (!drag_->movesEdge)
            emit selectionCleared();
        drag_.reset();
        event->accept();
        return;
    }
    QCustomPlot::mouseReleaseEvent(event);
}

// ---- Selection ----------------------------------------------------------------------------------

void ChartView::ShowSelection(std::optional<QCPRange> keys) {
    // EdgeAt tests selection_, so edges can be grabbed only once a range has been shown here.
    selection_ = keys;
    shade_->setVisible(keys.has_value());
    if (keys) {
        shade_->topLeft->setCoords(keys->lower, 0);
        shade_->bottomRight->setCoords(keys->upper, 1);
    }
    ScheduleRedraw();
}

std::optional<double> ChartView::EdgeAt(int pixel) const {
    if (!selection_)
        return std::nullopt;
    // The lower edge is tried first, so when both lie within reach of the pointer, the lower one
    // is taken.
    for (const double edge : {selection_->lower, selection_->upper})
        if (std::abs(xAxis->coordToPixel(edge) - pixel) <= kEdgeReachPixels)
            return edge;
    return std::nullopt;
}

void ChartView::ShowDrag(int toPixel) {
    const QRect area = axisRect()->rect();
    // Clamped to the plot area so a drag past either side stops at the visible keys; the pair is
    // emitted in order whichever way the drag went.
    const double to = xAxis->pixelToCoord(std::clamp(toPixel, area.left(), area.right()));
    emit stretchSelected(std::min(drag_->anchorKey, to), std::max(drag_->anchorKey, to));
}

void ChartView::mouseDoubleClickEvent(QMouseEvent* event) {
    QCustomPlot::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        ShowAll();
}

void ChartView::wheelEvent(QWheelEvent* event) {
    // One notch is 120. A positive notch scales the key range by 0.85, so 100 s around the pointer
    // become 85 s; a negative one scales by 1/0.85, about 1.18. A zero vertical delta, as from a
    // horizontal scroll, is passed on.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0) {
        event->ignore();
        return;
    }
    // Around the key under the pointer; the value axis keeps its range.
    xAxis->scaleRange(std::pow(kWheelZoomPerNotch, notches),
                      xAxis->pixelToCoord(event->position().x()));
    ViewMoved();
    ScheduleRedraw();
    event->accept();
}

// ---- Menu ---------------------------------------------------------------------------------------

void ChartView::CreateMenu() {
    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("chartMenu"));
    connect(menu_->addAction(tr("保存图片…")), &QAction::triggered, this,
            &ChartView::AskAndSavePicture);
    connect(menu_->addAction(tr("复制图片")), &QAction::triggered, this, &ChartView::CopyPicture);
    resetAction_ = menu_->addAction(tr("复位缩放"));
    connect(resetAction_, &QAction::triggered, this, &ChartView::ResetZoom);
}

QAction* ChartView::AddMenuAction(const QString& text) {
    auto* action = new QAction(text, menu_);
    // Added actions go after save and copy and before the reset entry; the menu is their parent.
    menu_->insertAction(resetAction_, action);
    return action;
}

void ChartView::AskAndSavePicture() {
    const QString path =
        choosePath_(tr("保存图片"), QStringLiteral("PNG (*.png);;JPG (*.jpg *.jpeg);;PDF (*.pdf)"));
    if (!path.isEmpty())
        SavePicture(path);
}

bool ChartView::SavePicture(const QString& path) {
    // Example: "trace.JPG" saves as JPEG, "trace" becomes "trace.png", and "trace.bmp" becomes
    // "trace.bmp.png"; the second call always ends, as its suffix is png.
    const QString suffix = QFileInfo(path).suffix().toLower();
    bool saved;
    if (suffix == QLatin1String("pdf"))
        saved = savePdf(path); // lines stay lines, at the chart's size
    else if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        saved = saveJpg(path, 0, 0, kPictureScale);
    else if (suffix == QLatin1String("png"))
        saved = savePng(path, 0, 0, kPictureScale);
    else
        // A name without a picture's extension gets one, so that the file says what it holds.
        return SavePicture(path + QStringLiteral(".png"));
    // A failure is shown to the operator as well as returned.
    if (!saved)
        ShowFailure(tr("无法保存图片：%1").arg(path));
    return saved;
}

void ChartView::CopyPicture() {
    // Zero width and height take the chart's own size, scaled by kPictureScale as in SavePicture.
    QApplication::clipboard()->setPixmap(toPixmap(0, 0, kPictureScale));
}

void ChartView::ShowFailure(const QString& text) {
    QMessageBox::warning(this, tr("提示"), text);
}

bool ChartView::event(QEvent* event) {
    // Tool tips are answered with PointTip's text for the pointer; returning true in both branches
    // keeps the base from handling them.
    if (event->type() != QEvent::ToolTip)
        return QCustomPlot::event(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const QString tip = PointTip(help->pos());
    if (tip.isEmpty()) {
        // An empty tip hides one still showing from an earlier point.
        QToolTip::hideText();
        event->ignore();
    } else {
        QToolTip::showText(help->globalPos(), tip, this);
    }
    return true;
}

/*
 * Shows every panel of the bench on one page: a table row per panel and a voltage and a current
 * chart with a line per panel, all indexed by the panel's position in panels_. Each panel's
 * summaryChanged refreshes its row, and readingAppended adds a point to its lines, so row i and
 * graph i of each chart must both belong to panel i. Points are added at once, but the charts are
 * redrawn through a single-shot timer and only while the overview is visible; showing it catches
 * up.
 */
#include "BenchOverview.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <qcustomplot.h>

#include "UiUtil.h"
#include "uFrmMain.h"

namespace {

// Columns is the column count, and the order matches the header labels set in the constructor.
enum Column { Name, State, Volts, Amperes, Watts, Output, Mode, Columns };

// Distinct and legible on white, in the order the supplies come.
const QColor kLineColours[] = {QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28),
                               QColor(0x2c, 0xa0, 0x2c), QColor(0xff, 0x7f, 0x0e),
                               QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b),
                               QColor(0xe3, 0x77, 0xc2), QColor(0x17, 0xbe, 0xcf)};

// Colours repeat: with eight colours, the ninth supply (index 8) gets the first one again.
QColor LineColour(std::size_t index) {
    return kLineColours[index % std::size(kLineColours)];
}

// Items are made on first use, selectable but not editable, and an unchanged text is not set
// again, so repeated summaries of an idle supply leave the cell alone.
void SetCell(QTableWidget* table, int row, int column, const QString& text) {
    QTableWidgetItem* item = table->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        table->setItem(row, column, item);
    }
    if (item->text() != text)
        item->setText(text);
}

QCustomPlot* MakeChart(QWidget* parent, const char* name, const QString& title, int left,
                       int width) {
    auto* chart = new QCustomPlot(parent);
    chart->setObjectName(QString::fromLatin1(name));
    // Both charts share a fixed top and height below the table; left and width place them side by
    // side.
    chart->setGeometry(left, 258, width, 300);
    chart->setAccessibleName(title);
    chart->plotLayout()->insertRow(0);
    chart->plotLayout()->addElement(0, 0, new QCPTextElement(chart, title));
    // The keys are seconds since clock_ started, shown as hours, minutes and seconds.
    auto ticker = QSharedPointer<QCPAxisTickerTime>::create();
    ticker->setTimeFormat(QStringLiteral("%h:%m:%s"));
    chart->xAxis->setTicker(ticker);
    chart->legend->setVisible(true);
    QFont small = chart->font();
    small.setPixelSize(11);
    chart->legend->setFont(small);
    chart->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);
    return chart;
}

} // namespace

BenchOverview::BenchOverview(std::vector<TFrmMain*> panels, QWidget* parent)
    : QWidget(parent), panels_(std::move(panels)), redraw_(new QTimer(this)) {
    setObjectName(QStringLiteral("overview"));
    // Started first, so the charts' time is 0 when the overview is made.
    clock_.start();
    b_connect_all = new QPushButton(tr("全部连接"), this);
    b_connect_all->setObjectName(QStringLiteral("b_connect_all"));
    b_connect_all->setGeometry(7, 8, 100, 32);
    b_disconnect_all = new QPushButton(tr("全部断开"), this);
    b_disconnect_all->setObjectName(QStringLiteral("b_disconnect_all"));
    b_disconnect_all->setGeometry(115, 8, 100, 32);
    connect(b_connect_all, &QPushButton::clicked, this, &BenchOverview::ConnectAll);
    connect(b_disconnect_all, &QPushButton::clicked, this, &BenchOverview::DisconnectAll);

    supplies = new QTableWidget(static_cast<int>(panels_.size()), Columns, this);
    supplies->setObjectName(QStringLiteral("supplies"));
    supplies->setAccessibleName(tr("电源总览"));
    supplies->setGeometry(7, 48, 931, 202);
    supplies->setHorizontalHeaderLabels({tr("电源"), tr("状态"), tr("电压(V)"), tr("电流(A)"),
                                         tr("功率(W)"), tr("输出"), tr("模式")});
    supplies->verticalHeader()->setVisible(false);
    supplies->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    supplies->setEditTriggers(QAbstractItemView::NoEditTriggers);
    supplies->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The lines must exist before the connections below, since AppendReading looks them up by row.
    MakeCharts();
    for (std::size_t index = 0; index < panels_.size(); ++index) {
        const int row = static_cast<int>(index);
        TFrmMain* panel = panels_[index];
        connect(panel, &TFrmMain::summaryChanged, this, [this, row] { ShowRow(row); });
        connect(panel, &TFrmMain::readingAppended, this,
                [this, row](double volts, double amperes) { AppendReading(row, volts, amperes); });
        // Fills the row at once instead of waiting for the panel's first summary.
        ShowRow(row);
    }
    redraw_->setSingleShot(true);
    // The first reading after a redraw starts the timer and later ones find it active, so a burst
    // of readings costs one redraw.
    redraw_->setInterval(500);
    connect(redraw_, &QTimer::timeout, this, &BenchOverview::Redraw);
}

void BenchOverview::MakeCharts() {
    voltages = MakeChart(this, "voltages", tr("电压(V)"), 7, 463);
    currents = MakeChart(this, "currents", tr("电流(A)"), 475, 463);
    for (std::size_t index = 0; index < panels_.size(); ++index) {
        const QString name = QString::fromStdString(panels_[index]->ThisSupply().Name());
        for (QCustomPlot* chart : {voltages, currents}) {
            // Lines are added in panel order, one in each chart, so graph(index) is this panel's
            // line in both charts.
            QCPGraph* line = chart->addGraph();
            line->setName(name);
            line->setPen(QPen(LineColour(index), 1.5));
        }
    }
}

void BenchOverview::ShowRow(int row) {
    const PanelSummary summary = panels_[static_cast<std::size_t>(row)]->Summary();
    SetCell(supplies, row, Name,
            QString::fromStdString(panels_[static_cast<std::size_t>(row)]->ThisSupply().Name()));
    SetCell(supplies, row, State, summary.state);
    // SetCell has just made sure the State item exists.
    supplies->item(row, State)->setToolTip(summary.failure);
    // Stale read-outs are not shown as if they were live.
    const bool values = summary.live;
    SetCell(supplies, row, Volts, values ? summary.volts : QString());
    SetCell(supplies, row, Amperes, values ? summary.amperes : QString());
    SetCell(supplies, row, Watts, values ? summary.watts : QString());
    SetCell(supplies, row, Output, summary.output);
    SetCell(supplies, row, Mode, summary.mode);
}

void BenchOverview::AppendReading(int row, double volts, double amperes) {
    // Milliseconds become seconds; removeBefore then drops points older than kChartSeconds, so at
    // now = 8000 s every point before 800 s goes.
    const double now = clock_.elapsed() / 1000.0;
    for (QCustomPlot* chart : {voltages, currents}) {
        QCPGraph* line = chart->graph(row);
        line->addData(now, chart == voltages ? volts : amperes);
        line->data()->removeBefore(now - kChartSeconds);
    }
    // Points are kept while hidden too; only the redraw waits for showEvent.
    if (isVisible() && !redraw_->isActive())
        redraw_->start();
}

void BenchOverview::Redraw() {
    for (QCustomPlot* chart : {voltages, currents}) {
        // The axes first fit every line, then the value axis is set to start at 0. The queued
        // replot is carried out by the event loop rather than at once.
        chart->rescaleAxes();
        chart->yAxis->setRangeLower(0);
        chart->replot(QCustomPlot::rpQueuedReplot);
    }
}

void BenchOverview::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Re-reads each panel's summary and draws the charts as they stand, since redraws were skipped
    // while hidden.
    for (int row = 0; row < supplies->rowCount(); ++row)
        ShowRow(row);
    Redraw();
}

void BenchOverview::ConnectAll() {
    // One after another on the window thread, as the connect button does; a supply that does not
    // answer says so in its row and its own tab, and the next one is tried at once.
    for (TFrmMain* panel : panels_)
        if (!panel->Session().Workers().Running() && panel->b1->isEnabled())
            panel->ConnectWithoutBox();
}

void BenchOverview::DisconnectAll() {
    // Only panels whose disconnect button is enabled are stopped, so an idle panel is left alone.
    for (TFrmMain* panel : panels_)
        if (panel->b_disconnect->isEnabled())
            panel->b_disconnectClick();
}

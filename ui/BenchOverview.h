#pragma once
// The bench's overview: one row per supply (name, state, read-outs, output, mode), buttons that
// connect or disconnect every supply, and voltage and current charts with a line per supply.

#include <QElapsedTimer>
#include <QWidget>
#include <vector>

class QCustomPlot;
class QPushButton;
class QTableWidget;
class QTimer;
class TFrmMain;

class BenchOverview : public QWidget {
    Q_OBJECT
public:
    BenchOverview(std::vector<TFrmMain*> panels, QWidget* parent);

    QPushButton* b_connect_all;    // "全部连接": each supply that runs no worker is connected
    QPushButton* b_disconnect_all; // "全部断开": each acquiring supply stops, its output unchanged
    QTableWidget* supplies;        // a row per supply, in the bench's order
    QCustomPlot* voltages;         // a line per supply
    QCustomPlot* currents;

    // How long the charts look back: each tab keeps the whole run, the overview the last hours.
    static constexpr double kChartSeconds = 2 * 3600;

public slots:
    void ConnectAll();
    void DisconnectAll();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void MakeCharts();
    void ShowRow(int row);
    void AppendReading(int row, double volts, double amperes);
    // The charts are drawn at most twice a second, and only while the overview is shown.
    void Redraw();

    const std::vector<TFrmMain*> panels_;
    QElapsedTimer clock_; // the charts' time axis: seconds since the overview was made
    QTimer* redraw_;
};

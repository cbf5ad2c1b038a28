#pragma once
// The test sequence dialog: a sequence file and its steps, the unit's serial (a barcode scanner
// types it and Enter starts the run), repeat and on-failure choices, the run's progress, live
// values and energy, and at the end a large verdict with its report. The run itself is the
// session's; the window's read-outs and charts go on as always.

#include <QDialog>
#include <QString>
#include <memory>

#include "session/SequenceRun.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;

class SequenceDialog : public QDialog {
    Q_OBJECT
public:
    SequenceDialog(Acquisition& acquisition, QWidget* parent);
    ~SequenceDialog() override;

    // Reads the file and shows its steps, or why it is refused.
    void LoadFile(const QString& path);
    // The window closes: a run still going has ended with its worker and is reported.
    void FinishRun();
    const SequenceRun& Run() const { return *run_; }

signals:
    // A run has begun or ended: the window's own setpoints and presets wait meanwhile.
    void runningChanged(bool running);

protected:
    void showEvent(QShowEvent* event) override;

public:
    QLineEdit* fileEdit;       // the sequence file's path
    QPushButton* chooseButton; // "选择文件…"
    QTableWidget* stepsTable;  // one row a step
    QLabel* messageLabel;      // why the file or the start was refused
    QLineEdit* unitEdit;       // the unit's serial; Enter starts
    QLineEdit* operatorEdit;   // the operator's name, for the report
    QSpinBox* repeatBox;       // the whole sequence this many times
    QComboBox* onFailBox;      // "停止" or "继续"
    QPushButton* startButton;
    QPushButton* stopButton;
    QProgressBar* progressBar; // the run's time, in seconds
    QLabel* stepLabel;         // step i of n and the time left
    QLabel* limitsLabel;       // the current step's limits
    QLabel* liveLabel;         // the last reading
    QLabel* energyLabel;       // energy and charge so far
    QLabel* failureLabel;      // on FAIL: the step, the limit, its value and the reading
    QLabel* verdictLabel;      // PASS / FAIL / ABORTED, large
    QPushButton* reportButton; // opens the HTML report

private:
    void CreateControls();
    void ShowSteps();
    // Marks the running step's row and each row's verdict.
    void ShowStepVerdicts(const SequenceProgress& progress);
    // Beside the main window, so that its read-outs and charts stay in view.
    void PlaceBesideWindow();
    void StartRun();
    void StopRun();
    // On the timer: the run's progress; once it has ended, its verdict and report.
    void Refresh();
    void ShowProgress(const SequenceProgress& progress);
    void ShowVerdict();
    void OpenReport();
    void SetRunning(bool running);

    std::unique_ptr<SequenceRun> run_;
    LoadedSequence loaded_;
    QTimer* timer_;
    bool placed_ = false;
};

#pragma once
// A window of its own for one recording read back: the supply's identity from the .ini at its
// head, what could not be read, voltage, current and power over the recording's own time with one
// time range for all three, the events, and the figures of the selected stretch (of the whole
// file while nothing is selected). The selection's rows can be exported as CSV. The live window
// keeps running beside it. A thin shell over review/.

#include <QWidget>
#include <memory>
#include <optional>

#include "review/RecordingData.h"
#include <qcustomplot.h>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class RecordingChart;
class StretchPanel;

class RecordingViewer : public QWidget {
    Q_OBJECT
public:
    // Reads the file and shows it; a file that is no recording is said in a box, nullptr then.
    // The viewer is a window of its own that the parent's end closes.
    static RecordingViewer* Open(const QString& path, QWidget* parent);

    RecordingViewer(const QString& path, std::unique_ptr<RecordingData> recording, QWidget* parent);
    ~RecordingViewer() override;

    const RecordingData& Recording() const { return *recording_; }
    // A reading's time (ms since 1970 UTC) as a chart's key, and back.
    double KeyOf(int64_t ms) const { return double(ms + offsetMs_) / 1000; }
    RecordingTime TimeOfKey(double key) const;

    // Selects the stretch between the two keys on every chart, or nothing (the whole file).
    void Select(std::optional<QCPRange> keys);
    // The selection's rows, as the file holds them, into a new file. A failure is said in a box;
    // false then. The recording itself is never written.
    bool ExportSelection(const QString& path);
    // Shows the key in the middle of the charts, at their present width.
    void Centre(double key);

    QLabel* identity;          // the supply's identity, or why there is none
    QLabel* skipped;           // the lines that could not be read, with their numbers and why
    RecordingChart* charts[3]; // voltage, current, power
    StretchPanel* figures;     // the figures of the selection
    QListWidget* events;       // every event with its time; a click centres it
    QPushButton* exportRows;   // "导出所选…"
    QPushButton* clearSelection;

private:
    void CreateControls();
    void ShowIdentity();
    void ShowSkipped();
    void FillCharts();
    void FillEvents();
    void ShareTimeRange();
    Stretch SelectedStretch() const;
    void ShowFigures();
    void AskAndExport();

    QString path_;
    std::unique_ptr<RecordingData> recording_;
    int64_t offsetMs_ = 0; // the recording's offset from UTC at its first row
    std::optional<int> offsetMinutes_;
};

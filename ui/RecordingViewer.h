#pragma once
// A window of its own for one recording read back, shown at once and filled once the file is read
// on a thread of its own (its progress shown over the charts): the supply's identity from the .ini
// at its head, what could not be read, voltage, current and power over the recording's own time
// with one time range for all three, the events, and the figures of the selected stretch (of the
// whole file while nothing is selected). The selection's rows can be exported as CSV; a second
// recording can be overlaid, aligned at its start or at an event. A recording that is still being
// written grows in the window as its rows arrive. The live window keeps running beside it. A thin
// shell over review/.

#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>

#include "RecordingChart.h"
#include "review/BackgroundRead.h"
#include <qcustomplot.h>

class QCheckBox;
class QLabel;
class QProgressBar;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class StretchPanel;

// A recording on the viewer's time axis: a key is the row's local time in seconds since 1970 (in
// the offset of the recording's first row), moved by shift so that a compared run lines up with
// the viewed one. Its reader stays open, so the rows that a writer adds can be read on.
struct ViewedRun {
    ViewedRun(QString path, std::unique_ptr<RecordingReader> reader);

    const RecordingData& Data() const { return reader->Data(); }
    // Takes the offset from UTC of the first row, once there is one.
    void TakeOffset();
    double KeyOf(int64_t ms) const { return double(ms + offsetMs) / 1000 + shift; }
    RecordingTime TimeOfKey(double key) const;
    // The stretch between two keys, or the whole recording.
    Stretch StretchOf(const std::optional<QCPRange>& keys) const;
    // The first row's key, and the last's.
    QCPRange Keys() const;

    QString path;
    std::unique_ptr<RecordingReader> reader;
    bool offsetTaken = false;
    int64_t offsetMs = 0;
    std::optional<int> offsetMinutes;
    double shift = 0;
};

// A channel of a run as a chart draws it: the run's readings on the viewer's time axis, read
// where the run keeps them.
class RunLine : public ChartLine {
public:
    RunLine(const ViewedRun& run, Channel channel) : run_(run), channel_(channel) {}

    std::size_t Size() const override { return run_.Data().Size(); }
    double Key(std::size_t index) const override { return run_.KeyOf(run_.Data().TimeMs(index)); }
    double Value(std::size_t index) const override { return run_.Data().Value(channel_, index); }
    ExtremaPyramid::Extrema Extremes(std::size_t first, std::size_t last) const override {
        return run_.Data().Extremes(channel_, first, last);
    }
    const std::vector<std::size_t>& Breaks() const override { return run_.Data().LineBreaks(); }

private:
    const ViewedRun& run_;
    const Channel channel_;
};

// Where a compared run lines up with the viewed one: an event of each run at one time; one event
// alone at the other run's first row; no event, first row at first row. Events by their index.
struct Alignment {
    std::optional<std::size_t> viewedEvent;
    std::optional<std::size_t> comparedEvent;
};

class RecordingViewer : public QWidget {
    Q_OBJECT
public:
    // Shows the viewer at once and reads the file; a file that is no recording is said in a box
    // once read, and the viewer closes then. The viewer is a window of its own that deletes
    // itself when closed and that the parent's end closes.
    static RecordingViewer* Open(const QString& path, QWidget* parent);

    // How often the file is looked at for rows that a writer has added since.
    static constexpr int kFollowIntervalMs = 1000;
    // How often the progress of the reading is shown.
    static constexpr int kProgressIntervalMs = 100;

    RecordingViewer(const QString& path, QWidget* parent);
    ~RecordingViewer() override;

    // The file has been read and is shown; everything below that reads the recording needs it.
    bool Loaded() const { return run_.has_value(); }
    const RecordingData& Recording() const { return run_->Data(); }
    // A reading's time (ms since 1970 UTC) as a chart's key.
    double KeyOf(int64_t ms) const { return run_->KeyOf(ms); }

    // Selects the stretch between the two keys on every chart, or nothing (the whole file).
    void Select(std::optional<QCPRange> keys);
    // The selection's rows, as the file holds them, into a new file. A failure is said in a box;
    // false then. The recording itself is never written.
    bool ExportSelection(const QString& path);
    // Shows the key in the middle of the charts, at their present width.
    void Centre(double key);
    // Overlays a second recording, aligned at its start, and shows its figures for the same
    // stretch beside the first's. A file that is no recording is said in a box; false then.
    bool Compare(const QString& path);
    // Moves the compared run to line up as given; its line, marks, events and figures follow.
    void Align(const Alignment& at);
    // The alignment that the events chosen in the list give: one event, or one of each run.
    std::optional<Alignment> ChosenAlignment() const;

    QLabel* identity;            // the supply's identity, or why there is none
    QLabel* skipped;             // the lines that could not be read, with their numbers and why
    RecordingChart* charts[3];   // voltage, current, power
    StretchPanel* figures;       // the figures of the selection
    StretchPanel* compared;      // the same for the compared run; hidden until there is one
    QListWidget* events;         // every event with its time, the compared run's after the
                                 // viewed one's, in its colour; a click centres it
    QPushButton* exportRows;     // "导出所选…"
    QPushButton* clearSelection; // "全部": selects nothing, so the figures are the whole file's
    QPushButton* compare;        // "对比…"
    QPushButton* alignAtEvent;   // "对齐到所选事件": aligns the runs at the events chosen
    QPushButton* alignAtStart;   // "对齐开头": aligns the runs' first rows again
    QCheckBox* showEvents;       // "图上标出": the event marks on the charts, or none
    QWidget* loading;            // over the charts while the file is read: how far, and a cancel
    QProgressBar* loadProgress;  // the share of the file's bytes read
    QPushButton* cancelLoad;     // "取消": stops the reading and closes the window

signals:
    // The file has been read and its charts are drawn from it.
    void loaded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    QWidget* CreateLoadingPanel();
    // The controls that need the recording.
    void EnableRecordingControls(bool enabled);
    void ShowProgress();
    // The reading thread is done: shows the recording, or says why there is none and closes.
    void TakeRead();
    void ShowRecording(std::unique_ptr<RecordingReader> reader);
    void ShowIdentity();
    void ShowSkipped();
    // Adds the events from firstEvent on to the list and the marks.
    void AddEvents(std::size_t firstEvent);
    // The compared run's line, marks and list entries where its shift puts them.
    void ShowComparedRun();
    void ShowComparedEvents();
    void ShowAlignButtons();
    // The list entry of the run's event: time, text, and the run and index it stands for.
    void ShowEventItem(QListWidgetItem* item, const ViewedRun& run, std::size_t index,
                       bool crossesMidnight);
    // Takes the rows that the file holds beyond those read so far.
    void FollowFile();
    // What a double-click shows: every run from its first row to its last, all their values.
    void SetWholeRanges();
    void ShareTimeRange();
    void ShowFigures();
    void AskAndExport();
    void AskAndCompare();

    const QString path_;
    std::optional<ViewedRun> run_;
    std::optional<ViewedRun> compared_;
    QTimer followTimer_{this};
    QTimer progressTimer_{this};
    qint64 fileBytes_ = 0;                 // the file's size when the reading began
    std::unique_ptr<BackgroundRead> read_; // while the file is read
};

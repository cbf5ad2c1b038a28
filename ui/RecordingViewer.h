#pragma once
// A window of its own for one recording read back, shown at once and filled once the file is read
// on a thread of its own (its progress shown over the charts): the supply's identity from the .ini
// at its head, what could not be read, voltage, current and power over the recording's own time
// with one time range for all three, the events, and the figures of the selected stretch (of the
// whole file while nothing is selected). The selection's rows can be exported as CSV; further
// recordings (up to kMaxCompared) can be overlaid, each in its own colour with its own figures,
// aligned at its start or at an event, and removed again. A recording that is still being written
// grows in the window as its rows arrive. The live window keeps running beside it. A thin shell
// over review/.

#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "RecordingChart.h"
#include "review/BackgroundRead.h"
#include <qcustomplot.h>

class QCheckBox;
class QLabel;
class QProgressBar;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QScrollArea;
class QGridLayout;
class StretchPanel;
class ComparedPanel;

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
// Alignments of compared runs, by the run's place among them.
using Alignments = std::map<std::size_t, Alignment>;

// A recording compared with the viewed one, in a slot of the charts' overlays: the slot gives it
// its colour and, among several, its number in the texts ("对比 2：").
struct ComparedRun {
    ComparedRun(QString path, std::unique_ptr<RecordingReader> reader, int slot)
        : run(std::move(path), std::move(reader)), slot(slot) {}
    ViewedRun run;
    int slot;
};

class RecordingViewer : public QWidget {
    Q_OBJECT
public:
    // Shows the viewer at once and reads the files: the first is viewed, the others are compared
    // with it (CompareInBackground). A first file that is no recording is said in a box once read,
    // and the viewer closes then. The viewer is a window of its own that deletes itself when
    // closed and that the parent's end closes. paths holds at least one file.
    static RecordingViewer* Open(const QStringList& paths, QWidget* parent);
    static RecordingViewer* Open(const QString& path, QWidget* parent) {
        return Open(QStringList{path}, parent);
    }

    // The recordings compared at most at once: one line colour each besides the viewed run's.
    static constexpr int kMaxCompared = RecordingChart::kOverlays;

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
    // Reads a further recording on the calling thread and overlays it, aligned at its start,
    // with its figures for the same stretch beside the first's. A file that is no recording, or
    // one beyond kMaxCompared, is said in a box; false then.
    bool Compare(const QString& path);
    // The same for each file, read one after the other on the reading thread once the viewed
    // one is (the progress over the charts, 取消 stopping the files still to come); each is
    // overlaid once read, and a failure is said in a box while the others go on. The files
    // beyond kMaxCompared are named in a box and left out.
    void CompareInBackground(const QStringList& paths);
    // The reading thread has a file to read: the viewed one or one to compare.
    bool Reading() const { return read_ != nullptr; }

    std::size_t ComparedCount() const { return compared_.size(); }
    const ComparedRun& Compared(std::size_t place) const { return *compared_.at(place); }
    // The figures of the compared run at the place, beside or below the viewed run's.
    StretchPanel* ComparedFigures(std::size_t place) const;
    // Takes the compared run away: its lines, legend entries, marks, events and figures.
    void RemoveCompared(std::size_t place);

    // Moves the compared runs to line up as given; their lines, marks, events and figures follow.
    void Align(const Alignments& at);
    // The alignments that the events chosen in the list give: at most one event of each run.
    // An event of a compared run lines that run up with the viewed run's event chosen, or with
    // its start; a viewed run's event alone takes the start of every compared run. Empty when
    // the choice aligns nothing (two events of one run).
    Alignments ChosenAlignments() const;

    QLabel* identity;            // the supply's identity, or why there is none
    QLabel* skipped;             // the lines that could not be read, with their numbers and why
    RecordingChart* charts[3];   // voltage, current, power
    StretchPanel* figures;       // the figures of the selection
    StretchPanel* compared;      // the same for the first compared run; hidden until there is one
    QListWidget* events;         // every event with its time, the compared runs' after the
                                 // viewed one's, each in its run's colour; a click centres it
    QPushButton* exportRows;     // "导出所选…"
    QPushButton* clearSelection; // "全部": selects nothing, so the figures are the whole file's
    QPushButton* compare;        // "对比…"; off once kMaxCompared runs are compared
    QPushButton* alignAtEvent;   // "对齐到所选事件": aligns the runs at the events chosen
    QPushButton* alignAtStart;   // "对齐开头": aligns every run's first row again
    QCheckBox* showEvents;       // "图上标出": the event marks on the charts, or none
    QWidget* loading;            // over the charts while the file is read: how far, and a cancel
    QProgressBar* loadProgress;  // the share of the file's bytes read
    QPushButton* cancelLoad;     // "取消": stops the reading and closes the window, or, once the
                                 // viewed file is in, stops reading the files to compare

signals:
    // The file has been read and its charts are drawn from it.
    void loaded();
    // Every file given to read has been read and shown or said in a box, or the reading stopped.
    void readingEnded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    QWidget* CreateLoadingPanel();
    void CentreLoadingPanel();
    // The panel for the compared run at the place; made on first use.
    ComparedPanel* PanelAt(std::size_t place);
    // The controls that need the recording.
    void EnableRecordingControls(bool enabled);
    void ShowProgress();
    // Starts reading the next file waiting, or says that the reading has ended.
    void ReadNext();
    // The reading thread is done with the reading of that number: shows the recording, or says
    // why there is none (and closes while it is the viewed one).
    void TakeRead(int readNumber);
    void CancelRead();
    void AddComparedRun(const QString& path, std::unique_ptr<RecordingReader> reader);
    // The room for further runs, those still to be read counted.
    int ComparedRoom() const;
    // The files that there is room for; those left out are named in a box.
    QStringList KeepWithinRoom(const QStringList& paths);
    void ShowCompareButton();
    void ShowRecording(std::unique_ptr<RecordingReader> reader);
    void ShowIdentity();
    void ShowSkipped();
    // Adds the events from firstEvent on to the list and the marks.
    void AddEvents(std::size_t firstEvent);
    // The compared runs' lines, marks, list entries and figures where their shifts put them.
    void ShowComparedRuns();
    void ShowComparedEvents();
    // A panel for each compared run, titled and placed; two panels a row, two rows at most shown.
    void ShowComparedPanels();
    void ShowAlignButtons();
    // The viewed run (0) or the compared run at place run - 1.
    const ViewedRun& RunAt(int run) const;
    // What names a compared run in the texts: "对比：" while it is the only one, else its number.
    QString LabelOf(const ComparedRun& run) const;
    // The same without the colon: "对比", "对比 2".
    QString NameOf(const ComparedRun& run) const;
    // The list entry of the run's event: time, text, and the run and index it stands for.
    void ShowEventItem(QListWidgetItem* item, int run, std::size_t index, bool crossesMidnight);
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
    std::vector<std::unique_ptr<ComparedRun>> compared_; // in the order they came
    std::vector<ComparedPanel*> comparedPanels_;         // the first is compared; kept once made
    QScrollArea* figuresArea_ = nullptr;
    QGridLayout* figuresGrid_ = nullptr;
    QLabel* loadingText_ = nullptr;
    QTimer followTimer_{this};
    QTimer progressTimer_{this};
    qint64 fileBytes_ = 0;                 // the file's size when its reading began
    std::unique_ptr<BackgroundRead> read_; // while a file is read
    QString readPath_;                     // the file read
    int readNumber_ = 0;                   // counts the readings begun, so a late one is known
    QStringList toRead_;                   // waiting: the viewed file first, then those to compare
};

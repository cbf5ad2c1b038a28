/*
 * Shows one recording read from a file, with up to kMaxCompared further runs overlaid for
 * comparison: three charts, a figures panel for each run, an event list, and buttons to compare,
 * align and export. Files are read one at a time off the window's thread. ReadNext starts a
 * BackgroundRead, and its done callback queues TakeRead on the window's thread. TakeRead either
 * shows the first recording or adds a compared run, then moves on to the next queued path. Once
 * the viewed run is shown, a timer follows its file as it grows. A selection goes through Select
 * to every chart and then to ShowFigures; adding, removing or aligning a compared run goes through
 * ShowComparedRuns.
 */
#include "RecordingViewer.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <utility>

#include "RecordingChart.h"
#include "StretchPanel.h"
#include "review/RecordingReader.h"

namespace {

// At most this many skipped lines are named in the window; the tool tip names every one kept.
constexpr int kSkippedShown = 8;

// What an item of the event list holds besides its text: its key, its run (0 the viewed one, n
// the compared one at place n - 1), its index there.
constexpr int kKeyRole = Qt::UserRole;
constexpr int kRunRole = Qt::UserRole + 1;
constexpr int kEventRole = Qt::UserRole + 2;
// The identity fields named in the header, in this order; a field of the recording whose key is
// not listed here is not shown.
const struct {
    const char* key;
    const char* caption;
} kIdentityCaptions[] = {{"model", QT_TRANSLATE_NOOP("RecordingViewer", "型号")},
                         {"serial", QT_TRANSLATE_NOOP("RecordingViewer", "序列号")},
                         {"version", QT_TRANSLATE_NOOP("RecordingViewer", "版本号")},
                         {"rated_voltage_V", QT_TRANSLATE_NOOP("RecordingViewer", "额定电压 (V)")},
                         {"rated_current_A", QT_TRANSLATE_NOOP("RecordingViewer", "额定电流 (A)")},
                         {"port", QT_TRANSLATE_NOOP("RecordingViewer", "串口")},
                         {"baud", QT_TRANSLATE_NOOP("RecordingViewer", "速率")}};

// A LAN supply's recording names its address where a serial one names its port.
const char* CaptionOf(const std::string& key, const char* caption, const std::string& value) {
    // The rfind at position 0 is a starts-with test: a port value beginning with "tcp:" takes the
    // other caption, and any other key or value keeps the caption given.
    return key == "port" && value.rfind("tcp:", 0) == 0
               ? QT_TRANSLATE_NOOP("RecordingViewer", "地址")
               : caption;
}

// fromStdString reads the bytes as UTF-8, which is how every text from the recording reaches the
// window.
QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// The run's events as marks: their keys and texts, the compared run's named as such.
std::vector<std::pair<double, QString>> EventMarksOf(const ViewedRun& run, const QString& prefix) {
    // One mark per event, in the events' order; KeyOf places it, so a compared run's marks move
    // with its shift.
    std::vector<std::pair<double, QString>> marks;
    for (const RecordingEvent& event : run.Data().Events())
        marks.emplace_back(run.KeyOf(event.time.ms), prefix + Text(event.text));
    return marks;
}

// The reader's reason is the whole message; the caller decides whether the window stays.
void SayNoRecording(QWidget* parent, const std::string& why) {
    QMessageBox::warning(parent, QCoreApplication::translate("RecordingViewer", "提示"), Text(why));
}

// A short line in the colour, as the legend draws a run.
QIcon LineIcon(const QColor& colour) {
    // 20 by 8 pixels, the size the remove button asks for its icon; a 2-pixel pen drawn across the
    // middle row.
    QPixmap line(20, 8);
    line.fill(Qt::transparent);
    QPainter painter(&line);
    painter.setPen(QPen(colour, 2));
    painter.drawLine(0, 4, 20, 4);
    return QIcon(line);
}

} // namespace

// A compared run's figures, with a button at the right of the title's row that removes the run;
// the button shows the run's line.
class ComparedPanel : public StretchPanel {
public:
    // The title stays empty until ShowRun names the run; the button is a child laid over the
    // panel, not a part of its layout.
    explicit ComparedPanel(QWidget* parent) : StretchPanel(QString(), parent) {
        remove = new QToolButton(this);
        remove->setObjectName(QStringLiteral("removeRun"));
        remove->setText(RecordingViewer::tr("移除"));
        remove->setToolTip(RecordingViewer::tr("不再对比这个记录"));
        remove->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        remove->setAutoRaise(true);
        remove->setIconSize(QSize(20, 8));
        // No higher than the title, so that it covers no figure.
        remove->setFixedHeight(fontMetrics().height() + 2);
    }

    // adjustSize comes after the icon is set, so that the button's width fits text and icon before
    // it is moved to the right edge.
    void ShowRun(const QString& title, const QColor& colour) {
        setTitle(title);
        remove->setIcon(LineIcon(colour));
        remove->adjustSize();
        PlaceRemove();
    }

    // Public, so that the viewer connects its click to removing the run at this panel's place.
    QToolButton* remove;

protected:
    // The base class resizes first, so width() is already the new one when the button is moved.
    void resizeEvent(QResizeEvent* event) override {
        StretchPanel::resizeEvent(event);
        PlaceRemove();
    }

private:
    // y 0 keeps the button in the title's row, against the panel's right edge.
    void PlaceRemove() { remove->move(width() - remove->width(), 0); }
};

// The figures panels, two a row: as wide as they ask, as high as two rows are; more rows scroll.
class FiguresArea : public QScrollArea {
public:
    explicit FiguresArea(QWidget* parent) : QScrollArea(parent) {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    }

    // Caps the height at two rows, taking the height of the first cell (the viewed run's panel) as
    // the row height: with rows 100 high and spacing 6, that is 2 × 106 − 6 = 206. The scroll
    // bar's width is added only when the content is taller than that, so the panels are never
    // squeezed by it.
    QSize sizeHint() const override {
        constexpr int kRowsShown = 2;
        const auto* grid = static_cast<const QGridLayout*>(widget()->layout());
        const QSize content = grid->sizeHint();
        const int rowHeight = grid->itemAtPosition(0, 0)->sizeHint().height();
        const int height =
            std::min(content.height(),
                     kRowsShown * (rowHeight + grid->verticalSpacing()) - grid->verticalSpacing());
        const int scrollBar =
            content.height() > height ? verticalScrollBar()->sizeHint().width() : 0;
        return {content.width() + scrollBar, height};
    }
    // Same as sizeHint, so that the layout never gives it less.
    QSize minimumSizeHint() const override { return sizeHint(); }
};

// paths must hold at least one path: the first is viewed and the rest are compared. The
// constructor has already started reading the first, so CompareInBackground only queues the others
// behind it.
RecordingViewer* RecordingViewer::Open(const QStringList& paths, QWidget* parent) {
    auto* viewer = new RecordingViewer(paths.first(), parent);
    viewer->show();
    viewer->CompareInBackground(paths.mid(1));
    return viewer;
}

// A run whose file has no time yet takes its offset later, when FollowFile calls TakeOffset again.
ViewedRun::ViewedRun(QString path, std::unique_ptr<RecordingReader> reader)
    : path(std::move(path)), reader(std::move(reader)) {
    TakeOffset();
}

// The offset is taken once, from the first reading's time, and later readings never change it;
// with no offset it is 0. For example, 480 minutes gives 28,800,000 ms.
void ViewedRun::TakeOffset() {
    const std::optional<RecordingTime> first = Data().FirstTime();
    if (offsetTaken || !first)
        return;
    offsetTaken = true;
    offsetMinutes = first->offsetMinutes;
    offsetMs = int64_t{offsetMinutes.value_or(0)} * 60000;
}

// Removes the shift, turns seconds into milliseconds rounded to the nearest one, then removes the
// offset: key 1.5 with shift 0.5 and an offset of 60 minutes gives 1000 − 3,600,000 = −3,599,000
// ms.
RecordingTime ViewedRun::TimeOfKey(double key) const {
    return {std::llround((key - shift) * 1000) - offsetMs, offsetMinutes};
}

// With no keys, both ends are open, which is the whole file.
Stretch ViewedRun::StretchOf(const std::optional<QCPRange>& keys) const {
    return keys ? Data().StretchBetween(TimeOfKey(keys->lower), TimeOfKey(keys->upper))
                : Data().StretchBetween(std::nullopt, std::nullopt);
}

// With no readings, a one-second range at the shift, so the axis never gets a zero width.
QCPRange ViewedRun::Keys() const {
    if (!Data().FirstTime())
        return QCPRange(shift, shift + 1);
    return QCPRange(KeyOf(Data().FirstTime()->ms), KeyOf(Data().LastTime()->ms));
}

// The controls come first, because ShareTimeRange connects the charts they create. The timer is
// connected before ReadNext starts it.
RecordingViewer::RecordingViewer(const QString& path, QWidget* parent)
    : QWidget(parent, Qt::Window), path_(path) {
    setAttribute(Qt::WA_DeleteOnClose);
    CreateControls();
    ShareTimeRange();
    progressTimer_.setObjectName(QStringLiteral("progress"));
    connect(&progressTimer_, &QTimer::timeout, this, &RecordingViewer::ShowProgress);
    toRead_ = {path};
    ReadNext();
}

// The reading stops and its thread ends before the window goes.
RecordingViewer::~RecordingViewer() = default;

// Progress is shown in thousandths, the bar's range. The bytes read are capped at the file's size,
// because the file may have grown since it was measured: 2.5 MB of 10 MB gives 250. An empty file
// shows 0 rather than dividing by zero.
void RecordingViewer::ShowProgress() {
    constexpr double kMegabyte = 1e6;
    const auto read = qint64(read_->BytesRead());
    loadProgress->setValue(
        fileBytes_ > 0 ? int(std::min<qint64>(read, fileBytes_) * 1000 / fileBytes_) : 0);
    loadProgress->setFormat(QStringLiteral("%1 / %2 MB")
                                .arg(QLocale().toString(double(read) / kMegabyte, 'f', 1),
                                     QLocale().toString(double(fileBytes_) / kMegabyte, 'f', 1)));
}

// An empty queue ends the reading: the panel hides and readingEnded is emitted. That also happens
// after a cancel.
void RecordingViewer::ReadNext() {
    if (toRead_.isEmpty()) {
        progressTimer_.stop();
        loading->hide();
        emit readingEnded();
        return;
    }
    readPath_ = toRead_.takeFirst();
    fileBytes_ = QFileInfo(readPath_).size();
    loadingText_->setText(tr("正在读取 %1 …").arg(QFileInfo(readPath_).fileName()));
    // Cancel means something different before and after the viewed run is shown (see CancelRead),
    // and the tool tip says which.
    cancelLoad->setToolTip(Loaded() ? tr("停止读取要对比的记录") : tr("停止读取并关闭窗口"));
    loadProgress->setValue(0);
    loading->adjustSize();
    CentreLoadingPanel();
    loading->show();
    progressTimer_.start(kProgressIntervalMs);
    // done comes on the reading thread: the recording is taken over on the window's, unless
    // that reading was cancelled in the meantime.
    const int number = ++readNumber_;
    // Each read gets a new number. TakeRead drops a done that arrives for a read that has since
    // been cancelled or replaced. The outer lambda runs on the reading thread and only queues work
    // to the window.
    read_ = std::make_unique<BackgroundRead>(readPath_.toStdString(), [this, number] {
        QMetaObject::invokeMethod(
            this, [this, number] { TakeRead(number); }, Qt::QueuedConnection);
    });
}

// If the viewed run cannot be read, the queue is dropped and the window closes. If a compared run
// cannot be read, the viewer only warns and goes on to the next path.
void RecordingViewer::TakeRead(int readNumber) {
    if (!read_ || readNumber != readNumber_)
        return;
    // The reader and the error are taken out before read_ is reset, because resetting it drops the
    // BackgroundRead.
    std::unique_ptr<RecordingReader> reader = read_->TakeReader();
    const std::string why = read_->Error();
    read_.reset();
    if (!Loaded()) {
        progressTimer_.stop();
        loading->hide();
        if (!reader) {
            toRead_.clear();
            SayNoRecording(this, why);
            close();
            return;
        }
        ShowRecording(std::move(reader));
        emit loaded();
    } else if (reader) {
        AddComparedRun(readPath_, std::move(reader));
    } else {
        SayNoRecording(this, why);
    }
    ReadNext();
}

// Before the viewed run is shown, there is nothing to keep, so the window closes. Afterwards, the
// queue and the current read are dropped; ReadNext then finds the queue empty and hides the panel,
// and the compare button is enabled again because room was freed.
void RecordingViewer::CancelRead() {
    if (!Loaded()) {
        close();
        return;
    }
    toRead_.clear();
    read_.reset();
    ReadNext();
    ShowCompareButton();
}

// The order matters. run_ must exist before anything reads it. SetWholeRanges comes before
// AddEvents, which reads the whole range to decide on dates. Select with no keys shows the whole
// file's figures. Following the file starts only once it is shown.
void RecordingViewer::ShowRecording(std::unique_ptr<RecordingReader> reader) {
    run_.emplace(path_, std::move(reader));
    ShowIdentity();
    ShowSkipped();
    for (std::size_t c = 0; c < kChannels.size(); ++c)
        charts[c]->DrawLine(charts[c]->Series(), std::make_unique<RunLine>(*run_, kChannels[c]));
    SetWholeRanges();
    AddEvents(0);
    Select(std::nullopt);
    for (RecordingChart* chart : charts)
        chart->ShowAll();
    EnableRecordingControls(true);
    ShowCompareButton();
    followTimer_.setObjectName(QStringLiteral("follow"));
    connect(&followTimer_, &QTimer::timeout, this, &RecordingViewer::FollowFile);
    followTimer_.start(kFollowIntervalMs);
}

void RecordingViewer::CreateControls() {
    setObjectName(QStringLiteral("RecordingViewer"));
    setWindowTitle(tr("记录 - %1").arg(QFileInfo(path_).fileName()));
    resize(1280, 860);

    identity = new QLabel(QFileInfo(path_).fileName(), this);
    identity->setObjectName(QStringLiteral("identity"));
    identity->setWordWrap(true);
    skipped = new QLabel(this);
    skipped->setObjectName(QStringLiteral("skipped"));
    skipped->setWordWrap(true);

    const struct {
        const char* name;
        const char* title;
        const char* unit;
    } chartNames[] = {{"voltage", QT_TR_NOOP("电压"), "V"},
                      {"current", QT_TR_NOOP("电流"), "A"},
                      {"power", QT_TR_NOOP("功率"), "W"}};
    auto* chartColumn = new QVBoxLayout;
    // A stretch selected on any chart, or a selection cleared on any chart, goes through Select to
    // all three.
    for (int c = 0; c < 3; ++c) {
        charts[c] =
            new RecordingChart(QString::fromLatin1(chartNames[c].name), tr(chartNames[c].title),
                               QString::fromLatin1(chartNames[c].unit), this);
        chartColumn->addWidget(charts[c]);
        connect(charts[c], &RecordingChart::stretchSelected, this,
                [this](double from, double to) { Select(QCPRange(from, to)); });
        connect(charts[c], &RecordingChart::selectionCleared, this,
                [this] { Select(std::nullopt); });
    }

    // The figures panels, the viewed run's and the compared runs' two a row, scroll when more
    // rows come than are shown.
    figuresArea_ = new FiguresArea(this);
    figuresArea_->setObjectName(QStringLiteral("figuresArea"));
    auto* panelsWidget = new QWidget;
    figuresGrid_ = new QGridLayout(panelsWidget);
    figuresGrid_->setContentsMargins(0, 0, 0, 0);
    figures = new StretchPanel(tr("所选时段"), panelsWidget);
    figures->setObjectName(QStringLiteral("figures"));
    figuresGrid_->addWidget(figures, 0, 0);
    figuresArea_->setWidget(panelsWidget);
    // The first compared panel is made now; ShowComparedPanels hides it while no run is compared.
    compared = PanelAt(0);
    ShowComparedPanels();
    events = new QListWidget(this);
    events->setObjectName(QStringLiteral("events"));
    events->setAccessibleName(tr("事件"));
    // Ctrl+click chooses an event of each run to align at.
    events->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The key stored in the item already includes a compared run's shift, so the click centres on
    // where its mark is.
    connect(events, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { Centre(item->data(kKeyRole).toDouble()); });
    connect(events, &QListWidget::itemSelectionChanged, this, &RecordingViewer::ShowAlignButtons);
    exportRows = new QPushButton(tr("导出所选…"), this);
    exportRows->setObjectName(QStringLiteral("exportRows"));
    connect(exportRows, &QPushButton::clicked, this, &RecordingViewer::AskAndExport);
    clearSelection = new QPushButton(tr("全部"), this);
    clearSelection->setObjectName(QStringLiteral("clearSelection"));
    clearSelection->setToolTip(tr("取消选择：统计整个文件"));
    connect(clearSelection, &QPushButton::clicked, this, [this] { Select(std::nullopt); });

    compare = new QPushButton(tr("对比…"), this);
    compare->setObjectName(QStringLiteral("compare"));
    connect(compare, &QPushButton::clicked, this, &RecordingViewer::AskAndCompare);
    alignAtEvent = new QPushButton(tr("对齐到所选事件"), this);
    alignAtEvent->setObjectName(QStringLiteral("alignAtEvent"));
    alignAtEvent->setToolTip(tr("选一个事件：它与另一个记录的开头对齐；\n"
                                "两个记录各选一个事件（Ctrl+单击）：这两个事件对齐"));
    connect(alignAtEvent, &QPushButton::clicked, this, [this] { Align(ChosenAlignments()); });
    alignAtStart = new QPushButton(tr("对齐开头"), this);
    alignAtStart->setObjectName(QStringLiteral("alignAtStart"));
    alignAtStart->setToolTip(tr("两个记录的第一行对齐"));
    // Alignments without events put each compared run's first key on the viewed run's first key.
    connect(alignAtStart, &QPushButton::clicked, this, [this] {
        Alignments starts;
        for (std::size_t place = 0; place < compared_.size(); ++place)
            starts[place] = Alignment{};
        Align(starts);
    });
    ShowAlignButtons();

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(compare);
    buttons->addWidget(clearSelection);
    buttons->addWidget(exportRows);
    auto* side = new QVBoxLayout;
    side->addWidget(figuresArea_);
    auto* eventsHead = new QHBoxLayout;
    auto* eventsTitle = new QLabel(tr("事件（单击居中）"), this);
    eventsHead->addWidget(eventsTitle, 1);
    showEvents = new QCheckBox(tr("图上标出"), this);
    showEvents->setObjectName(QStringLiteral("showEvents"));
    showEvents->setToolTip(tr("在三个图上标出事件"));
    showEvents->setChecked(true);
    // The row stays as high as its title alone was, so that nothing below it moves.
    showEvents->setMaximumHeight(eventsTitle->sizeHint().height());
    connect(showEvents, &QCheckBox::toggled, this, [this](bool shown) {
        for (RecordingChart* chart : charts)
            chart->SetEventsShown(shown);
    });
    eventsHead->addWidget(showEvents);
    side->addLayout(eventsHead);
    side->addWidget(events, 1);
    auto* alignButtons = new QHBoxLayout;
    alignButtons->addWidget(alignAtEvent);
    alignButtons->addWidget(alignAtStart);
    side->addLayout(alignButtons);
    side->addLayout(buttons);

    auto* body = new QHBoxLayout;
    body->addLayout(chartColumn, 1);
    body->addLayout(side);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(identity);
    layout->addWidget(skipped);
    layout->addLayout(body, 1);

    // Until the file is read there is nothing to select, export, compare or centre on.
    EnableRecordingControls(false);
    // Loaded() is still false here, so the compare button starts disabled.
    ShowCompareButton();
    // Made last, because it watches charts[1], which must already exist.
    loading = CreateLoadingPanel();
}

// The align buttons are left out; ShowAlignButtons alone enables them.
void RecordingViewer::EnableRecordingControls(bool enabled) {
    const std::initializer_list<QWidget*> controls = {
        charts[0], charts[1], charts[2], events, showEvents, exportRows, clearSelection, compare};
    for (QWidget* control : controls)
        control->setEnabled(enabled);
}

QWidget* RecordingViewer::CreateLoadingPanel() {
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("loading"));
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setAutoFillBackground(true);
    loadingText_ = new QLabel(panel);
    loadProgress = new QProgressBar(panel);
    loadProgress->setObjectName(QStringLiteral("loadProgress"));
    // Thousandths, matching the arithmetic in ShowProgress.
    loadProgress->setRange(0, 1000);
    loadProgress->setValue(0);
    loadProgress->setMinimumWidth(320);
    cancelLoad = new QPushButton(tr("取消"), panel);
    cancelLoad->setObjectName(QStringLiteral("cancelLoad"));
    connect(cancelLoad, &QPushButton::clicked, this, &RecordingViewer::CancelRead);
    auto* layout = new QVBoxLayout(panel);
    layout->addWidget(loadingText_);
    auto* row = new QHBoxLayout;
    row->addWidget(loadProgress, 1);
    row->addWidget(cancelLoad);
    layout->addLayout(row);
    // It sits over the middle chart, wherever the layout puts that.
    charts[1]->installEventFilter(this);
    return panel;
}

// The event is only watched, never consumed; it goes on to the base class.
bool RecordingViewer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == charts[1] && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        CentreLoadingPanel();
    return QWidget::eventFilter(watched, event);
}

// Puts centre on centre; raise keeps the panel above the charts it overlaps.
void RecordingViewer::CentreLoadingPanel() {
    loading->move(charts[1]->geometry().center() - loading->rect().center());
    loading->raise();
}

// Fields are shown in the table's order, and a field that occurs twice is shown twice. With none
// of the known fields present, the recording's problem text is shown instead.
void RecordingViewer::ShowIdentity() {
    const RecordingIdentity& device = run_->Data().Identity();
    QStringList parts;
    for (const auto& [key, caption] : kIdentityCaptions)
        for (const auto& [field, value] : device.fields)
            if (field == key)
                parts << tr("%1：%2").arg(tr(CaptionOf(key, caption, value)), Text(value));
    const QString text = parts.isEmpty() ? Text(device.problem) : parts.join(tr("　"));
    identity->setText(tr("%1　—　%2").arg(QFileInfo(path_).fileName(), text));
}

// SkippedCount can be larger than the lines kept. For 20 skipped lines with 12 kept, 8 are named
// followed by " …", and the tool tip names all 12.
void RecordingViewer::ShowSkipped() {
    const std::vector<SkippedLine>& lines = run_->Data().Skipped();
    if (lines.empty()) {
        skipped->setText(tr("每一行都已读取。"));
        return;
    }
    QStringList named, all;
    for (const SkippedLine& line : lines) {
        const QString text = tr("第 %1 行（%2）").arg(line.line).arg(Text(line.reason));
        if (named.size() < kSkippedShown)
            named << text;
        all << text;
    }
    const int count = static_cast<int>(run_->Data().SkippedCount());
    QString shown = tr("跳过 %n 行：%1", nullptr, count).arg(named.join(tr("，")));
    if (std::size_t(count) > std::size_t(named.size()))
        shown += QStringLiteral(" …");
    skipped->setText(shown);
    skipped->setToolTip(all.join(QLatin1Char('\n')));
}

// Four counts taken before and after ReadMore show whether anything new came; if nothing did,
// nothing is redrawn.
void RecordingViewer::FollowFile() {
    const RecordingData& data = run_->Data();
    const auto counts = [&data] {
        return std::array<std::size_t, 4>{data.Size(), data.Gaps().size(), data.Events().size(),
                                          data.SkippedCount()};
    };
    const std::array<std::size_t, 4> before = counts();
    if (!run_->reader->ReadMore()) {
        // The file went away or cannot be read any more: what was read stays.
        followTimer_.stop();
        // The reader's error is appended to the skipped line, so the viewer keeps showing what was
        // read.
        skipped->setText(skipped->text() + tr("　") + Text(run_->reader->Error()));
        return;
    }
    if (counts() == before)
        return;
    // A view that showed the whole file goes on showing it.
    const bool showedAll = charts[0]->xAxis->range() == charts[0]->WholeRange();
    // A file that had no reading at first gets its offset once one arrives.
    run_->TakeOffset();
    for (RecordingChart* chart : charts)
        chart->LinesChanged();
    // Only the events after the ones already listed are added.
    AddEvents(before[2]);
    ShowSkipped();
    SetWholeRanges();
    if (showedAll)
        for (RecordingChart* chart : charts)
            chart->ShowAll();
    ShowFigures();
}

// For each chart, the key range covers every run, shifts included. The value range covers the
// whole-file extremes of the channel in every run that has readings. A run without readings still
// widens the keys, and with no readings anywhere the values are 0 to 1.
void RecordingViewer::SetWholeRanges() {
    for (std::size_t c = 0; c < kChannels.size(); ++c) {
        QCPRange keys = run_->Keys();
        std::optional<QCPRange> values;
        for (int r = 0; r <= int(compared_.size()); ++r) {
            const ViewedRun& run = RunAt(r);
            keys.expand(run.Keys());
            const StretchStatistics whole = run.Data().Statistics(0, run.Data().Size());
            const ChannelStatistics& channel = whole.Of(kChannels[c]);
            if (whole.readings == 0)
                continue;
            if (!values)
                values = QCPRange(channel.min, channel.max);
            values->expand(QCPRange(channel.min, channel.max));
        }
        charts[c]->SetWholeRange(keys, values.value_or(QCPRange(0, 1)));
    }
}

// 0 is the viewed run, and n is the compared run at place n − 1; at() throws for a place that
// holds no run.
const ViewedRun& RecordingViewer::RunAt(int run) const {
    return run == 0 ? *run_ : compared_.at(std::size_t(run - 1))->run;
}

// A single compared run gets the bare name. With several, each is numbered by its slot plus one,
// so the number follows its colour and not its place: slot 2 is number 3.
QString RecordingViewer::NameOf(const ComparedRun& run) const {
    return compared_.size() == 1 ? tr("对比") : tr("对比 %1").arg(run.slot + 1);
}

QString RecordingViewer::LabelOf(const ComparedRun& run) const {
    return tr("%1：").arg(NameOf(run));
}

// The key is formatted as UTC milliseconds, as the chart axis reads it, so the list shows the time
// that is on the axis. The date is added only when the whole range crosses midnight.
void RecordingViewer::ShowEventItem(QListWidgetItem* item, int run, std::size_t index,
                                    bool crossesMidnight) {
    const ViewedRun& of = RunAt(run);
    const RecordingEvent& event = of.Data().Events()[index];
    const double key = of.KeyOf(event.time.ms);
    const QString when = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(key * 1000)), Qt::UTC)
                             .toString(crossesMidnight ? QStringLiteral("MM-dd HH:mm:ss")
                                                       : QStringLiteral("HH:mm:ss"));
    const ComparedRun* compared = run == 0 ? nullptr : compared_[std::size_t(run - 1)].get();
    item->setText((compared ? LabelOf(*compared) : QString()) + when + QLatin1Char(' ') +
                  Text(event.text));
    item->setData(kKeyRole, key);
    item->setData(kRunRole, run);
    item->setData(kEventRole, qulonglong(index));
    item->setToolTip(Text(event.text));
    // A compared run's entry takes its slot's colour; the viewed run's keeps the list's.
    if (compared)
        item->setForeground(RecordingChart::OverlayColour(compared->slot));
}

// Rows are inserted at the event's own index, so the viewed run's events stay ahead of any
// compared run's rows. The marks are set anew from every event each time.
void RecordingViewer::AddEvents(std::size_t firstEvent) {
    const bool crossesMidnight = RecordingChart::CrossesMidnight(charts[0]->WholeRange());
    // The viewed run's events come first, before any of a compared run's.
    for (std::size_t e = firstEvent; e < run_->Data().Events().size(); ++e) {
        auto* item = new QListWidgetItem;
        ShowEventItem(item, 0, e, crossesMidnight);
        events->insertItem(int(e), item);
    }
    const std::vector<std::pair<double, QString>> marks = EventMarksOf(*run_, QString());
    for (RecordingChart* chart : charts)
        chart->SetEvents(marks);
}

// The list is trimmed or padded to the total, then rows from the viewed count onward are
// rewritten. With 3 viewed events and runs of 2 and 4, there are 9 rows, and the compared runs
// fill rows 3 to 8.
void RecordingViewer::ShowComparedEvents() {
    // The entries are rewritten in place, so that the events chosen stay chosen.
    const int viewedCount = int(run_->Data().Events().size());
    int count = viewedCount;
    for (const auto& compared : compared_)
        count += int(compared->run.Data().Events().size());
    while (events->count() > count)
        delete events->takeItem(count);
    while (events->count() < count)
        events->addItem(new QListWidgetItem);
    const bool crossesMidnight = RecordingChart::CrossesMidnight(charts[0]->WholeRange());
    int row = viewedCount;
    for (std::size_t place = 0; place < compared_.size(); ++place) {
        const ComparedRun& compared = *compared_[place];
        for (std::size_t e = 0; e < compared.run.Data().Events().size(); ++e)
            ShowEventItem(events->item(row++), int(place + 1), e, crossesMidnight);
        const std::vector<std::pair<double, QString>> marks =
            EventMarksOf(compared.run, LabelOf(compared));
        for (RecordingChart* chart : charts)
            chart->SetOverlayEvents(marks, compared.slot);
    }
}

// Setting another chart's range makes it emit rangeChanged in turn. The inequality check stops
// that echo at the charts that already match.
void RecordingViewer::ShareTimeRange() {
    for (RecordingChart* chart : charts)
        connect(chart->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
                [this](const QCPRange& range) {
                    for (RecordingChart* other : charts)
                        if (other->xAxis->range() != range) {
                            other->xAxis->setRange(range);
                            other->replot(QCustomPlot::rpQueuedReplot);
                        }
                });
}

// Every chart gets the selection before ShowFigures, which reads it back from charts[0].
void RecordingViewer::Select(std::optional<QCPRange> keys) {
    for (RecordingChart* chart : charts)
        chart->ShowSelection(keys);
    ShowFigures();
}

// stretches is indexed the way the items' run role is: 0 for the viewed run, place + 1 for each
// compared run.
void RecordingViewer::ShowFigures() {
    const std::optional<QCPRange> keys = charts[0]->Selection();
    // The stretch of each run, the viewed one's first.
    std::vector<Stretch> stretches{run_->StretchOf(keys)};
    figures->setTitle(keys ? tr("所选时段") : tr("整个文件"));
    figures->ShowStretch(run_->Data(), stretches[0]);
    for (std::size_t place = 0; place < compared_.size(); ++place) {
        const ViewedRun& run = compared_[place]->run;
        stretches.push_back(run.StretchOf(keys));
        comparedPanels_[place]->ShowStretch(run.Data(), stretches.back());
    }
    // The figures' texts may ask for more room.
    figuresArea_->updateGeometry();
    // The events inside the selection, of any run, stand out.
    for (int row = 0; row < events->count(); ++row) {
        QListWidgetItem* item = events->item(row);
        const Stretch& of = stretches.at(std::size_t(item->data(kRunRole).toInt()));
        const std::size_t index = item->data(kEventRole).toULongLong();
        QFont font = item->font();
        // The range is [firstEvent, lastEvent). Without a selection, no event is bold.
        font.setBold(keys && index >= of.firstEvent && index < of.lastEvent);
        item->setFont(font);
    }
}

// Only charts[0] is moved; the others follow through ShareTimeRange. The width of the view is
// kept.
void RecordingViewer::Centre(double key) {
    const double half = charts[0]->xAxis->range().size() / 2;
    charts[0]->xAxis->setRange(key - half, key + half);
    charts[0]->replot(QCustomPlot::rpQueuedReplot);
}

void RecordingViewer::AskAndCompare() {
    const QStringList paths = QFileDialog::getOpenFileNames(this, tr("对比记录"), QString(),
                                                            tr("记录 (*.csv);;所有文件 (*)"));
    CompareInBackground(paths);
}

// A read in progress counts only once the viewed run is shown, because before that the read is the
// viewed run itself. The result can be negative, so callers clamp or compare it.
int RecordingViewer::ComparedRoom() const {
    const int beingRead = Loaded() && read_ ? 1 : 0;
    return kMaxCompared - int(compared_.size()) - int(toRead_.size()) - beingRead;
}

// The first paths that fit are kept; the others are named by file in one warning.
QStringList RecordingViewer::KeepWithinRoom(const QStringList& paths) {
    const int room = std::max(ComparedRoom(), 0);
    if (paths.size() <= room)
        return paths;
    QStringList leftOut;
    for (const QString& path : paths.mid(room))
        leftOut << QFileInfo(path).fileName();
    QMessageBox::warning(this, tr("提示"),
                         tr("最多同时对比 %1 个记录，这些没有打开：\n%2")
                             .arg(kMaxCompared)
                             .arg(leftOut.join(QLatin1Char('\n'))));
    return paths.mid(0, room);
}

// While a read is going on, the new paths wait in the queue behind it.
void RecordingViewer::CompareInBackground(const QStringList& paths) {
    toRead_ << KeepWithinRoom(paths);
    ShowCompareButton();
    if (!read_)
        ReadNext();
}

// Reads the whole file on the calling thread, not in the background. Returns false when there is
// no room or the file cannot be read.
bool RecordingViewer::Compare(const QString& path) {
    if (KeepWithinRoom({path}).isEmpty())
        return false;
    std::string why;
    std::unique_ptr<RecordingReader> reader = ReadToEnd(path.toStdString(), why);
    if (!reader) {
        SayNoRecording(this, why);
        return false;
    }
    AddComparedRun(path, std::move(reader));
    return true;
}

// The lowest free slot is used: with slots 0 and 2 taken, the new run gets 1, so a removed run's
// colour is reused.
void RecordingViewer::AddComparedRun(const QString& path, std::unique_ptr<RecordingReader> reader) {
    // The first colour that no compared run has.
    int slot = 0;
    while (std::any_of(compared_.begin(), compared_.end(),
                       [slot](const auto& compared) { return compared->slot == slot; }))
        ++slot;
    compared_.push_back(std::make_unique<ComparedRun>(path, std::move(reader), slot));
    const ViewedRun& run = compared_.back()->run;
    for (std::size_t c = 0; c < kChannels.size(); ++c) {
        QCPGraph* overlay = charts[c]->Overlay(slot);
        // The line reads the run's shift as it draws, so an alignment only redraws it.
        charts[c]->DrawLine(overlay, std::make_unique<RunLine>(run, kChannels[c]));
    }
    // The new run is at the last place, and it is aligned at its start.
    Align({{compared_.size() - 1, Alignment{}}});
    for (RecordingChart* chart : charts)
        chart->ShowAll();
    ShowCompareButton();
}

// A panel keeps the place it was made for (see PanelAt), and compared runs move up on erase, so
// the panel at each place keeps showing the run now at that place.
void RecordingViewer::RemoveCompared(std::size_t place) {
    // The charts let go of the run's lines before the run goes.
    for (RecordingChart* chart : charts)
        chart->RemoveOverlay(compared_.at(place)->slot);
    compared_.erase(compared_.begin() + long(place));
    // What was chosen may have been the run's, and the rows move up.
    events->clearSelection();
    ShowComparedRuns();
    ShowCompareButton();
}

// Adds to the shift the difference between the two chosen keys, and the compared key already
// includes the old shift. For example, with the viewed start at 1000 and the compared start at
// 1300, the shift changes by −300 and the starts meet. A missing event means the run's first key.
void RecordingViewer::Align(const Alignments& at) {
    const auto keyOf = [](const ViewedRun& run, const std::optional<std::size_t>& event) {
        return event ? run.KeyOf(run.Data().Events().at(*event).time.ms) : run.Keys().lower;
    };
    // The shift that puts each compared run's chosen point where the viewed run's is.
    for (const auto& [place, alignment] : at) {
        ViewedRun& run = compared_.at(place)->run;
        run.shift += keyOf(*run_, alignment.viewedEvent) - keyOf(run, alignment.comparedEvent);
    }
    ShowComparedRuns();
}

// ShowComparedEvents reads the whole range that SetWholeRanges has just set. ShowFigures needs the
// panel for each place, which ShowComparedPanels creates.
void RecordingViewer::ShowComparedRuns() {
    for (RecordingChart* chart : charts)
        chart->LinesChanged();
    SetWholeRanges();
    ShowComparedEvents();
    ShowComparedPanels();
    ShowAlignButtons();
    ShowFigures();
}

// Makes panels up to the place asked for and never removes one. Place 0 goes in row 0, column 1;
// place 1 in row 1, column 0; place 2 in row 1, column 1.
ComparedPanel* RecordingViewer::PanelAt(std::size_t place) {
    while (comparedPanels_.size() <= place) {
        auto* panel = new ComparedPanel(figuresGrid_->parentWidget());
        const std::size_t at = comparedPanels_.size();
        panel->setObjectName(at == 0 ? QStringLiteral("compared")
                                     : QStringLiteral("compared%1").arg(at + 1));
        // The place is captured when the panel is made; the panel at that place always removes the
        // run at that place.
        connect(panel->remove, &QToolButton::clicked, this, [this, at] { RemoveCompared(at); });
        // The viewed run's panel first, then two a row.
        figuresGrid_->addWidget(panel, int(at + 1) / 2, int(at + 1) % 2);
        comparedPanels_.push_back(panel);
    }
    return comparedPanels_[place];
}

// A panel whose place holds no run is hidden and reported as null.
StretchPanel* RecordingViewer::ComparedFigures(std::size_t place) const {
    return place < compared_.size() ? comparedPanels_[place] : nullptr;
}

void RecordingViewer::ShowComparedPanels() {
    for (std::size_t place = 0; place < compared_.size(); ++place) {
        const ComparedRun& run = *compared_[place];
        const QString fileName = QFileInfo(run.run.path).fileName();
        PanelAt(place)->ShowRun(LabelOf(run) + fileName, RecordingChart::OverlayColour(run.slot));
        // A compared run alone is named by its file in the legend; several by their numbers,
        // which their panels' titles name the files for, so that the legend stays one row.
        for (RecordingChart* chart : charts)
            chart->Overlay(run.slot)->setName(compared_.size() == 1 ? fileName : NameOf(run));
    }
    // Panels beyond the compared runs are hidden and kept for reuse.
    for (std::size_t place = 0; place < comparedPanels_.size(); ++place)
        comparedPanels_[place]->setVisible(place < compared_.size());
    for (RecordingChart* chart : charts)
        chart->LegendChanged();
    figuresArea_->updateGeometry();
}

// Selecting two events of the same run gives no alignment, and the button is disabled. A viewed
// event alone aligns each compared run's start to it. Compared events alone align each of them to
// the viewed run's start.
Alignments RecordingViewer::ChosenAlignments() const {
    std::optional<std::size_t> viewedEvent;
    std::map<std::size_t, std::size_t> comparedEvents; // by the run's place
    for (const QListWidgetItem* item : events->selectedItems()) {
        const int run = item->data(kRunRole).toInt();
        const std::size_t event = item->data(kEventRole).toULongLong();
        // Two of one run say nothing about the other.
        if (run == 0 ? std::exchange(viewedEvent, event).has_value()
                     : !comparedEvents.emplace(std::size_t(run - 1), event).second)
            return {};
    }
    Alignments at;
    if (viewedEvent && comparedEvents.empty())
        for (std::size_t place = 0; place < compared_.size(); ++place)
            at[place] = {viewedEvent, std::nullopt};
    for (const auto& [place, event] : comparedEvents)
        at[place] = {viewedEvent, event};
    return at;
}

void RecordingViewer::ShowAlignButtons() {
    alignAtEvent->setEnabled(!ChosenAlignments().empty());
    alignAtStart->setEnabled(!compared_.empty());
}

// "Full" also counts the queued paths and the read in progress (see ComparedRoom).
void RecordingViewer::ShowCompareButton() {
    const bool full = ComparedRoom() <= 0;
    compare->setEnabled(Loaded() && !full);
    compare->setToolTip(full ? tr("已对比 %1 个记录，最多 %1 个：先移除一个").arg(kMaxCompared)
                             : tr("叠加另一个记录，与本记录的开头对齐"));
}

void RecordingViewer::AskAndExport() {
    const QString path = QFileDialog::getSaveFileName(this, tr("导出所选"), QString(),
                                                      QStringLiteral("CSV (*.csv)"));
    // The dialog gives an empty path when it is cancelled.
    if (!path.isEmpty())
        ExportSelection(path);
}

bool RecordingViewer::ExportSelection(const QString& path) {
    std::string error;
    // Only the viewed run is exported: the selected stretch, or the whole file when nothing is
    // selected.
    if (ExportStretch(path_.toStdString(), run_->Data(), run_->StretchOf(charts[0]->Selection()),
                      path.toStdString(), error))
        return true;
    QMessageBox::warning(this, tr("提示"), Text(error));
    return false;
}

/*
 * Loads a test sequence from a chosen file, shows its steps in a table, and drives a SequenceRun
 * over the acquisition, which is started by Enter in the serial field or by 开始, stopped by 停止, and
 * followed by a timer. LoadFile replaces loaded_ and refills the table. StartRun hands loaded_,
 * the serial, the operator and the options to the run and starts the timer. Each Refresh shows the
 * run's progress; once Poll reports the end, Refresh stops the timer and shows the verdict.
 * SetRunning keeps the controls in step with whether a run goes on and emits runningChanged. On
 * its first show the dialog places itself beside its parent window.
 */
#include "SequenceDialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// How often the dialog follows the run: well within the worker's one-second cycle.
constexpr int kRefreshMs = 250;

// An absent value gives an empty text, so an empty cell or an omitted bound; otherwise fixed
// decimals, e.g. 1.5 gives "1.50".
QString Number(const std::optional<double>& value, int decimals = 2) {
    return value ? QString::number(*value, 'f', decimals) : QString();
}

QString Duration(double seconds) {
    // Rounds to whole seconds by adding 0.5 and truncating: 3725.6 s gives 3726, shown as
    // "1:02:06". Hours are neither padded nor wrapped at 24.
    const long long whole = static_cast<long long>(seconds + 0.5);
    return QStringLiteral("%1:%2:%3")
        .arg(whole / 3600)
        .arg(whole / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

// "电压 11.80–12.20 V，电流 ≤ 1.50 A", or "无" when the step has none.
QString LimitsText(const StepLimits& limits) {
    // Both bounds give "name low–high unit", one bound gives ≥ or ≤, and none gives an empty text,
    // which the loop below drops.
    const auto range = [](const QString& name, const std::optional<double>& low,
                          const std::optional<double>& high, const QString& unit) -> QString {
        if (low && high)
            return QStringLiteral("%1 %2–%3 %4").arg(name, Number(low), Number(high), unit);
        if (low)
            return QStringLiteral("%1 ≥ %2 %3").arg(name, Number(low), unit);
        if (high)
            return QStringLiteral("%1 ≤ %2 %3").arg(name, Number(high), unit);
        return {};
    };
    QStringList parts;
    // Power is passed no lower bound, so it can only appear as "≤ pMax".
    for (const QString& part : {range(QCoreApplication::translate("SequenceDialog", "电压"),
                                      limits.vMin, limits.vMax, QStringLiteral("V")),
                                range(QCoreApplication::translate("SequenceDialog", "电流"),
                                      limits.iMin, limits.iMax, QStringLiteral("A")),
                                range(QCoreApplication::translate("SequenceDialog", "功率"),
                                      std::nullopt, limits.pMax, QStringLiteral("W"))})
        if (!part.isEmpty())
            parts << part;
    // The parts are joined with a full-width comma. "无" stands for a step with no bound on any
    // quantity.
    return parts.isEmpty() ? QCoreApplication::translate("SequenceDialog", "无")
                           : parts.join(QCoreApplication::translate("SequenceDialog", "，"));
}

// Running has no colour of its own and falls through to the grey below, as do unjudged steps in
// the table.
const char* VerdictColour(Verdict verdict) {
    switch (verdict) {
    case Verdict::Pass:
        return "#2e7d32";
    case Verdict::Fail:
        return "#c62828";
    case Verdict::Aborted:
        return "#ef6c00";
    case Verdict::Running:
        break;
    }
    return "#777777";
}

// The columns of the step table.
// The verdict beside the name, where a narrow dialog still shows it.
enum StepColumn {
    NameColumn,
    VerdictColumn,
    VoltageColumn,
    CurrentColumn,
    SecondsColumn,
    RampColumn,
    SettleColumn,
    LimitsColumn,
    // StepColumns counts the columns above it: it sizes the table and the cells array in
    // ShowSteps. A new column goes before it, with its header label in CreateControls in the same
    // place.
    StepColumns
};

// The running step shows ▶ whatever its verdict says. A step not yet judged (Verdict::Running)
// gets an empty text.
QString StepVerdictText(Verdict verdict, bool running) {
    if (running)
        return QCoreApplication::translate("SequenceDialog", "▶ 运行中");
    return verdict == Verdict::Running ? QString() : QString::fromLatin1(VerdictText(verdict));
}

} // namespace

// The timer is made here but started only by StartRun. SetRunning(false) leaves 开始 off until a
// file with steps is loaded, since loaded_ starts with none.
SequenceDialog::SequenceDialog(Acquisition& acquisition, QWidget* parent)
    : QDialog(parent),
      run_(std::make_unique<SequenceRun>(acquisition, std::string("psu-host ") + PSU_VERSION)) {
    CreateControls();
    timer_ = new QTimer(this);
    timer_->setInterval(kRefreshMs);
    connect(timer_, &QTimer::timeout, this, &SequenceDialog::Refresh);
    SetRunning(false);
}

SequenceDialog::~SequenceDialog() = default;

void SequenceDialog::CreateControls() {
    setObjectName(QStringLiteral("SequenceDialog"));
    setWindowTitle(tr("测试序列"));
    // Narrow enough to stand beside the main window on a common screen.
    resize(480, 640);
    auto* layout = new QVBoxLayout(this);

    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(new QLabel(tr("序列文件"), this));
    fileEdit = new QLineEdit(this);
    fileEdit->setReadOnly(true);
    fileRow->addWidget(fileEdit, 1);
    chooseButton = new QPushButton(tr("选择文件…"), this);
    // No button is auto-default, so Enter in the serial field only triggers returnPressed
    // (StartRun) and never also clicks whichever button is the dialog's default.
    chooseButton->setAutoDefault(false);
    fileRow->addWidget(chooseButton);
    layout->addLayout(fileRow);

    stepsTable = new QTableWidget(0, StepColumns, this);
    stepsTable->setHorizontalHeaderLabels({tr("步骤"), tr("结论"), tr("电压 V"), tr("电流 A"),
                                           tr("时长 s"), tr("斜坡 s"), tr("稳定 s"), tr("限值")});
    stepsTable->horizontalHeader()->setStretchLastSection(true);
    // The verdicts come after the file's steps were sized: their column follows its texts.
    stepsTable->horizontalHeader()->setSectionResizeMode(VerdictColumn,
                                                         QHeaderView::ResizeToContents);
    // The table only displays: no editing, selection or focus, so keyboard input stays with the
    // serial field.
    stepsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    stepsTable->setSelectionMode(QAbstractItemView::NoSelection);
    stepsTable->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(stepsTable, 1);
    messageLabel = new QLabel(this);
    messageLabel->setWordWrap(true);
    messageLabel->setStyleSheet(QStringLiteral("color:#c62828"));
    layout->addWidget(messageLabel);

    auto* options = new QGridLayout;
    options->addWidget(new QLabel(tr("被测件序列号"), this), 0, 0);
    unitEdit = new QLineEdit(this);
    unitEdit->setPlaceholderText(tr("扫码或输入后按回车开始"));
    options->addWidget(unitEdit, 0, 1, 1, 3);
    options->addWidget(new QLabel(tr("操作员"), this), 1, 0);
    operatorEdit = new QLineEdit(this);
    options->addWidget(operatorEdit, 1, 1, 1, 3);
    options->addWidget(new QLabel(tr("重复次数"), this), 2, 0);
    repeatBox = new QSpinBox(this);
    // At least one pass is always requested. The value becomes the run's pass count in
    // SequenceOptions.
    repeatBox->setRange(1, 1000);
    options->addWidget(repeatBox, 2, 1);
    options->addWidget(new QLabel(tr("超限时"), this), 2, 2);
    onFailBox = new QComboBox(this);
    // StartRun maps index 0 to OnFail::Stop and anything else to Continue, so the order of these
    // items matters.
    onFailBox->addItems({tr("停止（输出 0 V）"), tr("继续")});
    options->addWidget(onFailBox, 2, 3);
    options->setColumnStretch(1, 1);
    options->setColumnStretch(3, 1);
    layout->addLayout(options);

    auto* buttons = new QHBoxLayout;
    startButton = new QPushButton(tr("开始"), this);
    stopButton = new QPushButton(tr("停止"), this);
    reportButton = new QPushButton(tr("打开报告"), this);
    for (QPushButton* button : {startButton, stopButton, reportButton}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);

    progressBar = new QProgressBar(this);
    layout->addWidget(progressBar);
    stepLabel = new QLabel(this);
    limitsLabel = new QLabel(this);
    liveLabel = new QLabel(this);
    energyLabel = new QLabel(this);
    for (QLabel* label : {stepLabel, limitsLabel, liveLabel, energyLabel})
        layout->addWidget(label);
    failureLabel = new QLabel(this);
    failureLabel->setWordWrap(true);
    failureLabel->setStyleSheet(QStringLiteral("color:#b71c1c;font-weight:bold"));
    layout->addWidget(failureLabel);
    verdictLabel = new QLabel(this);
    verdictLabel->setAlignment(Qt::AlignCenter);
    verdictLabel->setMinimumHeight(80);
    QFont large = verdictLabel->font();
    large.setPixelSize(56);
    large.setBold(true);
    verdictLabel->setFont(large);
    layout->addWidget(verdictLabel);

    connect(chooseButton, &QPushButton::clicked, this, [this] {
        // The chooser opens at the current file's path. Cancelling returns an empty path and loads
        // nothing.
        const QString path = QFileDialog::getOpenFileName(
            this, tr("选择测试序列"), fileEdit->text(), tr("测试序列 (*.csv);;所有文件 (*)"));
        if (!path.isEmpty())
            LoadFile(path);
    });
    // A scanner that ends the serial with Enter starts the run straight away.
    connect(unitEdit, &QLineEdit::returnPressed, this, &SequenceDialog::StartRun);
    connect(startButton, &QPushButton::clicked, this, &SequenceDialog::StartRun);
    connect(stopButton, &QPushButton::clicked, this, &SequenceDialog::StopRun);
    connect(reportButton, &QPushButton::clicked, this, &SequenceDialog::OpenReport);
    unitEdit->setFocus();
}

void SequenceDialog::LoadFile(const QString& path) {
    fileEdit->setText(path);
    // loaded_ is replaced whatever the result. A refusal's message is shown, and an empty refusal
    // clears any earlier message.
    loaded_ = LoadSequence(path.toStdString());
    messageLabel->setText(loaded_.refusal ? QString::fromStdString(loaded_.refusal->Message())
                                          : QString());
    ShowSteps();
    // Re-evaluates 开始 against the new steps, e.g. turning it off after a file that yields none.
    SetRunning(false);
    unitEdit->setFocus();
}

void SequenceDialog::ShowSteps() {
    // Every row gets an item in every column, including the empty verdict cell. ShowStepVerdicts
    // relies on item() never being null for these rows.
    stepsTable->setRowCount(static_cast<int>(loaded_.steps.size()));
    int row = 0;
    for (const SequenceStep& step : loaded_.steps) {
        // The ramp cell stays empty when the ramp is 0 or less. Voltage and current stay empty
        // when the step sets none.
        const QString cells[] = {QString::fromStdString(step.name),
                                 QString(),
                                 Number(step.voltage),
                                 Number(step.current),
                                 QString::number(step.seconds),
                                 step.rampSeconds > 0 ? QString::number(step.rampSeconds)
                                                      : QString(),
                                 QString::number(step.settleSeconds),
                                 LimitsText(step.limits)};
        for (int column = 0; column < StepColumns; ++column)
            stepsTable->setItem(row, column, new QTableWidgetItem(cells[column]));
        ++row;
    }
    stepsTable->resizeColumnsToContents();
}

void SequenceDialog::StartRun() {
    // A started run for which Poll is still false is going on, so this returns. A finished run
    // (Poll true) lets a new one start.
    if (run_->Started() && !run_->Poll())
        return; // Enter again while a run goes on starts nothing
    if (loaded_.steps.empty())
        return; // Enter before a file is loaded: 开始 is off too
    const SequenceOptions options{repeatBox->value(),
                                  onFailBox->currentIndex() == 0 ? OnFail::Stop : OnFail::Continue};
    // Start returns an empty string on success, which also clears the message label. Otherwise the
    // refusal text is shown and nothing else changes.
    const std::string refused = run_->Start(loaded_, unitEdit->text().trimmed().toStdString(),
                                            operatorEdit->text().trimmed().toStdString(), options);
    messageLabel->setText(QString::fromStdString(refused));
    if (!refused.empty())
        return;
    // The previous unit's failure and verdict banner are cleared only once the new run has been
    // accepted.
    failureLabel->clear();
    verdictLabel->clear();
    verdictLabel->setStyleSheet(QString());
    SetRunning(true);
    // Refreshes at once so the display does not wait for the first tick.
    Refresh();
    timer_->start();
}

void SequenceDialog::StopRun() {
    // Only asks the run to stop. The verdict and controls change once Poll reports the end, here
    // or on a later tick.
    run_->Stop();
    Refresh();
}

void SequenceDialog::Refresh() {
    // Progress is shown on every tick, including the last, before Poll is asked whether the run
    // has ended.
    ShowProgress(run_->Progress());
    if (!run_->Poll())
        return;
    timer_->stop();
    ShowVerdict();
    SetRunning(false);
}

void SequenceDialog::ShowProgress(const SequenceProgress& progress) {
    progressBar->setRange(0, static_cast<int>(progress.total));
    progressBar->setValue(static_cast<int>(progress.elapsed));
    ShowStepVerdicts(progress);
    // The failure text is only ever set here. It stays until StartRun clears it, even after later
    // steps.
    if (progress.failure)
        failureLabel->setText(tr("超限：%1，%2")
                                  .arg(QString::fromStdString(progress.failure->step),
                                       QString::fromStdString(BreachText(*progress.failure))));
    // Before the first reading only the step text changes; the limits, live and energy labels keep
    // their previous texts.
    if (!progress.started) {
        stepLabel->setText(tr("等待下一次读数…"));
        return;
    }
    const QString step = tr("第 %1/%2 步：%3")
                             .arg(progress.step)
                             .arg(progress.steps)
                             .arg(QString::fromStdString(progress.stepName));
    // The pass is named only when more than one is asked for, e.g. "（第 2/3 轮）".
    const QString pass = progress.passes > 1
                             ? tr("（第 %1/%2 轮）").arg(progress.pass).arg(progress.passes)
                             : QString();
    const bool running = progress.verdict == Verdict::Running;
    stepLabel->setText(
        running ? tr("%1%2，剩余 %3").arg(step, pass, Duration(progress.total - progress.elapsed))
                : tr("%1%2，已结束").arg(step, pass));
    limitsLabel->setText(tr("限值：%1%2")
                             .arg(LimitsText(progress.limits),
                                  progress.stepFailed ? tr("（本步已超限）") : QString()));
    // Without a reading the live label keeps its last text. After the end the same reading is
    // labelled 结束时.
    if (progress.reading) {
        const QString reading = QStringLiteral("%1 V  %2 A  %3 W")
                                    .arg(progress.reading->volts, 0, 'f', 2)
                                    .arg(progress.reading->amperes, 0, 'f', 3)
                                    .arg(progress.reading->watts, 0, 'f', 2);
        liveLabel->setText(running ? tr("当前：%1").arg(reading) : tr("结束时：%1").arg(reading));
    }
    energyLabel->setText(tr("能量 %1 Wh，电荷 %2 Ah")
                             .arg(progress.energyWh, 0, 'f', 4)
                             .arg(progress.chargeAh, 0, 'f', 4));
}

void SequenceDialog::ShowStepVerdicts(const SequenceProgress& progress) {
    const bool running = progress.verdict == Verdict::Running;
    for (int row = 0; row < stepsTable->rowCount(); ++row) {
        const std::size_t index = static_cast<std::size_t>(row);
        // Rows beyond the verdicts received count as Running, which leaves their cells blank.
        const Verdict verdict =
            index < progress.verdicts.size() ? progress.verdicts[index] : Verdict::Running;
        // Only while the run goes on is a row current: blue ▶ text, bold, and a light-blue
        // background. Every other row is reset to normal weight and a transparent background.
        const bool current = running && row == progress.stepIndex;
        QTableWidgetItem* cell = stepsTable->item(row, VerdictColumn);
        cell->setText(StepVerdictText(verdict, current));
        cell->setForeground(QColor(QLatin1String(current ? "#1565c0" : VerdictColour(verdict))));
        for (int column = 0; column < StepColumns; ++column) {
            QTableWidgetItem* item = stepsTable->item(row, column);
            QFont font = item->font();
            font.setBold(current);
            item->setFont(font);
            item->setBackground(current ? QColor(0xe3, 0xf2, 0xfd) : QColor(Qt::transparent));
        }
    }
}

void SequenceDialog::ShowVerdict() {
    const Verdict verdict = run_->Result();
    // The banner takes the verdict's colour as its background, the same as the table uses for its
    // text.
    verdictLabel->setText(QString::fromLatin1(VerdictText(verdict)));
    verdictLabel->setStyleSheet(
        QStringLiteral("color:white;background:%1").arg(QLatin1String(VerdictColour(verdict))));
    const ReportFiles& report = run_->Report();
    // A report problem replaces the message text. The tooltip shows the report's path, empty when
    // there is none.
    if (!report.problem.empty())
        messageLabel->setText(QString::fromStdString(report.problem));
    reportButton->setToolTip(QString::fromStdString(report.html));
    // The next unit's serial replaces this one's as it is scanned.
    unitEdit->setFocus();
    unitEdit->selectAll();
}

void SequenceDialog::OpenReport() {
    // Opens the report with the desktop's handler for local files. Nothing happens when no report
    // was written.
    const std::string& html = run_->Report().html;
    if (!html.empty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(html)));
}

void SequenceDialog::SetRunning(bool running) {
    // A file's steps must be there to start: a refused or missing file leaves nothing to run.
    startButton->setEnabled(!running && !loaded_.steps.empty());
    chooseButton->setEnabled(!running);
    repeatBox->setEnabled(!running);
    onFailBox->setEnabled(!running);
    stopButton->setEnabled(running);
    // Report opening is possible only between runs, and only once a run has written a report.
    reportButton->setEnabled(!running && !run_->Report().html.empty());
    // Emitted on every call, even when the state is unchanged.
    emit runningChanged(running);
}

void SequenceDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The dialog is placed only on its first show, so a position the user chose is kept when it is
    // shown again.
    if (!placed_)
        PlaceBesideWindow();
    placed_ = true;
}

void SequenceDialog::PlaceBesideWindow() {
    const QWidget* main = parentWidget();
    const QScreen* screen = main ? main->screen() : nullptr;
    // Without a parent or screen the dialog is left where the window system put it.
    if (!screen)
        return;
    const QRect room = screen->availableGeometry();
    const QRect beside = main->frameGeometry();
    const int width = frameGeometry().width(), height = frameGeometry().height();
    // Right of the window, else left of it; else against the screen's right edge, where it covers
    // the least of the window.
    int left = beside.right() + 1;
    // With a 1920-wide screen, a 480-wide dialog and a window spanning 300 to 1600: right of the
    // window needs 2081, which is too far, and left of it needs -180, which is too far, so the
    // dialog's left edge is 1920 − 480 = 1440.
    if (left + width > room.right() + 1)
        left =
            beside.left() - width >= room.left() ? beside.left() - width : room.right() + 1 - width;
    // The dialog is aligned with the window's top but kept on screen. The max keeps the upper
    // limit at or above room.top() when the dialog is taller than the screen, as std::clamp needs.
    const int top =
        std::clamp(beside.top(), room.top(), std::max(room.top(), room.bottom() + 1 - height));
    move(left, top);
}

void SequenceDialog::FinishRun() {
    // Does nothing before any run. Otherwise one Refresh shows the latest progress and, if the run
    // has ended, its verdict.
    if (run_->Started())
        Refresh();
}

#include "uFrmMain.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QWindow>
#include <exception>

#include "BenchDialog.h"
#include "LiveFigures.h"
#include "RecordingViewer.h"
#include "SequenceDialog.h"
#include "SetpointSpinBox.h"
#include "TrendChart.h"
#include "UiUtil.h"
#include "common/Clock.h"
#include "common/TextUtil.h"
#include "common/uCheckAll.h"
#include "drivers/BenchFile.h"
#include "drivers/Command.h"
#include "drivers/SupplySettings.h"
#include "protocol/Protocol.h"
#include "worker/ReadoutStatus.h"

TFrmMain* FrmMain = nullptr;

namespace {

const char* const FontName = "微软雅黑";
// The layout's outer size is 961 x 603 with the frame; this is the client area that holds it.
constexpr int ClientWidth = 945;
constexpr int ClientHeight = 564;

QFont LayoutFont(int pixelSize) {
    QFont font(QString::fromUtf8(FontName));
    font.setPixelSize(pixelSize);
    return font;
}

template <class W> W* Place(W* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int left, int top,
                  int width, int height) {
    return Place(new QLabel(text, parent), name, left, top, width, height);
}

QLabel* MakeUnitLabel(QWidget* parent, const char* name, const QString& text, int left, int top,
                      int width, int height) {
    QLabel* label = MakeLabel(parent, name, text, left, top, width, height);
    label->setFont(LayoutFont(35));
    label->setAlignment(Qt::AlignCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(palette);
    return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, int left, int top,
                        int width, int height) {
    QPushButton* button = Place(new QPushButton(text, parent), name, left, top, width, height);
    button->setFocusPolicy(Qt::StrongFocus); // a left press takes the focus before the handler
    button->setAutoDefault(false);
    return button;
}

QComboBox* MakeChoice(QWidget* parent, const char* name, int left, int top, int width, int height) {
    QComboBox* box = Place(new QComboBox(parent), name, left, top, width, height);
    box->setEditable(false);
    return box;
}

QLineEdit* MakeReadout(QWidget* parent, const char* name, int left, int top, int width,
                       int height) {
    QLineEdit* edit =
        Place(new QLineEdit(QStringLiteral("0.00"), parent), name, left, top, width, height);
    edit->setFont(LayoutFont(48));
    edit->setAlignment(Qt::AlignCenter);
    return edit;
}

QString WireText(const std::string& bytes) {
    // Bytes from the supply become characters one for one.
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// "2026-12-11T14:03:28.512+08:00": the time of day to the second.
QString TimeOfDay(const std::string& isoTime) {
    return QString::fromStdString(isoTime.substr(11, 8));
}

} // namespace

TFrmMain::TFrmMain(QWidget* parent, std::shared_ptr<SupplyPlace> place,
                   std::shared_ptr<MqttPublisher> publisher)
    : QWidget(parent), acquisition_(std::make_unique<Acquisition>(*this, *this, std::move(place),
                                                                  std::move(publisher))) {
    if (ThisSupply().IsFirst())
        FrmMain = this;
    if (!parent)
        new CentreOnFirstShow(this);
    CreateControls();
    SetTabOrder();
    FormCreate();
}

TFrmMain::~TFrmMain() {
    // A window destroyed without its close sequence still lets its worker's last calls run.
    acquisition_->StopWorker(*this);
    // The dialog's run refers to the acquisition: it is reported and goes first.
    if (sequenceDialog_)
        sequenceDialog_->FinishRun();
    delete sequenceDialog_;
    sequenceDialog_ = nullptr;
    acquisition_.reset();
    if (FrmMain == this)
        FrmMain = nullptr;
}

void TFrmMain::CreateControls() {
    setObjectName(QStringLiteral("FrmMain"));
    setWindowTitle(tr("可调直流稳压电源上位机"));
    // A sizeable border without a maximise button; the controls keep their places when resized.
    // A bench's panel is no window of its own.
    if (!parentWidget())
        setWindowFlags(kMainWindowFlags);
    resize(ClientWidth, ClientHeight);
    setFont(LayoutFont(14));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    setPalette(palette);
    setAutoFillBackground(true);

    grp1 = Place(new QGroupBox(tr("通信设置"), this), "grp1", 7, 0, 466, 73);
    Show1 = MakeLabel(grp1, "Show1", tr("通信串口"), 18, 32, 56, 20);
    c_com = MakeChoice(grp1, "c_com", 91, 30, 81, 28);
    Show2 = MakeLabel(grp1, "Show2", tr("通信速率"), 193, 32, 56, 20);
    c_bt = MakeChoice(grp1, "c_bt", 259, 30, 81, 28);
    b1 = MakeButton(grp1, "b1", tr("连接"), 356, 23, 79, 35);
    // In the free strip right of b1, so that no control moves; off until a worker runs.
    b_disconnect = MakeButton(grp1, "b_disconnect", tr("断开"), 437, 23, 26, 35);
    b_disconnect->setFont(LayoutFont(12));
    b_disconnect->setStyleSheet(QStringLiteral("padding: 0px;"));
    b_disconnect->setToolTip(tr("停止采集并关闭记录；电源的输出保持原状"));
    b_disconnect->setEnabled(false);

    grp4 = Place(new QGroupBox(tr("快捷调出"), this), "grp4", 488, 0, 449, 73);
    b_data_1 = MakeButton(grp4, "b_data_1", tr("数据组1"), 9, 26, 72, 35);
    b_data_2 = MakeButton(grp4, "b_data_2", tr("数据组2"), 89, 26, 72, 35);
    b_data_3 = MakeButton(grp4, "b_data_3", tr("数据组3"), 169, 26, 72, 35);
    // In the free part of the group, so that no control moves.
    pendingCommands = MakeLabel(grp4, "pendingCommands", QString(), 252, 14, 190, 56);
    pendingCommands->setFont(LayoutFont(12));
    pendingCommands->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    pendingCommands->setWordWrap(true);

    // In the strip between the top groups and grp2, so that no control moves.
    remoteState = MakeLabel(this, "remoteState", QString(), 496, 73, 441, 15);
    remoteState->setFont(LayoutFont(12));
    remoteState->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The same strip's left end.
    b_bench = MakeButton(this, "b_bench", tr("电源…"), 7, 73, 56, 15);
    b_bench->setFont(LayoutFont(11));
    b_bench->setToolTip(tr("本机同时连接的其他电源（bench.ini）"));

    pnl1 = Place(new QFrame(this), "pnl1", 7, 88, 466, 241);
    pnl1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    pnl1->setLineWidth(1);
    show_v = MakeReadout(pnl1, "show_v", 16, 8, 193, 70);
    show_I = MakeReadout(pnl1, "show_I", 16, 78, 193, 70);
    show_w = MakeReadout(pnl1, "show_w", 16, 148, 193, 70);
    Show13 = MakeUnitLabel(pnl1, "Show13", QStringLiteral("V"), 217, 27, 24, 46);
    Show11 = MakeUnitLabel(pnl1, "Show11", QStringLiteral("A"), 217, 90, 25, 46);
    Show12 = MakeUnitLabel(pnl1, "Show12", QStringLiteral("W"), 217, 167, 36, 46);
    Show311 = MakeLabel(pnl1, "Show311", tr("电压值(V)"), 287, 21, 61, 20);
    e_set_v =
        Place(new SetpointSpinBox(QStringLiteral("e_set_v"), pnl1), "e_set_v", 286, 45, 81, 28);
    b_set_V = MakeButton(pnl1, "b_set_V", tr("设置"), 371, 44, 56, 29);
    Show3111 = MakeLabel(pnl1, "Show3111", tr("电流值(A)"), 287, 93, 62, 20);
    e_set_i =
        Place(new SetpointSpinBox(QStringLiteral("e_set_i"), pnl1), "e_set_i", 286, 117, 81, 28);
    b_set_I = MakeButton(pnl1, "b_set_I", tr("设置"), 371, 116, 56, 29);
    // In the free part of the panel below the setpoints, so that no control moves.
    b_sequence = MakeButton(pnl1, "b_sequence", tr("测试序列…"), 286, 180, 141, 35);
    // Between the current's setpoint and b_sequence, so that no control moves; hidden until a
    // supply that has them is connected.
    b_output = MakeButton(pnl1, "b_output", tr("打开输出"), 286, 150, 68, 26);
    b_output->hide();
    supplyState = MakeLabel(pnl1, "supplyState", QString(), 358, 150, 69, 26);
    supplyState->setFont(LayoutFont(12));
    supplyState->setAlignment(Qt::AlignCenter);
    supplyState->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    supplyState->hide();
    // Right of the setpoints' labels and in the panel's right edge, so that no control moves;
    // hidden until a supply that has thresholds is connected.
    l_ovp = MakeLabel(pnl1, "l_ovp", tr("过压"), 351, 21, 26, 20);
    e_ovp = Place(new SetpointSpinBox(QStringLiteral("e_ovp"), pnl1), "e_ovp", 377, 19, 50, 24);
    l_ocp = MakeLabel(pnl1, "l_ocp", tr("过流"), 351, 93, 26, 20);
    e_ocp = Place(new SetpointSpinBox(QStringLiteral("e_ocp"), pnl1), "e_ocp", 377, 91, 50, 24);
    b_set_prot = MakeButton(pnl1, "b_set_prot", tr("设\n置"), 431, 19, 31, 96);
    b_set_prot->setStyleSheet(QStringLiteral("padding: 0px;"));
    b_set_prot->setToolTip(tr("设置过压、过流保护阈值"));
    for (QLabel* label : {l_ovp, l_ocp})
        label->setFont(LayoutFont(11));
    for (SetpointSpinBox* field : {e_ovp, e_ocp})
        field->setButtonSymbols(QAbstractSpinBox::NoButtons);
    ShowProtectionFields(false);
    // Below the sequence button, in the panel's last free strip, so that no control moves.
    b_recording = MakeButton(pnl1, "b_recording", tr("打开记录…"), 286, 217, 141, 22);
    setAcceptDrops(true);

    grp2 = Place(new QGroupBox(tr("设备信息"), this), "grp2", 488, 88, 449, 241);
    mm1 = Place(new QPlainTextEdit(grp2), "mm1", 8, 24, 433, 209);
    mm1->setReadOnly(true);
    mm1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mm1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mm1->setLineWrapMode(QPlainTextEdit::WidgetWidth);

    cht1 =
        Place(new TrendChart(QStringLiteral("cht1"), tr("电压"), this), "cht1", 7, 335, 305, 223);
    cht2 =
        Place(new TrendChart(QStringLiteral("cht2"), tr("电流"), this), "cht2", 319, 335, 305, 223);
    cht3 =
        Place(new TrendChart(QStringLiteral("cht3"), tr("功率"), this), "cht3", 631, 335, 305, 223);

    connect(b1, &QPushButton::clicked, this, &TFrmMain::b1Click);
    connect(b_disconnect, &QPushButton::clicked, this, &TFrmMain::b_disconnectClick);
    connect(b_data_1, &QPushButton::clicked, this, &TFrmMain::b_data_1Click);
    connect(b_data_2, &QPushButton::clicked, this, &TFrmMain::b_data_2Click);
    connect(b_data_3, &QPushButton::clicked, this, &TFrmMain::b_data_3Click);
    connect(b_set_V, &QPushButton::clicked, this, &TFrmMain::b_set_VClick);
    connect(b_set_I, &QPushButton::clicked, this, &TFrmMain::b_set_IClick);
    connect(b_sequence, &QPushButton::clicked, this, &TFrmMain::b_sequenceClick);
    connect(b_output, &QPushButton::clicked, this, &TFrmMain::b_outputClick);
    connect(b_set_prot, &QPushButton::clicked, this, &TFrmMain::b_set_protClick);
    connect(b_recording, &QPushButton::clicked, this, &TFrmMain::b_recordingClick);
    connect(b_bench, &QPushButton::clicked, this, &TFrmMain::b_benchClick);
}

void TFrmMain::SetTabOrder() {
    // Within each parent by its tab index; the parents in the window's tab order.
    const QList<QWidget*> order = {b1,       b_disconnect, c_com,   c_bt,    b_data_1,
                                   b_data_2, b_data_3,     e_set_v, b_set_V, e_set_i,
                                   b_set_I,  b_output,     e_ovp,   e_ocp,   b_set_prot,
                                   show_v,   show_I,       show_w,  mm1};
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);
}

void TFrmMain::FormCreate() {
    // The log lock is a process-wide mutex, ready before any transaction can log.
    FillPortList();
    c_bt->clear();
    c_bt->addItems(BaudRateChoices());
    c_bt->setCurrentIndex(
        c_bt->findText(QString::number(ThisSupply().BaudRate()), Qt::MatchExactly));
    ThisSupply().WindowLines().Clear();
    ThisSupply().PollLine() = CmdReadAll;
    SetupCharts();
    ShowRemoteControl();
}

void TFrmMain::ShowRemoteControl() {
    RemoteControl* remote = acquisition_->Remote();
    if (!remote)
        return;
    remote->SetObserver(this);
    remoteState->setText(tr("远程控制已开启：MQTT 可设置电压、电流和数据组"));
    const RemoteSettings& settings = remote->Settings();
    const auto ceiling = [](const std::optional<double>& value, const char* unit) {
        return value ? QString::fromStdString(SetpointText(*value)) + QLatin1String(unit)
                     : tr("额定值");
    };
    remoteState->setToolTip(
        tr("远程设定的上限：电压 %1，电流 %2")
            .arg(ceiling(settings.maxVoltage, "V"), ceiling(settings.maxCurrent, "A")));
}

void TFrmMain::FillPortList() {
    c_com->clear();
    // A failed discovery is shown, and the rest of the window is still made.
    RunHandler(this, [this] {
        for (const SerialPortInfo& port : ListSerialPorts()) {
            c_com->addItem(QString::fromStdString(port.name));
            c_com->setItemData(c_com->count() - 1, QString::fromStdString(port.devicePath),
                               Qt::ToolTipRole);
        }
    });
    const QString saved = QString::fromStdString(ThisSupply().PortName());
    c_com->setCurrentIndex(-1);
    for (int i = 0; i < c_com->count(); ++i) {
        if (c_com->itemText(i).compare(saved, Qt::CaseInsensitive) == 0) {
            c_com->setCurrentIndex(i);
            break;
        }
    }
    AddAddressItem();
}

void TFrmMain::AddAddressItem() {
    if (ThisSupply().Settings().address.empty())
        return;
    // The configured LAN supply is where a connect went before the list offered it, so it is
    // chosen at start; the serial ports stay as they were.
    c_com->addItem(QString::fromStdString(ThisSupply().Settings().address));
    c_com->setItemData(c_com->count() - 1, QStringLiteral("config.ini [supply] address"),
                       Qt::ToolTipRole);
    c_com->setCurrentIndex(c_com->count() - 1);
    // The box keeps its width; its list opens wide enough to show the whole address.
    c_com->view()->setMinimumWidth(c_com->view()->sizeHintForColumn(0) +
                                   c_com->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
}

bool TFrmMain::AddressChosen() const {
    return !ThisSupply().Settings().address.empty() &&
           c_com->currentText().toStdString() == ThisSupply().Settings().address;
}

void TFrmMain::SetupCharts() {
    // Each chart made its titled series in its constructor; the value axes start fixed at 0 to 0.
    for (TrendChart* chart : {cht1, cht2, cht3}) {
        chart->SetLeftMinimum(0);
        chart->SetLeftMaximum(0);
    }
    cht1->SetValueUnit(QStringLiteral("V"), QStringLiteral("voltage_V"));
    cht2->SetValueUnit(QStringLiteral("A"), QStringLiteral("current_A"));
    cht3->SetValueUnit(QStringLiteral("W"), QStringLiteral("power_W"));
    // The readings kept for the selection's figures are the charts' points too: one copy.
    cht1->DrawReadings(readings_, Channel::Volts);
    cht2->DrawReadings(readings_, Channel::Amperes);
    cht3->DrawReadings(readings_, Channel::Watts);
    for (TrendChart* chart : {cht1, cht2, cht3}) {
        connect(chart, &ChartView::stretchSelected, this,
                [this](double from, double to) { SelectSamples(QCPRange(from, to)); });
        connect(chart, &ChartView::selectionCleared, this, [this] { SelectSamples(std::nullopt); });
    }
}

// ---- Connect --------------------------------------------------------------------------------

void TFrmMain::b1Click() {
    RunHandler(this, [this] { Connect(); });
}

void TFrmMain::Connect() {
    b1->setEnabled(false);
    SetButtonsEnabled(this, false);
    presets_ = 3;
    // What the last supply had is shown again only if the new one has it too.
    b_output->hide();
    supplyState->hide();
    ShowProtectionFields(false);
    lastState_ = {};
    workerEndShown_ = false;
    connectFailure_.clear();
    // Re-enables the buttons however the connect ends; a supply with fewer presets keeps the
    // others off.
    struct ButtonsBack {
        TFrmMain* window;
        ~ButtonsBack() {
            SetButtonsEnabled(window, true);
            window->ShowSequenceRunning(window->sequenceRuns_);
            window->ShowPendingCommands(window->acquisition_->Workers().Running());
            window->ShowDisconnectButton(window->acquisition_->Workers().Running());
        }
    } buttonsBack{this};
    ::Connect(*acquisition_, *this,
              {c_com->currentText().toStdString(), c_bt->currentText().toStdString()});
}

void TFrmMain::b_disconnectClick() {
    RunHandler(this, [this] { Disconnect(); });
}

void TFrmMain::Disconnect() {
    b_disconnect->setEnabled(false);
    // Only the worker ends: no line goes to the supply, so its output stays as it is.
    acquisition_->StopWorker(*this);
    mm1->appendPlainText(tr("%1 已断开：采集已停止，记录已关闭，电源输出保持原状")
                             .arg(TimeOfDay(IsoLocalTime(LocalNow()))));
    ShowDisconnectButton(false);
}

void TFrmMain::ShowDisconnectButton(bool workerRuns) {
    b_disconnect->setEnabled(workerRuns && !sequenceRuns_);
    emit summaryChanged();
}

bool TFrmMain::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    return PumpUntil(condition, limit);
}

void TFrmMain::ShowDriver(const std::string& family, const std::string& maker) {
    family_ = family;
    // The device information is the supply's now connected: never a second copy beside it.
    mm1->clear();
    // Only where config.ini names a driver: the program's own family shows what it always did.
    if (ThisSupply().Settings().driver == "psu")
        return;
    mm1->appendPlainText(tr("驱动: %1").arg(QString::fromStdString(family)));
    if (!maker.empty())
        mm1->appendPlainText(tr("厂商: %1").arg(WireText(maker)));
    if (AddressChosen())
        mm1->appendPlainText(
            tr("地址: %1").arg(QString::fromStdString(ThisSupply().Settings().address)));
    if (ThisSupply().Settings().channel)
        mm1->appendPlainText(tr("通道: %1").arg(*ThisSupply().Settings().channel));
}

void TFrmMain::ShowIdentity(const IdentityFields& identity) {
    mm1->appendPlainText(tr("型号: %1").arg(WireText(identity.model)));
    mm1->appendPlainText(tr("序列号: %1").arg(WireText(identity.serialNumber)));
    mm1->appendPlainText(tr("版本号: %1").arg(WireText(identity.version)));
}

void TFrmMain::ShowRatings(const ModelRating& rating) {
    if (rating.singlePreset) {
        b_data_2->setEnabled(false);
        b_data_3->setEnabled(false);
        presets_ = 1;
    }
    mm1->appendPlainText(tr("额定最大电压: %1V").arg(rating.ratedVoltage));
    mm1->appendPlainText(tr("额定最大电流: %1A").arg(rating.ratedCurrent));
    // The product is taken in 64 bits: ratings large enough to overflow 32 bits stay correct.
    const double ratedPower =
        static_cast<double>(int64_t{rating.ratedCurrent} * rating.ratedVoltage);
    const double maxima[] = {double(rating.ratedVoltage), double(rating.ratedCurrent), ratedPower};
    TrendChart* charts[] = {cht1, cht2, cht3};
    for (int i = 0; i < 3; ++i) {
        charts[i]->SetLeftMinimum(0);
        charts[i]->SetLeftMaximum(maxima[i]);
    }
}

void TFrmMain::ShowCapabilities(const drivers::Capabilities& has,
                                const drivers::ChannelRating& channel) {
    // The program's own family keeps its fields as they always were.
    if (family_ == "psu") {
        e_set_v->SetBounds(SetpointSpinBox::Maximum, SetpointSpinBox::Step);
        e_set_i->SetBounds(SetpointSpinBox::Maximum, SetpointSpinBox::Step);
        settingFacts_ = SettingFacts{};
    } else {
        e_set_v->SetBounds(channel.maxVolts, channel.voltStep);
        e_set_i->SetBounds(channel.maxAmperes, channel.ampereStep);
        settingFacts_ = RatedFacts(channel, std::nullopt, std::nullopt);
    }
    settingFacts_.outputSwitch = has.outputSwitch;
    settingFacts_.protectionLimits = has.protectionLimits;
    e_ovp->SetBounds(channel.maxVolts, channel.voltStep);
    e_ocp->SetBounds(channel.maxAmperes, channel.ampereStep);
    ShowProtectionFields(has.protectionLimits);
    presets_ = std::min(has.memories, 3);
    outputOn_ = false;
    b_output->setVisible(has.outputSwitch);
    ShowOutputButton();
    supplyState->clear();
    supplyState->setVisible(has.outputState || has.regulationMode || has.protectionState);
}

void TFrmMain::ShowOutputButton() {
    b_output->setText(outputOn_ ? tr("关闭输出") : tr("打开输出"));
}

void TFrmMain::ShowSetpoints(const drivers::StoredSetpoints& setpoints) {
    e_set_v->ShowValue(setpoints.volts);
    e_set_i->ShowValue(setpoints.amperes);
}

void TFrmMain::ShowProtection(const drivers::ProtectionLimits& limits) {
    // A supply may hold a threshold above its rating (its own default): shown as it is, never
    // clamped; setting it back is judged against the rating.
    const std::pair<SetpointSpinBox*, double> shown[] = {{e_ovp, limits.volts},
                                                         {e_ocp, limits.amperes}};
    for (const auto& [field, value] : shown) {
        if (value > field->maximum())
            field->SetBounds(value, field->singleStep());
        field->ShowValue(value);
    }
}

void TFrmMain::ShowProtectionFields(bool shown) {
    for (QWidget* control : std::initializer_list<QWidget*>{l_ovp, e_ovp, l_ocp, e_ocp, b_set_prot})
        control->setVisible(shown);
}

void TFrmMain::ShowFirstReading(const ReadingsTexts& readings) {
    ShowReadingTexts(readings.voltage, readings.current, readings.power);
}

void TFrmMain::ShowConnectFailure(const TransactCause& cause) {
    connectFailure_ = QString::fromStdString(DescribeConnectFailure(cause));
    if (!boxOnFailure_) {
        mm1->appendPlainText(
            tr("%1 连接失败：%2").arg(TimeOfDay(IsoLocalTime(LocalNow())), connectFailure_));
        emit summaryChanged();
        return;
    }
    QMessageBox box(QMessageBox::Warning, tr("提示"), tr("连接失败。"), QMessageBox::Ok, this);
    box.setInformativeText(connectFailure_);
    box.exec();
}

void TFrmMain::ConnectWithoutBox() {
    boxOnFailure_ = false;
    b1Click();
    boxOnFailure_ = true;
}

// ---- The worker's view ----------------------------------------------------------------------

void TFrmMain::AppendSample(double sample, double volts, double amperes, double watts) {
    // The charts draw from the readings: a reading is kept before the charts follow it.
    if (!readings_.AppendReading(sample, RecordingTimeOf(LocalNow()), {volts, amperes, watts}))
        return WriteConsoleLine(tr("样本 %1 不在前一个之后，未画入图表，也未计入所选时段的统计")
                                    .arg(QString::number(sample))
                                    .toStdString());
    cht1->AppendPoint(sample, volts);
    cht2->AppendPoint(sample, amperes);
    cht3->AppendPoint(sample, watts);
    emit readingAppended(volts, amperes);
    // A selection that reaches beyond the last sample takes in the new one.
    const std::optional<QCPRange> selected = cht1->Selection();
    if (selected && sample <= selected->upper)
        ShowSelectedFigures();
}

void TFrmMain::ShowCycleEvent(const std::string& event) {
    readings_.AppendEvent(RecordingTimeOf(LocalNow()), event);
    if (cht1->Selection())
        ShowSelectedFigures();
}

// ---- The selection's figures --------------------------------------------------------------------

void TFrmMain::SelectSamples(std::optional<QCPRange> samples) {
    for (TrendChart* chart : {cht1, cht2, cht3})
        chart->ShowSelection(samples);
    if (samples) {
        ShowSelectedFigures();
        return;
    }
    if (figures_)
        figures_->hide();
}

void TFrmMain::ShowSelectedFigures() {
    if (!figures_) {
        figures_ = new LiveFigures(this);
        connect(figures_, &LiveFigures::cleared, this, [this] { SelectSamples(std::nullopt); });
    }
    const QCPRange samples = *cht1->Selection();
    figures_->ShowStretch(readings_.Data(),
                          readings_.StretchOfSamples(samples.lower, samples.upper));
}

void TFrmMain::ShowReadingTexts(const std::string& volts, const std::string& amperes,
                                const std::string& watts) {
    show_v->setText(WireText(ReadoutText(volts)));
    show_I->setText(WireText(ReadoutText(amperes)));
    show_w->setText(WireText(ReadoutText(watts)));
    ShowReadoutStatus();
    ShowPendingCommands(true);
    emit summaryChanged();
}

void TFrmMain::ShowReadingMissing() {
    ShowReadoutStatus();
    ShowPendingCommands(true);
    emit summaryChanged();
}

void TFrmMain::ShowSupplyState(const SupplyState& state) {
    lastState_ = state;
    if (state.outputOn) {
        outputOn_ = *state.outputOn;
        ShowOutputButton();
    }
    QStringList parts;
    if (state.outputOn)
        parts << (*state.outputOn ? tr("输出开") : tr("输出关"));
    if (!state.tripped.empty())
        parts << WireText(state.tripped);
    else if (state.mode != drivers::Regulation::Unknown)
        parts << QString::fromStdString(RegulationText(state.mode));
    supplyState->setText(parts.join(QLatin1Char(' ')));
    // A tripped protection stands out: the operator must act before the output comes back.
    supplyStateStyle_ = !state.tripped.empty()              ? QStringLiteral("color: #c00000;")
                        : state.outputOn && *state.outputOn ? QStringLiteral("color: #007000;")
                                                            : QString();
    ShowSupplyStateColour();
}

void TFrmMain::ShowSupplyStateColour() {
    const QString style = acquisition_->Status().Live() ? supplyStateStyle_ : QString();
    // Only a change is set: each style sheet set repolishes the label, once a poll otherwise.
    if (supplyState->styleSheet() != style)
        supplyState->setStyleSheet(style);
}

void TFrmMain::ShowWorkerEnded() {
    workerEndShown_ = true;
    ShowReadoutStatus();
    ShowPendingCommands(false);
    ShowDisconnectButton(false);
    emit summaryChanged();
}

PanelSummary TFrmMain::Summary() const {
    PanelSummary summary;
    // The worker says its end before its thread has ended.
    const bool running = acquisition_->Workers().Running() && !workerEndShown_;
    summary.live = running && acquisition_->Status().Live();
    summary.failure = running ? QString() : connectFailure_;
    summary.state = running                     ? (summary.live ? tr("采集中") : tr("无读数"))
                    : connectFailure_.isEmpty() ? tr("未连接")
                                                : tr("连接失败");
    summary.volts = show_v->text();
    summary.amperes = show_I->text();
    summary.watts = show_w->text();
    if (lastState_.outputOn)
        summary.output = *lastState_.outputOn ? tr("开") : tr("关");
    if (!lastState_.tripped.empty())
        summary.mode = WireText(lastState_.tripped);
    else if (lastState_.mode != drivers::Regulation::Unknown)
        summary.mode = QString::fromStdString(RegulationText(lastState_.mode));
    return summary;
}

void TFrmMain::ShowSinkProblem(const std::string&) {
    ShowReadoutStatus();
}

void TFrmMain::ShowReadoutStatus() {
    const ReadoutStatus& status = acquisition_->Status();
    const QPalette::ColorGroup shade = status.Live() ? QPalette::Active : QPalette::Disabled;
    const QColor text = QApplication::palette().color(shade, QPalette::Text);
    const QString tip = QString::fromStdString(status.Tip());
    for (QLineEdit* readout : {show_v, show_I, show_w}) {
        QPalette palette = readout->palette();
        palette.setColor(QPalette::Active, QPalette::Text, text);
        palette.setColor(QPalette::Inactive, QPalette::Text, text);
        readout->setPalette(palette);
        readout->setToolTip(tip);
    }
    supplyState->setEnabled(status.Live());
    ShowSupplyStateColour();
}

void TFrmMain::ShowPendingCommands(bool workerRuns) {
    // While a worker runs, its supply's own lines (remote, sequence) wait beside the window's.
    const std::shared_ptr<SupplySession> session = acquisition_->Session();
    const std::vector<std::string> lines =
        workerRuns && session ? session->Lines() : ThisSupply().WindowLines().Lines();
    if (lines.empty()) {
        pendingCommands->clear();
        return;
    }
    // Two lines fit beside the presets; the count says how many more wait.
    constexpr std::size_t kShownLines = 2;
    QString text = workerRuns ? tr("待发送：") : tr("连接后发送：");
    for (std::size_t i = 0; i < std::min(lines.size(), kShownLines); ++i)
        text += QLatin1Char('\n') + WireText(lines[i]);
    if (lines.size() > kShownLines)
        text += tr(" …共 %n 条", nullptr, static_cast<int>(lines.size()));
    pendingCommands->setText(text);
}

void TFrmMain::Synchronize(const std::function<void()>& routine) {
    if (QThread::currentThread() == thread()) {
        routine();
        return;
    }
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        this,
        [&] {
            try {
                routine();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
}

void TFrmMain::ShowRemoteCommand(const RemoteReport& report) {
    const QString line = TimeOfDay(report.time) + QLatin1Char(' ') +
                         QString::fromStdString(RemoteReportText(report));
    QMetaObject::invokeMethod(
        this, [this, line] { mm1->appendPlainText(line); }, Qt::QueuedConnection);
}

// ---- Setpoints, presets, closing ------------------------------------------------------------

std::optional<SettingVerdict> TFrmMain::QueueSetting(const drivers::SupplyCommand& command) {
    const SettingVerdict verdict = JudgeSetting(command, settingFacts_);
    if (!verdict.Accepted()) {
        mm1->appendPlainText(tr("未发送：%1").arg(QString::fromStdString(verdict.reason)));
        return std::nullopt;
    }
    ThisSupply().WindowLines().Append(QueuedSetting(verdict, ""));
    ShowPendingCommands(acquisition_->Workers().Running());
    return verdict;
}

void TFrmMain::QueueSetpoint(SetpointSpinBox* field, drivers::SupplyCommand::Kind kind) {
    field->setFocus();
    field->CommitText();
    if (const std::optional<SettingVerdict> verdict = QueueSetting({kind, field->value()}))
        field->ShowValue(verdict->value);
}

void TFrmMain::b_set_VClick() {
    QueueSetpoint(e_set_v, drivers::SupplyCommand::Kind::Voltage);
}
void TFrmMain::b_set_IClick() {
    QueueSetpoint(e_set_i, drivers::SupplyCommand::Kind::Current);
}
void TFrmMain::b_data_1Click() {
    QueueSetting({drivers::SupplyCommand::Kind::Memory, 1});
}
void TFrmMain::b_data_2Click() {
    QueueSetting({drivers::SupplyCommand::Kind::Memory, 2});
}
void TFrmMain::b_data_3Click() {
    QueueSetting({drivers::SupplyCommand::Kind::Memory, 3});
}

void TFrmMain::b_outputClick() {
    // Until the supply reports its output, the button follows what it asked for last.
    outputOn_ = !outputOn_;
    QueueSetting({drivers::SupplyCommand::Kind::Output, outputOn_ ? 1.0 : 0.0});
    ShowOutputButton();
}

void TFrmMain::b_set_protClick() {
    QueueSetpoint(e_ovp, drivers::SupplyCommand::Kind::OverVoltage);
    QueueSetpoint(e_ocp, drivers::SupplyCommand::Kind::OverCurrent);
}

void TFrmMain::b_sequenceClick() {
    if (!sequenceDialog_) {
        sequenceDialog_ = new SequenceDialog(*acquisition_, this);
        connect(sequenceDialog_, &SequenceDialog::runningChanged, this,
                &TFrmMain::ShowSequenceRunning);
    }
    sequenceDialog_->show();
    sequenceDialog_->raise();
    sequenceDialog_->activateWindow();
    sequenceDialog_->unitEdit->setFocus();
}

void TFrmMain::b_recordingClick() {
    const QStringList paths = QFileDialog::getOpenFileNames(this, tr("打开记录"), QString(),
                                                            tr("记录 (*.csv);;所有文件 (*)"));
    if (!paths.isEmpty())
        OpenRecordings(paths);
}

void TFrmMain::b_benchClick() {
    RunHandler(this, [this] {
        // The bench is read at start: what the dialog saved is driven from the next start on.
        if (BenchDialog::Edit(this, FirstSupplyName(Supply, ComPortName)))
            mm1->appendPlainText(tr("电源设置已保存到 bench.ini，重新启动程序后生效。"));
    });
}

void TFrmMain::OpenRecordings(const QStringList& paths) {
    RecordingViewer::Open(paths, this);
}

namespace {

// The local files among what is dragged.
QStringList DraggedFiles(const QMimeData* data) {
    QStringList files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            files << url.toLocalFile();
    return files;
}

} // namespace

void TFrmMain::dragEnterEvent(QDragEnterEvent* event) {
    if (!DraggedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TFrmMain::dropEvent(QDropEvent* event) {
    if (const QStringList paths = DraggedFiles(event->mimeData()); !paths.isEmpty())
        OpenRecordings(paths);
    event->acceptProposedAction();
}

void TFrmMain::ShowSequenceRunning(bool running) {
    sequenceRuns_ = running;
    for (QPushButton* button : {b_set_V, b_set_I, b_output, b_set_prot})
        button->setEnabled(!running);
    QPushButton* const presets[] = {b_data_1, b_data_2, b_data_3};
    for (int i = 0; i < 3; ++i)
        presets[i]->setEnabled(!running && i < presets_);
    ShowDisconnectButton(acquisition_->Workers().Running());
}

void TFrmMain::closeEvent(QCloseEvent* event) {
    // A second close request while the first is still waiting for the worker is ignored.
    if (closing_) {
        event->ignore();
        return;
    }
    closing_ = true;
    FormClose();
    event->accept();
}

void TFrmMain::FormClose() {
    // The session's close, the station's too: a running sequence's trip on the wire first.
    acquisition_->Close(*this, std::chrono::milliseconds(1000), kSinkFinishLimit);
    FinishSequenceDialog();
}

void TFrmMain::FinishSequenceDialog() {
    // A run that the close cut short shows its verdict as the window goes.
    if (sequenceDialog_) {
        sequenceDialog_->FinishRun();
        sequenceDialog_->close();
    }
}

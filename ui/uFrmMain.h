#pragma once
// The main window: settings, device information, read-outs, setpoints, presets and three trend
// charts. It is the worker's view and runs the worker's synchronised calls. A stretch of samples
// selected on a chart gets the figures a recording's stretch gets, in a window of their own.

#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>

#include <qcustomplot.h>

#include "publish/RemoteControl.h"
#include "review/LiveReadings.h"
#include "session/Acquisition.h"
#include "session/Connect.h"
#include "worker/CommandPath.h"
#include "worker/ubaseThread.h"

class QComboBox;
class QGroupBox;
class QFrame;
class QLabel;
class QLineEdit;
class LiveFigures;
class QPlainTextEdit;
class QPushButton;
class SequenceDialog;
class SetpointSpinBox;
class TrendChart;

// What a bench's overview shows of one supply, as its panel shows it.
struct PanelSummary {
    QString state; // "采集中", "无读数", "未连接"
    QString volts, amperes, watts;
    QString output;  // "开", "关", or empty where the supply does not say
    QString mode;    // "CV", "CC", a tripped protection, or empty
    QString failure; // why the last connect failed, while no worker runs
    bool live = false;
};

class TFrmMain : public QWidget,
                 public IReadingsView,
                 public ISyncCaller,
                 public IRemoteObserver,
                 private IConnectView {
    Q_OBJECT
public:
    // A window of its own for the first supply; with a parent, one supply's panel of a bench
    // (the place's), sharing the bench's MQTT connection.
    explicit TFrmMain(QWidget* parent = nullptr,
                      std::shared_ptr<SupplyPlace> place = SupplyPlace::First(),
                      std::shared_ptr<MqttPublisher> publisher = nullptr);
    ~TFrmMain() override;

    // IReadingsView and ISyncCaller, for the worker.
    void AppendSample(double sample, double volts, double amperes, double watts) override;
    void ShowReadingTexts(const std::string& volts, const std::string& amperes,
                          const std::string& watts) override;
    void ShowReadingMissing() override;
    void ShowSupplyState(const SupplyState& state) override;
    // After a connect and a memory's recall: the fields show what the supply is set to.
    void ShowSetpoints(const drivers::StoredSetpoints& setpoints) override;
    // After a connect, a recall and a threshold's line: the thresholds' fields show the supply's.
    void ShowProtection(const drivers::ProtectionLimits& limits) override;
    void ShowCycleEvent(const std::string& event) override;
    void ShowWorkerEnded() override;
    void ShowSinkProblem(const std::string& problem) override;
    void Synchronize(const std::function<void()>& routine) override;
    // A remote command that went out is added to mm1 with its time and origin; called on the
    // worker's or the publisher's thread.
    void ShowRemoteCommand(const RemoteReport& report) override;

    // The run's acquisition: the worker's owner, the sinks and what the read-outs say.
    Acquisition& Session() { return *acquisition_; }
    SupplyPlace& ThisSupply() const { return acquisition_->Place(); }

    QGroupBox* grp1;          // "通信设置": the port settings and the connect button
    QLabel* Show1;            // "通信串口", the port drop-down's label
    QComboBox* c_com;         // the serial ports found, each with its device as tool tip
    QLabel* Show2;            // "通信速率", the baud drop-down's label
    QComboBox* c_bt;          // the baud rates offered
    QPushButton* b1;          // "连接": connect (again)
    QGroupBox* grp4;          // "快捷调出": the three preset buttons
    QPushButton* b_data_1;    // "数据组1": recall preset 1
    QPushButton* b_data_2;    // "数据组2": recall preset 2 (off for single-preset models)
    QPushButton* b_data_3;    // "数据组3": recall preset 3 (off for single-preset models)
    QFrame* pnl1;             // the panel of read-outs and setpoints
    QLineEdit* show_v;        // voltage read-out, the reading as the program writes it
    QLineEdit* show_I;        // current read-out
    QLineEdit* show_w;        // power read-out
    QLabel* Show13;           // "V" beside the voltage read-out
    QLabel* Show11;           // "A" beside the current read-out
    QLabel* Show12;           // "W" beside the power read-out
    QLabel* Show311;          // "电压值(V)", the voltage setpoint's label
    SetpointSpinBox* e_set_v; // the voltage setpoint, 0 to 60
    QPushButton* b_set_V;     // "设置": queue the voltage setpoint
    QLabel* Show3111;         // "电流值(A)", the current setpoint's label
    SetpointSpinBox* e_set_i; // the current setpoint, 0 to 60
    QPushButton* b_set_I;     // "设置": queue the current setpoint
    QGroupBox* grp2;          // "设备信息": the device information
    QPlainTextEdit* mm1;      // model, serial number, version and ratings of each connect
    TrendChart* cht1;         // voltage over the sample number
    TrendChart* cht2;         // current over the sample number
    TrendChart* cht3;         // power over the sample number
    QLabel* pendingCommands;  // the queued lines that wait to be sent, shown without hovering
    QLabel* remoteState;      // above grp2: that setpoints may be set over MQTT, when they may
    QPushButton* b_sequence;  // "测试序列…": opens the test sequence dialog
    // Shown only for a supply whose driver has them, in the free part of pnl1:
    QPushButton* b_output;    // "打开输出"/"关闭输出": queue the output's switch
    QLabel* supplyState;      // the output, regulation mode and tripped protection as reported
    QLabel* l_ovp;            // "过压", the over-voltage threshold's label
    SetpointSpinBox* e_ovp;   // the over-voltage threshold (V)
    QLabel* l_ocp;            // "过流", the over-current threshold's label
    SetpointSpinBox* e_ocp;   // the over-current threshold (A)
    QPushButton* b_set_prot;  // "设置": queue both thresholds
    QPushButton* b_recording; // "打开记录…": opens a recording in a viewer of its own
    // In the free strip right of b1, enabled while a worker runs:
    QPushButton* b_disconnect; // "断开": acquisition ends, the output stays as it is

    // Selects the samples between two keys on the three charts and shows their figures, or
    // selects nothing and hides them.
    void SelectSamples(std::optional<QCPRange> samples);
    // Every reading the charts show, with its time, and the cycles' events: what the figures of
    // a selection are computed from.
    const LiveReadings& Readings() const { return readings_; }
    // The figures of the selection, a window beside this one; made on the first selection.
    LiveFigures* Figures() const { return figures_; }

    // Opens the first recording in a viewer window of its own and compares the others with it
    // there (a file that is no recording is said in a box); the live window runs on.
    void OpenRecordings(const QStringList& paths);

    // The test sequence dialog once opened, else nullptr.
    SequenceDialog* Sequences() const { return sequenceDialog_; }

    // What a bench's overview shows of this supply.
    PanelSummary Summary() const;
    // Connects as 连接 does, but a failure is said in the device information and the summary
    // instead of a box: one silent supply of a bench holds up none of the others' connects.
    void ConnectWithoutBox();
    // After the close of its acquisition: a run the close cut short shows its verdict.
    void FinishSequenceDialog();

    QPushButton* b_bench; // "电源…": the bench's further supplies, in a dialog

signals:
    // The read-outs or the state changed; emitted on the window thread.
    void summaryChanged();
    // A reading was added to the charts.
    void readingAppended(double volts, double amperes);

public slots:
    void b1Click();
    void b_disconnectClick();
    void b_data_1Click();
    void b_data_2Click();
    void b_data_3Click();
    void b_set_VClick();
    void b_set_IClick();
    void b_sequenceClick();
    void b_outputClick();
    void b_set_protClick();
    void b_recordingClick();
    void b_benchClick();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Recordings dropped on the window open in one viewer, the first compared with the others.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void CreateControls();
    void SetTabOrder();
    void FormCreate();
    void FillPortList();
    // The address of [supply] as the list's last item, chosen; none without one.
    void AddAddressItem();
    // Whether the list's choice is the configured address rather than a serial port.
    bool AddressChosen() const;
    void SetupCharts();
    void FormClose();
    void Connect();
    // Stops the worker (its recording closes with it) and sends nothing to the supply.
    void Disconnect();
    // 断开 is offered while a worker runs, and not while a test sequence runs on it (its own stop
    // trips the supply).
    void ShowDisconnectButton(bool workerRuns);
    // The state's colour only while the read-outs are live: stale, it is grey as they are.
    void ShowSupplyStateColour();
    // The setting judged on the command path and queued; a refused one is said in the memo and
    // gives nothing.
    std::optional<SettingVerdict> QueueSetting(const drivers::SupplyCommand& command);
    // The field's committed value as the setting; the field then shows the value that goes out.
    void QueueSetpoint(SetpointSpinBox* field, drivers::SupplyCommand::Kind kind);
    // The read-outs as the run's status says: live ones in the normal text colour, stale ones in
    // the disabled colour; its tool tip on each.
    void ShowReadoutStatus();
    // The lines waiting (the window's, and the running supply's own), beside the presets, while
    // any wait; captioned by whether a running worker will send them or the next connect's.
    void ShowPendingCommands(bool workerRuns);
    // Tells remoteState and the run's remote control, when config.ini enables it.
    void ShowRemoteControl();
    // While a test sequence runs, the setpoint and preset buttons are off: nothing but the run
    // sets the supply.
    void ShowSequenceRunning(bool running);
    void ShowSelectedFigures();

    // The connect's steps show themselves here.
    bool WaitUntil(const std::function<bool()>& condition,
                   std::chrono::milliseconds limit) override;
    void ShowDriver(const std::string& family, const std::string& maker) override;
    void ShowIdentity(const IdentityFields& identity) override;
    void ShowRatings(const ModelRating& rating) override;
    void ShowCapabilities(const drivers::Capabilities& has,
                          const drivers::ChannelRating& channel) override;
    // The output button offers the switch to the other state than the last known one.
    void ShowOutputButton();
    // The thresholds' fields and their button, for a supply that has thresholds.
    void ShowProtectionFields(bool shown);
    void ShowFirstReading(const ReadingsTexts& readings) override;
    void ShowConnectFailure(const TransactCause& cause) override;

    std::unique_ptr<Acquisition> acquisition_;
    LiveReadings readings_;
    LiveFigures* figures_ = nullptr;
    SequenceDialog* sequenceDialog_ = nullptr; // a child; goes before the acquisition
    bool closing_ = false;
    int presets_ = 3; // the presets the last connect's supply can recall (1 for single-preset)
    bool sequenceRuns_ = false; // the dialog's run is going
    std::string family_;        // the driver of the last connect
    // What the buttons' settings are judged against: the last connect's grid and ratings; no
    // ceilings, and for the program's own family (whose fields reach 60 whatever its rating)
    // no ratings either.
    SettingFacts settingFacts_;
    // The output as the supply last reported it, else as last asked for (off before any).
    bool outputOn_ = false;
    SupplyState lastState_;       // as the last poll reported it
    bool workerEndShown_ = false; // the last worker has said its end
    bool boxOnFailure_ = true;    // a failed connect is said in a box
    QString connectFailure_;      // why the last connect failed; empty once one succeeds
    QString supplyStateStyle_;    // the colour the last reported state asks for
};

// The main window while it exists.
extern TFrmMain* FrmMain;

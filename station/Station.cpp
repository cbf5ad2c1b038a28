#include "Station.h"

#include <exception>
#include <filesystem>
#include <thread>
#include <utility>

#include "StationOptions.h"
#include "common/TextUtil.h"
#include "common/uCheckAll.h"
#include "drivers/SupplySettings.h"
#include "platform/Console.h"
#include "publish/MqttSettings.h"
#include "record/RecordingWriter.h"
#include "session/SequenceRun.h"

namespace {

// Where the supply is, as config.ini names it: a configured address, else the serial port.
const std::string& LinkName() {
    return Supply.address.empty() ? ComPortName : Supply.address;
}

// "COM5，115200 波特" on a serial line; the address alone on the LAN, where no speed counts.
std::string LinkText() {
    if (!Supply.address.empty())
        return Supply.address;
    return ComPortName + "，" + std::to_string(ComBaudRate) + " 波特";
}

} // namespace

// ---- StationShell ----------------------------------------------------------------------------

void StationShell::Synchronize(const std::function<void()>& routine) {
    std::lock_guard lock(synchronized_);
    routine();
}

void StationShell::ShowReadingTexts(const std::string&, const std::string&, const std::string&) {
    if (!live_.exchange(true))
        WriteStatusLine("连接恢复：" + LinkName() + " 读数正常。");
}

void StationShell::ShowReadingMissing() {
    if (live_.exchange(false))
        WriteStatusLine("连接中断：" + LinkName() + " 无可用读数。");
}

void StationShell::ShowWorkerEnded() {
    live_ = false;
    WriteStatusLine("采集已停止。");
}

void StationShell::ShowSinkProblem(const std::string& problem) {
    WriteStatusLine(problem.empty() ? "记录与发布恢复正常。" : "记录或发布问题：" + problem);
}

bool StationShell::WaitUntil(const std::function<bool()>& condition,
                             std::chrono::milliseconds limit) {
    return PlainWait().WaitUntil(condition, limit);
}

void StationShell::ShowIdentity(const IdentityFields& identity) {
    identity_ = identity;
}

void StationShell::ShowDriver(const std::string& family, const std::string& maker) {
    driverText_.clear();
    if (Supply.driver == "psu")
        return;
    driverText_ = "，驱动 " + family;
    if (!maker.empty())
        driverText_ += "（厂商 " + WireBytesToUtf8(maker) + "）";
    if (Supply.channel)
        driverText_ += "，通道 " + std::to_string(*Supply.channel);
}

void StationShell::ShowRatings(const ModelRating& rating) {
    lastFailure_.reset();
    lastError_.reset();
    WriteStatusLine("已识别电源：" + LinkText() + "，型号 " + WireBytesToUtf8(identity_.model) +
                    "，序列号 " + WireBytesToUtf8(identity_.serialNumber) + "，版本 " +
                    WireBytesToUtf8(identity_.version) + "，额定 " +
                    std::to_string(rating.ratedVoltage) + " V / " +
                    std::to_string(rating.ratedCurrent) + " A" + driverText_ + "。");
}

void StationShell::ShowFirstReading(const ReadingsTexts&) {
    live_ = true;
}

void StationShell::ShowConnectFailure(const TransactCause& cause) {
    if (lastFailure_ == cause.failure)
        return;
    lastFailure_ = cause.failure;
    const std::string retry =
        retries_ ? "每 " + std::to_string(kConnectRetryDelay.count()) + " 秒重试一次。" : "";
    WriteStatusLine("连接失败：" + DescribeConnectFailure(cause) + retry);
}

void StationShell::ShowConnectError(const std::string& text) {
    const std::string line = "连接出错：" + text;
    WriteConsoleLine(line);
    if (lastError_ == line)
        return;
    lastError_ = line;
    WriteStatusLine(line);
}

void StationShell::ShowRemoteCommand(const RemoteReport& report) {
    if (report.accepted)
        return WriteStatusLine("远程命令：" + RemoteReportText(report));
    // Refusals cost nothing to send, so a flood of them is said one a second, with a count of
    // those left unsaid; each is in the ack and the recording all the same.
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(refusals_);
    if (lastRefusalLine_ && now - *lastRefusalLine_ < kRefusalLineInterval) {
        ++unsaidRefusals_;
        return;
    }
    lastRefusalLine_ = now;
    std::string line = "远程命令被拒绝：" + RemoteReportText(report);
    if (unsaidRefusals_ > 0)
        line += "（此前另有 " + std::to_string(std::exchange(unsaidRefusals_, 0)) +
                " 条被拒绝，未逐条显示）";
    WriteStatusLine(line);
}

// ---- Station ---------------------------------------------------------------------------------

void Station::RequestStop() {
    stopAsked_ = true;
    if (!sequenceRuns_)
        StopRequested = true;
    stopEvent_.Set();
}

int Station::Run() {
    acquisition_ = std::make_unique<Acquisition>(shell_, shell_);
    WriteStatusLine(StationVersion() + " 已启动，文件夹 " + AppDir);
    if (RemoteControl* remote = acquisition_->Remote()) {
        remote->SetObserver(&shell_);
        WriteStatusLine("远程控制已开启：经 MQTT 可设置电压、电流和数据组。");
    }
    // Seen on the broker before the supply answers: a dashboard tells a station that is down from
    // a supply that is missing.
    acquisition_->AwaitSupply(LinkName());
    while (!StopRequested) {
        const bool acquiring = acquisition_->Workers().Running() || ConnectOnce();
        ReportBroker();
        const auto wait = acquiring ? kStateCheckInterval : kConnectRetryDelay;
        stopEvent_.WaitFor(static_cast<int32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()));
    }
    Close();
    WriteStatusLine("采集站已结束。");
    return 0;
}

bool Station::ConnectOnce() {
    // The settings as read at start; config.ini is never written. A configured address is where
    // the supply is.
    const ConnectTarget target{LinkName(), std::to_string(ComBaudRate), false};
    try {
        return Connect(*acquisition_, shell_, target) == ConnectOutcome::Connected;
    } catch (const std::exception& error) {
        shell_.ShowConnectError(error.what());
        return false;
    }
}

void Station::ReportBroker() {
    const std::optional<bool> connected = acquisition_->BrokerConnected();
    if (!connected || *connected == brokerConnected_)
        return;
    brokerConnected_ = *connected;
    const std::string broker = Publishing->host + ":" + std::to_string(Publishing->port);
    WriteStatusLine(brokerConnected_ ? "已连接 MQTT 服务器 " + broker + "。"
                                     : "与 MQTT 服务器 " + broker + " 的连接已断开。");
}

int Station::RunSequence(const StationOptions& options) {
    // The file first: a refused one sends nothing and needs no supply.
    const LoadedSequence sequence = LoadSequence(options.sequenceFile);
    if (sequence.refusal) {
        WriteConsoleLine("测试序列无法使用：" + sequence.refusal->Message());
        return SequenceExitCode(Verdict::Aborted);
    }
    acquisition_ = std::make_unique<Acquisition>(shell_, shell_);
    WriteStatusLine(StationVersion() + " 运行测试序列 " + sequence.name);
    sequenceRuns_ = true;
    shell_.ConnectOnlyOnce();
    SequenceRun run(*acquisition_, StationVersion());
    // One line as each step begins and ends: what a line's operator follows, never a reading.
    run.SetStepListener([](const std::string& line) { WriteStatusLine(line); });
    std::string refused = "已停止";
    if (!stopAsked_)
        refused = ConnectOnce()
                      ? run.Start(sequence, options.unit, options.operatorName, options.sequence)
                      : "电源无应答";
    int exitCode = SequenceExitCode(Verdict::Aborted);
    if (!refused.empty()) {
        WriteConsoleLine("测试序列未能开始：" + refused);
    } else {
        bool stopped = false;
        while (!run.WaitEnded(kStateCheckInterval)) {
            if (stopAsked_ && !stopped) {
                run.Stop();
                stopped = true;
            }
        }
        WriteStatusLine(std::string("结论：") + VerdictText(run.Result()));
        const ReportFiles& report = run.Report();
        if (report.json.empty())
            WriteConsoleLine("报告未能写出：" + report.problem);
        else
            WriteStatusLine("报告：" + report.json);
        exitCode = SequenceExitCode(run.Result());
    }
    sequenceRuns_ = false;
    Close();
    if (!run.Started())
        RemoveRecording(acquisition_->LastRecording());
    return exitCode;
}

void Station::RemoveRecording(const std::shared_ptr<const RecordingWriter>& recording) {
    if (!recording || recording->Path().empty())
        return;
    const std::string csv = recording->Path();
    for (const std::string& path : {csv, csv.substr(0, csv.size() - 4) + ".ini"}) {
        std::error_code error;
        std::filesystem::remove(platform::FilePath(path), error);
        if (error)
            WriteConsoleLine("无法删除未开始的测试序列的记录文件 " + path + "。");
    }
}

void Station::Close() {
    acquisition_->Close(shell_, std::chrono::milliseconds(0), kStationSinkLimit);
}

int RunStation(const StationOptions& options) {
    try {
        InitAppDir();
        LoadComSettings();
        // Refused values are said on standard error by the readers; the station goes on without.
        LoadSinkSettings();
        Station station;
        platform::StopRequests requests([&station] { station.RequestStop(); });
        return options.sequenceFile.empty() ? station.Run() : station.RunSequence(options);
    } catch (const std::exception& error) {
        // A settings error: nothing was tested, so never the FAIL of a unit (1).
        WriteConsoleLine(std::string("采集站无法运行：") + error.what());
        return 2;
    }
}

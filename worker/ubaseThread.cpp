#include "worker/ubaseThread.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/Clock.h"
#include "common/Errors.h"
#include "common/uCheckAll.h"
#include "drivers/PsuDriver.h"
#include "protocol/Protocol.h"
#include "worker/ReadoutStatus.h"

TCommandQueue CommandQueue;
std::atomic<bool> StopRequested{false};
std::atomic<TbaseThread*> Worker{nullptr};
std::string PollCommand = CmdReadAll;

// ---- TCommandQueue ---------------------------------------------------------------------------

void TCommandQueue::Append(std::string line) {
    Append(QueuedCommand{std::move(line), {}, {}});
}

void TCommandQueue::Append(QueuedCommand command) {
    std::lock_guard lock(mutex_);
    commands_.push_back(std::move(command));
}

void TCommandQueue::PushFront(QueuedCommand command) {
    std::lock_guard lock(mutex_);
    commands_.push_front(std::move(command));
}

std::optional<QueuedCommand> TCommandQueue::TakeFirst() {
    std::lock_guard lock(mutex_);
    if (commands_.empty())
        return std::nullopt;
    QueuedCommand command = std::move(commands_.front());
    commands_.pop_front();
    return command;
}

std::size_t TCommandQueue::Count() const {
    std::lock_guard lock(mutex_);
    return commands_.size();
}

std::vector<std::string> TCommandQueue::Lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    lines.reserve(commands_.size());
    for (const QueuedCommand& command : commands_)
        lines.push_back(command.line);
    return lines;
}

void TCommandQueue::DropIf(const std::function<bool(const QueuedCommand&)>& matches) {
    std::deque<QueuedCommand> dropped;
    {
        std::lock_guard lock(mutex_);
        const auto kept = std::stable_partition(commands_.begin(), commands_.end(),
                                                [&](const auto& c) { return !matches(c); });
        std::move(kept, commands_.end(), std::back_inserter(dropped));
        commands_.erase(kept, commands_.end());
    }
    for (const QueuedCommand& command : dropped)
        if (command.done)
            command.done(CommandOutcome{false, {}});
}

void TCommandQueue::Clear() {
    std::deque<QueuedCommand> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(commands_);
    }
    // Outside the lock: a caller told of the drop may queue again.
    for (const QueuedCommand& command : dropped)
        if (command.done)
            command.done(CommandOutcome{false, {}});
}

std::string CommandEvent(const QueuedCommand& command, const std::string& reply) {
    const std::string event = command.line + " -> " + reply;
    return command.origin.empty() ? event : command.origin + " " + event;
}

// ---- TEvent ----------------------------------------------------------------------------------

void TEvent::Set() {
    {
        std::lock_guard lock(mutex_);
        signalled_ = true;
    }
    cv_.notify_all();
}

void TEvent::Reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

bool TEvent::WaitFor(int32_t timeoutMs) {
    // A negative duration waits not at all.
    const auto timeout = std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return signalled_; });
}

// ---- TbaseThread -----------------------------------------------------------------------------

TbaseThread::TbaseThread(ISyncCaller& sync, IReadingsView& view) : sync_(sync), view_(view) {}

TbaseThread::~TbaseThread() = default;

void TbaseThread::RequestStop() {
    stopFlag_ = true;
    Wake();
}

void TbaseThread::Run() {
    if (!Driver)
        Driver = std::make_shared<drivers::PsuDriver>(PollCommand);
    try {
        if (Sink)
            Sink->Begin(Identity, LocalNow());
        ReportSinkProblem();
        Execute();
    } catch (const std::exception& error) {
        WriteConsoleLine(std::string("采集已因错误停止：") + error.what());
    } catch (...) {
        WriteConsoleLine("采集已因未知错误停止。");
    }
    RecordEnd();
    if (Sink)
        Sink->End();
    ShowEnded();
}

bool TbaseThread::ShouldStop() const {
    return StopRequested || stopFlag_;
}

void TbaseThread::Execute() {
    while (true) {
        if (ShouldStop())
            return;
        WaitInterval(Interval);
        if (ShouldStop())
            return;
        SendQueuedCommand();
        if (ShouldStop())
            return;
        PollReadings();
        // Every cycle, so that a problem that arises while the supply is silent is seen too.
        ReportSinkProblem();
    }
}

void TbaseThread::WaitInterval(int32_t milliseconds) {
    // A stop wakes the wait. It sets its flag before the event, so a stop that came before the
    // reset is seen by the test after it.
    WaitEvent.Reset();
    if (ShouldStop())
        return;
    WaitEvent.WaitFor(milliseconds);
}

void TbaseThread::SendQueuedCommand() {
    // The line leaves the queue before it is sent; a failed send loses it.
    const std::optional<QueuedCommand> command = CommandQueue.TakeFirst();
    if (!command)
        return;
    const std::optional<std::string> reply = SendThroughDriver(command->line);
    if (reply)
        cycleEvent_ = CommandEvent(*command, *reply);
    if (command->done)
        command->done(CommandOutcome{reply.has_value(), reply.value_or("")});
}

std::optional<std::string> TbaseThread::SendThroughDriver(const std::string& line) {
    std::optional<std::string> reply = Driver->Send(line, *this);
    if (!reply)
        WriteConsoleLine("驱动 " + Driver->Family() + " 没有这条命令，未发送：" + line);
    return reply;
}

void TbaseThread::PollReadings() {
    const std::optional<drivers::PolledReading> polled = Driver->Poll(*this);
    if (!polled) {
        ShowMissing();
        return FinishCycle(std::nullopt, false);
    }
    try {
        sync_.Synchronize([&] {
            ParseReadings(polled->texts);
            ShowReadings();
        });
    } catch (const EConvertError&) {
        // The reply is dropped whole; the next cycle polls again.
        // The reply was counted: its cycle keeps its sample number.
        ++DroppedReplies;
        ShowMissing();
        return FinishCycle(std::nullopt, true);
    }
    FinishCycle(lastMeasurement_, true);
}

void TbaseThread::FinishCycle(const std::optional<Measurement>& reading, bool numbered) {
    CycleRecord record = MakeRecord(reading, numbered);
    if (Hooks)
        Hooks->AfterPoll(record);
    RecordCycle(record);
}

CycleRecord TbaseThread::MakeRecord(const std::optional<Measurement>& reading, bool numbered) {
    CycleRecord record{LocalNow(), SampleBase + SampleCount, reading, std::move(cycleEvent_)};
    cycleEvent_.clear();
    record.numbered = numbered;
    return record;
}

void TbaseThread::RecordCycle(const CycleRecord& record) {
    if (Sink && (record.reading || !record.event.empty()))
        Sink->Record(record);
}

void TbaseThread::RecordEnd() {
    CycleRecord record = MakeRecord(std::nullopt, false);
    if (Hooks)
        Hooks->WorkerEnded(record);
    RecordCycle(record);
}

void TbaseThread::ReportSinkProblem() {
    const std::string problem = Sink ? Sink->Problem() : std::string();
    if (!Status || !Status->SetSinkProblem(problem))
        return;
    if (!problem.empty())
        WriteConsoleLine(problem);
    sync_.Synchronize([this, &problem] { view_.ShowSinkProblem(problem); });
}

void TbaseThread::ShowMissing() {
    sync_.Synchronize([this] {
        if (Status)
            Status->ReadingMissing();
        view_.ShowReadingMissing();
    });
}

void TbaseThread::ShowEnded() {
    try {
        sync_.Synchronize([this] {
            if (Status)
                Status->ReadingMissing();
            view_.ShowWorkerEnded();
        });
    } catch (const std::exception& error) {
        WriteConsoleLine(std::string("采集结束时无法更新窗口：") + error.what());
    }
}

void TbaseThread::ParseReadings(const ReadingsTexts& texts) {
    ++SampleCount;
    LastVoltageText = texts.voltage;
    LastCurrentText = texts.current;
    LastPowerText = texts.power;
    // All three convert before any point is appended, so a bad reply leaves no partial sample.
    const double volts = MeasurementToDouble(LastVoltageText);
    const double amperes = MeasurementToDouble(LastCurrentText);
    const double watts = MeasurementToDouble(LastPowerText);
    view_.AppendSample(SampleBase + SampleCount, volts, amperes, watts);
    lastMeasurement_ = {volts, amperes, watts};
}

void TbaseThread::ShowReadings() {
    if (Status)
        Status->ReadingShown(LocalNow());
    view_.ShowReadingTexts(LastVoltageText, LastCurrentText, LastPowerText);
}

std::string TbaseThread::Transact(const std::string& command) {
    std::string reply;
    if (Link)
        reply = Link->Transact(command);
    else
        ComTransact(PortNumberText(ComPortName), std::to_string(ComBaudRate), command, true, reply);
    ReportCauseChange(WhereName());
    return reply;
}

bool TbaseThread::Post(const std::string& line) {
    bool sent = false;
    if (Link) {
        sent = Link->Post(line);
    } else {
        std::string reply;
        ComTransact(PortNumberText(ComPortName), std::to_string(ComBaudRate), line, false, reply);
        sent = LastTransactCause().failure == TransactFailure::None;
    }
    ReportCauseChange(WhereName());
    return sent;
}

TransactCause TbaseThread::Cause() const {
    return Link ? Link->Cause() : LastTransactCause();
}

std::string TbaseThread::WhereName() const {
    return Link ? Link->Cause().devicePath : ComPortName;
}

void TbaseThread::ReportCauseChange(const std::string& portName) {
    const TransactCause cause = Cause();
    if (cause.failure == lastFailure_)
        return;
    lastFailure_ = cause.failure;
    WriteConsoleLine(portName + ": " + DescribeTransactCause(cause));
}

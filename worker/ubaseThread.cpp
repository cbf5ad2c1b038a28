#include "worker/ubaseThread.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/Clock.h"
#include "common/Errors.h"
#include "common/TextUtil.h"
#include "common/uCheckAll.h"
#include "drivers/PsuDriver.h"
#include "drivers/SerialLink.h"
#include "protocol/Protocol.h"
#include "worker/ReadoutStatus.h"
#include "worker/SupplySession.h"

TCommandQueue CommandQueue;
std::atomic<bool> StopRequested{false};
std::atomic<TbaseThread*> Worker{nullptr};
std::string PollCommand = CmdReadAll;

// ---- TCommandQueue ---------------------------------------------------------------------------

void TCommandQueue::Append(std::string line) {
    Append(QueuedCommand{std::move(line), {}, {}});
}

namespace {

std::atomic<uint64_t> lastTicket{0};

void TellDropped(const std::deque<QueuedCommand>& dropped, const std::string& reason) {
    for (const QueuedCommand& command : dropped)
        if (command.done)
            command.done(CommandOutcome{false, {}, reason});
}

} // namespace

void TCommandQueue::Append(QueuedCommand command) {
    std::lock_guard lock(mutex_);
    commands_.push_back({++lastTicket, std::move(command)});
}

void TCommandQueue::PushFront(QueuedCommand command) {
    std::lock_guard lock(mutex_);
    commands_.push_front({0, std::move(command)});
    ++urgent_;
}

bool TCommandQueue::UrgentWaiting() const {
    std::lock_guard lock(mutex_);
    return urgent_ > 0;
}

std::optional<QueuedCommand> TCommandQueue::TakeFirst() {
    std::lock_guard lock(mutex_);
    if (commands_.empty())
        return std::nullopt;
    QueuedCommand command = std::move(commands_.front().command);
    commands_.pop_front();
    urgent_ -= urgent_ > 0;
    return command;
}

std::optional<uint64_t> TCommandQueue::FirstTicket() const {
    std::lock_guard lock(mutex_);
    if (commands_.empty())
        return std::nullopt;
    return commands_.front().ticket;
}

std::size_t TCommandQueue::Count() const {
    std::lock_guard lock(mutex_);
    return commands_.size();
}

std::vector<std::string> TCommandQueue::Lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    lines.reserve(commands_.size());
    for (const Waiting& waiting : commands_)
        lines.push_back(waiting.command.line);
    return lines;
}

std::vector<std::pair<uint64_t, std::string>> TCommandQueue::TicketedLines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<uint64_t, std::string>> lines;
    lines.reserve(commands_.size());
    for (const Waiting& waiting : commands_)
        lines.emplace_back(waiting.ticket, waiting.command.line);
    return lines;
}

void TCommandQueue::DropIf(const std::function<bool(const QueuedCommand&)>& matches,
                           const std::string& reason) {
    std::deque<QueuedCommand> dropped;
    {
        std::lock_guard lock(mutex_);
        const auto urgentEnd = commands_.begin() + static_cast<std::ptrdiff_t>(urgent_);
        urgent_ -= static_cast<std::size_t>(std::count_if(
            commands_.begin(), urgentEnd, [&](const Waiting& w) { return matches(w.command); }));
        const auto kept = std::stable_partition(commands_.begin(), commands_.end(),
                                                [&](const auto& w) { return !matches(w.command); });
        for (auto it = kept; it != commands_.end(); ++it)
            dropped.push_back(std::move(it->command));
        commands_.erase(kept, commands_.end());
    }
    // Outside the lock: a caller told of the drop may queue again.
    TellDropped(dropped, reason);
}

void TCommandQueue::Clear(const std::string& reason) {
    DropIf([](const QueuedCommand&) { return true; }, reason);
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
    if (!Link)
        Link = std::make_shared<drivers::SerialLink>(ComPortName, std::to_string(ComBaudRate));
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
    // Nothing judged for this supply may reach the next one.
    if (Session)
        Session->End("采集已停止，命令未发送");
    RecordEnd();
    if (Sink)
        Sink->End();
    ShowEnded();
    // A port the link holds is free once acquisition has ended, not only once the worker is
    // joined.
    Link.reset();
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
        if (SameSupplyAnswers()) {
            SendQueuedCommand();
            if (ShouldStop())
                return;
            PollReadings();
        } else {
            ShowMissing();
            FinishCycle(std::nullopt, false);
        }
        // Every cycle, so that a problem that arises while the supply is silent is seen too.
        ReportSinkProblem();
    }
}

void TbaseThread::WaitInterval(int32_t milliseconds) {
    // A stop wakes the wait. It sets its flag before the event, so a stop that came before the
    // reset is seen by the test after it. An urgent line (a trip) is sent at once: it queues
    // before it wakes, so one that came before the reset is seen here too.
    WaitEvent.Reset();
    if (ShouldStop() || CommandQueue.UrgentWaiting() || (Session && Session->UrgentWaiting()))
        return;
    WaitEvent.WaitFor(milliseconds);
}

bool TbaseThread::SameSupplyAnswers() {
    if (!Session || Session->Available())
        return true;
    // Asked in the family's own terms: the program's own family sends the identity line as before.
    const std::optional<drivers::SupplyInfo> info = Driver->Identify(*this);
    if (!info)
        return false;
    const IdentityFields& found = info->fields;
    if (found.model == Identity.model && found.serialNumber == Identity.serialNumber) {
        Session->LinkBack();
        return true;
    }
    // Another supply behind the same port: a new supply is a new connect, with its own
    // recording, identity and session; nothing of this one's reaches it.
    WriteConsoleLine(ComPortName + "：电源已更换（型号 " + WireBytesToUtf8(found.model) +
                     "，序列号 " + WireBytesToUtf8(found.serialNumber) + "），本次采集结束");
    Session->End("电源已更换，命令未发送");
    stopFlag_ = true;
    return false;
}

std::optional<QueuedCommand> TbaseThread::TakeNextCommand() {
    return Session ? Session->TakeNext() : CommandQueue.TakeFirst();
}

void TbaseThread::SendQueuedCommand() {
    // The line leaves the queue before it is sent; a failed send loses it.
    const std::optional<QueuedCommand> command = TakeNextCommand();
    if (!command)
        return;
    const std::optional<std::string> reply = SendThroughDriver(command->line);
    if (reply)
        cycleEvent_ = CommandEvent(*command, *reply);
    if (command->done)
        command->done(CommandOutcome{reply.has_value(), reply.value_or(""),
                                     reply ? std::string() : "电源驱动没有这条命令"});
}

std::optional<std::string> TbaseThread::SendThroughDriver(const std::string& line) {
    std::optional<std::string> reply = Driver->Send(line, *this);
    if (!reply)
        WriteConsoleLine("驱动 " + Driver->Family() + " 没有这条命令，未发送：" + line);
    return reply;
}

void TbaseThread::PollReadings() {
    const std::optional<drivers::PolledReading> polled = Driver->Poll(*this);
    // The next cycle asks the supply who it is before anything else goes out.
    if (Session && !polled)
        Session->LinkLost("电源没有应答，命令未发送");
    if (!polled) {
        ShowMissing();
        return FinishCycle(std::nullopt, false);
    }
    const SupplyState state{polled->outputOn, polled->mode, polled->tripped};
    try {
        sync_.Synchronize([&] {
            ParseReadings(polled->texts);
            ShowReadings();
            view_.ShowSupplyState(state);
        });
    } catch (const EConvertError&) {
        // The reply is dropped whole; the next cycle polls again.
        // The reply was counted: its cycle keeps its sample number.
        ++DroppedReplies;
        ShowMissing();
        return FinishCycle(std::nullopt, true, state);
    }
    FinishCycle(lastMeasurement_, true, state);
}

void TbaseThread::FinishCycle(const std::optional<Measurement>& reading, bool numbered,
                              const SupplyState& state) {
    CycleRecord record = MakeRecord(reading, numbered);
    record.state = state;
    if (Hooks)
        Hooks->AfterPoll(record);
    RecordCycle(record);
}

CycleRecord TbaseThread::MakeRecord(const std::optional<Measurement>& reading, bool numbered) {
    CycleRecord record{LocalNow(), SampleBase + SampleCount, reading, std::move(cycleEvent_)};
    cycleEvent_.clear();
    if (Session)
        for (const std::string& note : Session->TakeNotes())
            AppendEvent(record, note);
    record.numbered = numbered;
    return record;
}

void TbaseThread::RecordCycle(const CycleRecord& record) {
    if (!record.event.empty())
        ShowCycleEvent(record.event);
    if (Sink && (record.reading || !record.event.empty()))
        Sink->Record(record);
}

void TbaseThread::ShowCycleEvent(const std::string& event) {
    // The record reaches the sink whatever became of the window's part.
    try {
        sync_.Synchronize([&] { view_.ShowCycleEvent(event); });
    } catch (const std::exception& error) {
        WriteConsoleLine(std::string("无法在窗口显示事件：") + error.what());
    }
}

void TbaseThread::RecordEnd() {
    CycleRecord record = MakeRecord(std::nullopt, false);
    if (Hooks)
        Hooks->WorkerEnded(record);
    RecordCycle(record);
}

void TbaseThread::ReportSinkProblem() {
    // The log's problem is the recordings' kind: one more file the operator counts on.
    const std::string sinkProblem = Sink ? Sink->Problem() : std::string();
    const std::string logProblem = LogProblem();
    const std::string problem = sinkProblem.empty() || logProblem.empty()
                                    ? sinkProblem + logProblem
                                    : sinkProblem + "；" + logProblem;
    if (!Status || !Status->SetSinkProblem(problem))
        return;
    // Each sink says its own problems on standard error where they arise, also when no worker
    // runs: here they are only shown, so that none is said twice.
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
    const std::string reply = Link->Transact(command);
    ReportCauseChange(WhereName());
    return reply;
}

bool TbaseThread::Post(const std::string& line) {
    const bool sent = Link->Post(line);
    ReportCauseChange(WhereName());
    return sent;
}

std::string TbaseThread::Exchange(const std::string& request, const ReplyFrame& frame) {
    const std::string reply = Link->Exchange(request, frame);
    ReportCauseChange(WhereName());
    return reply;
}

TransactCause TbaseThread::Cause() const {
    return Link->Cause();
}

std::string TbaseThread::WhereName() const {
    return Link->Where();
}

void TbaseThread::ReportCauseChange(const std::string& portName) {
    const TransactCause cause = Cause();
    if (cause.failure == lastFailure_)
        return;
    lastFailure_ = cause.failure;
    WriteConsoleLine(portName + ": " + DescribeTransactCause(cause));
}

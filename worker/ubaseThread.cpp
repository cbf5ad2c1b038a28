#include "worker/ubaseThread.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "common/Clock.h"
#include "common/Errors.h"
#include "common/Text.h"
#include "common/TextUtil.h"
#include "common/uCheckAll.h"
#include "drivers/Command.h"
#include "drivers/PsuDriver.h"
#include "drivers/SerialLink.h"
#include "protocol/Protocol.h"
#include "worker/CommandPath.h"
#include "worker/ReadingRange.h"
#include "worker/ReadoutStatus.h"
#include "worker/SupplyPlace.h"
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

QueueClearedReason::operator std::string() const {
    return Text(TextId::QueueCleared);
}

void TCommandQueue::Append(QueuedCommand command) {
    std::lock_guard lock(mutex_);
    commands_.push_back({++lastTicket, std::move(command)});
    WakeLocked();
}

void TCommandQueue::PushFront(std::vector<QueuedCommand> commands) {
    std::lock_guard lock(mutex_);
    // The last pushed to the front goes first.
    for (auto command = commands.rbegin(); command != commands.rend(); ++command)
        commands_.push_front({0, std::move(*command)});
    urgent_ += commands.size();
    WakeLocked();
}

void TCommandQueue::WakeLocked() {
    if (wake_)
        wake_->Set();
}

void TCommandQueue::WakeOnJoin(TEvent* event) {
    std::lock_guard lock(mutex_);
    wake_ = event;
}

void TCommandQueue::ForgetWake(TEvent* event) {
    std::lock_guard lock(mutex_);
    if (wake_ == event)
        wake_ = nullptr;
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

TbaseThread::TbaseThread(ISyncCaller& sync, IReadingsView& view)
    : Place(SupplyPlace::First()), sync_(sync), view_(view) {}

TbaseThread::~TbaseThread() = default;

void TbaseThread::RequestStop() {
    stopFlag_ = true;
    Wake();
}

void TbaseThread::Run() {
    if (!Driver)
        Driver = std::make_shared<drivers::PsuDriver>(Place->PollLine());
    if (!Link)
        Link = std::make_shared<drivers::SerialLink>(Place->PortName(),
                                                     std::to_string(Place->BaudRate()));
    // The connect's own interruptions came before what it established.
    interruptionsSeen_ = Link->Interruptions();
    try {
        if (Sink)
            Sink->Begin(Identity, LocalNow());
        ReportSinkProblem();
        WakeOnJoin(true);
        Execute();
    } catch (const std::exception& error) {
        WriteConsoleLine(Text(TextId::AcquisitionError, {error.what()}));
    } catch (...) {
        WriteConsoleLine(Text(TextId::AcquisitionUnknownError));
    }
    WakeOnJoin(false);
    // Nothing judged for this supply may reach the next one.
    if (Session)
        Session->End(Text(TextId::AcquisitionStoppedNotSent));
    RecordEnd();
    if (Sink)
        Sink->End();
    ShowEnded();
    // A port the link holds is free once acquisition has ended, not only once the worker is
    // joined.
    Link.reset();
}

bool TbaseThread::ShouldStop() const {
    return Place->Closing() || stopFlag_;
}

void TbaseThread::WakeOnJoin(bool wake) {
    TEvent* event = wake ? &WaitEvent : nullptr;
    if (wake) {
        Place->WindowLines().WakeOnJoin(event);
        if (Session)
            Session->WakeOnJoin(event);
        return;
    }
    Place->WindowLines().ForgetWake(&WaitEvent);
    if (Session)
        Session->ForgetWake(&WaitEvent);
}

bool TbaseThread::LineDueNow() const {
    if (sentInCycle_ || sentBetweenPolls_ || reestablish_)
        return false;
    return (Session ? Session->Waiting() : Place->WindowLines().Count()) > 0;
}

void TbaseThread::Execute() {
    nextPoll_ = TickNow() + std::chrono::milliseconds(Interval);
    while (true) {
        if (ShouldStop())
            return;
        const bool pollDue = WaitForNextPoll();
        if (ShouldStop())
            return;
        if (!pollDue) {
            SendBetweenPolls();
            continue;
        }
        if (SameSupplyAnswers()) {
            SendQueuedCommand();
            if (ShouldStop())
                return;
            // A poll after an interruption could read another channel.
            if (LinkInterrupted()) {
                ShowMissing();
                FinishCycle(std::nullopt, false);
            } else {
                PollReadings();
            }
        } else {
            ShowMissing();
            FinishCycle(std::nullopt, false);
        }
        // Every cycle, so that a problem that arises while the supply is silent is seen too.
        ReportSinkProblem();
    }
}

bool TbaseThread::WaitForNextPoll() {
    // A stop wakes the wait. It sets its flag before the event, so a stop that came before the
    // reset is seen by the test after it. An urgent line (a trip) is sent at once, with a poll
    // after it; any other line that joins a queue goes out at once without one. Each joins before
    // it wakes, so one that came before the reset is seen here too. None moves the deadline, so
    // the polls keep their grid.
    WaitEvent.Reset();
    if (ShouldStop() || UrgentWaiting())
        return true;
    const auto now = TickNow();
    if (now < nextPoll_ && !LineDueNow())
        WaitAtMost(std::chrono::ceil<std::chrono::milliseconds>(nextPoll_ - now));
    const auto woke = TickNow();
    if (woke < nextPoll_)
        return UrgentWaiting();
    nextPoll_ = NextDeadline(nextPoll_, std::chrono::milliseconds(Interval), woke);
    return true;
}

void TbaseThread::SendBetweenPolls() {
    // Until the supply answers again its lines are dropped, and the window's wait for the poll
    // that establishes it again.
    if (LineDueNow() && !LinkInterrupted())
        sentBetweenPolls_ = SendNextCommand();
}

void TbaseThread::WaitAtMost(std::chrono::milliseconds time) {
    WaitEvent.WaitFor(static_cast<int32_t>(time.count()));
}

std::chrono::steady_clock::time_point NextDeadline(std::chrono::steady_clock::time_point previous,
                                                   std::chrono::milliseconds interval,
                                                   std::chrono::steady_clock::time_point now) {
    if (interval <= std::chrono::milliseconds::zero())
        return now;
    const auto missed = now >= previous ? (now - previous) / interval : 0;
    return previous + (missed + 1) * interval;
}

bool TbaseThread::UrgentWaiting() const {
    return Place->WindowLines().UrgentWaiting() || (Session && Session->UrgentWaiting());
}

bool TbaseThread::SameSupplyAnswers() {
    if (!reestablish_)
        return true;
    // Asked in the family's own terms: the program's own family sends the identity line as before.
    std::optional<drivers::SupplyInfo> info = IdentifyAgain();
    if (!info)
        return false;
    // What follows goes over the connection the supply has just answered on.
    interruptionsSeen_ = Link->Interruptions();
    const IdentityFields& found = info->fields;
    if (found.model != Identity.model || found.serialNumber != Identity.serialNumber)
        return EndForAnotherSupply(found, TextId::SupplyReplaced);
    if (!TakeRatingsAgain(*info))
        return false;
    if (!SameRatings(*info))
        return EndForAnotherSupply(found, TextId::SupplyReplacedRatings);
    reestablish_ = false;
    if (Session)
        Session->LinkBack();
    return true;
}

std::optional<drivers::SupplyInfo> TbaseThread::IdentifyAgain() {
    try {
        return Driver->Identify(*this);
    } catch (const EConvertError&) {
        // Replies spoiled every time: not this supply for sure yet, asked again next cycle.
        return std::nullopt;
    }
}

bool TbaseThread::TakeRatingsAgain(drivers::SupplyInfo& info) {
    try {
        Driver->TakeRatings(info, *this);
    } catch (const EConvertError&) {
        // Silent again halfway, or refusing for now: asked again next cycle.
        return false;
    }
    // The channel may have been selected over a connection that is gone again.
    return !LinkInterrupted();
}

bool TbaseThread::SameRatings(const drivers::SupplyInfo& info) const {
    if (Identity.channelRating) {
        if (info.channels.empty())
            return false;
        const drivers::ChannelRating& now = info.channels.front();
        const drivers::ChannelRating& then = *Identity.channelRating;
        return now.maxVolts == then.maxVolts && now.maxAmperes == then.maxAmperes &&
               now.voltStep == then.voltStep && now.ampereStep == then.ampereStep;
    }
    // A worker started without ratings has nothing to compare them with.
    if (Identity.ratedVoltage == 0 && Identity.ratedCurrent == 0)
        return true;
    return info.rating.ratedVoltage == Identity.ratedVoltage &&
           info.rating.ratedCurrent == Identity.ratedCurrent;
}

bool TbaseThread::EndForAnotherSupply(const IdentityFields& found, TextId sentence) {
    // A new supply is a new connect, with its own recording, identity and session; nothing of
    // this one's reaches it.
    WriteConsoleLine(Text(sentence, {WhereName(), WireBytesToUtf8(found.model),
                                     WireBytesToUtf8(found.serialNumber)}));
    if (Session)
        Session->End(Text(TextId::SupplyReplacedNotSent));
    stopFlag_ = true;
    return false;
}

void TbaseThread::SupplySilent() {
    // A worker without a session polls on, as it always did.
    if (!Session)
        return;
    reestablish_ = true;
    Session->LinkLost(Text(TextId::SupplySilentNotSent));
}

bool TbaseThread::LinkInterrupted() {
    const std::uint64_t interruptions = Link->Interruptions();
    if (interruptions == interruptionsSeen_)
        return false;
    interruptionsSeen_ = interruptions;
    reestablish_ = true;
    WriteConsoleLine(Text(TextId::LinkInterrupted, {WhereName()}));
    if (Session)
        Session->LinkLost(Text(TextId::LinkInterruptedNotSent));
    return true;
}

std::optional<QueuedCommand> TbaseThread::TakeNextCommand() {
    return Session ? Session->TakeNext() : Place->WindowLines().TakeFirst();
}

void TbaseThread::SendQueuedCommand() {
    // One line a poll interval: none when one went out between the polls; one sent here keeps
    // the next line for the next cycle.
    sentInCycle_ = !std::exchange(sentBetweenPolls_, false) && SendNextCommand();
    // A trip goes out whole before the next poll, its lines back to back; a stop waits for it.
    // A link interrupted in between drops the rest: they would reach a supply not yet
    // established again.
    while (UrgentWaiting() && !LinkInterrupted())
        SendNextCommand();
}

bool TbaseThread::SendNextCommand() {
    // The line leaves the queue before it is sent; a failed send loses it.
    std::optional<QueuedCommand> command = TakeNextCommand();
    if (!command)
        return false;
    if (const std::string refusal = JudgeWindowLineAgain(*command); !refusal.empty()) {
        RefuseQueuedCommand(*command, refusal);
        return true;
    }
    if (const std::string refusal = command->beforeSend ? command->beforeSend(*Driver, *this) : "";
        !refusal.empty()) {
        RefuseQueuedCommand(*command, refusal);
        return true;
    }
    const std::optional<std::string> reply = SendThroughDriver(command->line);
    if (reply) {
        cycleEvents_.push_back(CommandEvent(*command, *reply));
        ShowWhatIsSet(command->line);
    }
    if (command->done)
        command->done(CommandOutcome{reply.has_value(), reply.value_or(""),
                                     reply ? std::string() : Text(TextId::DriverLacksCommand)});
    return true;
}

void TbaseThread::ShowWhatIsSet(const std::string& line) {
    const std::optional<drivers::SupplyCommand> sent = drivers::ParseCommandLine(line);
    if (!sent)
        return;
    const bool recall = sent->kind == drivers::SupplyCommand::Kind::Memory;
    if (recall)
        if (const std::optional<drivers::StoredSetpoints> set = Driver->Setpoints(*this))
            sync_.Synchronize([&] { view_.ShowSetpoints(*set); });
    // A recall may bring the memory's thresholds too.
    if ((recall || drivers::IsProtectionLimit(sent->kind)) && Driver->Has().protectionLimits)
        if (const std::optional<drivers::ProtectionLimits> limits = Driver->Protection(*this))
            sync_.Synchronize([&] { view_.ShowProtection(*limits); });
}

std::string TbaseThread::JudgeWindowLineAgain(QueuedCommand& command) const {
    // The program's own family's lines go as they were queued; a named family's setpoint may
    // have been pressed before its supply, and with it its step, was known.
    if (!command.origin.empty() || Identity.driver.empty() || !Identity.channelRating)
        return {};
    const std::optional<drivers::SupplyCommand> asked = drivers::ParseCommandLine(command.line);
    if (!asked || (asked->kind != drivers::SupplyCommand::Kind::Voltage &&
                   asked->kind != drivers::SupplyCommand::Kind::Current))
        return {};
    const SettingVerdict verdict = JudgeSetting(*asked, FactsOf(Identity));
    if (verdict.Accepted())
        command.line = verdict.line;
    return verdict.reason;
}

void TbaseThread::RefuseQueuedCommand(const QueuedCommand& command, const std::string& refusal) {
    WriteConsoleLine(Text(TextId::CommandNotSent, {command.line, refusal}));
    cycleEvents_.push_back((command.origin.empty() ? "" : command.origin + " ") + command.line +
                           " refused");
    if (command.done)
        command.done(CommandOutcome{false, "", refusal});
}

std::optional<std::string> TbaseThread::SendThroughDriver(const std::string& line) {
    std::optional<std::string> reply = Driver->Send(line, *this);
    if (!reply)
        WriteConsoleLine(Text(TextId::DriverLacksCommandLine, {Driver->Family(), line}));
    return reply;
}

void TbaseThread::PollReadings() {
    std::optional<drivers::PolledReading> polled = Driver->Poll(*this);
    // A reading across an interruption could be another channel's: it is no reply.
    if (LinkInterrupted())
        polled.reset();
    else if (!polled)
        SupplySilent();
    if (!polled) {
        ShowMissing();
        return FinishCycle(std::nullopt, false);
    }
    const SupplyState state{polled->outputOn, polled->mode, polled->tripped};
    bool inRange = false;
    try {
        sync_.Synchronize([&] {
            inRange = ParseReadings(polled->texts);
            if (!inRange)
                return;
            ShowReadings();
            view_.ShowSupplyState(state);
        });
    } catch (const EConvertError&) {
        // Dropped as a reply; not out of range.
        return DropReading(state);
    }
    if (!inRange) {
        SayOutOfRange(polled->texts);
        return DropReading(state);
    }
    outOfRangeSaid_ = false;
    FinishCycle(lastMeasurement_, true, state);
}

void TbaseThread::DropReading(const SupplyState& state) {
    // The reply is dropped whole; the next cycle polls again.
    // The reply was counted: its cycle keeps its sample number.
    ++DroppedReplies;
    ShowMissing();
    FinishCycle(std::nullopt, true, state);
}

void TbaseThread::SayOutOfRange(const ReadingsTexts& texts) {
    ++OutOfRangeReadings;
    if (std::exchange(outOfRangeSaid_, true))
        return;
    WriteConsoleLine(
        Text(TextId::ReadingOutOfRange, {WhereName(), texts.voltage, texts.current, texts.power}));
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
    CycleRecord record{LocalNow(), SampleBase + SampleCount, reading, {}};
    for (const std::string& event : cycleEvents_)
        AppendEvent(record, event);
    cycleEvents_.clear();
    if (Session)
        for (const std::string& note : Session->TakeNotes())
            AppendEvent(record, note);
    record.numbered = numbered;
    return record;
}

void TbaseThread::RecordCycle(const CycleRecord& record) {
    if (!record.event.empty())
        ShowCycleEvent(record.event);
    // A counted reply without a reading (one that did not parse) is recorded too: its row,
    // without values, shows the gap.
    if (Sink && (record.reading || record.numbered || !record.event.empty()))
        Sink->Record(record);
}

void TbaseThread::ShowCycleEvent(const std::string& event) {
    // The record reaches the sink whatever became of the window's part.
    try {
        sync_.Synchronize([&] { view_.ShowCycleEvent(event); });
    } catch (const std::exception& error) {
        WriteConsoleLine(Text(TextId::ShowEventFailed, {error.what()}));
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
                                    : Text(TextId::TwoProblems, {sinkProblem, logProblem});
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
        WriteConsoleLine(Text(TextId::ShowEndFailed, {error.what()}));
    }
}

bool TbaseThread::ParseReadings(const ReadingsTexts& texts) {
    ++SampleCount;
    LastVoltageText = texts.voltage;
    LastCurrentText = texts.current;
    LastPowerText = texts.power;
    // All three convert and are judged before any point is appended, so a bad reply leaves no
    // partial sample.
    const Measurement measured{MeasurementToDouble(LastVoltageText),
                               MeasurementToDouble(LastCurrentText),
                               MeasurementToDouble(LastPowerText)};
    if (!IsMeasurement(measured, RangeOf(Identity)))
        return false;
    view_.AppendSample(SampleBase + SampleCount, measured.volts, measured.amperes, measured.watts);
    lastMeasurement_ = measured;
    return true;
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

/*
 * Exposes one supply to SCPI. ForWorker makes an InstrumentSink for each worker session, which
 * forwards the worker's Begin, Record and End to Begun, Recorded and Ended; these update the
 * current session, the latest reading and the known setpoints. Reading waits on a condition
 * variable for the next cycle when the cached reading is older than one poll interval. Set queues
 * settings through QueueSetting and, once a line is sent, stores its value with TakeSetpoints,
 * which also reads recorded events. mutex_ guards session and reading, setpointsMutex_ the
 * setpoints; where both are held, mutex_ is taken first.
 */
#include "scpi/SupplyInstrument.h"

#include "scpi/ScpiError.h"
#include "scpi/SettingPath.h"

namespace scpi {

namespace {

class InstrumentSink : public IReadingSink {
public:
    InstrumentSink(std::shared_ptr<SupplyInstrument> instrument,
                   std::shared_ptr<SupplySession> session)
        : instrument_(std::move(instrument)), session_(std::move(session)) {}
    void Begin(const SupplyIdentity& identity, const platform::LocalDateTime&) override {
        // The sink holds the instrument by shared_ptr, so a running worker keeps it alive.
        instrument_->Begun(session_, identity.setpoints);
    }
    void Record(const CycleRecord& record) override { instrument_->Recorded(record); }
    void End() override { instrument_->Ended(session_); }
    std::string Problem() const override { return ""; }

private:
    std::shared_ptr<SupplyInstrument> instrument_;
    std::shared_ptr<SupplySession> session_;
};

// A sent line's event, "[origin ]line -> reply": the line, when the supply answered it.
std::optional<drivers::SupplyCommand> AnsweredSetting(std::string_view event) {
    // An arrow at the very end means no reply, so the line is not taken as answered.
    const std::size_t arrow = event.find(" -> ");
    if (arrow == std::string_view::npos || arrow + 4 == event.size())
        return std::nullopt;
    const std::string sent(event.substr(0, arrow));
    // An event without an origin parses as a whole; otherwise the text after the first space is
    // tried.
    if (std::optional<drivers::SupplyCommand> command = drivers::ParseCommandLine(sent))
        return command;
    const std::size_t originEnd = sent.find(' ');
    if (originEnd == std::string::npos)
        return std::nullopt;
    return drivers::ParseCommandLine(sent.substr(originEnd + 1));
}

} // namespace

SupplyInstrument::SupplyInstrument(std::string name, std::shared_ptr<CommandDesk> desk,
                                   std::chrono::milliseconds pollInterval)
    : name_(std::move(name)), desk_(std::move(desk)), pollInterval_(pollInterval) {}

std::unique_ptr<IReadingSink> SupplyInstrument::ForWorker(std::shared_ptr<SupplySession> session) {
    return std::make_unique<InstrumentSink>(shared_from_this(), std::move(session));
}

std::string SupplyInstrument::Name() const {
    // A bench name wins; alone, the current session's model names the instrument, and nothing does
    // without a session.
    if (!name_.empty())
        return name_;
    std::lock_guard lock(mutex_);
    return session_ ? session_->Identity().model : std::string();
}

std::optional<SupplyIdentity> SupplyInstrument::Identity() const {
    std::lock_guard lock(mutex_);
    if (!session_)
        return std::nullopt;
    return session_->Identity();
}

std::optional<InstrumentReading> SupplyInstrument::Reading() {
    std::unique_lock lock(mutex_);
    // Fresh means younger than one poll interval.
    if (latest_ && Clock::now() - latestAt_ < pollInterval_)
        return latest_;
    // Stale: the worker's next poll asks the supply; its answer, or its silence, is the reading.
    const uint64_t before = cycles_;
    // Waits up to two poll intervals for one more cycle or the session's end. Example: with a 500
    // ms interval and a 700 ms old reading, it waits at most 1000 ms.
    cycled_.wait_for(lock, pollInterval_ * 2, [&] { return cycles_ != before || !session_; });
    // Even after a new cycle, no reading is returned when that cycle had none or it is already
    // older than an interval.
    if (cycles_ == before || !latest_ || Clock::now() - latestAt_ >= pollInterval_)
        return std::nullopt;
    return latest_;
}

std::optional<double> SupplyInstrument::Setpoint(drivers::SupplyCommand::Kind kind) const {
    std::lock_guard lock(setpointsMutex_);
    const auto found = setpoints_.find(kind);
    if (found == setpoints_.end())
        return std::nullopt;
    return found->second;
}

int SupplyInstrument::Set(const SettingRequest& request, std::function<void(int error)> done) {
    // The setpoint is known once the supply took it, before the cycle's record says so: a
    // query after *OPC? reads it back.
    std::weak_ptr<SupplyInstrument> weak = weak_from_this();
    const RemoteVerdict verdict = QueueSetting(
        *desk_, request.level, request.payload, {request.client, request.text}, observer_,
        [weak, done = std::move(done)](int error, const std::string& line) {
            // weak_ptr keeps a pending setting from keeping the instrument alive. " -> OK" is
            // appended so AnsweredSetting takes the sent line as answered; an unsent line leaves
            // setpoints unchanged.
            if (const std::shared_ptr<SupplyInstrument> self = weak.lock(); self && !error)
                self->TakeSetpoints(line + " -> OK");
            done(error);
        });
    // None maps to 0: the setting was queued and done will follow.
    return ScpiErrorOf(verdict.refusal);
}

void SupplyInstrument::Begun(const std::shared_ptr<SupplySession>& session,
                             const std::optional<drivers::StoredSetpoints>& atConnect) {
    std::lock_guard lock(mutex_);
    session_ = session;
    // A new session drops the previous reading, and the setpoints restart from what the supply
    // reported at connect, or empty.
    latest_.reset();
    std::lock_guard setpoints(setpointsMutex_);
    setpoints_.clear();
    if (atConnect) {
        setpoints_[drivers::SupplyCommand::Kind::Voltage] = atConnect->volts;
        setpoints_[drivers::SupplyCommand::Kind::Current] = atConnect->amperes;
    }
}

void SupplyInstrument::Recorded(const CycleRecord& record) {
    {
        std::lock_guard lock(mutex_);
        // setpointsMutex_ is taken inside mutex_ here, the same order as Begun.
        TakeSetpoints(record.event);
        // Every cycle polls: one without a reading is the supply's silence, never a stale value.
        ++cycles_;
        if (record.reading) {
            latest_ = InstrumentReading{*record.reading, record.state};
            latestAt_ = Clock::now();
        } else {
            latest_.reset();
        }
    }
    cycled_.notify_all();
}

void SupplyInstrument::Ended(const std::shared_ptr<SupplySession>& session) {
    {
        std::lock_guard lock(mutex_);
        // An End arriving after a newer session's Begun leaves that newer session in place.
        if (session_ == session)
            session_.reset();
        latest_.reset();
    }
    // Wakes a waiting Reading, which then sees the cleared session and stops waiting.
    cycled_.notify_all();
}

void SupplyInstrument::TakeSetpoints(const std::string& events) {
    std::lock_guard lock(setpointsMutex_);
    std::size_t start = 0;
    // Events are split on "; "; the <= handles the last piece, and end + 2 skips the separator.
    while (start <= events.size()) {
        const std::size_t end = std::min(events.find("; ", start), events.size());
        const std::optional<drivers::SupplyCommand> command =
            AnsweredSetting(std::string_view(events).substr(start, end - start));
        using Kind = drivers::SupplyCommand::Kind;
        // What a recall set is not known here: better no answer than the one it replaced.
        if (command && command->kind == Kind::Memory)
            setpoints_.clear();
        else if (command && (command->kind == Kind::Voltage || command->kind == Kind::Current))
            setpoints_[command->kind] = command->value;
        start = end + 2;
    }
}

} // namespace scpi

/*
 * Tracks the supply session of the worker running now and judges remote settings against it. The
 * sink from ForWorker registers its session on Begin and clears it on End only if no newer worker
 * has replaced it. Submit judges a snapshot of the context under the mutex, notes a refusal in the
 * session, and appends an accepted line after unlocking. ForWorker uses shared_from_this, so the
 * desk must already be held by a std::shared_ptr.
 */
#include "publish/CommandDesk.h"

#include <utility>

#include "common/Errors.h"
#include "protocol/Protocol.h"
#include "worker/SupplySession.h"

// Tells the desk which supply its worker runs for.
class DeskWorkerSink : public IReadingSink {
public:
    DeskWorkerSink(std::shared_ptr<CommandDesk> desk, std::shared_ptr<SupplySession> session)
        : desk_(std::move(desk)), session_(std::move(session)) {}
    // The identity and time passed in go unused; SupplyBegun reads the identity from the session.
    void Begin(const SupplyIdentity&, const platform::LocalDateTime&) override {
        desk_->SupplyBegun(session_);
    }
    void Record(const CycleRecord&) override {}
    void End() override { desk_->SupplyEnded(session_); }
    std::string Problem() const override { return ""; }

private:
    std::shared_ptr<CommandDesk> desk_;
    std::shared_ptr<SupplySession> session_;
};

std::unique_ptr<IReadingSink> CommandDesk::ForWorker(std::shared_ptr<SupplySession> session) {
    return std::make_unique<DeskWorkerSink>(shared_from_this(), std::move(session));
}

std::shared_ptr<SupplySession> CommandDesk::Session() const {
    std::lock_guard lock(mutex_);
    return session_;
}

// Worked out before locking: from the capabilities when reported (one memory gives true, three
// give false), otherwise from the model text.
void CommandDesk::SupplyBegun(const std::shared_ptr<SupplySession>& session) {
    const std::optional<drivers::Capabilities>& has = session->Identity().has;
    bool singlePreset = true; // a model the ratings cannot be read from risks nothing
    if (has) {
        singlePreset = has->memories < 2;
    } else {
        try {
            singlePreset = ModelRatings(session->Identity().model).singlePreset;
        } catch (const EConvertError&) {
        }
    }
    std::lock_guard lock(mutex_);
    session_ = session;
    singlePreset_ = singlePreset;
}

// The comparison keeps a late End from an earlier worker from clearing a session that a newer
// worker has begun.
void CommandDesk::SupplyEnded(const std::shared_ptr<SupplySession>& session) {
    std::lock_guard lock(mutex_);
    if (session_ == session)
        session_.reset();
}

// Needs mutex_ held; without a session, every supply field keeps its default and only the ceilings
// are filled in.
RemoteContext CommandDesk::ContextLocked() const {
    RemoteContext context;
    context.identified = session_ && session_->Available();
    if (session_) {
        const SupplyIdentity& supply = session_->Identity();
        context.ratedVoltage = supply.ratedVoltage;
        context.ratedCurrent = supply.ratedCurrent;
        context.channel = supply.channelRating;
        context.singlePreset = singlePreset_;
        context.outputSwitch = supply.has && supply.has->outputSwitch;
        context.memorySetpoints = supply.has && supply.has->memorySetpoints;
        context.protectionLimits = supply.has && supply.has->protectionLimits;
        context.sequenceRunning = session_->SequenceRunning();
    }
    context.maxVoltage = settings_.maxVoltage;
    context.maxCurrent = settings_.maxCurrent;
    // Without a session nothing is identified: the setting is refused before lines count.
    context.waiting = session_ ? session_->Waiting() : 0;
    return context;
}

RemoteVerdict CommandDesk::Submit(const drivers::SupplyCommand& setting, const std::string& origin,
                                  std::function<void(const CommandOutcome&)> done) {
    // The reference captures are valid because the other overload calls both lambdas before it
    // returns.
    return Submit(
        [&setting](const RemoteContext& context) { return JudgeSupplySetting(setting, context); },
        [&origin](RemoteVerdict&) { return origin; }, std::move(done));
}

RemoteVerdict CommandDesk::Submit(const std::function<RemoteVerdict(const RemoteContext&)>& judge,
                                  const std::function<std::string(RemoteVerdict&)>& originOf,
                                  std::function<void(const CommandOutcome&)> done) {
    // judge and originOf run under the mutex, so they must not call back into this desk, whose
    // std::mutex is not recursive.
    std::unique_lock lock(mutex_);
    RemoteVerdict verdict = judge(ContextLocked());
    const std::string origin = originOf(verdict);
    // The copy keeps the session alive for Append after unlocking, even if SupplyEnded resets
    // session_ meanwhile.
    const std::shared_ptr<SupplySession> session = session_;
    if (!verdict.Accepted()) {
        if (session)
            session->Note(origin + " refused " + RemoteRefusalCode(verdict.refusal));
        return verdict;
    }
    // Unlocked: a session that ended meanwhile tells done of the drop at once.
    lock.unlock();
    session->Append(QueuedCommand{verdict.line, origin, std::move(done), verdict.beforeSend});
    return verdict;
}

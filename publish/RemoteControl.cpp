#include "publish/RemoteControl.h"

#include <mutex>

#include "common/Errors.h"
#include "common/Text.h"
#include "common/TextUtil.h"
#include "protocol/Protocol.h"
#include "publish/MqttSink.h"
#include "publish/RemoteCommand.h"
#include "worker/SupplySession.h"
#include "worker/ubaseThread.h"

namespace {

std::string Now() {
    return IsoLocalTime(platform::SystemLocalNow());
}

} // namespace

std::string RemoteReportText(const RemoteReport& report) {
    if (!report.accepted)
        return Text(TextId::RemoteReportRefused, {report.origin, report.code, report.reason});
    if (!report.sent)
        return Text(TextId::RemoteReportDropped, {report.origin, report.line, report.reason});
    if (report.reply.empty())
        return Text(TextId::RemoteReportNoReply, {report.origin, report.line});
    return WireBytesToUtf8(CommandEvent({report.line, report.origin, {}}, report.reply));
}

// Shared with the commands in the queue, whose acknowledgement may come after the control is
// gone (a queue cleared later): closed, it does nothing more.
class RemoteCommands {
public:
    RemoteCommands(RemoteSettings settings, MqttPublisher& publisher)
        : settings_(settings), publisher_(publisher) {}

    const RemoteSettings& Settings() const { return settings_; }

    void SetObserver(IRemoteObserver* observer) {
        std::lock_guard lock(mutex_);
        observer_ = observer;
    }

    void Close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        observer_ = nullptr;
    }

    void SupplyBegun(const std::shared_ptr<SupplySession>& session) {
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

    void SupplyEnded(const std::shared_ptr<SupplySession>& session) {
        std::lock_guard lock(mutex_);
        if (session_ == session)
            session_.reset();
    }

    // On the publisher's network thread.
    void Received(const std::shared_ptr<RemoteCommands>& self, const RemoteMessage& message) {
        std::unique_lock lock(mutex_);
        if (closed_)
            return;
        RemoteVerdict verdict =
            JudgeRemoteCommand(message.level, message.payload, ContextLocked(message.retained));
        // An id the controller did not give is the station's, so that ack and event share one.
        if (verdict.id.empty())
            verdict.id = "auto-" + std::to_string(++madeIds_);
        if (!verdict.Accepted())
            return RefuseLocked(message.topics, verdict);
        const std::shared_ptr<SupplySession> session = session_;
        // Unlocked: a session that ended meanwhile acknowledges the drop at once.
        lock.unlock();
        std::weak_ptr<RemoteCommands> weak = self;
        session->Append(
            QueuedCommand{verdict.line, RemoteOrigin(verdict.id),
                          [weak, topics = message.topics, verdict](const CommandOutcome& outcome) {
                              if (const std::shared_ptr<RemoteCommands> commands = weak.lock())
                                  commands->Done(topics, verdict, outcome);
                          },
                          verdict.beforeSend});
    }

private:
    // Noted in the supply's recording like an accepted one, shown, and acknowledged at once: a
    // controller that has the ack finds the front end told.
    void RefuseLocked(const std::string& topics, const RemoteVerdict& verdict) {
        const std::string origin = RemoteOrigin(verdict.id);
        if (session_)
            session_->Note(origin + " refused " + RemoteRefusalCode(verdict.refusal));
        ShowLocked({origin, "", false, RemoteRefusalCode(verdict.refusal), verdict.reason, false,
                    "", Now()});
        publisher_.PublishAhead(topics + "/ack", RefusedAckPayload(verdict));
    }

    // On the worker's thread after the send, or where the line was dropped.
    void Done(const std::string& topics, const RemoteVerdict& verdict,
              const CommandOutcome& outcome) {
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        const std::string time = Now();
        ShowLocked({RemoteOrigin(verdict.id), verdict.line, true, "", outcome.dropReason,
                    outcome.sent, outcome.reply, time});
        publisher_.PublishAhead(topics + "/ack",
                                SentAckPayload(verdict.id, verdict.line, outcome.sent,
                                               outcome.reply, time, outcome.dropReason));
    }

    RemoteContext ContextLocked(bool retained) const {
        RemoteContext context;
        context.retained = retained;
        context.identified = session_ && session_->Available();
        if (session_) {
            const SupplyIdentity& supply = session_->Identity();
            context.ratedVoltage = supply.ratedVoltage;
            context.ratedCurrent = supply.ratedCurrent;
            context.channel = supply.channelRating;
            context.singlePreset = singlePreset_;
            context.outputSwitch = supply.has && supply.has->outputSwitch;
            context.memorySetpoints = supply.has && supply.has->memorySetpoints;
            context.sequenceRunning = session_->SequenceRunning();
        }
        context.maxVoltage = settings_.maxVoltage;
        context.maxCurrent = settings_.maxCurrent;
        // Without a session nothing is identified: the command is refused before lines count.
        context.waiting = session_ ? session_->Waiting() : 0;
        return context;
    }

    void ShowLocked(const RemoteReport& report) {
        if (observer_)
            observer_->ShowRemoteCommand(report);
    }

    const RemoteSettings settings_;
    MqttPublisher& publisher_;
    std::mutex mutex_;
    bool closed_ = false;
    IRemoteObserver* observer_ = nullptr;
    std::shared_ptr<SupplySession> session_; // while a worker runs
    bool singlePreset_ = true;
    uint64_t madeIds_ = 0;
};

namespace {

// A worker's sink that tells the commands which supply it runs for; it records nothing.
class RemoteWorkerSink : public IReadingSink {
public:
    RemoteWorkerSink(std::shared_ptr<RemoteCommands> commands,
                     std::shared_ptr<SupplySession> session)
        : commands_(std::move(commands)), session_(std::move(session)) {}
    void Begin(const SupplyIdentity&, const platform::LocalDateTime&) override {
        commands_->SupplyBegun(session_);
    }
    void Record(const CycleRecord&) override {}
    void End() override { commands_->SupplyEnded(session_); }
    std::string Problem() const override { return ""; }

private:
    std::shared_ptr<RemoteCommands> commands_;
    std::shared_ptr<SupplySession> session_;
};

} // namespace

RemoteControl::RemoteControl(RemoteSettings settings, MqttPublisher& publisher, std::string supply)
    : publisher_(publisher), supply_(std::move(supply)),
      commands_(std::make_shared<RemoteCommands>(settings, publisher)) {
    std::weak_ptr<RemoteCommands> weak = commands_;
    publisher.ListenForCommands(supply_, [weak](const RemoteMessage& message) {
        if (const std::shared_ptr<RemoteCommands> commands = weak.lock())
            commands->Received(commands, message);
    });
}

RemoteControl::~RemoteControl() {
    commands_->Close();
}

void RemoteControl::SetObserver(IRemoteObserver* observer) {
    commands_->SetObserver(observer);
}

const RemoteSettings& RemoteControl::Settings() const {
    return commands_->Settings();
}

bool RemoteControl::Listening() const {
    return publisher_.Listening(supply_);
}

std::unique_ptr<IReadingSink> RemoteControl::ForWorker(std::shared_ptr<SupplySession> session) {
    return std::make_unique<RemoteWorkerSink>(commands_, std::move(session));
}

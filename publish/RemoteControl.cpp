#include "publish/RemoteControl.h"

#include <mutex>
#include <optional>

#include "common/Errors.h"
#include "common/TextUtil.h"
#include "protocol/Protocol.h"
#include "publish/MqttSink.h"
#include "publish/RemoteCommand.h"
#include "worker/ubaseThread.h"

namespace {

std::string Now() {
    return IsoLocalTime(platform::SystemLocalNow());
}

} // namespace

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

    void SupplyBegun(const SupplyIdentity& identity) {
        bool singlePreset = true; // a model the ratings cannot be read from risks nothing
        try {
            singlePreset = ModelRatings(identity.model).singlePreset;
        } catch (const EConvertError&) {
        }
        std::lock_guard lock(mutex_);
        supply_ = Supply{identity.ratedVoltage, identity.ratedCurrent, singlePreset};
    }

    void SupplyEnded() {
        std::lock_guard lock(mutex_);
        supply_.reset();
    }

    // On the publisher's network thread.
    void Received(const std::shared_ptr<RemoteCommands>& self, const std::string& prefix,
                  const std::string& level, const std::string& payload) {
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        const RemoteVerdict verdict = JudgeRemoteCommand(level, payload, ContextLocked());
        if (!verdict.Accepted()) {
            publisher_.PublishAhead(prefix + "/ack", RefusedAckPayload(verdict));
            return ShowLocked(
                {RemoteOrigin(verdict.id), "", false, verdict.reason, false, "", Now()});
        }
        std::weak_ptr<RemoteCommands> weak = self;
        CommandQueue.Append(QueuedCommand{verdict.line, RemoteOrigin(verdict.id),
                                          [weak, prefix, verdict](const CommandOutcome& outcome) {
                                              if (const std::shared_ptr<RemoteCommands> commands =
                                                      weak.lock())
                                                  commands->Done(prefix, verdict, outcome);
                                          }});
    }

private:
    struct Supply {
        int32_t ratedVoltage, ratedCurrent;
        bool singlePreset;
    };

    // On the worker's thread after the send, or where the queue was cleared.
    void Done(const std::string& prefix, const RemoteVerdict& verdict,
              const CommandOutcome& outcome) {
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        const std::string time = Now();
        publisher_.PublishAhead(prefix + "/ack", SentAckPayload(verdict.id, verdict.line,
                                                                outcome.sent, outcome.reply, time));
        ShowLocked(
            {RemoteOrigin(verdict.id), verdict.line, true, "", outcome.sent, outcome.reply, time});
    }

    RemoteContext ContextLocked() const {
        RemoteContext context;
        context.identified = supply_.has_value();
        if (supply_) {
            context.ratedVoltage = supply_->ratedVoltage;
            context.ratedCurrent = supply_->ratedCurrent;
            context.singlePreset = supply_->singlePreset;
        }
        context.maxVoltage = settings_.maxVoltage;
        context.maxCurrent = settings_.maxCurrent;
        context.waiting = CommandQueue.Count();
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
    std::optional<Supply> supply_; // while a worker runs
};

namespace {

// A worker's sink that tells the commands which supply it runs for; it records nothing.
class RemoteWorkerSink : public IReadingSink {
public:
    explicit RemoteWorkerSink(std::shared_ptr<RemoteCommands> commands)
        : commands_(std::move(commands)) {}
    void Begin(const SupplyIdentity& identity, const platform::LocalDateTime&) override {
        commands_->SupplyBegun(identity);
    }
    void Record(const CycleRecord&) override {}
    void End() override { commands_->SupplyEnded(); }
    std::string Problem() const override { return ""; }

private:
    std::shared_ptr<RemoteCommands> commands_;
};

} // namespace

RemoteControl::RemoteControl(RemoteSettings settings, MqttPublisher& publisher)
    : publisher_(publisher), commands_(std::make_shared<RemoteCommands>(settings, publisher)) {
    std::weak_ptr<RemoteCommands> weak = commands_;
    publisher.ListenForCommands(
        [weak](const std::string& prefix, const std::string& level, const std::string& payload) {
            if (const std::shared_ptr<RemoteCommands> commands = weak.lock())
                commands->Received(commands, prefix, level, payload);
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
    return publisher_.Listening();
}

std::unique_ptr<IReadingSink> RemoteControl::ForWorker() {
    return std::make_unique<RemoteWorkerSink>(commands_);
}

/*
 * Connects the publisher's command subscription to a CommandDesk. Each message arriving on
 * set/<level> is judged by the desk against what it knows of the supply, and the command's outcome
 * is shown to an optional observer and acknowledged on <topics>/ack, ahead of the queued readings.
 * RemoteControl owns the one strong pointer to RemoteCommands, while the publisher's handler and
 * each queued command's completion hold weak ones. The destructor's Close makes any refusal or
 * completion still running return without acknowledging or showing. One mutex orders observer
 * changes and closing against the network and worker threads.
 */
#include "publish/RemoteControl.h"

#include <atomic>
#include <mutex>

#include "common/Errors.h"
#include "common/Text.h"
#include "common/TextUtil.h"
#include "protocol/Protocol.h"
#include "publish/CommandDesk.h"
#include "publish/MqttSink.h"
#include "publish/RemoteCommand.h"
#include "worker/SupplySession.h"
#include "worker/ubaseThread.h"

namespace {

// Stamps every report and acknowledgement with local ISO time.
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
    // A sent command with a reply is worded as its recording event, with the remote origin.
    return WireBytesToUtf8(CommandEvent({report.line, report.origin, {}}, report.reply));
}

// Shared with the commands in the queue, whose acknowledgement may come after the control is
// gone (a queue cleared later): closed, it does nothing more.
class RemoteCommands {
public:
    RemoteCommands(std::shared_ptr<CommandDesk> desk, MqttPublisher& publisher)
        : desk_(std::move(desk)), publisher_(publisher) {}

    const RemoteSettings& Settings() const { return desk_->Settings(); }
    CommandDesk& Desk() const { return *desk_; }

    void SetObserver(IRemoteObserver* observer) {
        std::lock_guard lock(mutex_);
        observer_ = observer;
    }

    void Close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        // The observer is cleared so that nothing is shown once the control is closed.
        observer_ = nullptr;
    }

    // On the publisher's network thread.
    void Received(const std::shared_ptr<RemoteCommands>& self, const RemoteMessage& message) {
        if (Closed())
            return;
        // Queued completions hold only a weak pointer; a completion that runs after the control
        // has gone finds nothing and does nothing.
        std::weak_ptr<RemoteCommands> weak = self;
        // Shared between the desk's origin callback, which fills it, and the later completion,
        // which acknowledges with its id and line.
        auto verdict = std::make_shared<RemoteVerdict>();
        const auto judge = [&message](const RemoteContext& known) {
            RemoteContext context = known;
            // The desk supplies the supply's context; only the retained flag comes from the
            // message.
            context.retained = message.retained;
            return JudgeRemoteCommand(message.level, message.payload, context);
        };
        // An id the controller did not give is the station's, so that ack and event share one.
        const auto originOf = [this, verdict](RemoteVerdict& judged) {
            // Ids the station makes count from 1 for each RemoteCommands, as "auto-1", "auto-2",
            // and so on.
            if (judged.id.empty())
                judged.id = "auto-" + std::to_string(++madeIds_);
            *verdict = judged;
            return RemoteOrigin(judged.id);
        };
        const RemoteVerdict judged =
            desk_->Submit(judge, originOf,
                          [weak, topics = message.topics, verdict](const CommandOutcome& outcome) {
                              if (const std::shared_ptr<RemoteCommands> commands = weak.lock())
                                  commands->Done(topics, *verdict, outcome);
                          });
        // A refusal is acknowledged at once on the network thread.
        if (!judged.Accepted())
            Refuse(message.topics, judged);
    }

private:
    bool Closed() {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    // Shown and acknowledged at once (the desk noted it in the supply's recording): a controller
    // that has the ack finds the front end told.
    void Refuse(const std::string& topics, const RemoteVerdict& verdict) {
        // The mutex is held while showing and publishing, so Close cannot land between the closed
        // check and the acknowledgement; the observer therefore runs under this lock.
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        ShowLocked({RemoteOrigin(verdict.id), "", false, RemoteRefusalCode(verdict.refusal),
                    verdict.reason, false, "", Now()});
        publisher_.PublishAhead(topics + "/ack", RefusedAckPayload(verdict));
    }

    // On the worker's thread after the send, or where the line was dropped.
    void Done(const std::string& topics, const RemoteVerdict& verdict,
              const CommandOutcome& outcome) {
        // dropReason doubles as the report's reason when the line was dropped unsent.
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

    void ShowLocked(const RemoteReport& report) {
        if (observer_)
            observer_->ShowRemoteCommand(report);
    }

    const std::shared_ptr<CommandDesk> desk_;
    MqttPublisher& publisher_;
    std::mutex mutex_;
    bool closed_ = false;
    IRemoteObserver* observer_ = nullptr;
    std::atomic<uint64_t> madeIds_{0};
};

RemoteControl::RemoteControl(RemoteSettings settings, MqttPublisher& publisher, std::string supply)
    : RemoteControl(std::make_shared<CommandDesk>(settings), publisher, std::move(supply)) {}

RemoteControl::RemoteControl(std::shared_ptr<CommandDesk> desk, MqttPublisher& publisher,
                             std::string supply)
    : publisher_(publisher), supply_(std::move(supply)),
      commands_(std::make_shared<RemoteCommands>(std::move(desk), publisher)) {
    // The handler stays registered with the publisher after this control is destroyed, but its
    // weak pointer then fails and the message is ignored.
    std::weak_ptr<RemoteCommands> weak = commands_;
    publisher.ListenForCommands(supply_, [weak](const RemoteMessage& message) {
        if (const std::shared_ptr<RemoteCommands> commands = weak.lock())
            commands->Received(commands, message);
    });
}

RemoteControl::~RemoteControl() {
    // Close covers a Received or Done already holding a strong pointer on another thread; from
    // here on it publishes and shows nothing.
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
    // Commands are judged against the session's supply only while this sink runs.
    return commands_->Desk().ForWorker(std::move(session));
}

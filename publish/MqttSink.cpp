// The publisher: the ordered queue (MqttQueue), the connection loop on its own network thread
// (MqttConnection) and the command intake (MqttCommandIntake), held together for the workers.

#include "publish/MqttSink.h"

#include <algorithm>

#include "common/TextUtil.h"
#include "common/uCheckAll.h"
#include "publish/MqttCommandIntake.h"
#include "publish/MqttConnection.h"
#include "publish/MqttPayload.h"
#include "publish/MqttQueue.h"

using std::chrono::milliseconds;

// What the workers and the front end say, turned into the queue's items; shared with the network
// thread, which may outlive the publisher when a connect hangs.
class MqttPublisherCore {
public:
    MqttPublisherCore(MqttSettings settings, std::size_t capacity)
        : settings_(std::move(settings)), queue_(capacity),
          connection_(settings_, queue_, intake_) {}

    bool CanRun() const { return connection_.CanRun(); }
    void Run() { connection_.Run(); }

    // Queues a supply's identity and "online", behind a switch when its prefix is new. Returns
    // the prefix in force for it.
    std::string BeginSupply(const SupplyIdentity& identity) {
        const std::string prefix =
            EffectivePrefix(settings_, platform::HostName(), identity.portName);
        queue_.Announce(SwitchIfNew(prefix), prefix, IdentityPayload(identity), kStatusOnline);
        connection_.Wake();
        return prefix;
    }

    // Connects under the port's prefix before any supply answers, and says "waiting".
    void AwaitSupply(const std::string& portName) {
        const std::string prefix = EffectivePrefix(settings_, platform::HostName(), portName);
        queue_.Announce(SwitchIfNew(prefix), prefix, std::nullopt, kStatusWaiting);
        connection_.Wake();
    }

    void EnqueueReading(const std::string& topic, std::string payload) {
        queue_.PushReading(topic, std::move(payload));
        // While the broker is away, the readings wait for the next connect without waking.
        if (connection_.SessionReady())
            connection_.Wake();
    }

    void EndSupply(const std::string& prefix) {
        queue_.PushStatus(prefix, kStatusOffline);
        connection_.Wake();
    }

    // The current cause, and the readings lost since `lostBefore` when there are any.
    std::string Problem(uint64_t lostBefore) const {
        const std::string cause = connection_.Cause();
        const uint64_t lost = queue_.Undelivered() - lostBefore;
        if (lost == 0)
            return cause;
        const std::string note = std::to_string(lost) + " 条读数未能送达 broker";
        return cause.empty() ? "MQTT：" + note : cause + "；" + note;
    }

    uint64_t Undelivered() const { return queue_.Undelivered(); }
    bool SessionReady() const { return connection_.SessionReady(); }

    void ListenForCommands(MqttPublisher::CommandHandler handler) {
        intake_.SetHandler(std::move(handler));
        connection_.Wake();
    }

    bool Listening() const { return intake_.Listening(); }

    void PublishAhead(const std::string& topic, std::string payload) {
        queue_.PushAhead(topic, std::move(payload));
        connection_.Wake();
    }

    void RequestFinish(milliseconds limit) {
        queue_.Close();
        connection_.FinishBy(MqttConnection::Clock::now() + limit);
    }

    bool WaitEnded(milliseconds limit) { return connection_.WaitEnded(limit); }
    uint64_t CountLeftOnce() { return queue_.CountLeftOnce(); }

private:
    std::optional<MqttOutgoing> SwitchIfNew(const std::string& prefix) {
        if (!queue_.NeedsSwitch(prefix))
            return std::nullopt;
        return connection_.SwitchTo(prefix);
    }

    const MqttSettings settings_;
    MqttQueue queue_;
    MqttCommandIntake intake_;
    MqttConnection connection_;
};

namespace {

// A worker's view of the run's publisher.
class MqttWorkerSink : public IReadingSink {
public:
    explicit MqttWorkerSink(std::shared_ptr<MqttPublisherCore> core) : core_(std::move(core)) {}

    void Begin(const SupplyIdentity& identity, const platform::LocalDateTime& started) override {
        lostBefore_ = core_->Undelivered();
        prefix_ = core_->BeginSupply(identity);
        readingTopic_ = prefix_ + "/reading";
        started_ = IsoLocalTime(started);
        serial_ = identity.serialNumber;
    }

    void Record(const CycleRecord& record) override {
        if (!prefix_.empty() && record.reading)
            core_->EnqueueReading(readingTopic_, ReadingPayload(record, started_, serial_));
    }

    void End() override {
        if (!prefix_.empty())
            core_->EndSupply(prefix_);
        prefix_.clear();
    }

    std::string Problem() const override { return core_->Problem(lostBefore_); }

private:
    std::shared_ptr<MqttPublisherCore> core_;
    uint64_t lostBefore_ = 0;
    std::string prefix_, readingTopic_, started_, serial_;
};

} // namespace

MqttPublisher::MqttPublisher(MqttSettings settings, std::size_t queueCapacity)
    : core_(std::make_shared<MqttPublisherCore>(std::move(settings), queueCapacity)) {
    if (core_->CanRun())
        network_ = std::thread([core = core_] { core->Run(); });
}

MqttPublisher::~MqttPublisher() {
    Finish(kMqttDrainLimit);
}

std::unique_ptr<IReadingSink> MqttPublisher::ForWorker() {
    return std::make_unique<MqttWorkerSink>(core_);
}

std::string MqttPublisher::Problem() const {
    return core_->Problem(0);
}

uint64_t MqttPublisher::Undelivered() const {
    return core_->Undelivered();
}

bool MqttPublisher::Connected() const {
    return core_->SessionReady();
}

void MqttPublisher::AwaitSupply(const std::string& portName) {
    core_->AwaitSupply(portName);
}

void MqttPublisher::ListenForCommands(CommandHandler handler) {
    core_->ListenForCommands(std::move(handler));
}

bool MqttPublisher::Listening() const {
    return core_->Listening();
}

void MqttPublisher::PublishAhead(const std::string& topic, std::string payload) {
    core_->PublishAhead(topic, std::move(payload));
}

uint64_t MqttPublisher::Finish(milliseconds limit) {
    if (!network_.joinable())
        return 0;
    core_->RequestFinish(std::max(limit - kMqttFinishReserve, milliseconds(0)));
    if (core_->WaitEnded(std::max(limit, kMqttFinishReserve))) {
        network_.join();
    } else {
        // A connect that hangs (a name server that does not answer): the thread holds the core
        // and ends on its own; the program does not wait for it.
        network_.detach();
        WriteConsoleLine("MQTT：与 broker 的连接未能及时结束，已放弃等待");
    }
    const uint64_t left = core_->CountLeftOnce();
    if (const uint64_t lost = core_->Undelivered())
        WriteConsoleLine("MQTT：本次运行共 " + std::to_string(lost) +
                         " 条读数未能送达 broker，其中 " + std::to_string(left) +
                         " 条在关闭时仍未送出");
    return left;
}

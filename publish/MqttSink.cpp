// The publisher: the ordered queue (MqttQueue), the connection loop on its own network thread
// (MqttConnection) and the command intake (MqttCommandIntake), held together for the workers.

#include "publish/MqttSink.h"
#include "common/Text.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string_view>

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

    void UseBench(std::vector<std::string> names) {
        std::lock_guard lock(sayMutex_);
        benchPrefix_ = EffectiveBenchPrefix(settings_, platform::HostName());
        for (std::string& name : names)
            bench_.push_back({std::move(name), kStatusOffline});
    }

    // A supply this publisher serves: empty without a bench, one of its names with one.
    void CheckSupply(const std::string& supply) const {
        std::lock_guard lock(sayMutex_);
        const bool known = bench_.empty() ? supply.empty() : FindLocked(supply) != bench_.end();
        if (!known)
            throw std::invalid_argument("MQTT publisher: no supply '" + supply + "' to serve");
    }

    // Queues a supply's identity and "online", behind a switch when its prefix is new. Returns
    // where the supply's topics begin.
    std::string BeginSupply(const SupplyIdentity& identity, const std::string& supply) {
        return Say(identity.portName, supply, IdentityPayload(identity), kStatusOnline);
    }

    // Connects under the port's prefix (a bench's own) before the supply answers, and says
    // "waiting".
    void AwaitSupply(const std::string& portName, const std::string& supply) {
        Say(portName, supply, std::nullopt, kStatusWaiting);
    }

    void EnqueueReading(const std::string& topic, std::string payload) {
        queue_.PushReading(topic, std::move(payload));
        // While the broker is away, the readings wait for the next connect without waking.
        if (connection_.SessionReady())
            connection_.Wake();
    }

    void EndSupply(const std::string& topics, const std::string& supply) {
        std::lock_guard lock(sayMutex_);
        if (closed_)
            return; // the close said "offline"
        queue_.PushRetained(StatusLocked(topics, supply, kStatusOffline));
        connection_.Wake();
    }

    // The current cause, and the readings lost since `lostBefore` when there are any.
    std::string Problem(uint64_t lostBefore) const {
        const std::string cause = connection_.Cause();
        const uint64_t lost = queue_.Undelivered() - lostBefore;
        if (lost == 0)
            return cause;
        const auto count = static_cast<long long>(lost);
        return cause.empty() ? CountText(TextId::MqttReadingsLost, count)
                             : CountText(TextId::MqttCauseAndReadingsLost, count, {cause});
    }

    uint64_t Undelivered() const { return queue_.Undelivered(); }
    bool SessionReady() const { return connection_.SessionReady(); }

    void ListenForCommands(const std::string& supply, MqttPublisher::CommandHandler handler) {
        intake_.SetHandler(supply, std::move(handler));
        connection_.Wake();
    }

    bool Listening(const std::string& supply) const { return intake_.Listening(supply); }

    void PublishAhead(const std::string& topic, std::string payload) {
        queue_.PushAhead(topic, std::move(payload));
        connection_.Wake();
    }

    // Each supply of a bench still up is said "offline" before the station.
    void RequestFinish(milliseconds limit) {
        {
            std::lock_guard lock(sayMutex_);
            std::vector<MqttOutgoing> offline;
            for (BenchSupplyState& supply : bench_) {
                if (std::string_view(supply.state) == kStatusOffline)
                    continue;
                supply.state = kStatusOffline;
                offline.push_back(
                    StatusMessage(SupplyTopics(benchPrefix_, supply.name), kStatusOffline));
            }
            queue_.PushRetained(std::move(offline));
            queue_.Close();
            closed_ = true;
        }
        connection_.FinishBy(MqttConnection::Clock::now() + limit);
    }

    bool WaitEnded(milliseconds limit) { return connection_.WaitEnded(limit); }
    uint64_t CountLeftOnce() { return queue_.CountLeftOnce(); }

private:
    using Bench = std::vector<BenchSupplyState>;

    Bench::const_iterator FindLocked(const std::string& supply) const {
        return std::find_if(bench_.begin(), bench_.end(),
                            [&](const BenchSupplyState& listed) { return listed.name == supply; });
    }

    // Queues the supply's identity when given and its status, behind a switch when its prefix is
    // new. Returns where the supply's topics begin.
    std::string Say(const std::string& portName, const std::string& supply,
                    std::optional<std::string> identity, const char* status) {
        // One at a time: two supplies of a bench must not both switch to its prefix, and the
        // station's status must follow the order of the changes.
        std::lock_guard lock(sayMutex_);
        const std::string prefix = bench_.empty()
                                       ? EffectivePrefix(settings_, platform::HostName(), portName)
                                       : benchPrefix_;
        const std::string topics = SupplyTopics(prefix, supply);
        if (closed_)
            return topics;
        std::vector<MqttOutgoing> said;
        if (identity)
            said.push_back({MqttKind::Identity, topics + "/identity", std::move(*identity), {}});
        for (MqttOutgoing& message : StatusLocked(topics, supply, status))
            said.push_back(std::move(message));
        queue_.Announce(SwitchIfNew(prefix), prefix, std::move(said));
        connection_.Wake();
        return topics;
    }

    // The supply's status and, with a bench, the station's that lists it.
    std::vector<MqttOutgoing> StatusLocked(const std::string& topics, const std::string& supply,
                                           const char* status) {
        std::vector<MqttOutgoing> said{StatusMessage(topics, status)};
        if (bench_.empty())
            return said;
        for (BenchSupplyState& listed : bench_)
            if (listed.name == supply)
                listed.state = status;
        said.push_back(StatusMessage(benchPrefix_, StationStatusPayload(bench_)));
        return said;
    }

    std::optional<MqttOutgoing> SwitchIfNew(const std::string& prefix) {
        if (!queue_.NeedsSwitch(prefix))
            return std::nullopt;
        return connection_.SwitchTo(prefix);
    }

    const MqttSettings settings_;
    MqttQueue queue_;
    MqttCommandIntake intake_;
    MqttConnection connection_;

    mutable std::mutex sayMutex_;
    Bench bench_; // empty: no bench
    std::string benchPrefix_;
    bool closed_ = false; // the close has said "offline"
};

namespace {

// A worker's view of the run's publisher.
class MqttWorkerSink : public IReadingSink {
public:
    MqttWorkerSink(std::shared_ptr<MqttPublisherCore> core, std::string supply)
        : core_(std::move(core)), supply_(std::move(supply)) {}

    void Begin(const SupplyIdentity& identity, const platform::LocalDateTime& started) override {
        lostBefore_ = core_->Undelivered();
        topics_ = core_->BeginSupply(identity, supply_);
        readingTopic_ = topics_ + "/reading";
        started_ = IsoLocalTime(started);
        serial_ = identity.serialNumber;
    }

    void Record(const CycleRecord& record) override {
        if (!topics_.empty() && record.reading)
            core_->EnqueueReading(readingTopic_, ReadingPayload(record, started_, serial_));
    }

    void End() override {
        if (!topics_.empty())
            core_->EndSupply(topics_, supply_);
        topics_.clear();
    }

    std::string Problem() const override { return core_->Problem(lostBefore_); }

private:
    std::shared_ptr<MqttPublisherCore> core_;
    const std::string supply_;
    uint64_t lostBefore_ = 0;
    std::string topics_, readingTopic_, started_, serial_;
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

void MqttPublisher::UseBench(std::vector<std::string> supplyNames) {
    core_->UseBench(std::move(supplyNames));
}

std::unique_ptr<IReadingSink> MqttPublisher::ForWorker(const std::string& supply) {
    core_->CheckSupply(supply);
    return std::make_unique<MqttWorkerSink>(core_, supply);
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

void MqttPublisher::AwaitSupply(const std::string& portName, const std::string& supply) {
    core_->CheckSupply(supply);
    core_->AwaitSupply(portName, supply);
}

void MqttPublisher::ListenForCommands(const std::string& supply, CommandHandler handler) {
    core_->CheckSupply(supply);
    core_->ListenForCommands(supply, std::move(handler));
}

bool MqttPublisher::Listening(const std::string& supply) const {
    return core_->Listening(supply);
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
        WriteConsoleLine(Text(TextId::MqttFinishAbandoned));
    }
    const uint64_t left = core_->CountLeftOnce();
    if (const uint64_t lost = core_->Undelivered())
        WriteConsoleLine(CountText(TextId::MqttReadingsLostAtEnd, static_cast<long long>(lost),
                                   {std::to_string(left)}));
    return left;
}

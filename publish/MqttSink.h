#pragma once
// Publishes every reading to an MQTT broker: <prefix>/status ("waiting" while a station waits for
// its supply, "online" while a worker runs, "offline" otherwise; retained; "offline" is also the
// last will), <prefix>/identity (retained),
// <prefix>/undelivered (retained) and <prefix>/reading.
//
// With a bench (several supplies of one station) each supply has its own identity, status and
// reading below <prefix>/<name>/, and <prefix>/status lists the supplies and their states (JSON;
// plain "offline" once the station is gone, which the will says too); <prefix>/undelivered
// counts for the whole station.
//
// One publisher serves a whole program run: its connection and its bounded queue outlive each
// worker, so that a reconnect of the supply drops nothing. Workers never wait for the network:
// they format the message and queue it; the publisher's own thread connects, publishes and
// reconnects. What can never reach the broker is counted, never dropped silently.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "publish/MqttSettings.h"
#include "worker/ReadingSink.h"

// Readings held while the broker is away (2 h 46 min at 1 Hz); beyond it the oldest are dropped.
inline constexpr std::size_t kMqttQueueCapacity = 10000;
// What the publisher's destructor gives the queue when Finish was not called.
inline constexpr std::chrono::milliseconds kMqttDrainLimit{2000};
// Of the finish's limit, what the final count, the disconnect and the thread's last step are
// given; the queue drains for the rest, so that the whole finish keeps to its limit.
inline constexpr std::chrono::milliseconds kMqttFinishReserve{300};

class MqttPublisherCore;

// A message that arrived below <topics>/set/.
struct RemoteMessage {
    std::string topics; // where the supply's topics began when it arrived (SupplyTopics)
    std::string level;  // below set/: "voltage", or anything a sender chose
    std::string payload;
    bool retained = false; // the broker kept it (for a later subscriber, or as published)
};

class MqttPublisher {
public:
    // The settings as read; an empty prefix or client id follows at each worker's Begin from this
    // machine's name and the supply's port (EffectivePrefix), or with a bench from this machine's
    // name alone (EffectiveBenchPrefix). Connects at the first Begin or AwaitSupply.
    explicit MqttPublisher(MqttSettings settings, std::size_t queueCapacity = kMqttQueueCapacity);
    // Finish(kMqttDrainLimit) unless Finish was called.
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // The station drives these supplies (unique names of letters, digits, - and _; the first
    // supply's first): each one's topics go below <prefix>/<name>/. Called once, before any sink
    // exists or AwaitSupply; without it (or with no names) there is no bench.
    void UseBench(std::vector<std::string> supplyNames);

    // A worker's sink for the supply (empty without a bench; a name given to UseBench with one,
    // else std::invalid_argument). Begin announces the supply (its retained identity, then
    // "online"; a new prefix switches the connection to it once everything before is out);
    // Record queues the reading; End queues "offline" and returns at once, dropping nothing. Its
    // Problem is this publisher's, with only the readings lost since its own Begin counted.
    std::unique_ptr<IReadingSink> ForWorker(const std::string& supply = {});
    // Connects now under the prefix of this port (with a bench: the station's) and says the
    // supply is "waiting", so that a station is seen (and commands are answered) before its
    // supply answers; a worker's Begin says "online".
    void AwaitSupply(const std::string& portName, const std::string& supply = {});

    // The current cause (a broker away or refusing, a refused file or client id, a failed
    // publish), empty again once messages go out; and how many readings of the run could never
    // be delivered, while any could not.
    std::string Problem() const;
    // Readings of this run that can never reach the broker: dropped from a full queue, refused
    // by the library or the broker, lost in transit at QoS 0, or left over at Finish.
    uint64_t Undelivered() const;
    // The broker has accepted the session and the queue is going out.
    bool Connected() const;

    // A message on <topics>/set/<level>; called on the network thread, so it must not wait.
    using CommandHandler = std::function<void(const RemoteMessage& message)>;
    // From now on (and after every reconnect) the connection subscribes to <prefix>/set/#, or
    // with a bench to <prefix>/<supply>/set/#, and hands what arrives there to the handler. The
    // supply is checked as ForWorker's.
    void ListenForCommands(CommandHandler handler) { ListenForCommands({}, std::move(handler)); }
    void ListenForCommands(const std::string& supply, CommandHandler handler);
    // The broker has granted this session's subscription to the supply's commands.
    bool Listening(const std::string& supply = {}) const;
    // Publishes a message (not retained) ahead of every queued reading, so that an answer does
    // not wait behind a backlog; held while the broker is away.
    void PublishAhead(const std::string& topic, std::string payload);

    // The program is closing (with a bench: each supply still up is said "offline", then the
    // station). Gives the queue and each "offline" up to limit to reach the broker,
    // then disconnects (asking the broker for the will when something is left). Returns the
    // readings that were still left; the run's total is said on standard error when not zero.
    // Later calls return 0.
    uint64_t Finish(std::chrono::milliseconds limit);

private:
    std::shared_ptr<MqttPublisherCore> core_;
    std::thread network_; // joinable until Finish
};

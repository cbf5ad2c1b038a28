#pragma once
// The publisher's ordered queue: one line of everything the workers say (a switch to a new
// prefix with its client, the retained identity and status, the readings), so that "offline"
// follows the last reading of its worker and a new supply's identity follows the old one's
// backlog; beside it the answers to commands, which go out ahead of it. It keeps the run's count
// of what can never reach the broker. Any thread; the workers push, the network thread takes.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct mosquitto;

enum class MqttKind { Reading, Identity, Status, Undelivered, Switch, Ahead };

using MqttClient = std::shared_ptr<mosquitto>;

struct MqttOutgoing {
    MqttKind kind;
    std::string topic; // Switch: the new prefix
    std::string payload;
    MqttClient client; // Switch: the new prefix's client; empty when it was refused
};

// A retained status on <topics>/status.
MqttOutgoing StatusMessage(const std::string& topics, std::string status);

class MqttQueue {
public:
    explicit MqttQueue(std::size_t capacity) : capacity_(capacity) {}

    // ---- The workers' side ----

    // The prefix is not the one of the last switch queued, or that one's client was refused.
    bool NeedsSwitch(const std::string& prefix) const;
    // In one go: the switch when there is one (the earlier prefix left "offline"), then the
    // retained messages (a supply's identity and statuses).
    void Announce(std::optional<MqttOutgoing> switchTo, const std::string& prefix,
                  std::vector<MqttOutgoing> retained);
    void PushRetained(std::vector<MqttOutgoing> retained);
    // Beyond the capacity the oldest reading makes room, counted, and said once per overflow.
    // Once the queue is closed, a reading is counted undelivered at once.
    void PushReading(const std::string& topic, std::string payload);
    // An answer to one message received.
    void PushAhead(const std::string& topic, std::string payload);
    // The program is closing: what was said last gets its "offline".
    void Close();

    // ---- The network thread's side ----

    // The front item; a switch only when switchToo.
    std::optional<MqttOutgoing> PopFront(bool switchToo);
    void PushFront(MqttOutgoing item);
    std::optional<MqttOutgoing> PopAhead();
    void PushAheadFront(MqttOutgoing item);
    bool SwitchNext() const;
    bool Empty() const; // the queue and the answers

    // ---- The counts ----

    // A reading or an answer that the library or the broker refused, or that had no client.
    void CountFailed(MqttKind kind);
    // Lost with the socket (QoS 0).
    void CountLostInFlight(uint64_t readings, uint64_t acks);
    void ReadingHandedOver();
    void ReadingSeenOut();
    uint64_t Undelivered() const;
    uint64_t DroppedAcks() const;
    // The readings still queued or unconfirmed, and the answers not out, counted as undelivered
    // once. Returns the readings.
    uint64_t CountLeftOnce();

private:
    // Callers hold mutex_.
    void PushRetainedLocked(std::vector<MqttOutgoing> retained);
    void DropOldestReading();

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<MqttOutgoing> queue_;
    std::deque<MqttOutgoing> ahead_; // published before queue_
    std::size_t queuedReadings_ = 0;
    std::string queuedPrefix_; // the prefix of the last switch queued
    bool queuedRefused_ = false;
    bool queuedOnline_ = false; // the last status on <queuedPrefix_>/status was not "offline"
    bool closed_ = false;
    bool overflowing_ = false; // since the queue was last full, said once
    std::size_t inFlightReadings_ = 0;
    uint64_t overflowed_ = 0, failed_ = 0, left_ = 0;
    uint64_t droppedAcks_ = 0; // acks refused, lost in transit at QoS 0, or left at the finish
    bool leftCounted_ = false;
};

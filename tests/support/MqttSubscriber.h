#pragma once
// A subscriber on a broker at 127.0.0.1 that keeps every message it receives.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace testsupport {

struct ReceivedMessage {
    std::string topic, payload;
    bool retained = false;
    std::chrono::steady_clock::time_point at;
};

struct SubscriberOptions {
    std::string caFile; // TLS when given
    // A session the broker keeps (and fills) while the subscriber or the broker is away.
    std::string persistentClientId;
    std::string username = {}, password = {}; // none when empty
};

class MqttSubscriber {
public:
    MqttSubscriber(int port, const std::string& topicFilter, SubscriberOptions options = {});
    ~MqttSubscriber();
    MqttSubscriber(const MqttSubscriber&) = delete;
    MqttSubscriber& operator=(const MqttSubscriber&) = delete;

    std::vector<ReceivedMessage> Messages() const;
    // The payloads received on the topic, in order.
    std::vector<std::string> Payloads(const std::string& topic) const;
    // Waits (with a limit) until the messages received so far satisfy the condition.
    bool WaitFor(const std::function<bool(const std::vector<ReceivedMessage>&)>& condition,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Waits until the topic has received at least count messages.
    bool WaitForCount(const std::string& topic, std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnSubscribe(mosquitto*, void* self, int mid, int count, const int* grantedQos);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);

    // The library's network loop, on a thread of its own on every platform.
    void Loop();

    std::string topicFilter_;
    mosquitto* mosq_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread loop_;
    std::atomic<bool> subscribed_{false};
    mutable std::mutex mutex_;
    std::vector<ReceivedMessage> messages_;
};

} // namespace testsupport

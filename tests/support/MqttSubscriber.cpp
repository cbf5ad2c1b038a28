#include "MqttSubscriber.h"

#include <mosquitto.h>
#include <stdexcept>

#include "support/TestSupport.h"

namespace testsupport {

MqttSubscriber::MqttSubscriber(int port, const std::string& topicFilter, SubscriberOptions options)
    : topicFilter_(topicFilter) {
    mosquitto_lib_init();
    const bool persistent = !options.persistentClientId.empty();
    // With a client id the clean session is off, so the broker keeps the session and its QoS 1
    // messages while the subscriber is away. Without an id the library picks one and starts clean.
    mosq_ =
        mosquitto_new(persistent ? options.persistentClientId.c_str() : nullptr, !persistent, this);
    if (!mosq_)
        throw std::runtime_error("mosquitto_new failed");
    mosquitto_connect_callback_set(mosq_, &MqttSubscriber::OnConnect);
    mosquitto_message_callback_set(mosq_, &MqttSubscriber::OnMessage);
    mosquitto_subscribe_callback_set(mosq_, &MqttSubscriber::OnSubscribe);
    // One second between reconnect attempts, with no backoff.
    mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
    if (!options.username.empty() &&
        mosquitto_username_pw_set(mosq_, options.username.c_str(), options.password.c_str()) !=
            MOSQ_ERR_SUCCESS)
        throw std::runtime_error("mosquitto_username_pw_set failed");
    // Only a CA file is given, so the broker's certificate is checked and no client certificate is
    // sent.
    if (!options.caFile.empty() && mosquitto_tls_set(mosq_, options.caFile.c_str(), nullptr,
                                                     nullptr, nullptr, nullptr) != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("mosquitto_tls_set failed");
    if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("the subscriber could not connect");
    loop_ = std::thread([this] { Loop(); });
    // What is published from here on reaches it.
    if (!WaitUntil([this] { return subscribed_.load(); }))
        throw std::runtime_error("the subscription was not acknowledged");
}

MqttSubscriber::~MqttSubscriber() {
    stop_ = true;
    loop_.join();
    mosquitto_disconnect(mosq_);
    mosquitto_destroy(mosq_);
}

void MqttSubscriber::Loop() {
    while (!stop_) {
        // A lost connection is made again, as a subscriber that waits for a broker back must.
        if (mosquitto_loop(mosq_, 50, 1) != MOSQ_ERR_SUCCESS && !stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            mosquitto_reconnect(mosq_);
        }
    }
}

void MqttSubscriber::OnConnect(mosquitto* mosq, void* self, int rc) {
    if (rc == 0)
        mosquitto_subscribe(mosq, nullptr, static_cast<MqttSubscriber*>(self)->topicFilter_.c_str(),
                            1);
}

void MqttSubscriber::OnSubscribe(mosquitto*, void* self, int, int, const int*) {
    // The flag is set on the first acknowledgement and never cleared.
    static_cast<MqttSubscriber*>(self)->subscribed_ = true;
}

void MqttSubscriber::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* subscriber = static_cast<MqttSubscriber*>(self);
    // The payload is copied by its length, so an empty payload or embedded null bytes are kept,
    // and the copy outlives the callback.
    ReceivedMessage received{message->topic,
                             std::string(static_cast<const char*>(message->payload),
                                         static_cast<std::size_t>(message->payloadlen)),
                             message->retain, std::chrono::steady_clock::now()};
    std::lock_guard lock(subscriber->mutex_);
    subscriber->messages_.push_back(std::move(received));
}

std::vector<ReceivedMessage> MqttSubscriber::Messages() const {
    std::lock_guard lock(mutex_);
    // A copy, so callers read it without holding the lock while the loop appends.
    return messages_;
}

std::vector<std::string> MqttSubscriber::Payloads(const std::string& topic) const {
    std::vector<std::string> payloads;
    for (const ReceivedMessage& message : Messages())
        if (message.topic == topic)
            payloads.push_back(message.payload);
    return payloads;
}

bool MqttSubscriber::WaitFor(
    const std::function<bool(const std::vector<ReceivedMessage>&)>& condition,
    std::chrono::milliseconds limit) const {
    // Each poll takes a fresh copy, so the condition runs without the lock held.
    return WaitUntil([&] { return condition(Messages()); }, limit);
}

bool MqttSubscriber::WaitForCount(const std::string& topic, std::size_t count,
                                  std::chrono::milliseconds limit) const {
    return WaitUntil([&] { return Payloads(topic).size() >= count; }, limit);
}

} // namespace testsupport

#include "MqttPublishingClient.h"

#include <algorithm>
#include <mosquitto.h>
#include <stdexcept>
#include <thread>

#include "support/TestSupport.h"

namespace testsupport {

MqttPublishingClient::MqttPublishingClient(int port, const std::string& username,
                                           const std::string& password) {
    mosquitto_lib_init();
    // this is passed as user data so the static callbacks reach the object. With a null id the
    // library picks a random one and starts a clean session.
    mosq_ = mosquitto_new(nullptr, true, this);
    if (!mosq_)
        throw std::runtime_error("mosquitto_new failed");
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(mosq_, &MqttPublishingClient::OnConnect);
    mosquitto_publish_callback_set(mosq_, &MqttPublishingClient::OnPublish);
    if (!username.empty() &&
        mosquitto_username_pw_set(mosq_, username.c_str(), password.c_str()) != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("mosquitto_username_pw_set failed");
    if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("the publishing client could not connect");
    // The thread starts after mosquitto_connect, so the loop has a socket to serve from its first
    // round.
    loop_ = std::thread([this] { Loop(); });
    if (!WaitUntil([this] { return connected_.load(); }))
        throw std::runtime_error("the broker did not accept the publishing client");
}

MqttPublishingClient::~MqttPublishingClient() {
    stop_ = true;
    // Joining first means no loop round runs while the client is disconnected and destroyed.
    loop_.join();
    mosquitto_disconnect(mosq_);
    mosquitto_destroy(mosq_);
}

void MqttPublishingClient::Loop() {
    while (!stop_) {
        {
            std::lock_guard lock(library_);
            // Each round waits up to 10 ms, and the lock is let go before the pause.
            mosquitto_loop(mosq_, 10, 1);
        }
        // Room for a publish between two rounds.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool MqttPublishingClient::Publish(const std::string& topic, const std::string& payload,
                                   std::chrono::milliseconds limit) {
    return Send(topic, payload, false, limit);
}

bool MqttPublishingClient::PublishRetained(const std::string& topic, const std::string& payload) {
    return Send(topic, payload, true, std::chrono::seconds(10));
}

bool MqttPublishingClient::Send(const std::string& topic, const std::string& payload, bool retain,
                                std::chrono::milliseconds limit) {
    int mid = 0;
    {
        std::lock_guard lock(library_);
        // The library sets mid here. OnPublish cannot run before that, since the loop needs
        // library_.
        if (mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                              payload.data(), 1, retain) != MOSQ_ERR_SUCCESS)
            return false;
    }
    return WaitUntil(
        [&] {
            std::lock_guard lock(mutex_);
            // acknowledged_ only grows, so once an id has arrived it stays found.
            return std::find(acknowledged_.begin(), acknowledged_.end(), mid) !=
                   acknowledged_.end();
        },
        limit);
}

void MqttPublishingClient::OnConnect(mosquitto*, void* self, int rc) {
    if (rc == 0)
        static_cast<MqttPublishingClient*>(self)->connected_ = true;
}

void MqttPublishingClient::OnPublish(mosquitto*, void* self, int mid) {
    auto* client = static_cast<MqttPublishingClient*>(self);
    std::lock_guard lock(client->mutex_);
    client->acknowledged_.push_back(mid);
}

} // namespace testsupport

#include "publish/MqttCommandIntake.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <vector>

#include "common/Text.h"

void MqttCommandIntake::SetHandler(const std::string& supply,
                                   MqttPublisher::CommandHandler handler) {
    std::lock_guard lock(mutex_);
    listeners_[supply].handler = std::move(handler);
}

bool MqttCommandIntake::Listening(const std::string& supply) const {
    std::lock_guard lock(mutex_);
    const auto listener = listeners_.find(supply);
    return listener != listeners_.end() && listener->second.granted;
}

void MqttCommandIntake::NewSession() {
    subscribed_.clear();
    asked_.clear();
    std::lock_guard lock(mutex_);
    // Until this session's subscriptions are granted.
    for (auto& [supply, listener] : listeners_)
        listener.granted = false;
}

// Once per session: the broker forgets a clean session's subscriptions with it.
std::string MqttCommandIntake::SubscribeIfDue(mosquitto* client, const std::string& prefix,
                                              int qos) {
    std::vector<std::string> due;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [supply, listener] : listeners_)
            if (listener.handler && !subscribed_.count(supply))
                due.push_back(supply);
    }
    for (const std::string& supply : due) {
        subscribed_.insert(supply);
        // Every level below set/, so that one that is no command is answered too; the retain
        // flag as published, so that a retained command is known as one even when it arrives
        // live.
        const std::string filter = SupplyTopics(prefix, supply) + "/set/#";
        int mid = 0;
        const int rc = mosquitto_subscribe_v5(client, &mid, filter.c_str(), qos,
                                              MQTT_SUB_OPT_RETAIN_AS_PUBLISHED, nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return Text(TextId::MqttSubscribeFailed, {filter, mosquitto_strerror(rc)});
        asked_[mid] = {supply, filter};
    }
    return "";
}

std::string MqttCommandIntake::Granted(int mid, int count, const int* granted) {
    const auto asked = asked_.find(mid);
    if (asked == asked_.end())
        return ""; // asked for in a session that is gone
    // A broker that refuses the subscription (an ACL) grants a failure code instead.
    if (count != 1 || granted[0] >= MQTT_RC_UNSPECIFIED)
        return asked->second.second;
    std::lock_guard lock(mutex_);
    listeners_[asked->second.first].granted = true;
    return "";
}

void MqttCommandIntake::Received(const std::string& prefix, const std::string& topic,
                                 const std::string& payload, bool retained) {
    MqttPublisher::CommandHandler handler;
    std::string topics, level;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [supply, listener] : listeners_) {
            topics = SupplyTopics(prefix, supply);
            const std::string commands = topics + "/set/";
            if (topic.compare(0, commands.size(), commands) == 0) {
                handler = listener.handler;
                level = topic.substr(commands.size());
                break;
            }
        }
    }
    if (handler)
        handler({topics, level, payload, retained});
}

#include "publish/MqttCommandIntake.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

void MqttCommandIntake::SetHandler(MqttPublisher::CommandHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

bool MqttCommandIntake::Listening() const {
    std::lock_guard lock(mutex_);
    return listening_;
}

void MqttCommandIntake::NewSession() {
    subscribed_ = false;
    std::lock_guard lock(mutex_);
    listening_ = false; // until this session's subscription is granted
}

// Once per session: the broker forgets a clean session's subscriptions with it.
std::string MqttCommandIntake::SubscribeIfDue(mosquitto* client, const std::string& prefix,
                                              int qos) {
    if (subscribed_)
        return "";
    {
        std::lock_guard lock(mutex_);
        if (!handler_)
            return "";
    }
    subscribed_ = true;
    // Every level below set/, so that one that is no command is answered too; the retain flag as
    // published, so that a retained command is known as one even when it arrives live.
    const std::string filter = prefix + "/set/#";
    const int rc = mosquitto_subscribe_v5(client, nullptr, filter.c_str(), qos,
                                          MQTT_SUB_OPT_RETAIN_AS_PUBLISHED, nullptr);
    if (rc != MOSQ_ERR_SUCCESS)
        return "MQTT：无法订阅 " + filter + "（" + mosquitto_strerror(rc) + "）";
    return "";
}

bool MqttCommandIntake::Granted(int count, const int* granted) {
    // A broker that refuses the subscription (an ACL) grants a failure code instead.
    const bool ok = count == 1 && granted[0] < MQTT_RC_UNSPECIFIED;
    if (ok) {
        std::lock_guard lock(mutex_);
        listening_ = true;
    }
    return ok;
}

void MqttCommandIntake::Received(const std::string& prefix, const std::string& topic,
                                 const std::string& payload, bool retained) {
    const std::string commands = prefix + "/set/";
    if (topic.compare(0, commands.size(), commands) != 0)
        return;
    MqttPublisher::CommandHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    if (handler)
        handler({prefix, topic.substr(commands.size()), payload, retained});
}

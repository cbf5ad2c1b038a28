#pragma once
// The publisher's command intake: once per broker session it subscribes to <prefix>/set/#, and
// hands what arrives there to the handler that listens. The network thread subscribes and
// receives; any thread sets the handler or asks whether the broker granted the subscription.

#include <mutex>
#include <string>

#include "publish/MqttSink.h"

struct mosquitto;

class MqttCommandIntake {
public:
    // From the next session on.
    void SetHandler(MqttPublisher::CommandHandler handler);
    // The broker granted this session's subscription.
    bool Listening() const;

    // ---- The network thread's side ----

    // A new session (or none): nothing is asked for or granted yet.
    void NewSession();
    // Asks for the subscription when a handler waits and this session has not asked yet. Returns
    // the cause when the library refuses, or empty.
    std::string SubscribeIfDue(mosquitto* client, const std::string& prefix, int qos);
    // The broker's answer to the subscription; false when it refused (an ACL).
    bool Granted(int count, const int* granted);
    // A message for this prefix's commands goes to the handler; what else arrives was never
    // asked for.
    void Received(const std::string& prefix, const std::string& topic, const std::string& payload,
                  bool retained);

private:
    bool subscribed_ = false; // the network thread's: this session asked for the subscription
    mutable std::mutex mutex_;
    MqttPublisher::CommandHandler handler_;
    bool listening_ = false;
};

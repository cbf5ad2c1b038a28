#pragma once
// The publisher's command intake: once per broker session it subscribes to <prefix>/set/# (with
// a bench, <prefix>/<name>/set/# for each supply that listens), and hands what arrives there to
// the handler that listens for it. The network thread subscribes and receives; any thread sets a
// handler or asks whether the broker granted its subscription.

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "publish/MqttSink.h"

struct mosquitto;

class MqttCommandIntake {
public:
    // From the next step of the session on; supply: empty without a bench.
    void SetHandler(const std::string& supply, MqttPublisher::CommandHandler handler);
    // The broker granted this session's subscription to the supply's commands.
    bool Listening(const std::string& supply) const;

    // ---- The network thread's side ----

    // A new session (or none): nothing is asked for or granted yet.
    void NewSession();
    // Asks for the subscription of each handler that this session has not asked for yet. Returns
    // the cause when the library refuses, or empty.
    std::string SubscribeIfDue(mosquitto* client, const std::string& prefix, int qos);
    // The broker's answer to one subscription: the filter it refused (an ACL), or empty.
    std::string Granted(int mid, int count, const int* granted);
    // A message below the commands of a supply that listens goes to its handler; what else
    // arrives was never asked for.
    void Received(const std::string& prefix, const std::string& topic, const std::string& payload,
                  bool retained);

private:
    struct Listener {
        MqttPublisher::CommandHandler handler;
        bool granted = false;
    };

    // The network thread's: the supplies this session asked for, and by message id each
    // subscription's supply and filter.
    std::set<std::string> subscribed_;
    std::map<int, std::pair<std::string, std::string>> asked_;
    mutable std::mutex mutex_;
    std::map<std::string, Listener> listeners_; // by supply
};

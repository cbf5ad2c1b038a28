#pragma once
// A client that publishes to a broker at 127.0.0.1 as a line controller does: at QoS 1, waiting for
// the broker's acknowledgement.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;

namespace testsupport {

class MqttPublishingClient {
public:
    MqttPublishingClient(int port, const std::string& username = "",
                         const std::string& password = "");
    ~MqttPublishingClient();
    MqttPublishingClient(const MqttPublishingClient&) = delete;
    MqttPublishingClient& operator=(const MqttPublishingClient&) = delete;

    // Publishes and waits (with a limit) for the broker's acknowledgement, which a broker also
    // gives for a message its ACL drops. False when none came.
    bool Publish(const std::string& topic, const std::string& payload,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The same with the retain flag: the broker keeps it for every later subscriber.
    bool PublishRetained(const std::string& topic, const std::string& payload);

private:
    bool Send(const std::string& topic, const std::string& payload, bool retain,
              std::chrono::milliseconds limit);
    // The library's network loop, on a thread of its own on every platform (the Windows build of
    // the library has no thread of its own); the library is called under library_.
    void Loop();
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnPublish(mosquitto*, void* self, int mid);

    mosquitto* mosq_ = nullptr;
    std::mutex library_;
    std::atomic<bool> stop_{false};
    std::thread loop_;
    std::atomic<bool> connected_{false};
    mutable std::mutex mutex_;
    std::vector<int> acknowledged_;
};

} // namespace testsupport

#pragma once
// A real mosquitto broker on 127.0.0.1 at a free port, configured in a directory of its own, and
// a client that publishes to it as a line controller does.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "support/MqttSubscriber.h"
#include "support/TestSupport.h"

struct mosquitto;

namespace testsupport {

// A port on 127.0.0.1 that nothing listens on now, for a server that binds it a moment later.
int FreeLoopbackPort();

// Whether this machine has the IPv6 loopback (a container may run without it).
bool HasIpv6Loopback();

// A CA and a server certificate signed by it, made with openssl in dir; the certificate names
// the server as serverName says (a subjectAltName value).
struct TestCertificates {
    explicit TestCertificates(const std::string& dir,
                              const std::string& serverName = "IP:127.0.0.1");
    std::string caFile, certFile, keyFile;
};

struct BrokerOptions {
    // user:password pairs; when given, anonymous clients are refused.
    std::vector<std::pair<std::string, std::string>> users;
    // When given: the listener speaks TLS with this server certificate.
    const TestCertificates* tls = nullptr;
    // Further lines of its configuration file.
    std::string config;
};

class MosquittoBroker {
public:
    explicit MosquittoBroker(BrokerOptions options = {});
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    int Port() const { return port_; }
    // Ends the broker (SIGTERM, which also saves its sessions); Start brings it back on the
    // same port with what it saved.
    void Stop();
    void Start();
    std::string Log() const;

private:
    TempDir dir_;
    int port_;
    pid_t pid_ = -1;
};

// A client that publishes at QoS 1, as a line controller does.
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
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnPublish(mosquitto*, void* self, int mid);

    mosquitto* mosq_ = nullptr;
    std::atomic<bool> connected_{false};
    mutable std::mutex mutex_;
    std::vector<int> acknowledged_;
};

} // namespace testsupport

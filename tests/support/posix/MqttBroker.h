#pragma once
// A real mosquitto broker on 127.0.0.1 at a free port, configured in a directory of its own; the
// client that publishes to it as a line controller does is in support/MqttPublishingClient.h.

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "support/MqttPublishingClient.h"
#include "support/MqttSubscriber.h"
#include "support/TestSupport.h"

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

} // namespace testsupport

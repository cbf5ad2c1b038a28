#pragma once
// The [mqtt] section of config.ini: where every reading is published, read once at start and
// never written.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/SettingsRefusal.h"

struct MqttSettings {
    std::string host;
    int32_t port = 1883;
    std::string prefix;   // empty: psu/<host name>/<port name>, known once the port is (a
                          // bench: psu/<host name>)
    std::string clientId; // empty: derived from the prefix
    std::string username;
    std::string password; // never logged, never printed
    bool tls = false;     // on with a cafile; without one the system's trusted CAs verify
    std::string caFile;   // when given: the CA that signed the broker's certificate
    std::string certFile; // with keyFile: this program's own certificate, for brokers that ask
    std::string keyFile;
    int32_t qos = 1;
};

struct MqttSettingsRead {
    std::optional<MqttSettings> settings;  // empty: no publishing
    std::vector<SettingsRefusal> refusals; // every value refused; any refusal turns publishing off
};

// Reads the section from the profile file; a relative cafile, certfile or keyfile is taken from
// baseDir. No host means no publishing and no refusal.
MqttSettingsRead ReadMqttSettings(const std::string& iniFile, const std::string& baseDir);

// Where each new worker publishes, as AppDir's config.ini said at start-up; empty: nowhere.
extern std::optional<MqttSettings> Publishing;

// Sets Publishing from AppDir + "config.ini", files taken from AppDir. Returns the refusals,
// each also said on standard error.
std::vector<SettingsRefusal> LoadPublishSettings();

// The topic prefix in force: the configured one, or psu/<host name>/<port name> with every
// character that a topic level cannot hold replaced.
std::string EffectivePrefix(const MqttSettings& settings, const std::string& hostName,
                            const std::string& portName);

// The prefix in force for a bench, the same for each of its supplies whatever their ports: the
// configured one, or psu/<host name>.
std::string EffectiveBenchPrefix(const MqttSettings& settings, const std::string& hostName);

// Where one supply's topics begin: the prefix, or with a bench <prefix>/<supply's name>.
std::string SupplyTopics(const std::string& prefix, const std::string& supply);

// The client id in force: the configured one, or the prefix with "/" as "-".
std::string EffectiveClientId(const MqttSettings& settings, const std::string& prefix);

// Why the MQTT library refuses the client id, in its own words; empty when it accepts it.
std::string ClientIdRefusal(const std::string& clientId);

/*
 * Reads the [mqtt] section into MqttSettings one step at a time. Every step may record a refusal,
 * and any refusal leaves the settings empty. The order matters: the files come before security
 * because a cafile turns tls on by default, and security comes before the port because the default
 * port follows tls. At run time, the prefixes and client ids are derived from the settings and the
 * host and port names.
 */
#include "publish/MqttSettings.h"

#include <algorithm>
#include <filesystem>
#include <mosquitto.h>

#include "common/Text.h"
#include "common/TextUtil.h"
#include "common/uCheckAll.h"

namespace {

const char* const kSection = "mqtt";

bool IsWholeNumber(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A topic the broker accepts for publishing: no wildcards, no NUL.
bool IsPublishableTopic(const std::string& topic) {
    // The length 3 keeps the NUL in the set; a plain literal would end before it.
    return topic.find_first_of(std::string("+#\0", 3)) == std::string::npos;
}

std::string ReplaceTopicWildcards(std::string level) {
    std::replace_if(
        level.begin(), level.end(), [](char c) { return c == '+' || c == '#' || c == '/'; }, '_');
    return level;
}

// A path from a root ("/etc/ca.pem", "\certs\ca.pem" or "C:\certs\ca.pem") is the operator's
// own; only a plain relative one is taken from the program's folder.
std::string FromBaseDir(const std::string& path, const std::string& baseDir) {
    if (path.empty() || platform::FilePath(path).has_root_path())
        return path;
    // baseDir is joined as given, so it has to end with a separator: "ca.pem" with "/opt/app/"
    // gives "/opt/app/ca.pem".
    return baseDir + path;
}

void ReadFiles(SettingsSectionReader& reader, const std::string& baseDir, MqttSettings& settings) {
    settings.caFile = FromBaseDir(reader.Value("cafile"), baseDir);
    settings.certFile = FromBaseDir(reader.Value("certfile"), baseDir);
    settings.keyFile = FromBaseDir(reader.Value("keyfile"), baseDir);
    // When only one of the two is given, the refusal names that one, and the concatenation is just
    // its value because the other is empty.
    if (settings.certFile.empty() != settings.keyFile.empty())
        reader.Refuse(settings.certFile.empty() ? "keyfile" : "certfile",
                      settings.certFile + settings.keyFile, Text(TextId::MqttCertAndKeyTogether));
    else if (!settings.certFile.empty() && settings.caFile.empty())
        reader.Refuse("certfile", settings.certFile, Text(TextId::MqttCertNeedsCa));
}

// TLS, and credentials that are never sent in clear unless insecure=1 says so.
void ReadSecurity(SettingsSectionReader& reader, MqttSettings& settings) {
    const bool withCa = !settings.caFile.empty();
    // tls defaults to on exactly when a cafile is given, and turning it off with a cafile is
    // refused.
    settings.tls = reader.Switch("tls", withCa);
    if (withCa && !settings.tls)
        reader.Refuse("tls", "0", Text(TextId::MqttCaWithoutTls));
    const bool insecure = reader.Switch("insecure", false);
    settings.username = reader.Value("username");
    settings.password = reader.Value("password");
    if (!settings.password.empty() && settings.username.empty())
        reader.Refuse("username", "", Text(TextId::MqttPasswordWithoutUser));
    else if (!settings.username.empty() && !settings.tls && !insecure)
        reader.Refuse("username", settings.username, Text(TextId::MqttCredentialsInClear));
}

void ReadPort(SettingsSectionReader& reader, MqttSettings& settings) {
    const std::string port = reader.Value("port");
    // Set before the check, so an empty port keeps the default that matches tls.
    settings.port = settings.tls ? 8883 : 1883;
    if (port.empty())
        return;
    // Digits only, so that "0x50" or "+80" are refused rather than read some other way.
    int32_t number = 0;
    // "0" and "70000" fail the range check; a digit string too long for int32 fails TryTextToInt.
    if (!IsWholeNumber(port) || !TryTextToInt(port, number) || number < 1 || number > 65535)
        return reader.Refuse("port", port, Text(TextId::MqttPortOutOfRange));
    settings.port = number;
}

void ReadQos(SettingsSectionReader& reader, MqttSettings& settings) {
    const std::string qos = reader.Value("qos");
    if (!qos.empty() && qos != "0" && qos != "1")
        reader.Refuse("qos", qos, Text(TextId::SettingNotZeroOrOne));
    // An empty qos gives 1. A refused value also ends as 1, but the refusal turns publishing off
    // anyway.
    settings.qos = qos == "0" ? 0 : 1;
}

void ReadNames(SettingsSectionReader& reader, MqttSettings& settings) {
    settings.prefix = reader.Value("prefix");
    settings.clientId = reader.Value("client_id");
    // An empty prefix passes both checks and falls back to the derived prefix. UTF-8 is checked
    // only when no wildcard or NUL was found.
    if (!IsPublishableTopic(settings.prefix))
        reader.Refuse("prefix", settings.prefix, Text(TextId::MqttPrefixWildcard));
    else if (mosquitto_validate_utf8(settings.prefix.data(),
                                     static_cast<int>(settings.prefix.size())) != MOSQ_ERR_SUCCESS)
        reader.Refuse("prefix", settings.prefix, Text(TextId::MqttPrefixNotUtf8));
    if (!settings.clientId.empty())
        if (const std::string why = ClientIdRefusal(settings.clientId); !why.empty())
            reader.Refuse("client_id", settings.clientId, why);
}

} // namespace

MqttSettingsRead ReadMqttSettings(const std::string& iniFile, const std::string& baseDir) {
    SettingsSectionReader reader(iniFile, kSection, Text(TextId::MqttSettingsInstead));
    MqttSettings settings;
    settings.host = reader.Value("host");
    // Without a host, no other key is read, so their mistakes are not reported.
    if (settings.host.empty())
        return {};
    ReadFiles(reader, baseDir, settings);
    ReadSecurity(reader, settings);
    ReadPort(reader, settings);
    ReadQos(reader, settings);
    ReadNames(reader, settings);
    // All steps run before this point, so one start reports every bad value at once.
    std::vector<SettingsRefusal> refusals = reader.TakeRefusals();
    if (!refusals.empty())
        return {std::nullopt, std::move(refusals)};
    return {std::move(settings), {}};
}

std::optional<MqttSettings> Publishing;

std::vector<SettingsRefusal> LoadPublishSettings() {
    MqttSettingsRead read = ReadMqttSettings(AppDir + "config.ini", AppDir);
    for (const SettingsRefusal& refusal : read.refusals)
        WriteConsoleLine(DescribeRefusal(refusal));
    Publishing = std::move(read.settings);
    return std::move(read.refusals);
}

std::string EffectivePrefix(const MqttSettings& settings, const std::string& hostName,
                            const std::string& portName) {
    if (!settings.prefix.empty())
        return settings.prefix;
    // Host "lab1" and port "COM3" give "psu/lab1/COM3", and EffectiveClientId then gives
    // "psu-lab1-COM3".
    return "psu/" + ReplaceTopicWildcards(hostName) + "/" + ReplaceTopicWildcards(portName);
}

std::string EffectiveBenchPrefix(const MqttSettings& settings, const std::string& hostName) {
    if (!settings.prefix.empty())
        return settings.prefix;
    return "psu/" + ReplaceTopicWildcards(hostName);
}

std::string SupplyTopics(const std::string& prefix, const std::string& supply) {
    return supply.empty() ? prefix : prefix + "/" + supply;
}

std::string EffectiveClientId(const MqttSettings& settings, const std::string& prefix) {
    if (!settings.clientId.empty())
        return settings.clientId;
    std::string id = prefix;
    std::replace(id.begin(), id.end(), '/', '-');
    return id;
}

std::string ClientIdRefusal(const std::string& clientId) {
    // mosquitto_new reports a refused id through errno alone, and not for every cause; setting
    // the id on a client made without one gives the library's own reason.
    mosquitto* client = mosquitto_new(nullptr, true, nullptr);
    if (!client)
        return mosquitto_strerror(MOSQ_ERR_NOMEM);
    // The error code from setting the id is turned into the library's message; the test client is
    // destroyed either way.
    const int rc = mosquitto_reinitialise(client, clientId.c_str(), true, nullptr);
    mosquitto_destroy(client);
    return rc == MOSQ_ERR_SUCCESS ? "" : mosquitto_strerror(rc);
}

/*
 * Reads the [remote] section into RemoteSettings while the SettingsSectionReader collects a
 * refusal for each value it will not take. Any refusal drops the settings as a whole, so remote
 * control runs either as the section says or not at all. LoadRemoteSettings stores the result in
 * RemoteCommanding and prints each refusal on the console. It reads Publishing, so the [mqtt]
 * settings are read before it runs.
 */
#include "publish/RemoteSettings.h"

#include <cmath>

#include "common/Errors.h"
#include "common/Text.h"
#include "common/uCheckAll.h"
#include "protocol/Protocol.h"

namespace {

const char* const kSection = "remote";

// A ceiling in volts or amperes: a number above 0, "." as the mark; empty: none.
std::optional<double> ReadCeiling(SettingsSectionReader& reader, const char* key) {
    // Empty text means no ceiling. Zero, a negative number, infinity, NaN or text that does not
    // convert is refused rather than taken as no ceiling.
    const std::string text = reader.Value(key);
    if (text.empty())
        return std::nullopt;
    try {
        const double value = MeasurementToDouble(text);
        if (std::isfinite(value) && value > 0)
            return value;
    } catch (const EConvertError&) {
    }
    reader.Refuse(key, text, Text(TextId::RemoteCeilingNotPositive));
    return std::nullopt;
}

// Anybody who reaches the broker could set the supply over a connection without user name and
// without TLS; that needs an explicit insecure=1.
void CheckConnection(SettingsSectionReader& reader, const std::optional<MqttSettings>& publishing,
                     bool insecure) {
    // With no connection there is nothing to take commands over: the refusal is recorded and the
    // protection check below is skipped.
    if (!publishing)
        return reader.Refuse("enabled", "1", Text(TextId::RemoteWithoutMqtt));
    if (publishing->username.empty() && !publishing->tls && !insecure)
        reader.Refuse("enabled", "1", Text(TextId::RemoteUnprotected));
}

} // namespace

RemoteSettingsRead ReadRemoteSettings(const std::string& iniFile,
                                      const std::optional<MqttSettings>& publishing) {
    SettingsSectionReader reader(iniFile, kSection, Text(TextId::RemoteSettingsInstead));
    // When remote control is disabled, nothing else in the section is read, but refusals of the
    // enabled switch itself still go back.
    if (!reader.Switch("enabled", false))
        return {std::nullopt, reader.TakeRefusals()};
    RemoteSettings settings;
    settings.maxVoltage = ReadCeiling(reader, "max_voltage");
    settings.maxCurrent = ReadCeiling(reader, "max_current");
    settings.insecure = reader.Switch("insecure", false);
    CheckConnection(reader, publishing, settings.insecure);
    std::vector<SettingsRefusal> refusals = reader.TakeRefusals();
    // A single refusal, e.g. max_voltage=0 alone, turns remote control off rather than running
    // with part of the section.
    if (!refusals.empty())
        return {std::nullopt, std::move(refusals)};
    return {settings, {}};
}

std::optional<RemoteSettings> RemoteCommanding;

std::vector<SettingsRefusal> LoadRemoteSettings() {
    RemoteSettingsRead read = ReadRemoteSettings(AppDir + "config.ini", Publishing);
    for (const SettingsRefusal& refusal : read.refusals)
        WriteConsoleLine(DescribeRefusal(refusal));
    RemoteCommanding = read.settings;
    return std::move(read.refusals);
}

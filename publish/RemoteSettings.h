#pragma once
// The [remote] section of config.ini: whether setpoints may be changed over the MQTT connection,
// and the ceilings of what may be asked. Read once at start and never written.

#include <optional>
#include <string>
#include <vector>

#include "common/SettingsRefusal.h"
#include "publish/MqttSettings.h"

struct RemoteSettings {
    // Besides the supply's ratings: a remote setpoint above these is refused. Empty: no ceiling.
    std::optional<double> maxVoltage; // volts
    std::optional<double> maxCurrent; // amperes
    // 1: allowed over a connection that is anonymous and unencrypted.
    bool insecure = false;
};

struct RemoteSettingsRead {
    std::optional<RemoteSettings> settings; // empty: no remote control
    std::vector<SettingsRefusal> refusals;  // any refusal turns remote control off
};

// Reads the section; remote control needs the [mqtt] connection that publishing uses, as read
// (empty: none, or refused), and refuses one that anybody could use unless insecure=1 says so.
RemoteSettingsRead ReadRemoteSettings(const std::string& iniFile,
                                      const std::optional<MqttSettings>& publishing);

// Whether and within what setpoints may be set remotely, as AppDir's config.ini said at start-up;
// empty: not at all.
extern std::optional<RemoteSettings> RemoteCommanding;

// Sets RemoteCommanding from AppDir + "config.ini" and Publishing, which is read first. Returns
// the refusals, each also said on standard error.
std::vector<SettingsRefusal> LoadRemoteSettings();

#pragma once
// The [scpi] section of config.ini: where the SCPI server listens, who may connect and how many
// at once. Read once at start and never written; without listen= there is no server.

#include <optional>
#include <string>
#include <vector>

#include "common/SettingsRefusal.h"
#include "scpi/Access.h"

namespace scpi {

inline constexpr int kDefaultClients = 4;
inline constexpr int kMostClients = 64;

struct ScpiSettings {
    std::string host; // "127.0.0.1", "::1", "0.0.0.0"
    std::string port; // "5025"; "0" lets the system choose
    std::vector<AddressBlock> allow = LoopbackBlocks();
    int clients = kDefaultClients;
};

struct ScpiSettingsRead {
    std::optional<ScpiSettings> settings;  // empty: no server
    std::vector<SettingsRefusal> refusals; // any refusal keeps the server off
};

ScpiSettingsRead ReadScpiSettings(const std::string& iniFile);

// As AppDir's config.ini said at start-up; empty: no server.
extern std::optional<ScpiSettings> ScpiServing;

// Sets ScpiServing from AppDir + "config.ini". Returns the refusals, each also said on standard
// error.
std::vector<SettingsRefusal> LoadScpiSettings();

} // namespace scpi

#pragma once
// [supply] of config.ini: which driver speaks to the supply. Read at start-up, never written;
// without the section the program's own family is spoken, exactly as before.

#include <memory>
#include <string>
#include <vector>

#include "common/SettingsRefusal.h"
#include "drivers/Driver.h"

struct SupplySettings {
    std::string driver = "psu"; // a family's `driver=` name
};
extern SupplySettings Supply;

// The `driver=` names, in the order `--help` lists them.
std::vector<std::string> DriverNames();

// Reads [supply] of AppDir + "config.ini" into Supply; an unknown driver is refused (returned,
// and said on standard error) and the program's own family is spoken instead.
std::vector<SettingsRefusal> LoadSupplySettings();

namespace drivers {
// The driver that Supply names. pollLine: the line the program's own family polls with.
std::shared_ptr<ISupplyDriver> MakeDriver(const SupplySettings& settings,
                                          const std::string& pollLine);
} // namespace drivers

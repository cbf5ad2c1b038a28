#pragma once
// [supply] of config.ini: which driver speaks to the supply. Read at start-up, never written;
// without the section the program's own family is spoken, exactly as before.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/SettingsRefusal.h"
#include "drivers/Driver.h"

struct SupplySettings {
    std::string driver = "psu"; // a family's `driver=` name, or "auto" to probe
    // The output of a multi-channel supply that the program uses; none: the supply's own choice.
    std::optional<int> channel;
    // "tcp:HOST:PORT": a LAN supply's raw socket instead of the serial port; empty: the port.
    std::string address;
    // The Modbus address of a register supply (1 to 247; 1 as the supplies leave the factory).
    int slave = 1;
};
extern SupplySettings Supply;

// A `driver=` name and what it speaks to, in the order `--help` lists them.
struct DriverEntry {
    std::string name;
    std::string description;
};
const std::vector<DriverEntry>& DriverEntries();

// Reads [supply] of AppDir + "config.ini" into Supply; an unknown driver, a channel that is no
// number from 1 to 99, an address not of the form tcp:HOST:PORT or a slave address that is no
// number from 1 to 247 is refused (returned, and said on standard error), and the program's own
// family is spoken instead.
std::vector<SettingsRefusal> LoadSupplySettings();

namespace drivers {
// The driver that Supply names ("auto" is probed by ProbeSupply instead). pollLine: the line the
// program's own family polls with.
std::shared_ptr<ISupplyDriver> MakeDriver(const SupplySettings& settings,
                                          const std::string& pollLine);
// Where the driver's lines go: a LAN supply's socket for a target of the form tcp:HOST:PORT
// (the configured address), else the serial port of that name.
std::shared_ptr<ILink> MakeLink(const std::string& target, const std::string& baudRateText);
} // namespace drivers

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
    // What files, topics and the window call the supply (drivers/BenchFile.h: NameRefusal); empty
    // in config.ini: FirstSupplyName's default. (With "{}", a list of the fields before it is
    // whole.)
    std::string name{};
};
extern SupplySettings Supply;

// A `driver=` name and what it speaks to, in the order `--help` lists them; the description in the
// chosen language.
struct DriverEntry {
    std::string name;
    std::string description;
};
std::vector<DriverEntry> DriverEntries();

// The limits of channel= and slave=, which the bench dialog's fields share.
inline constexpr int kMaxChannel = 99;
inline constexpr int kMaxSlave = 247;

// The keys that say how to speak to a supply (driver, channel, slave, address), as read from its
// section; an unknown driver, a channel that is no number from 1 to 99, an address not of the
// form tcp:HOST:PORT or a slave address that is no number from 1 to 247 is refused in the reader
// and left at its default. config.ini's [supply] and each section of bench.ini are read by it.
SupplySettings ReadSupplyKeys(SettingsSectionReader& reader);

// Reads [supply] of AppDir + "config.ini" into Supply; a refused key (ReadSupplyKeys) speaks the
// program's own family instead. A refused name= keeps the rest and leaves Supply.name empty, for
// the default name. Refusals are returned, and said on standard error.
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

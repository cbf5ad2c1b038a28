#pragma once
// The table of supply models: which family speaks to a model, and its ratings and resolution. It
// is built in and extended without a rebuild from supplies.ini beside the program (read at
// start-up, never written); docs/SUPPLIES.md describes the file. Families that ask the supply for
// its ratings (scpi, hcs) need no entry, but one stands for a supply that does not answer that
// question; the program's own family reads its ratings from its model text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Decimal.h"
#include "common/SettingsRefusal.h"
#include "drivers/Driver.h"

namespace drivers {

// Where a register supply names its model: the DPS/DPH series at register 0x0B, the RD60xx
// series at register 0, each with its own register map.
enum class RegisterMap { Dps, Rd };

struct SupplyModel {
    std::string name;   // the entry's section: "KA3005P"
    std::string family; // "ka", "scpi", "hcs" or "dps"
    std::string maker;  // may be empty
    // ka, scpi, hcs: a text the identity reply (*IDN?, GMOD) holds, compared without blanks and
    // letter case.
    std::string identity;
    // dps: the model register's value, and the map it is read from.
    std::uint16_t modelRegister = 0;
    RegisterMap map = RegisterMap::Dps;
    ChannelRating rating;    // of every channel
    double powerStep = 0.01; // dps: the power register's resolution
    int channels = 1;
};

struct ModelTable {
    std::vector<SupplyModel> models;
    std::vector<SettingsRefusal> refusals;
};

// The entries of a file in the supplies.ini format. An entry with a bad key is refused whole
// (each bad key named, with fileName) and left out; the other entries stand.
ModelTable ParseModelTable(std::string_view content, const std::string& fileName);

// Reads AppDir + "supplies.ini" into the entries the lookups consult before the built-in ones
// (a missing file adds none); returns the refusals and writes each to standard error.
std::vector<SettingsRefusal> LoadSupplyModels();

// The built-in table, in the format of supplies.ini.
std::string_view BuiltInModelText();

// The entries supplies.ini added (tests keep and restore them).
std::vector<SupplyModel>& UserSupplyModels();

// The model of the family whose identity text the reply holds: supplies.ini's entries first, in
// the file's order, then the built-in ones; empty when none does.
std::optional<SupplyModel> ModelByIdentity(std::string_view family, std::string_view reply);

// The register supply whose model register, read in that map, holds the value.
std::optional<SupplyModel> ModelByRegister(RegisterMap map, std::uint16_t value);

// The model's ratings of every channel, and its whole volts and amperes as the window shows them.
void TakeModelRatings(const SupplyModel& model, SupplyInfo& info);

// What an operator does about a supply that no entry names.
std::string HowToAddModel(std::string_view family);

// Why the supply's ratings are unknown: it did not answer the query (reply empty), or not with a
// usable rating; followed by what to do about it.
std::string RatingRefusal(const std::string& supply, const std::string& query,
                          const std::string& reply, std::string_view family);

} // namespace drivers

#pragma once
// bench.ini beside the program: the supplies driven besides the first one (which config.ini's
// [com Info] and [supply] describe). One section each, in the bench's order:
//
//   [supply 2]
//   name=heater
//   port=COM8                (or address=tcp:HOST:PORT, never both)
//   baud=9600                (default 9600)
//   driver=ka                (and channel=, slave= as in config.ini's [supply])
//
// The section's own name only labels it in refusals; the supply is known by its name=. The window
// writes the file (atomically), the station only reads it. A section with a bad key is refused
// whole, with its line, and its supply is not driven; the other sections stand.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/SettingsRefusal.h"
#include "drivers/SupplySettings.h"

struct BenchSupply {
    std::string name;
    std::string portName; // "COM8"; empty when settings.address names a LAN supply
    int32_t baudRate = 9600;
    SupplySettings settings; // driver, channel, address, slave; settings.name is name
    int line = 0;            // the section's line in bench.ini (0: not from the file)
};

struct BenchRead {
    std::vector<BenchSupply> supplies;
    std::vector<SettingsRefusal> refusals;
};

// The longest name; names become parts of file names and topics.
inline constexpr std::size_t kMaxSupplyNameLength = 32;

// Why a name is refused, or empty: a name is 1 to 32 ASCII letters, digits, "-" and "_", and is
// none of the taken ones in any letter case (files of "Heater" and "heater" are one file on
// Windows).
std::string NameRefusal(const std::string& name, const std::vector<std::string>& taken);

// The first supply's name: config.ini's [supply] name=, else its address when it has one (a LAN
// supply), else the port's name ("COM3"); in the defaults every character that a name may not
// hold becomes "_" ("tcp:10.0.0.7:5025" is "tcp_10_0_0_7_5025"), cut to the longest name.
std::string FirstSupplyName(const SupplySettings& settings, const std::string& comPortName);

// Parses bench.ini's text; firstName: the first supply's name, which no section may take. A name
// that an earlier section holds is refused too, whether or not that section was.
BenchRead ParseBench(std::string_view content, const std::string& firstName);

// Reads AppDir + "bench.ini" (missing file: no further supplies, no refusal; an unreadable one: a
// refusal); each refusal is also said on standard error.
BenchRead LoadBench(const std::string& firstName);

// The refusals of one supply as its section would be read back: what the dialog checks an entry
// with before it is saved. taken: the names of the other supplies, the first one's included.
std::vector<SettingsRefusal> BenchSupplyRefusals(const BenchSupply& supply,
                                                 const std::vector<std::string>& taken);

// The file's text for these supplies, in their order, sections "[supply 2]", "[supply 3]"...
std::string BenchText(const std::vector<BenchSupply>& supplies);

// Writes it atomically; false with a Chinese reason, the old file then stays as it was.
bool SaveBench(const std::vector<BenchSupply>& supplies, std::string& why);

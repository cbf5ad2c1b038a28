/*
 * Reads the keys that choose how to reach a supply, loads config.ini's [supply] into the global
 * Supply, and turns settings into a driver and a link. ReadSupplyKeys checks each key through the
 * section reader, which collects refusals. LoadSupplySettings uses those refusals to decide
 * whether to keep the keys. It then reads name= with a second reader, so a bad name never discards
 * the rest. MakeDriver and MakeLink pick the objects by the driver name and the target text.
 */
#include "drivers/SupplySettings.h"

#include <algorithm>

#include "common/Text.h"
#include "common/TextUtil.h"
#include "common/uCheckAll.h"
#include "drivers/BenchFile.h"
#include "drivers/DpsDriver.h"
#include "drivers/HcsDriver.h"
#include "drivers/KaDriver.h"
#include "drivers/PsuDriver.h"
#include "drivers/ScpiDriver.h"
#include "drivers/SerialLink.h"
#include "drivers/TcpLink.h"

SupplySettings Supply;

namespace {

const char* const kSection = "supply";

// Feeds the unknown-driver message; every entry is listed, "auto" included.
std::string JoinNames() {
    std::vector<std::string> names;
    for (const DriverEntry& entry : DriverEntries())
        names.push_back(entry.name);
    return ListText(names);
}

// "auto" is an entry, so it is accepted here and stored in settings.driver like any family name.
bool KnownDriver(const std::string& name) {
    const std::vector<DriverEntry> entries = DriverEntries();
    return std::any_of(entries.begin(), entries.end(),
                       [&](const DriverEntry& entry) { return entry.name == name; });
}

// An empty address means the serial port and is not checked; any other text that ParseTcpAddress
// rejects is recorded as a refusal.
std::string ReadAddress(SettingsSectionReader& reader) {
    const std::string text = reader.Value("address");
    if (!text.empty() && !drivers::ParseTcpAddress(text))
        reader.Refuse("address", text, Text(TextId::SupplyBadAddress));
    return text;
}

} // namespace

std::vector<DriverEntry> DriverEntries() {
    return {
        {"psu", Text(TextId::DriverPsu)}, {"scpi", Text(TextId::DriverScpi)},
        {"ka", Text(TextId::DriverKa)},   {"hcs", Text(TextId::DriverHcs)},
        {"dps", Text(TextId::DriverDps)}, {"auto", Text(TextId::DriverAuto)},
    };
}

SupplySettings ReadSupplyKeys(SettingsSectionReader& reader) {
    SupplySettings settings;
    const std::string driver = reader.Value("driver");
    if (KnownDriver(driver))
        settings.driver = driver;
    else if (!driver.empty())
        reader.Refuse("driver", driver, Text(TextId::SupplyUnknownDriver, {JoinNames()}));
    // A missing or refused channel stays empty, leaving the choice to the supply; slave instead
    // falls back to its default of 1 through value_or.
    settings.channel = reader.WholeNumber(
        "channel", 1, kMaxChannel, Text(TextId::SupplyBadChannel, {std::to_string(kMaxChannel)}));
    settings.slave = reader
                         .WholeNumber("slave", 1, kMaxSlave,
                                      Text(TextId::SupplyBadSlave, {std::to_string(kMaxSlave)}))
                         .value_or(settings.slave);
    settings.address = ReadAddress(reader);
    return settings;
}

std::vector<SettingsRefusal> LoadSupplySettings() {
    const std::string iniFile = AppDir + "config.ini";
    SettingsSectionReader reader(iniFile, kSection, Text(TextId::SupplyInstead));
    Supply = ReadSupplyKeys(reader);
    std::vector<SettingsRefusal> refusals = reader.TakeRefusals();
    // One refused key resets every supply key to its default, so the program's own family is
    // spoken rather than a partly read setup.
    if (!refusals.empty())
        Supply = SupplySettings{};
    // The name only labels the supply: a bad one costs the name, never the driver that works.
    SettingsSectionReader nameReader(iniFile, kSection, Text(TextId::SupplyDefaultName));
    const std::string name = nameReader.Value("name");
    // An empty name skips NameRefusal and stays empty, which selects the default name; a non-empty
    // one is kept only when NameRefusal gives no reason.
    const std::string why = name.empty() ? "" : NameRefusal(name, {});
    if (why.empty())
        Supply.name = name;
    else
        nameReader.Refuse("name", name, why);
    // Name refusals follow the supply-key refusals, so the returned list and the console show them
    // in that order.
    for (SettingsRefusal& refusal : nameReader.TakeRefusals())
        refusals.push_back(std::move(refusal));
    for (const SettingsRefusal& refusal : refusals)
        WriteConsoleLine(DescribeRefusal(refusal));
    return refusals;
}

namespace drivers {

// Any other driver name, "psu" and "auto" among them, falls through to PsuDriver; ka without a
// channel uses channel 1. The uint8_t cast holds every slave that ReadSupplyKeys accepts (1 to
// 247).
std::shared_ptr<ISupplyDriver> MakeDriver(const SupplySettings& settings,
                                          const std::string& pollLine) {
    if (settings.driver == "scpi")
        return std::make_shared<ScpiDriver>(settings.channel);
    if (settings.driver == "dps")
        return std::make_shared<DpsDriver>(std::uint8_t(settings.slave));
    if (settings.driver == "ka")
        return std::make_shared<KaDriver>(settings.channel.value_or(1));
    if (settings.driver == "hcs")
        return std::make_shared<HcsDriver>();
    return std::make_shared<PsuDriver>(pollLine);
}

// Only text that parses as tcp:HOST:PORT opens a socket; anything else, malformed tcp: text
// included, is taken as a serial port name.
std::shared_ptr<ILink> MakeLink(const std::string& target, const std::string& baudRateText) {
    if (const std::optional<TcpAddress> address = ParseTcpAddress(target))
        return std::make_shared<TcpLink>(address->host, address->port);
    return std::make_shared<SerialLink>(target, baudRateText);
}

} // namespace drivers

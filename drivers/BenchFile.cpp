/*
 * Reads and writes bench.ini, the list of further supplies. ReadSection checks one section through
 * a SettingsSectionReader: the name against the names already taken, the shared supply keys,
 * exactly one of port or address, a whole-number baud, and no unknown keys. Any refusal drops that
 * section's supply, while the refusals are kept. ParseBench passes a growing list of taken names
 * from section to section, and LoadBench adds the outcome of reading the file. SectionText turns a
 * supply back into section text; BenchText uses it for saving, and BenchSupplyRefusals rereads it
 * so that one entry is checked exactly as the saved file would be.
 */
#include "drivers/BenchFile.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <system_error>

#include "common/ProfileFile.h"
#include "common/Text.h"
#include "common/TextUtil.h"
#include "common/uCheckAll.h"
#include "platform/Platform.h"

namespace {

const char* const kFile = "bench.ini";
// Every key a section may hold. IsKey compares them ignoring case, so "Port" is known too; any
// other key is refused by RefuseUnknownKeys.
const char* const kKeys[] = {"name", "port", "address", "baud", "driver", "channel", "slave"};

// ASCII only: a char with its high bit set falls outside every range and is refused.
bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

bool IsKey(std::string_view key) {
    return std::any_of(std::begin(kKeys), std::end(kKeys),
                       [&](const char* known) { return SameIgnoringCase(known, key); });
}

// A serial port or a LAN address: exactly one of them says where the supply is.
void CheckWhere(SettingsSectionReader& reader, const BenchSupply& supply) {
    const bool port = !supply.portName.empty();
    const bool address = !supply.settings.address.empty();
    if (!port && !address)
        reader.Refuse("port", "", Text(TextId::BenchNoPlace));
    else if (port && address)
        reader.Refuse("address", supply.settings.address, Text(TextId::BenchPortAndAddress));
}

// Walks the keys found in the section's own text, so a key that the reader never asked for is
// still refused, together with its value.
void RefuseUnknownKeys(SettingsSectionReader& reader, std::string_view text,
                       const std::string& section) {
    for (const std::string& key : ProfileKeys(text, section))
        if (!IsKey(key))
            reader.Refuse(key, reader.Value(key.c_str()), Text(TextId::BenchUnknownKey));
}

// One section's supply; empty, with the refusals added, when it cannot be driven. A refusal from
// the file names the section's line, so that a repeated section header is found too.
std::optional<BenchSupply> ReadSection(std::string_view text, const std::string& section, int line,
                                       const std::vector<std::string>& taken,
                                       std::vector<SettingsRefusal>& refusals) {
    SettingsSectionReader reader(text, section, Text(TextId::BenchInstead), kFile);
    BenchSupply supply;
    supply.line = line;
    supply.name = reader.Value("name");
    // A refused name is still kept in the supply so that the later checks run, and all of the
    // section's refusals are reported at once.
    if (const std::string why = NameRefusal(supply.name, taken); !why.empty())
        reader.Refuse("name", supply.name, why);
    supply.settings = ReadSupplyKeys(reader);
    supply.settings.name = supply.name;
    supply.portName = reader.Value("port");
    CheckWhere(reader, supply);
    // When WholeNumber yields no value, the supply keeps the 9600 that BenchSupply starts with.
    supply.baudRate =
        reader
            .WholeNumber("baud", 1, std::numeric_limits<int32_t>::max(), Text(TextId::BenchBadBaud))
            .value_or(supply.baudRate);
    RefuseUnknownKeys(reader, text, section);
    std::vector<SettingsRefusal> found = reader.TakeRefusals();
    if (found.empty())
        return supply;
    for (SettingsRefusal& refusal : found) {
        if (line > 0)
            refusal.why = Text(TextId::BenchSectionAtLine, {refusal.why, std::to_string(line)});
        refusals.push_back(std::move(refusal));
    }
    // One refusal is enough for the whole section to give no supply.
    return std::nullopt;
}

std::string KeyLine(const char* key, const std::string& value) {
    return std::string(key) + "=" + value + "\r\n";
}

// Only the keys that say something: no channel when the supply chooses, no slave when it is 1.
std::string SectionText(const std::string& section, const BenchSupply& supply) {
    const SupplySettings& settings = supply.settings;
    // Lines end in CR LF, as BenchText's separators do.
    std::string text = "[" + section + "]\r\n" + KeyLine("name", supply.name);
    if (!supply.portName.empty())
        text += KeyLine("port", supply.portName);
    if (!settings.address.empty())
        text += KeyLine("address", settings.address);
    text += KeyLine("baud", std::to_string(supply.baudRate));
    text += KeyLine("driver", settings.driver);
    if (settings.channel)
        text += KeyLine("channel", std::to_string(*settings.channel));
    // Compares against a default-constructed SupplySettings, so the default slave is taken from
    // that one place.
    if (settings.slave != SupplySettings{}.slave)
        text += KeyLine("slave", std::to_string(settings.slave));
    return text;
}

} // namespace

// The first failing check decides, in this order: missing, too long, bad characters, taken. For
// example, a 33-character name gets NameTooLong even if it is also taken.
std::string NameRefusal(const std::string& name, const std::vector<std::string>& taken) {
    if (name.empty())
        return Text(TextId::NameMissing);
    if (name.size() > kMaxSupplyNameLength)
        return Text(TextId::NameTooLong, {std::to_string(kMaxSupplyNameLength)});
    if (!std::all_of(name.begin(), name.end(), IsNameCharacter))
        return Text(TextId::NameBadCharacters);
    if (std::any_of(taken.begin(), taken.end(),
                    [&](const std::string& other) { return SameIgnoringCase(other, name); }))
        return Text(TextId::NameTaken);
    return {};
}

std::string FirstSupplyName(const SupplySettings& settings, const std::string& comPortName) {
    if (!settings.name.empty())
        return settings.name;
    // The text is cut to 32 characters first and then cleaned. With no address and comPortName
    // "COM3", the result is "COM3".
    std::string name =
        (settings.address.empty() ? comPortName : settings.address).substr(0, kMaxSupplyNameLength);
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !IsNameCharacter(c); }, '_');
    return name;
}

BenchRead ParseBench(std::string_view content, const std::string& firstName) {
    BenchRead read;
    // Seeded with the first supply's name so that no section can take it.
    std::vector<std::string> taken = {firstName};
    for (const ProfileSectionText& section : ProfileSectionTexts(content)) {
        if (std::optional<BenchSupply> supply =
                ReadSection(section.text, section.name, section.line, taken, read.refusals))
            read.supplies.push_back(std::move(*supply));
        // Appended even when the section was refused, so a later section repeating that name is
        // refused as well. An empty name added here matters little, since NameRefusal reports a
        // missing name before any taken one.
        taken.push_back(ProfileRead(section.text, section.name, "name").value_or(""));
    }
    return read;
}

BenchRead LoadBench(const std::string& firstName) {
    BenchRead read;
    std::string content;
    // A missing file returns with nothing said on standard error; an unreadable one gives one
    // refusal that names no key or value.
    switch (ReadWholeFile(AppDir + kFile, content)) {
    case ReadResult::Missing:
        return read;
    case ReadResult::Failed:
        read.refusals.push_back({"", "", "", Text(TextId::BenchUnreadable),
                                 Text(TextId::BenchSuppliesNotDriven), kFile});
        break;
    case ReadResult::Read:
        read = ParseBench(content, firstName);
        break;
    }
    for (const SettingsRefusal& refusal : read.refusals)
        WriteConsoleLine(DescribeRefusal(refusal));
    return read;
}

std::vector<SettingsRefusal> BenchSupplyRefusals(const BenchSupply& supply,
                                                 const std::vector<std::string>& taken) {
    const std::string section = "supply";
    std::vector<SettingsRefusal> refusals;
    // The optional supply is discarded; only the refusals are wanted.
    ReadSection(SectionText(section, supply), section, 0, taken, refusals);
    return refusals;
}

std::string BenchText(const std::vector<BenchSupply>& supplies) {
    std::string text;
    for (size_t i = 0; i < supplies.size(); ++i)
        text += (i ? "\r\n" : "") + SectionText("supply " + std::to_string(i + 2), supplies[i]);
    return text;
}

bool SaveBench(const std::vector<BenchSupply>& supplies, std::string& why) {
    const std::string path = AppDir + kFile;
    std::error_code error;
    // On failure, the reason carries the path and the numeric system error code.
    if (platform::ReplaceFileAtomically(path, BenchText(supplies), &error))
        return true;
    why = Text(TextId::BenchSaveFailed, {path, std::to_string(error.value())});
    return false;
}

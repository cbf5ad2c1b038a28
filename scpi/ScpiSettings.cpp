/*
 * Reads the [scpi] section through a SettingsSectionReader. An empty listen= means no server;
 * otherwise listen=, allow= and clients= fill an ScpiSettings, and any refusal among them leaves
 * the settings empty so the server stays off. LoadScpiSettings prints each refusal and stores the
 * result in ScpiServing.
 */
#include "scpi/ScpiSettings.h"

#include "common/Text.h"
#include "common/uCheckAll.h"

namespace scpi {

namespace {

const char* const kSection = "scpi";

// "HOST:PORT", "[::1]:PORT": the host and a port from 0 to 65535.
std::optional<std::pair<std::string, std::string>> HostAndPort(const std::string& text) {
    // rfind keeps IPv6 colons in the host: "[::1]:5025" splits at the last colon into host "::1"
    // and port "5025". A colon at index 0 leaves no host.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return std::nullopt;
    std::string host = text.substr(0, colon);
    if (host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string port = text.substr(colon + 1);
    // Checking at most five digits before stoi keeps it within int; "65536" passes the length
    // check and is refused by the comparison.
    if (host.empty() || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535)
        return std::nullopt;
    return std::make_pair(host, port);
}

std::vector<AddressBlock> ReadAllow(SettingsSectionReader& reader) {
    const std::string text = reader.Value("allow");
    if (text.empty())
        return LoopbackBlocks();
    std::vector<AddressBlock> blocks;
    std::size_t start = 0;
    // The <= runs the loop once more after the last comma, so text ending in "," yields a final
    // empty entry.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(',', start), text.size());
        std::string entry = text.substr(start, end - start);
        // An entry of spaces only is erased entirely, because find_first_not_of returns npos.
        entry.erase(0, entry.find_first_not_of(' '));
        entry.erase(entry.find_last_not_of(' ') + 1);
        if (const std::optional<AddressBlock> block = BlockOf(entry))
            blocks.push_back(*block);
        else
            reader.Refuse("allow", text, Text(TextId::ScpiAllowNotAddress, {entry}));
        start = end + 1;
    }
    return blocks;
}

} // namespace

ScpiSettingsRead ReadScpiSettings(const std::string& iniFile) {
    SettingsSectionReader reader(iniFile, kSection, Text(TextId::ScpiServerStaysOff));
    const std::string listen = reader.Value("listen");
    if (listen.empty())
        return {std::nullopt, reader.TakeRefusals()};
    ScpiSettings settings;
    if (const auto hostAndPort = HostAndPort(listen))
        std::tie(settings.host, settings.port) = *hostAndPort;
    else
        reader.Refuse("listen", listen, Text(TextId::ScpiListenNotHostPort));
    settings.allow = ReadAllow(reader);
    const std::string clients = reader.Value("clients");
    if (!clients.empty())
        settings.clients =
            reader.WholeNumber("clients", 1, kMostClients, Text(TextId::ScpiClientsOutOfRange))
                .value_or(kDefaultClients);
    std::vector<SettingsRefusal> refusals = reader.TakeRefusals();
    // One refusal anywhere is enough to return no settings.
    if (!refusals.empty())
        return {std::nullopt, std::move(refusals)};
    return {settings, {}};
}

std::optional<ScpiSettings> ScpiServing;

std::vector<SettingsRefusal> LoadScpiSettings() {
    ScpiSettingsRead read = ReadScpiSettings(AppDir + "config.ini");
    for (const SettingsRefusal& refusal : read.refusals)
        WriteConsoleLine(DescribeRefusal(refusal));
    ScpiServing = read.settings;
    return std::move(read.refusals);
}

} // namespace scpi

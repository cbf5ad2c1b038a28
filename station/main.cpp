// psu-station: the acquisition without a window, for a box beside the bench or a service.

#include <cstdio>

#include "Station.h"
#include "StationOptions.h"
#include "Summary.h"
#include "common/Text.h"
#include "platform/Console.h"

int main(int argc, char* argv[]) {
    platform::UseUtf8Console();
    const LanguageSetting language = StationLanguage(argc, argv);
    SetLanguage(language.language);
    StationOptions options;
    try {
        options = ParseStationOptions(argc, argv);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "%s\n\n%s", error.what(), StationUsage().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(StationUsage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::puts(StationVersion().c_str());
        return 0;
    }
    if (!options.summaryFile.empty())
        return RunSummary(options);
    // Said with the other settings' refusals, which only a run reads.
    for (const SettingsRefusal& refusal : language.refusals)
        WriteConsoleLine(DescribeRefusal(refusal));
    return RunStation(options);
}

// psu-station: the acquisition without a window, for a box beside the bench or a service.

#include <cstdio>

#include "Station.h"
#include "StationOptions.h"
#include "Summary.h"
#include "platform/Console.h"

int main(int argc, char* argv[]) {
    platform::UseUtf8Console();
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
    return RunStation(options);
}

/*
 * Prints statistics for a recording, or for a stretch of it given by --from and --to. RunSummary
 * loads the file, names its skipped lines on standard error, finds the stretch and checks it with
 * StretchProblem, writes the export when one is asked for and the stretch is sound, and then
 * prints SummaryJson. Keys come out in insertion order because of ordered_json.
 */
#include "Summary.h"

#include <cstdio>

#include "common/Text.h"
#include "review/RecordingReader.h"

namespace {

// Paired by index with kChannels, so both must keep the same order.
constexpr const char* kChannelKeys[] = {"voltage_V", "current_A", "power_W"};

nlohmann::ordered_json ChannelJson(const ChannelStatistics& channel) {
    return {{"min", channel.min},
            {"max", channel.max},
            {"mean", channel.mean},
            {"rms", channel.rms},
            {"std", channel.std}};
}

nlohmann::ordered_json TimeJson(const std::optional<RecordingTime>& time) {
    // An end that the stretch lacks is printed as JSON null.
    return time ? nlohmann::ordered_json(FormatRecordingTime(*time)) : nlohmann::ordered_json();
}

void ReportSkippedLines(const RecordingData& recording) {
    for (const SkippedLine& skipped : recording.Skipped())
        std::fprintf(
            stderr, "%s\n",
            Text(TextId::SummaryLineSkipped, {std::to_string(skipped.line), skipped.reason})
                .c_str());
    // Skipped() keeps only some of the lines that SkippedCount counts. With 25 counted and 20
    // kept, one more line tells of the other 5.
    const std::size_t untold = recording.SkippedCount() - recording.Skipped().size();
    if (untold > 0)
        std::fprintf(stderr, "%s\n",
                     CountText(TextId::SummaryMoreSkipped, static_cast<long long>(untold)).c_str());
}

// Why the options' stretch has no figures to give, or empty: its ends reversed, or it lies
// outside the file's rows.
std::string StretchProblem(const StationOptions& options, const RecordingData& recording,
                           const Stretch& stretch) {
    // With neither end given, the whole file is the stretch and raises no problem.
    if (!options.from && !options.to)
        return {};
    // Without a first time, the file has no rows.
    if (!recording.FirstTime())
        return Text(TextId::SummaryNoRows);
    // Reversed ends can only be judged when both ends were given.
    if (options.from && options.to && stretch.from->ms > stretch.to->ms)
        return Text(TextId::SummaryFromAfterTo,
                    {FormatRecordingTime(*stretch.from), FormatRecordingTime(*stretch.to)});
    // With rows from 10:00 to 11:00, a stretch from 11:30 starts after the last row and is
    // refused, and so is one that ends before 10:00.
    if (stretch.to->ms < recording.FirstTime()->ms || stretch.from->ms > recording.LastTime()->ms)
        return Text(TextId::SummaryOutside, {FormatRecordingTime(*recording.FirstTime()),
                                             FormatRecordingTime(*recording.LastTime())});
    return {};
}

} // namespace

nlohmann::ordered_json SummaryJson(const std::string& path, const RecordingData& recording,
                                   const Stretch& stretch) {
    const StretchStatistics statistics = recording.Statistics(stretch.first, stretch.last);
    nlohmann::ordered_json summary = {
        {"file", path}, {"from", TimeJson(stretch.from)}, {"to", TimeJson(stretch.to)}};
    summary["duration_s"] =
        stretch.from && stretch.to ? double(stretch.to->ms - stretch.from->ms) / 1000 : 0.0;
    summary["readings"] = statistics.readings;
    for (std::size_t c = 0; c < kChannels.size(); ++c)
        summary[kChannelKeys[c]] = statistics.readings > 0
                                       ? ChannelJson(statistics.Of(kChannels[c]))
                                       : nlohmann::ordered_json();
    summary["energy_Wh"] = statistics.energyWh;
    summary["charge_Ah"] = statistics.chargeAh;
    nlohmann::ordered_json events = nlohmann::ordered_json::array();
    // The events in the half-open range [firstEvent, lastEvent).
    for (std::size_t e = stretch.firstEvent; e < stretch.lastEvent; ++e) {
        const RecordingEvent& event = recording.Events()[e];
        events.push_back({{"time", FormatRecordingTime(event.time)}, {"text", event.text}});
    }
    summary["events"] = std::move(events);
    return summary;
}

int RunSummary(const StationOptions& options) {
    const LoadedRecording loaded = LoadRecording(options.summaryFile);
    if (!loaded.recording) {
        std::fprintf(stderr, "%s\n", loaded.error.c_str());
        return 2;
    }
    ReportSkippedLines(*loaded.recording);
    const Stretch stretch = loaded.recording->StretchBetween(options.from, options.to);
    std::string problem = StretchProblem(options, *loaded.recording, stretch);
    // The export is tried only for a sound stretch. ExportStretch can fill problem, and a failed
    // export then returns 2 like the other problems.
    if (problem.empty() && !options.exportFile.empty())
        ExportStretch(options.summaryFile, *loaded.recording, stretch, options.exportFile, problem);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 2;
    }
    const std::string json =
        SummaryJson(options.summaryFile, *loaded.recording, stretch)
            .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::printf("%s\n", json.c_str());
    return 0;
}

#pragma once
// psu-station --summary: the statistics of a recording, or of a stretch of it, as one JSON object
// on standard output, for scripts. Lines that could not be read are named on standard error.

#include <string>

#include <nlohmann/json.hpp>

#include "StationOptions.h"
#include "review/RecordingData.h"

// The object for the stretch: file, from, to, duration_s, readings, the three channels'
// {min, max, mean, rms, std} (null without readings), energy_Wh, charge_Ah, events.
nlohmann::ordered_json SummaryJson(const std::string& path, const RecordingData& recording,
                                   const Stretch& stretch);

// Reads options.summaryFile, prints its summary and writes the export that options ask for.
// Returns 0, or 2 when the file cannot be read, the stretch lies reversed or outside the file's
// rows, or the export cannot be written.
int RunSummary(const StationOptions& options);

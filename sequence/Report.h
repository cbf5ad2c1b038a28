#pragma once
// The report of one run: a JSON file for machines and an HTML file for people (its charts of
// voltage and current as inline SVG, so that it reads and prints without any other file), both
// under <base>/<year>/<month>/<yyyy-mm-dd_hhmmss>_<unit>.

#include <optional>
#include <string>
#include <vector>

#include "sequence/Sequencer.h"

// What the report says besides the run's result.
struct ReportContext {
    std::string unit;         // the serial number entered; empty: none
    std::string operatorName; // who ran it; empty: not given
    std::string software;     // the program's name and version
    std::string host;         // the station's network name
    std::string sequenceFile; // the file's name, without its folder
    std::string sequenceSha256;
    std::vector<SequenceStep> steps; // as the file has them: setpoints and limits
    SupplyIdentity supply;
    std::string recording; // the run's CSV recording, relative to AppDir when under it; or empty
    SequenceOptions options;
};

// The unit's part of the file names: "unit" when none was given; characters that a file name
// cannot hold become "_"; at most kMaxUnitNameBytes bytes, never cutting a character.
inline constexpr std::size_t kMaxUnitNameBytes = 64;
std::string ReportUnitName(const std::string& unit);

std::string ReportJson(const SequenceResult& result, const ReportContext& context);
std::string ReportHtml(const SequenceResult& result, const ReportContext& context);

struct ReportFiles {
    std::string json, html; // empty when not written
    std::string problem;    // why not, for the operator
};

// Writes both files under base (ending in the separator). A name already taken gets "_2", "_3"…
ReportFiles WriteReport(const std::string& base, const SequenceResult& result,
                        const ReportContext& context);

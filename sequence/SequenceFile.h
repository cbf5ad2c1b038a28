#pragma once
// The sequence file: a CSV table of steps that a test engineer writes in a spreadsheet. A file is
// taken whole or refused whole, with the line, the column and the reason, before anything is sent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "worker/CommandPath.h"

// Limits on every reading of a step once its settle time has passed; empty: not checked.
struct StepLimits {
    std::optional<double> vMin, vMax, iMin, iMax, pMax;
};

struct SequenceStep {
    std::string name;
    std::optional<double> voltage; // sent at the step's start; empty: unchanged
    std::optional<double> current;
    double seconds = 0;     // at least 1
    double rampSeconds = 0; // 0: the voltage is sent at once
    double settleSeconds = 2;
    StepLimits limits;
    std::optional<bool> output; // switched at the step's start; empty: unchanged
    // The protection thresholds, set at the step's start before its setpoints; empty: unchanged.
    std::optional<double> overVolts, overAmperes;
    std::string notes; // the notes column's text, for the report; never sent
    int line = 0;      // the file's line, for messages
};

// Why a file is refused; column is empty when the fault is not in one column.
struct SequenceRefusal {
    int line = 0;
    std::string column;
    std::string reason;
    // "line 3, column voltage_V: …", as the operator reads it.
    std::string Message() const;
};

struct ParsedSequence {
    std::vector<SequenceStep> steps;        // empty when refused
    std::optional<SequenceRefusal> refusal; // set when the file is refused
};

// At most this many bytes and steps: a larger file is not a sequence anyone wrote by hand.
inline constexpr std::size_t kMaxSequenceFileBytes = 1 << 20;
inline constexpr std::size_t kMaxSequenceSteps = 10000;

// Parses the whole text (UTF-8, an optional BOM, LF or CR LF lines).
ParsedSequence ParseSequence(std::string_view text);

// The first setpoint above the supply's rated values once rounded to its step, or the first
// protection threshold for a supply that has none, refused before the start.
std::optional<SequenceRefusal> CheckAgainstRatings(const std::vector<SequenceStep>& steps,
                                                   const SettingFacts& supply);

// The first step that switches the output, refused before the start for a supply without an
// output switch.
std::optional<SequenceRefusal> CheckOutputSwitch(const std::vector<SequenceStep>& steps,
                                                 bool hasOutputSwitch);

// The file's bytes, or a refusal (line 0) when it cannot be read or is too large.
std::optional<SequenceRefusal> ReadSequenceFile(const std::string& path, std::string& content);

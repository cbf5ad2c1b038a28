// The sequence file parser on any bytes: it never fails other than by a refusal; a refusal names
// a line the text has; an accepted file's steps keep every rule of the format.

#include <algorithm>
#include <cmath>

#include "fuzz/FuzzSupport.h"
#include "sequence/SequenceFile.h"

namespace {

// Feeds arbitrary bytes to ParseSequence and checks its result with fuzz::Check. A refused parse
// must give no steps, a non-empty reason, and a line from 0 to the text's line count. An accepted
// parse must give steps that each pass CheckStep, with lines strictly rising and within the text.
// NonNegative passes an absent value and rejects NaN, infinities and negatives.
bool NonNegative(const std::optional<double>& value) {
    return !value || (std::isfinite(*value) && *value >= 0);
}

// Limit pairs are compared only when both ends are set; a non-zero ramp needs a voltage.
void CheckStep(const SequenceStep& step) {
    fuzz::Check(!step.name.empty(), "a step without a name was accepted");
    fuzz::Check(step.seconds >= 1, "a step shorter than a second was accepted");
    fuzz::Check(step.rampSeconds >= 0 && step.rampSeconds <= step.seconds,
                "a ramp longer than its step was accepted");
    fuzz::Check(step.rampSeconds == 0 || step.voltage, "a ramp without a voltage was accepted");
    const StepLimits& l = step.limits;
    for (const auto* value :
         {&step.voltage, &step.current, &l.vMin, &l.vMax, &l.iMin, &l.iMax, &l.pMax})
        fuzz::Check(NonNegative(*value), "a negative or non-finite number was accepted");
    fuzz::Check(!(l.vMin && l.vMax && *l.vMin > *l.vMax), "crossed voltage limits accepted");
    fuzz::Check(!(l.iMin && l.iMax && *l.iMin > *l.iMax), "crossed current limits accepted");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz::AsText(data, size);
    const ParsedSequence parsed = ParseSequence(text);
    // Newlines plus one: "a\nb\n" counts 3 lines, and empty text counts 1.
    const auto lines = std::count(text.begin(), text.end(), '\n') + 1;
    if (parsed.refusal) {
        fuzz::Check(parsed.steps.empty(), "a refused file gave steps");
        fuzz::Check(parsed.refusal->line >= 0 && parsed.refusal->line <= lines,
                    "a refusal names a line the text does not have");
        fuzz::Check(!parsed.refusal->reason.empty(), "a refusal without a reason");
        return 0;
    }
    fuzz::Check(!parsed.steps.empty(), "an accepted file without steps");
    // Starting at 0 forces the first step's line to be at least 1.
    int lastLine = 0;
    for (const SequenceStep& step : parsed.steps) {
        CheckStep(step);
        fuzz::Check(step.line > lastLine && step.line <= lines, "steps out of their lines");
        lastLine = step.line;
    }
    return 0;
}

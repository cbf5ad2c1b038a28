#include "common/Decimal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace {

constexpr int kMaxStepDecimals = 6;

// A product that is meant to be whole but carries binary error (0.1 × 10 = 1.0000000000000002).
bool NearlyWhole(double value) {
    return std::abs(value - std::round(value)) < 1e-9 * std::max(1.0, std::abs(value));
}

double PowerOfTen(int decimals) {
    return std::pow(10.0, decimals);
}

} // namespace

std::string FixedText(double value, int decimals) {
    // Wide enough for the largest double in fixed notation with decimals to spare.
    std::array<char, 400> buffer{};
    const int places = std::clamp(decimals, 0, 60);
    // + 0.0 turns a negative zero into a positive one; a value that rounds to zero is written
    // without its sign too.
    double shown = value + 0.0;
    if (std::isfinite(shown) && std::abs(shown) * PowerOfTen(places) < 0.5)
        shown = 0.0;
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), shown,
                                         std::chars_format::fixed, places);
    return ec == std::errc() ? std::string(buffer.data(), end) : std::string("nan");
}

std::optional<int> StepDecimals(double step) {
    if (!std::isfinite(step) || step <= 0)
        return std::nullopt;
    for (int decimals = 0; decimals <= kMaxStepDecimals; ++decimals)
        if (NearlyWhole(step * PowerOfTen(decimals)))
            return decimals;
    return std::nullopt;
}

std::optional<int> DecimalsOfStep(double step) {
    const std::optional<int> decimals = StepDecimals(step);
    if (decimals && std::abs(step * PowerOfTen(*decimals) - 1) < 1e-9)
        return decimals;
    return std::nullopt;
}

double RoundToStep(double value, double step) {
    const std::optional<int> decimals = StepDecimals(step);
    if (!decimals || !std::isfinite(value))
        return value;
    // In whole units of the last decimal, so that the grid and the value are exact integers.
    const double scale = PowerOfTen(*decimals);
    const double unitsPerStep = std::round(step * scale);
    const double steps = value * scale / unitsPerStep;
    // A half step within binary error is a half step: 12.25 / 0.1 = 122.49999999999999.
    const double nudge = std::copysign(1e-9 * std::max(1.0, std::abs(steps)), steps);
    return std::round(steps + nudge) * unitsPerStep / scale + 0.0;
}

std::string StepText(double value, double step, int minDecimals) {
    const int decimals = std::max(StepDecimals(step).value_or(minDecimals), minDecimals);
    return FixedText(RoundToStep(value, step), decimals);
}

char CsvDecimalMark(std::string_view field, char separator) {
    return separator == ';' && field.find('.') == std::string_view::npos ? ',' : '.';
}

#pragma once
// Decimal numbers as the wire, the files and the supply's steps need them: never through the C
// locale, so that a window started under a decimal-comma locale writes and rounds exactly as a
// station started under "C" does.

#include <optional>
#include <string>
#include <string_view>

// The value with that many decimals and "." as the mark ("12.50"), whatever the locale; "-0.00"
// is written "0.00". Non-finite values come out as "nan" or "inf", which no reader takes as a
// number.
std::string FixedText(double value, int decimals);

// How many decimals a step has: 0.01 → 2, 0.005 → 3, 1 → 0; empty for a step that is not a
// positive decimal of at most six places.
std::optional<int> StepDecimals(double step);

// The decimals of a step of the form 10^-n (1, 0.1, 0.01 …), the only steps a register supply
// scales by; empty for any other.
std::optional<int> DecimalsOfStep(double step);

// The value on the step's grid, decimal rounding half away from zero (12.25 to 0.1 → 12.3,
// 0.05 → 0.1, -0.05 → -0.1), whatever binary fraction the value carries; a step that is not a
// positive decimal leaves the value as it is.
double RoundToStep(double value, double step);

// The value rounded to the step, written with the step's decimals but never fewer than
// minDecimals ("12.50" for 12.5 at 0.01; "1.234" at 0.001).
std::string StepText(double value, double step, int minDecimals = 0);

// The decimal mark of a number field in a CSV file with that separator: in a ";"-separated file a
// spreadsheet in a decimal-comma locale writes "12,5", so a comma there is the mark unless the
// field holds a point; elsewhere it is the point.
char CsvDecimalMark(std::string_view field, char separator);

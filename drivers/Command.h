#pragma once
// The program's own command lines, as the window, a sequence and the remote control queue them,
// read back as what they ask for, so that a driver of another family can carry them out.

#include <optional>
#include <string>

namespace drivers {

struct SupplyCommand {
    enum class Kind { Voltage, Current, Memory, Output };
    Kind kind = Kind::Voltage;
    double value = 0; // volts, amperes, the memory's number, or 1/0 for the output
};

// "SOUR:VOLT 12.50", "SOUR:CURR 1.00", "SOUR:APPLY M2", "OUTP ON" / "OUTP OFF"; empty for any
// other line.
std::optional<SupplyCommand> ParseCommandLine(const std::string& line);

// The line that asks for the output on or off.
std::string OutputLine(bool on);

// The line that recalls memory 1 to 9: "SOUR:APPLY M2".
std::string MemoryLine(int memory);

} // namespace drivers

#pragma once
// The program's own command lines, as the window, a sequence and the remote control queue them,
// read back as what they ask for, so that a driver of another family can carry them out.

#include <optional>
#include <string>

namespace drivers {

struct SupplyCommand {
    // OverVoltage, OverCurrent: the protection thresholds, where the family has them.
    enum class Kind { Voltage, Current, Memory, Output, OverVoltage, OverCurrent };
    Kind kind = Kind::Voltage;
    double value = 0; // volts, amperes, the memory's number, or 1/0 for the output
};

// A threshold, not a setpoint: only a family with Has().protectionLimits carries it out.
inline bool IsProtectionLimit(SupplyCommand::Kind kind) {
    return kind == SupplyCommand::Kind::OverVoltage || kind == SupplyCommand::Kind::OverCurrent;
}

// "SOUR:VOLT 12.50", "SOUR:CURR 1.00", "SOUR:APPLY M2", "OUTP ON" / "OUTP OFF",
// "SOUR:VOLT:PROT 33.00", "SOUR:CURR:PROT 5.500"; empty for any other line.
std::optional<SupplyCommand> ParseCommandLine(const std::string& line);

// The line that asks for the output on or off.
std::string OutputLine(bool on);

// The prefixes of the thresholds' lines, the value after them.
inline constexpr const char* kOverVoltagePrefix = "SOUR:VOLT:PROT ";
inline constexpr const char* kOverCurrentPrefix = "SOUR:CURR:PROT ";

// The line that recalls memory 1 to 9: "SOUR:APPLY M2".
std::string MemoryLine(int memory);

} // namespace drivers

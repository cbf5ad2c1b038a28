#pragma once
// The IEEE 488.2 / SCPI message as this server reads it: one line (LF, or CR LF), commands
// separated by ";", each a header (keywords in short or long form, any case, optional ones left
// out; ":" at the start goes back to the root, otherwise a command continues the previous one's
// branch) and its parameters separated by ",". Pure: no supply, no state beyond one message.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scpi {

enum class CommandId {
    Identify,
    ClearStatus,
    OperationComplete,
    Wait,
    Reset,
    Recall,
    SystemError,
    SystemVersion,
    Voltage,
    Current,
    VoltageProtection,
    CurrentProtection,
    MeasureVoltage,
    MeasureCurrent,
    MeasurePower,
    Output,
    OutputMode,
    OutputTrip,
    InstrumentSelect,
    InstrumentNumber,
    InstrumentCatalog,
};

struct Parameter {
    std::string text; // a quoted string without its quotes, else as written, trimmed
    bool quoted = false;
};

struct Command {
    CommandId id = CommandId::Identify;
    bool query = false;
    std::vector<Parameter> parameters;
    std::string text; // the command as written, trimmed: for the recordings' events
};

// One command of a message, or the error that ended the message's parsing there.
struct ParsedUnit {
    std::optional<Command> command;
    int error = 0; // -102 or -113 when command is empty
};

// Every command of the message in order; a unit that does not parse is the last one, since the
// rest of the message cannot be trusted. An empty message (or an empty command between two ";")
// gives nothing.
std::vector<ParsedUnit> ParseMessage(std::string_view message);

// A parameter's number: decimal, locale-free, with an optional exponent; MIN and MAX (short or
// long form) where the caller allows them, as the bounds given.
struct NumberBounds {
    double min = 0;
    double max = 0;
};
std::optional<double> NumberOf(const Parameter& parameter,
                               const std::optional<NumberBounds>& bounds = std::nullopt);

// ON/OFF/1/0, any case; empty for anything else.
std::optional<bool> BooleanOf(const Parameter& parameter);

// MIN or MAX (short or long form, any case) as written; empty for anything else.
std::optional<bool> IsMaximum(const Parameter& parameter);

// A number as it goes on the wire: shortest form that reads back the same, "." as the mark.
std::string WireNumber(double value);

} // namespace scpi

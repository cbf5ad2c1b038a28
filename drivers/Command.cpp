/*
 * Turns one command line into a SupplyCommand and builds the output and memory-recall lines.
 * ParseCommandLine tries its forms in a fixed order: set voltage, set current, over-voltage,
 * over-current, memory recall, then output on or off; the first match decides. The numeric tails
 * go through MeasurementToDouble, and a tail that does not convert or is not finite gives no
 * command. OutputLine and MemoryLine produce the very texts that ParseCommandLine matches.
 */
#include "drivers/Command.h"

#include <cmath>
#include <string_view>

#include "common/Errors.h"
#include "protocol/Protocol.h"

namespace drivers {

namespace {

constexpr std::string_view kMemoryPrefix = "SOUR:APPLY M";

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Both a conversion error and an infinite or NaN result become nullopt, so the caller sees one
// kind of failure.
std::optional<double> Number(std::string_view text) {
    try {
        const double value = MeasurementToDouble(std::string(text));
        if (std::isfinite(value))
            return value;
    } catch (const EConvertError&) {
    }
    return std::nullopt;
}

std::optional<SupplyCommand> WithValue(SupplyCommand::Kind kind, std::string_view text) {
    const std::optional<double> value = Number(text);
    if (!value)
        return std::nullopt;
    return SupplyCommand{kind, *value};
}

} // namespace

std::optional<SupplyCommand> ParseCommandLine(const std::string& line) {
    const std::string_view text = line;
    // Everything after the matched prefix is passed to Number unchanged. A prefix whose tail does
    // not parse returns nullopt at once; the later forms are not tried.
    if (StartsWith(text, CmdSetVoltagePrefix))
        return WithValue(SupplyCommand::Kind::Voltage,
                         text.substr(std::string_view(CmdSetVoltagePrefix).size()));
    if (StartsWith(text, CmdSetCurrentPrefix))
        return WithValue(SupplyCommand::Kind::Current,
                         text.substr(std::string_view(CmdSetCurrentPrefix).size()));
    if (StartsWith(text, kOverVoltagePrefix))
        return WithValue(SupplyCommand::Kind::OverVoltage,
                         text.substr(std::string_view(kOverVoltagePrefix).size()));
    if (StartsWith(text, kOverCurrentPrefix))
        return WithValue(SupplyCommand::Kind::OverCurrent,
                         text.substr(std::string_view(kOverCurrentPrefix).size()));
    // Exactly one digit from 1 to 9 must follow the prefix: "SOUR:APPLY M3" gives Memory 3, while
    // "M0" or "M12" give nothing.
    if (StartsWith(text, kMemoryPrefix) && text.size() == kMemoryPrefix.size() + 1 &&
        text.back() >= '1' && text.back() <= '9')
        return SupplyCommand{SupplyCommand::Kind::Memory, double(text.back() - '0')};
    // An exact comparison, so a trailing space or lower case is not accepted.
    if (text == OutputLine(true))
        return SupplyCommand{SupplyCommand::Kind::Output, 1};
    if (text == OutputLine(false))
        return SupplyCommand{SupplyCommand::Kind::Output, 0};
    return std::nullopt;
}

std::string OutputLine(bool on) {
    return on ? "OUTP ON" : "OUTP OFF";
}

std::string MemoryLine(int memory) {
    return std::string(kMemoryPrefix) + std::to_string(memory);
}

} // namespace drivers

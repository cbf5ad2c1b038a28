/*
 * Answers the program's own command set one line at a time. Answer turns a cut line into ERR;
 * otherwise Evaluate matches the exact text against the identity query, the readings query, the
 * voltage and current settings and the preset recall, and anything else gets ERR. Settings and
 * presets reply through Acknowledge, which honours noAck, and the identity and readings can be
 * replaced by the garbage line under the policy. The Supply is shared with the rest of the program
 * and is changed by settings and presets.
 */
#include "Responder.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace sim {
namespace {

const std::string kOk = "OK";
const std::string kError = "ERR";

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string Trim(const std::string& text) {
    // Only spaces are stripped; a tab stays in the text and makes ParseNumber refuse the value.
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::optional<double> ParseNumber(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The whole text must be one finite number: "12.5" gives 12.5, while "12.5V" stops before the
    // V and is refused. From_chars takes no leading '+', so "+5" is refused too.
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

bool SpoilNow(const ResponderPolicy& policy, bool& identityAnswered) {
    // The flag is set on every identity reply, spoiled or not, so only the very first *IDN? can
    // ever be spoiled.
    const bool first = !identityAnswered;
    identityAnswered = true;
    return policy.spoilIdentity && first;
}

Responder::Responder(Supply& supply, std::string serialNumber, ResponderPolicy policy)
    : supply_(supply), serialNumber_(std::move(serialNumber)), policy_(policy) {}

std::optional<std::string> Responder::Answer(const ReceivedLine& line) {
    // A cut line is never taken for the command its beginning looks like.
    auto reply = line.truncated ? kError : Evaluate(line.text);
    // The command is evaluated before this check, so a silent supply still applies settings and
    // presets; it only withholds the reply.
    if (policy_.silent)
        return std::nullopt;
    return reply;
}

std::optional<std::string> Responder::Evaluate(const std::string& line) {
    static const std::string kVoltage = "SOUR:VOLT ";
    static const std::string kCurrent = "SOUR:CURR ";
    static const std::string kPreset = "SOUR:APPLY M";
    if (line == "*IDN?")
        return SpoilNow(policy_, identityAnswered_) ? kGarbageLine : Identity();
    if (line == "READ:ALL?")
        return Readings();
    if (StartsWith(line, kVoltage))
        return SetPoint(line.substr(kVoltage.size()), &Supply::SetVoltage);
    if (StartsWith(line, kCurrent))
        return SetPoint(line.substr(kCurrent.size()), &Supply::SetCurrent);
    // The preset number is the last character's distance from '0', so "SOUR:APPLY M3" asks for
    // preset 3. Any other single character passes its own offset to ApplyPreset.
    if (StartsWith(line, kPreset) && line.size() == kPreset.size() + 1)
        return Acknowledge(supply_.ApplyPreset(line.back() - '0'));
    return kError;
}

std::string Responder::Identity() const {
    return "PSU,SIM,1," + serialNumber_ + ",V1.0," + supply_.model();
}

std::string Responder::Readings() {
    const Reading reading = supply_.Measure();
    // The measurement is taken and counted before the check, so with garbleEvery 3 the third,
    // sixth and later multiples are garbled.
    ++readingsCount_;
    if (policy_.garbleEvery > 0 && readingsCount_ % policy_.garbleEvery == 0)
        return kGarbageLine;
    char text[96];
    // Two decimals each, in the order volts, amperes, watts: "12.00,0.50,6.00".
    std::snprintf(text, sizeof text, "%.2f,%.2f,%.2f", reading.volts, reading.amperes,
                  reading.watts);
    return text;
}

std::optional<std::string> Responder::Acknowledge(bool applied) const {
    if (policy_.noAck)
        return std::nullopt;
    return applied ? kOk : kError;
}

std::optional<std::string> Responder::SetPoint(const std::string& valueText,
                                               void (Supply::*set)(double)) {
    const auto value = ParseNumber(Trim(valueText));
    if (value)
        (supply_.*set)(*value);
    return Acknowledge(value.has_value());
}

} // namespace sim

/*
 * Answers the HCS command set on a simulated Supply. Answer drops truncated lines, and Evaluate
 * matches each CR-ended command, either changing the supply or formatting its values as
 * fixed-width digit strings followed by OK CR. The model text given at construction fixes the
 * current decimals that SetPoint, Settings and Readings all use. readingsCount_ counts GETD
 * replies for the garble fault.
 */
#include "HcsResponder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sim {
namespace {

const std::string kOk = "OK\r";

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool ThreeDigits(const std::string& text) {
    return text.size() == 3 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

constexpr int kVoltDecimals = 1;

long InSteps(double value, int decimals) {
    return std::lround(value * std::pow(10.0, decimals));
}

// The HCS-31xx series' document gives current in hundredths (settings) and thousandths (readings).
int CurrentDecimals(const std::string& model) {
    return StartsWith(model, "HCS-31") ? 2 : 1;
}

std::string WithData(const std::string& data) {
    return data + "\r" + kOk;
}

} // namespace

// model is moved into model_ before currentDecimals_ is computed, so CurrentDecimals must read
// model_. This works because model_ is declared before currentDecimals_.
HcsResponder::HcsResponder(Supply& supply, std::string model, ResponderPolicy policy)
    : supply_(supply), model_(model.empty() ? "SIM-HCS" : std::move(model)),
      currentDecimals_(CurrentDecimals(model_)), policy_(policy) {}

std::optional<std::string> HcsResponder::Answer(const ReceivedLine& line) {
    std::optional<std::string> reply = line.truncated ? std::nullopt : Evaluate(line.text);
    // The command has already been evaluated, so a silent supply still takes settings; only the
    // reply is dropped.
    if (policy_.silent)
        return std::nullopt;
    return reply;
}

std::optional<std::string> HcsResponder::Evaluate(const std::string& command) {
    // A spoiled reply is cut short, as --garble-every cuts a reading.
    if (command == "GMOD")
        return SpoilNow(policy_, identityAnswered_) ? WithData(model_).substr(0, 4)
                                                    : WithData(model_);
    if (command == "GMAX" && policy_.noRatings)
        return std::nullopt;
    if (command == "GMAX")
        return WithData(Settings(supply_.RatedVolts(), supply_.RatedAmperes()));
    if (command == "GETS")
        return WithData(Settings(supply_.VoltageSet(), supply_.CurrentSet()));
    if (command == "GETD")
        return Readings();
    if (StartsWith(command, "VOLT"))
        return SetPoint(command.substr(4), kVoltDecimals, &Supply::SetVoltage);
    if (StartsWith(command, "CURR"))
        return SetPoint(command.substr(4), currentDecimals_, &Supply::SetCurrent);
    if (command == "SOUT0" || command == "SOUT1") {
        supply_.SetOutput(command.back() == '0');
        return kOk;
    }
    // RUNM0..RUNM2 map to presets 1..3, and a preset the supply refuses gets no reply rather than
    // OK.
    if (command.size() == 5 && StartsWith(command, "RUNM") && command[4] >= '0' &&
        command[4] <= '2')
        return supply_.ApplyPreset(command[4] - '0' + 1) ? std::optional(kOk) : std::nullopt;
    if (command == "SESS" || command == "ENDS")
        return kOk;
    return std::nullopt;
}

std::optional<std::string> HcsResponder::SetPoint(const std::string& digits, int decimals,
                                                  void (Supply::*set)(double)) {
    // Only exactly three digits are taken, so "VOLT12.7" or "VOLT 127" gets no reply and changes
    // nothing.
    if (!ThreeDigits(digits))
        return std::nullopt;
    (supply_.*set)(std::stoi(digits) / std::pow(10.0, decimals));
    return kOk;
}

std::string HcsResponder::Settings(double volts, double amperes) const {
    char text[32];
    // InSteps rounds to whole steps: 36.2 V gives 362 and 1.5 A with one decimal gives 15, padded
    // to "362015".
    std::snprintf(text, sizeof text, "%03ld%03ld", InSteps(volts, kVoltDecimals),
                  InSteps(amperes, currentDecimals_));
    return text;
}

std::string HcsResponder::Readings() {
    const Reading reading = supply_.Measure();
    char data[32];
    // Readings carry one more decimal than settings. 12.34 V gives 1234, and 1.234 A with one
    // setting decimal gives 0123. The last digit is 1 only while the output is on in constant
    // current, so the result is "123401231".
    std::snprintf(data, sizeof data, "%04ld%04ld%d", InSteps(reading.volts, kVoltDecimals + 1),
                  InSteps(reading.amperes, currentDecimals_ + 1),
                  supply_.OutputOn() && supply_.ConstantCurrent() ? 1 : 0);
    std::string reply = WithData(data);
    // The fault of --garble-every: every Nth reading is cut short.
    ++readingsCount_;
    // The count grows on every GETD, garbled or not. With garbleEvery 3, the 3rd, 6th, ... replies
    // keep only their first 4 bytes, which also drops the trailing OK.
    if (policy_.garbleEvery > 0 && readingsCount_ % policy_.garbleEvery == 0)
        reply.resize(4);
    return reply;
}

} // namespace sim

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

// Two values in tenths, three digits each: "362150".
std::string Tenths(double first, double second) {
    char text[32];
    std::snprintf(text, sizeof text, "%03ld%03ld", std::lround(first * 10),
                  std::lround(second * 10));
    return text;
}

std::string WithData(const std::string& data) {
    return data + "\r" + kOk;
}

} // namespace

HcsResponder::HcsResponder(Supply& supply, std::string model, ResponderPolicy policy)
    : supply_(supply), model_(model.empty() ? "SIM-HCS" : std::move(model)), policy_(policy) {}

std::optional<std::string> HcsResponder::Answer(const ReceivedLine& line) {
    std::optional<std::string> reply = line.truncated ? std::nullopt : Evaluate(line.text);
    if (policy_.silent)
        return std::nullopt;
    return reply;
}

std::optional<std::string> HcsResponder::Evaluate(const std::string& command) {
    if (command == "GMOD")
        return WithData(model_);
    if (command == "GMAX")
        return WithData(Tenths(supply_.RatedVolts(), supply_.RatedAmperes()));
    if (command == "GETS")
        return WithData(Tenths(supply_.VoltageSet(), supply_.CurrentSet()));
    if (command == "GETD")
        return Readings();
    if (StartsWith(command, "VOLT"))
        return SetPoint(command.substr(4), &Supply::SetVoltage);
    if (StartsWith(command, "CURR"))
        return SetPoint(command.substr(4), &Supply::SetCurrent);
    if (command == "SOUT0" || command == "SOUT1") {
        supply_.SetOutput(command.back() == '0');
        return kOk;
    }
    if (command.size() == 5 && StartsWith(command, "RUNM") && command[4] >= '0' &&
        command[4] <= '2')
        return supply_.ApplyPreset(command[4] - '0' + 1) ? std::optional(kOk) : std::nullopt;
    if (command == "SESS" || command == "ENDS")
        return kOk;
    return std::nullopt;
}

std::optional<std::string> HcsResponder::SetPoint(const std::string& digits,
                                                  void (Supply::*set)(double)) {
    if (!ThreeDigits(digits))
        return std::nullopt;
    (supply_.*set)(std::stoi(digits) / 10.0);
    return kOk;
}

std::string HcsResponder::Readings() {
    const Reading reading = supply_.Measure();
    char data[32];
    std::snprintf(data, sizeof data, "%04ld%04ld%d", std::lround(reading.volts * 100),
                  std::lround(reading.amperes * 100),
                  supply_.OutputOn() && supply_.ConstantCurrent() ? 1 : 0);
    std::string reply = WithData(data);
    // The fault of --garble-every: every Nth reading is cut short.
    ++readingsCount_;
    if (policy_.garbleEvery > 0 && readingsCount_ % policy_.garbleEvery == 0)
        reply.resize(4);
    return reply;
}

} // namespace sim

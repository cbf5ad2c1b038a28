/*
 * Answers the KA command set on a simulated Supply. Answer evaluates each pause-ended command,
 * then runs the over-current trip, then drops the reply if the policy is silent. Queries return
 * fixed-width numbers or one status byte; settings, memories, OCP and beep change state quietly
 * and return nothing. The five memories and the OCP and beep switches are kept in this responder,
 * not in the supply. readingsCount_ counts VOUT1? replies for the garble fault.
 */
#include "KaResponder.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace sim {
namespace {

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::optional<double> Number(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars takes no leading '+' or whitespace, and trailing text, infinity or NaN make the
    // value unusable, so "12.5V" is ignored.
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Five characters, as the family's replies have: "12.00" volts, "1.000" amperes.
std::string Volts(double value) {
    char text[32];
    // Zero-padded to width five: 5 V gives "05.00" and 12 V gives "12.00".
    std::snprintf(text, sizeof text, "%05.2f", value);
    return text;
}

std::string Amperes(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%05.3f", value);
    return text;
}

std::string DefaultIdentity(const Supply& supply) {
    char text[64];
    // Rated 30 V and 5 A give "SIMKA3005PV1.0".
    std::snprintf(text, sizeof text, "SIMKA%02d%02dPV1.0", supply.RatedVolts(),
                  supply.RatedAmperes());
    return text;
}

} // namespace

KaResponder::KaResponder(Supply& supply, std::string identity, ResponderPolicy policy)
    : supply_(supply), identity_(identity.empty() ? DefaultIdentity(supply) : std::move(identity)),
      policy_(policy) {
    // The family comes up with its output off.
    supply_.SetOutput(false);
}

std::optional<std::string> KaResponder::Answer(const ReceivedLine& line) {
    std::optional<std::string> reply = line.truncated ? std::nullopt : Evaluate(line.text);
    // The trip runs after every command, truncated ones included, and after the reply is built, so
    // a reply still shows the state from before the trip.
    Trip();
    if (policy_.silent)
        return std::nullopt;
    return reply;
}

std::optional<std::string> KaResponder::Evaluate(const std::string& command) {
    if (command == "*IDN?")
        return SpoilNow(policy_, identityAnswered_) ? kGarbageLine : identity_;
    if (command == "VSET1?")
        return Volts(supply_.VoltageSet());
    if (command == "ISET1?")
        return Amperes(supply_.CurrentSet());
    if (command == "VOUT1?")
        return CutWhenDue(Volts(supply_.Measure().volts));
    if (command == "IOUT1?")
        return Amperes(supply_.Measure().amperes);
    if (command == "STATUS?")
        return std::string(1, Status());
    if (StartsWith(command, "VSET1:"))
        SetPoint(command.substr(6), &Supply::SetVoltage);
    else if (StartsWith(command, "ISET1:"))
        SetPoint(command.substr(6), &Supply::SetCurrent);
    else if (command == "OUT1" || command == "OUT0")
        supply_.SetOutput(command.back() == '1');
    else if (command == "OCP1" || command == "OCP0")
        overCurrentProtection_ = command.back() == '1';
    else if (command == "BEEP1" || command == "BEEP0")
        beep_ = command.back() == '1';
    else if (const int recalled = MemoryNumber(command, "RCL")) {
        // MemoryNumber returns 0 when the command names no memory, so this branch runs only for
        // 1..5 and the index stays in range.
        supply_.SetVoltage(memories_[recalled - 1].volts);
        supply_.SetCurrent(memories_[recalled - 1].amperes);
    } else if (const int saved = MemoryNumber(command, "SAV"))
        memories_[saved - 1] = {supply_.VoltageSet(), supply_.CurrentSet()};
    // Settings, OVP1/OVP0 and anything unknown get no reply, as on the real units.
    return std::nullopt;
}

std::string KaResponder::CutWhenDue(const std::string& reply) {
    ++readingsCount_;
    // Only VOUT1? replies are counted; with garbleEvery 2, every second "12.00" goes out as "12.".
    if (policy_.garbleEvery > 0 && readingsCount_ % policy_.garbleEvery == 0)
        return reply.substr(0, 3);
    return reply;
}

void KaResponder::SetPoint(const std::string& value, void (Supply::*set)(double)) {
    if (const std::optional<double> number = Number(value))
        (supply_.*set)(*number);
}

int KaResponder::MemoryNumber(const std::string& command, const std::string& prefix) {
    if (command.size() != prefix.size() + 1 || !StartsWith(command, prefix))
        return 0;
    const char digit = command.back();
    return digit >= '1' && digit <= '5' ? digit - '0' : 0;
}

char KaResponder::Status() const {
    // Constant voltage with beep and output on gives 0x01 | 0x10 | 0x40 = 0x51.
    unsigned char bits = 0;
    if (!supply_.ConstantCurrent())
        bits |= 0x01; // constant voltage
    if (beep_)
        bits |= 0x10;
    if (supply_.OutputOn())
        bits |= 0x40;
    return static_cast<char>(bits);
}

void KaResponder::Trip() {
    if (overCurrentProtection_ && supply_.OutputOn() && supply_.ConstantCurrent())
        supply_.SetOutput(false);
}

} // namespace sim

/*
 * Implements the SCPI family. Answer hands each line to EvaluateMessage, which splits it at
 * semicolons, rebuilds each unit's full header from the running path, and passes the canonical
 * header and the parameter to Evaluate. Settings change the shared Supply, and CheckProtection
 * then compares the measured output with the over-voltage and over-current thresholds, switching
 * the output off when one is exceeded. Failed commands push an entry onto the error queue instead
 * of replying, and SYST:ERR? takes the entries oldest first. Only queries produce reply text,
 * joined with semicolons in message order.
 */
#include "ScpiResponder.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

namespace sim {
namespace {

// Queue entries in the SCPI "code,\"text\"" form; SYST:ERR? returns them verbatim.
const char* const kUndefinedHeader = "-113,\"Undefined header\"";
const char* const kIllegalValue = "-224,\"Illegal parameter value\"";
// A threshold may be set this far above the rating, and starts there.
constexpr double kProtectionMargin = 1.1;

std::string Upper(std::string text) {
    // The cast to unsigned char keeps toupper defined for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

std::string Trim(const std::string& text) {
    // Unlike the other family's Trim, tabs are stripped as well as spaces.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A node in its short form: the long forms the family uses, or the node as written.
std::string ShortNode(const std::string& node) {
    // Only these exact long forms are shortened. A partly abbreviated node such as "VOLTA" stays
    // as written and then matches no command.
    static const std::map<std::string, std::string> kLong = {{"SOURCE", "SOUR"},
                                                             {"VOLTAGE", "VOLT"},
                                                             {"CURRENT", "CURR"},
                                                             {"MEASURE", "MEAS"},
                                                             {"OUTPUT", "OUTP"},
                                                             {"INSTRUMENT", "INST"},
                                                             {"NSELECT", "NSEL"},
                                                             {"SYSTEM", "SYST"},
                                                             {"ERROR", "ERR"},
                                                             {"POWER", "POW"},
                                                             {"STATE", "STAT"},
                                                             {"LEVEL", "LEV"},
                                                             {"IMMEDIATE", "IMM"},
                                                             {"AMPLITUDE", "AMPL"},
                                                             {"SCALAR", "SCAL"},
                                                             {"LOCAL", "LOC"},
                                                             {"REMOTE", "REM"},
                                                             {"BEEPER", "BEEP"},
                                                             {"PROTECTION", "PROT"},
                                                             // A maker's own short form of POWer.
                                                             {"POWE", "POW"}};
    const auto found = kLong.find(node);
    return found == kLong.end() ? node : found->second;
}

bool Optional(const std::string& node, std::size_t index) {
    static const char* const kOptional[] = {"LEV", "IMM", "AMPL", "SCAL", "DC", "STAT", "NEXT"};
    // SOUR may only be dropped as the first node, and the others only after the first, so a lone
    // "LEV" is kept and stays an unknown header.
    return (index == 0 && node == "SOUR") ||
           (index > 0 &&
            std::find(std::begin(kOptional), std::end(kOptional), node) != std::end(kOptional));
}

std::optional<double> Number(const std::string& text) {
    double value = 0;
    // A leading '+' is skipped because from_chars does not take one: "+5" gives 5. A lone "+"
    // leaves nothing to parse and is refused.
    const char* begin = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string Fixed(double value) {
    char text[64];
    // Replies carry three decimals: 5 gives "5.000".
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

} // namespace

std::string CanonicalHeader(const std::string& header) {
    // Example: ":SOURce:VOLTage:LEVel?" becomes "SOURCE:VOLTAGE:LEVEL" with the query flag set.
    // SOURCE shortens to SOUR and is dropped at index 0, VOLTAGE becomes VOLT, and LEVEL becomes
    // LEV and is dropped, giving "VOLT?".
    std::string text = Upper(header);
    const bool query = !text.empty() && text.back() == '?';
    if (query)
        text.pop_back();
    if (!text.empty() && text[0] == ':')
        text.erase(0, 1);
    std::string canonical;
    std::size_t index = 0;
    // Using <= lets the loop take the node after the last colon, or the whole text when there is
    // no colon. A trailing colon adds an empty node, so "VOLT:" stays "VOLT:" and matches nothing.
    for (std::size_t start = 0; start <= text.size(); ++index) {
        const std::size_t colon = std::min(text.find(':', start), text.size());
        const std::string node = ShortNode(text.substr(start, colon - start));
        if (!Optional(node, index))
            canonical += (canonical.empty() ? "" : ":") + node;
        start = colon + 1;
    }
    return query ? canonical + "?" : canonical;
}

// Both thresholds start at the margin above the rating: a 30 V rating starts over-voltage
// protection at 33 V.
ScpiResponder::ScpiResponder(Supply& supply, const std::string& serialNumber, std::string identity,
                             ResponderPolicy policy)
    : supply_(supply),
      identity_(identity.empty() ? "SIM," + supply.model() + "," + serialNumber + ",1.0"
                                 : std::move(identity)),
      policy_(policy), overVolts_(supply.RatedVolts() * kProtectionMargin),
      overAmperes_(supply.RatedAmperes() * kProtectionMargin) {
    // A SCPI supply comes up with its output off.
    supply_.SetOutput(false);
}

std::optional<std::string> ScpiResponder::Answer(const ReceivedLine& line) {
    std::optional<std::string> reply =
        line.truncated ? Error(kUndefinedHeader) : EvaluateMessage(line.text);
    // Evaluation happens first, so a silent supply still applies settings and fills the error
    // queue.
    if (policy_.silent)
        return std::nullopt;
    return reply;
}

// A program message of units separated by semicolons (IEEE 488.2 compound message): a unit
// without a leading colon continues the path of the unit before it, a common command ('*') keeps
// it. The answers are one reply, in order, separated by semicolons.
std::optional<std::string> ScpiResponder::EvaluateMessage(const std::string& message) {
    // The result stays empty when no unit in the message is a query that answers.
    std::optional<std::string> replies;
    std::string path;
    std::size_t start = 0;
    // Because of <=, a trailing ';' yields an empty unit whose empty header queues -113.
    for (std::size_t end; start <= message.size(); start = end + 1) {
        end = std::min(message.find(';', start), message.size());
        const std::string unit = Trim(message.substr(start, end - start));
        const std::size_t blank = unit.find_first_of(" \t");
        std::string header = unit.substr(0, blank);
        // Path example: "SOUR:VOLT 5;CURR 1" gives the path "SOUR:" after the first unit, so the
        // second becomes "SOUR:CURR". A header without a colon sets an empty path, since rfind's
        // npos plus one is 0.
        if (!header.empty() && header[0] != '*') {
            if (header[0] != ':')
                header = path + header;
            path = header.substr(0, header.rfind(':') + 1);
        }
        const std::optional<std::string> reply = Evaluate(
            CanonicalHeader(header), blank == std::string::npos ? "" : Trim(unit.substr(blank)));
        if (reply)
            replies = replies ? *replies + ";" + *reply : *reply;
    }
    return replies;
}

std::optional<std::string> ScpiResponder::Evaluate(const std::string& header,
                                                   const std::string& parameter) {
    // The node without '?' lets one branch handle both a setting and its query.
    const bool query = !header.empty() && header.back() == '?';
    const std::string node = query ? header.substr(0, header.size() - 1) : header;
    if (header == "*IDN?")
        return SpoilNow(policy_, identityAnswered_) ? kGarbageLine : identity_;
    if (header == "*RST") {
        // The output goes off before preset 1 is recalled; a refused preset queues -224, but the
        // output stays off.
        supply_.SetOutput(false);
        return Recall("1");
    }
    if (header == "*CLS") {
        // Only the error queue is cleared; the settings and the output are untouched.
        errors_.clear();
        return std::nullopt;
    }
    if (header == "*OPC?")
        return "1";
    if (header == "*RCL")
        return Recall(parameter);
    if (node == "VOLT:PROT")
        return Threshold(overVolts_, supply_.RatedVolts(), parameter, query);
    if (node == "CURR:PROT")
        return Threshold(overAmperes_, supply_.RatedAmperes(), parameter, query);
    if (node == "VOLT")
        return Setting(&Supply::VoltageSet, &Supply::SetVoltage, supply_.RatedVolts(), parameter,
                       query);
    if (node == "CURR")
        return Setting(&Supply::CurrentSet, &Supply::SetCurrent, supply_.RatedAmperes(), parameter,
                       query);
    if (header == "MEAS:VOLT?" || header == "MEAS:CURR?" || header == "MEAS:POW?")
        return Measure(header[5]);
    if (header == "OUTP")
        return Output(Upper(parameter));
    if (header == "OUTP?")
        return supply_.OutputOn() ? "1" : "0";
    if (header == "INST:NSEL")
        return SelectChannel(parameter);
    // The selection is only remembered and reported; every channel reads and sets the same supply.
    if (header == "INST:NSEL?")
        return std::to_string(channel_);
    if (header == "SYST:ERR?")
        return NextError();
    // Front-panel lock and beeper: kept, without effect on the output.
    if (header == "SYST:LOC" || header == "SYST:REM")
        return std::nullopt;
    if (header == "SYST:BEEP")
        return Switch(Upper(parameter), beeper_);
    if (header == "SYST:BEEP?")
        return beeper_ ? "ON" : "OFF";
    return Error(kUndefinedHeader);
}

std::optional<std::string> ScpiResponder::Setting(double (Supply::*get)() const,
                                                  void (Supply::*set)(double), int rated,
                                                  const std::string& parameter, bool query) {
    const std::string word = Upper(parameter);
    if (query) {
        // A supply that does not know the parameter takes the query as an unknown header.
        if ((word == "MAX" || word == "MAXIMUM") && policy_.noRatings)
            return Error(kUndefinedHeader);
        if (word == "MAX" || word == "MAXIMUM")
            return Fixed(rated);
        if (word == "MIN" || word == "MINIMUM")
            return Fixed(0);
        // A query with any other parameter is refused with -224 and produces no reply.
        return word.empty() ? std::optional(Fixed((supply_.*get)())) : Error(kIllegalValue);
    }
    const std::optional<double> value = Number(parameter);
    // The range is 0 to the rating inclusive: with a 30 V rating, "VOLT 31" queues -224 and leaves
    // the setting unchanged.
    if (!value || *value < 0 || *value > rated)
        return Error(kIllegalValue);
    (supply_.*set)(*value);
    // Raising a setting can push the measured output past a threshold, which trips the output
    // here.
    CheckProtection();
    return std::nullopt;
}

std::optional<std::string> ScpiResponder::Threshold(double& threshold, double rated,
                                                    const std::string& parameter, bool query) {
    if (query)
        return parameter.empty() ? std::optional(Fixed(threshold)) : Error(kIllegalValue);
    const std::optional<double> value = Number(parameter);
    // Example: a 30 V rating allows thresholds from 0 to 33 V.
    if (!value || *value < 0 || *value > rated * kProtectionMargin)
        return Error(kIllegalValue);
    threshold = *value;
    // Lowering a threshold below the present output trips the output at once.
    CheckProtection();
    return std::nullopt;
}

void ScpiResponder::CheckProtection() {
    // With the output off there is nothing to trip, and the supply is not measured.
    if (!supply_.OutputOn())
        return;
    const Reading reading = supply_.Measure();
    if (reading.volts > overVolts_ || reading.amperes > overAmperes_)
        supply_.SetOutput(false);
}

std::optional<std::string> ScpiResponder::Output(const std::string& parameter) {
    // The state starts as the present one, so an invalid parameter leaves the output as it was.
    // The protection check still runs, and switching on into an excess trips immediately.
    bool on = supply_.OutputOn();
    const std::optional<std::string> refused = Switch(parameter, on);
    supply_.SetOutput(on);
    CheckProtection();
    return refused;
}

std::optional<std::string> ScpiResponder::Switch(const std::string& parameter, bool& state) {
    if (parameter == "ON" || parameter == "1")
        state = true;
    else if (parameter == "OFF" || parameter == "0")
        state = false;
    else
        return Error(kIllegalValue);
    return std::nullopt;
}

std::optional<std::string> ScpiResponder::Recall(const std::string& parameter) {
    const std::optional<double> number = Number(parameter);
    // Only whole numbers are accepted: "1.5" is refused before any preset is tried, and a preset
    // that ApplyPreset refuses also queues -224.
    if (!number || *number != std::floor(*number) || !supply_.ApplyPreset(int(*number)))
        return Error(kIllegalValue);
    return std::nullopt;
}

std::optional<std::string> ScpiResponder::SelectChannel(const std::string& parameter) {
    const std::optional<double> number = Number(parameter);
    // Valid channels run from 1 to channels_ inclusive, and only whole numbers are accepted.
    if (!number || *number != std::floor(*number) || *number < 1 || *number > channels_)
        return Error(kIllegalValue);
    channel_ = int(*number);
    return std::nullopt;
}

std::string ScpiResponder::Measure(char quantity) {
    const Reading reading = supply_.Measure();
    // What an overflowing SCPI meter answers.
    if (quantity == 'V' && reading.overRange)
        return "9.91E+37";
    if (quantity == 'V')
        return Fixed(reading.volts);
    // Any quantity other than 'C' (here 'P') reports watts.
    return Fixed(quantity == 'C' ? reading.amperes : reading.watts);
}

std::optional<std::string> ScpiResponder::Error(std::string entry) {
    // It always returns no value, so callers can return its result as "no reply".
    errors_.push_back(std::move(entry));
    return std::nullopt;
}

std::string ScpiResponder::NextError() {
    // An empty queue answers the SCPI no-error entry; an entry is removed once it has been read.
    if (errors_.empty())
        return "0,\"No error\"";
    std::string entry = errors_.front();
    errors_.pop_front();
    return entry;
}

} // namespace sim

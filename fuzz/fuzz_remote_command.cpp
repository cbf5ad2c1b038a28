// The remote command's judgement: whatever the payload and whatever is known of the supply, it
// throws nothing; an accepted command's line is one the supply understands, within the rating,
// the ceiling and the queue's bound; a refusal says why and gives no line; both acknowledgements
// are JSON.
//
// Input: one byte picks the topic's level, one the state (identified, single preset, ceilings,
// commands waiting); the rest is the payload.

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "publish/RemoteCommand.h"

namespace {

const char* const kLevels[] = {"voltage", "current", "preset", "power"};

// bits from the context byte; more from the level byte above its two level bits.
RemoteContext ContextFrom(uint8_t bits, uint8_t more) {
    RemoteContext context;
    context.retained = (more & 4) != 0;
    context.sequenceRunning = (more & 8) != 0;
    context.identified = (bits & 1) != 0;
    context.singlePreset = (bits & 2) != 0;
    context.ratedVoltage = 30;
    context.ratedCurrent = (bits & 4) != 0 ? 0 : 10;
    if (bits & 8)
        context.maxVoltage = 12.345;
    if (bits & 16)
        context.maxCurrent = 2.5;
    context.memorySetpoints = (more & 16) != 0;
    context.waiting = (bits >> 5) % (kRemoteWaitingLimit + 2);
    return context;
}

// The number after the prefix, when the line is the prefix and two decimals.
double SetpointIn(const std::string& line, const std::string& prefix) {
    fuzz::Check(line.compare(0, prefix.size(), prefix) == 0, "a setpoint line of another kind");
    const std::string number = line.substr(prefix.size());
    const size_t mark = number.find('.');
    fuzz::Check(mark != std::string::npos && mark > 0 && number.size() == mark + 3 &&
                    number.find_first_not_of("0123456789.") == std::string::npos,
                "a setpoint not written with two decimals and \".\"");
    return std::strtod(number.c_str(), nullptr);
}

void CheckAccepted(const std::string& level, const RemoteContext& context,
                   const RemoteVerdict& verdict) {
    fuzz::Check(context.identified, "accepted with no supply identified");
    fuzz::Check(!context.retained, "accepted a retained command");
    fuzz::Check(!context.sequenceRunning, "accepted during a test sequence");
    fuzz::Check(context.waiting < kRemoteWaitingLimit, "accepted beyond the waiting bound");
    fuzz::Check(verdict.reason.empty(), "an accepted command has a reason");
    if (level == "preset") {
        const bool known = verdict.line == "SOUR:APPLY M1" ||
                           (!context.singlePreset &&
                            (verdict.line == "SOUR:APPLY M2" || verdict.line == "SOUR:APPLY M3"));
        fuzz::Check(known, "a preset line the supply does not have");
        // Under a ceiling a recall is judged by what its memory holds, or not made at all.
        if (context.maxVoltage || context.maxCurrent)
            fuzz::Check(context.memorySetpoints && verdict.beforeSend != nullptr,
                        "a recall under a ceiling that nothing judges");
        return;
    }
    const bool volts = level == "voltage";
    fuzz::Check(volts || level == "current", "accepted on an unknown topic");
    const double value = SetpointIn(verdict.line, volts ? "SOUR:VOLT " : "SOUR:CURR ");
    const auto& ceiling = volts ? context.maxVoltage : context.maxCurrent;
    // Rounded to the step before it was judged: what goes out is within both, exactly.
    fuzz::Check(value <= (volts ? context.ratedVoltage : context.ratedCurrent),
                "a setpoint above the rating");
    fuzz::Check(!ceiling || value <= *ceiling, "a setpoint above the ceiling");
}

void CheckId(const std::string& id) {
    fuzz::Check(id.size() <= kRemoteIdLimit, "an id over its limit");
    for (const char c : id)
        fuzz::Check(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("._:-", c),
                    "an id with a character beyond letters, digits and ._:-");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const std::string level = kLevels[data[0] % 4];
    const RemoteContext context = ContextFrom(data[1], data[0]);
    const std::string payload = fuzz::AsText(data + 2, size - 2);

    const RemoteVerdict verdict = JudgeRemoteCommand(level, payload, context);
    CheckId(verdict.id);
    if (verdict.Accepted()) {
        fuzz::Check(payload.size() <= kRemotePayloadLimit, "accepted an oversize payload");
        CheckAccepted(level, context, verdict);
        const auto ack =
            nlohmann::json::parse(SentAckPayload(verdict.id, verdict.line, true, payload, "t"));
        fuzz::Check(ack["id"] == verdict.id, "the ack does not carry the id");
    } else {
        fuzz::Check(verdict.line.empty() && !verdict.reason.empty(),
                    "a refusal with a line or without a reason");
        const auto ack = nlohmann::json::parse(RefusedAckPayload(verdict));
        fuzz::Check(ack["accepted"] == false && ack["code"] == RemoteRefusalCode(verdict.refusal),
                    "the refusal's ack does not say it");
    }
    return 0;
}

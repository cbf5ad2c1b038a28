/*
 * Judges every setting command before it reaches the supply and turns an accepted one into a
 * queued line. JudgeSetting picks the rule by command kind. Voltage and current setpoints, and
 * protection thresholds, are first rounded to the step and then checked against the rating, then
 * the ceiling. A memory recall is checked by its number. When a ceiling is set, the recall also
 * gets a beforeSend check that reads the memory through the driver just before the line goes out.
 * RatedFacts and FactsOf build the SettingFacts these rules read from what the connect identified.
 * QueuedSetting carries an accepted verdict's line and check into the queue.
 */
#include "worker/CommandPath.h"

#include <cmath>
#include <utility>

#include "common/Decimal.h"
#include "common/Text.h"
#include "protocol/Protocol.h"
#include "worker/ReadingRange.h"

namespace {

using drivers::SupplyCommand;

// One of the two setpoints as the judgement sees it.
struct Quantity {
    const char* prefix;  // of its line
    TextId memoryBeyond; // a memory's refusal of it
    const char* unit;
    double step;
    // An empty rating or ceiling is not judged at all by Beyond.
    std::optional<double> rated, ceiling;
};

Quantity VoltsOf(const SettingFacts& facts) {
    return {CmdSetVoltagePrefix, TextId::MemoryVoltageBeyond, "V", facts.voltStep,
            facts.ratedVolts,    facts.ceilingVolts};
}

Quantity AmperesOf(const SettingFacts& facts) {
    return {CmdSetCurrentPrefix, TextId::MemoryCurrentBeyond, "A",
            facts.ampereStep,    facts.ratedAmperes,          facts.ceilingAmperes};
}

// A rating as its supply states it: "30", "36.2".
std::string RatingText(double rating) {
    // Where StepDecimals yields no count, a rating of zero is written with no decimals and any
    // other rating with three.
    return FixedText(rating, StepDecimals(std::abs(rating)).value_or(rating == 0 ? 0 : 3));
}

SettingVerdict Refused(SettingRefusal refusal, std::string reason) {
    SettingVerdict verdict;
    verdict.refusal = refusal;
    verdict.reason = std::move(reason);
    return verdict;
}

SettingVerdict Accepted(std::string line, double value) {
    SettingVerdict verdict;
    verdict.line = std::move(line);
    verdict.value = value;
    return verdict;
}

// A value already on the grid beyond the rating or the ceiling; nothing when it is within both.
std::optional<SettingVerdict> Beyond(const Quantity& quantity, double value) {
    // The rating is tested before the ceiling, so a value beyond both is refused as AboveRated:
    // with rating 30 and ceiling 20, 35 is AboveRated and 25 is AboveCeiling. Both tests are
    // strict, so a value equal to a limit passes.
    if (quantity.rated && value > *quantity.rated)
        return Refused(SettingRefusal::AboveRated,
                       Text(TextId::AboveRating, {RatingText(*quantity.rated), quantity.unit}));
    if (quantity.ceiling && value > *quantity.ceiling)
        return Refused(
            SettingRefusal::AboveCeiling,
            Text(TextId::AboveCeiling, {SetpointText(*quantity.ceiling), quantity.unit}));
    return std::nullopt;
}

SettingVerdict JudgeSetpoint(const Quantity& quantity, double asked) {
    // Rounding comes first, so the value judged is the one the line carries. With step 0.01 and
    // rating 30, an asked 30.004 becomes 30.00 and is accepted, while 30.005 rounds half away from
    // zero to 30.01 and is refused.
    const double value = RoundToStep(asked, quantity.step);
    if (std::optional<SettingVerdict> refused = Beyond(quantity, value))
        return *std::move(refused);
    return Accepted(quantity.prefix + StepText(value, quantity.step, 2), value);
}

// A threshold on the grid of its quantity, within the rating; its own line.
SettingVerdict JudgeThreshold(Quantity quantity, const char* prefix, double asked,
                              const SettingFacts& facts) {
    // A supply without protection limits is refused before any rounding.
    if (!facts.protectionLimits)
        return Refused(SettingRefusal::NoProtectionLimits, Text(TextId::SettingNoProtectionLimits));
    // The Quantity is a copy, so the swapped prefix and the cleared ceiling do not reach the
    // caller. A threshold is bounded only by the rating.
    quantity.prefix = prefix;
    quantity.ceiling.reset();
    return JudgeSetpoint(quantity, asked);
}

// Why memory n must not be recalled: what it holds is beyond a limit or cannot be read; empty
// when it may.
std::string StoredRefusal(int memory, const SettingFacts& facts, drivers::ISupplyDriver& driver,
                          drivers::ILink& link) {
    const std::string number = std::to_string(memory);
    // The memory is read through the driver each time this runs. No answer means the recall is
    // refused as unreadable.
    const std::optional<drivers::StoredSetpoints> stored = driver.MemorySetpoints(memory, link);
    if (!stored)
        return Text(TextId::MemoryUnreadable, {number});
    // Volts are checked before amperes. The first value beyond a limit gives the refusal, and it
    // carries Beyond's own reason.
    const std::pair<Quantity, double> held[] = {{VoltsOf(facts), stored->volts},
                                                {AmperesOf(facts), stored->amperes}};
    for (const auto& [quantity, value] : held)
        if (const std::optional<SettingVerdict> refused = Beyond(quantity, value))
            return Text(quantity.memoryBeyond,
                        {number, StepText(value, quantity.step, 2), refused->reason});
    // An empty string lets the recall go out.
    return {};
}

// The memory number arrives as a double, so 2.5 matches none of 1, 2 or 3 and is refused. That
// makes the cast to int below exact.
SettingVerdict JudgeRecall(double memory, const SettingFacts& facts) {
    if (memory != 1 && memory != 2 && memory != 3)
        return Refused(SettingRefusal::NoSuchMemory, Text(TextId::NoSuchMemory));
    if (memory != 1 && facts.singleMemory)
        return Refused(SettingRefusal::SingleMemory, Text(TextId::SingleMemory));
    const int number = static_cast<int>(memory);
    SettingVerdict verdict = Accepted(drivers::MemoryLine(number), memory);
    // Without a ceiling a recall goes as it always did: the supply's own memories are within its
    // ratings.
    if (!facts.ceilingVolts && !facts.ceilingAmperes)
        return verdict;
    // With a ceiling set, a supply that cannot report a memory's contents has its recalls refused
    // outright, since nothing could be judged.
    if (!facts.memorySetpoints)
        return Refused(SettingRefusal::MemoryUnknown, Text(TextId::MemoryUnknownBeforeRecall));
    // The lambda captures the facts by value, so the verdict's check still holds them when it runs
    // later, just before the send.
    verdict.beforeSend = [number, facts](drivers::ISupplyDriver& driver, drivers::ILink& link) {
        return StoredRefusal(number, facts, driver, link);
    };
    return verdict;
}

} // namespace

// The given volts and amperes are only the fallback. A channel's own positive maxima replace them,
// and its steps replace the 0.01 defaults.
SettingFacts RatedFacts(const std::optional<drivers::ChannelRating>& channel,
                        std::optional<double> volts, std::optional<double> amperes) {
    SettingFacts facts;
    facts.ratedVolts = volts;
    facts.ratedAmperes = amperes;
    if (!channel)
        return facts;
    facts.voltStep = channel->voltStep;
    facts.ampereStep = channel->ampereStep;
    if (channel->maxVolts > 0)
        facts.ratedVolts = channel->maxVolts;
    if (channel->maxAmperes > 0)
        facts.ratedAmperes = channel->maxAmperes;
    return facts;
}

SettingFacts FactsOf(const SupplyIdentity& supply) {
    // No fallback ratings are passed, so the ratings come only from RangeOf.
    SettingFacts facts = RatedFacts(RangeOf(supply), std::nullopt, std::nullopt);
    // Without capabilities every flag stays false: output switching and thresholds are refused,
    // and memories 2 and 3 are not refused as single-memory.
    if (supply.has) {
        // A supply reporting 0 or 1 memories counts as single-memory.
        facts.singleMemory = supply.has->memories < 2;
        facts.memorySetpoints = supply.has->memorySetpoints;
        facts.outputSwitch = supply.has->outputSwitch;
        facts.protectionLimits = supply.has->protectionLimits;
    }
    return facts;
}

SettingVerdict JudgeSetting(const SupplyCommand& command, const SettingFacts& facts) {
    // The output command is exempt, because its value only means on (nonzero) or off.
    if (command.kind != SupplyCommand::Kind::Output && command.value < 0)
        return Refused(SettingRefusal::Negative, Text(TextId::NegativeValue));
    switch (command.kind) {
    case SupplyCommand::Kind::Voltage:
        return JudgeSetpoint(VoltsOf(facts), command.value);
    case SupplyCommand::Kind::Current:
        return JudgeSetpoint(AmperesOf(facts), command.value);
    case SupplyCommand::Kind::Memory:
        return JudgeRecall(command.value, facts);
    case SupplyCommand::Kind::OverVoltage:
        return JudgeThreshold(VoltsOf(facts), drivers::kOverVoltagePrefix, command.value, facts);
    case SupplyCommand::Kind::OverCurrent:
        return JudgeThreshold(AmperesOf(facts), drivers::kOverCurrentPrefix, command.value, facts);
    case SupplyCommand::Kind::Output:
        break;
    }
    // The Output case breaks out of the switch to reach this point.
    if (!facts.outputSwitch)
        return Refused(SettingRefusal::NoOutputSwitch, Text(TextId::NoOutputSwitch));
    // Any nonzero value, negative included, switches the output on, and the recorded value is then
    // 1 or 0.
    return Accepted(drivers::OutputLine(command.value != 0), command.value != 0 ? 1 : 0);
}

QueuedCommand QueuedSetting(const SettingVerdict& verdict, std::string origin,
                            std::function<void(const CommandOutcome&)> done) {
    // The line and the beforeSend check are copied from the verdict, while origin and done are
    // moved in.
    return QueuedCommand{verdict.line, std::move(origin), std::move(done), verdict.beforeSend};
}

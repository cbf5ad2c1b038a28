/*
 * Drives the DPS/DPH and RD60xx Modbus supplies through one register-map table per series.
 * Identify must run first: it picks the map from the identity registers and sets model_. Until
 * model_ is set, Poll, Send, Setpoints, Protection and MemorySetpoints return empty. Every
 * exchange goes through Ask, which checks the reply and logs why a bad one failed. Send turns a
 * parsed command line into one or more register writes, and Recall copies a memory group on a
 * series that has no recall register.
 */
#include "drivers/DpsDriver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "common/Decimal.h"
#include "common/Errors.h"
#include "common/Text.h"
#include "common/uCheckAll.h"
#include "drivers/Command.h"
#include "drivers/IdentityAsk.h"

namespace drivers {

namespace {

// U-SET, I-SET, UOUT, IOUT, POWER, UIN, LOCK, PROTECT, CV/CC, ONOFF from 0x00; MODEL 0x0B,
// VERSION 0x0C; recall 0x23; groups of 16 from 0x50.
constexpr DpsRegisterMap kDpsMap{.map = RegisterMap::Dps,
                                 .model = 0x0B,
                                 .identityCount = 2,
                                 .firmwareAt = 1,
                                 .firmwareDecimals = 1,
                                 .serialAt = std::nullopt,
                                 .voltageSet = 0x00,
                                 .currentSet = 0x01,
                                 .outputOn = 0x09,
                                 .polledFirst = 0x00,
                                 .polledCount = 10,
                                 .voltsOut = 2,
                                 .amperesOut = 3,
                                 .powerOut = 4,
                                 .powerInTwo = false,
                                 .protect = 7,
                                 .mode = 8,
                                 .on = 9,
                                 .protectionStates = 4,
                                 .recall = 0x23,
                                 .groups = 0x50,
                                 .groupSize = 0x10,
                                 .memories = 9};

// MODEL 0, SN 1-2, FIRMWARE 3; V-SET, I-SET, V-OUT, I-OUT, POWER high, POWER low, V-IN, LOCK,
// PROTECT, CV/CC, OUTPUT from 8; groups of four from 80 (V, I, OVP, OCP) and no recall register:
// a group is copied into the settings in use.
constexpr DpsRegisterMap kRdMap{.map = RegisterMap::Rd,
                                .model = 0,
                                .identityCount = 4,
                                .firmwareAt = 3,
                                .firmwareDecimals = 2,
                                .serialAt = 1,
                                .voltageSet = 8,
                                .currentSet = 9,
                                .outputOn = 18,
                                .polledFirst = 8,
                                .polledCount = 11,
                                .voltsOut = 2,
                                .amperesOut = 3,
                                .powerOut = 4,
                                .powerInTwo = true,
                                .protect = 8,
                                .mode = 9,
                                .on = 10,
                                .protectionStates = 3,
                                .recall = std::nullopt,
                                .groups = 80,
                                .groupSize = 4,
                                .memories = 9};

// Within a memory group.
constexpr std::uint16_t kGroupProtection = 2; // OVP, OCP

// The thresholds in use: memory group M0's.
std::uint16_t ProtectionInUse(const DpsRegisterMap& map) {
    // Group M0's third and fourth registers, for example 0x50 + 2 = 0x52 on a DPS and 80 + 2 = 82
    // on an RD60xx; Protection and Send's thresholds both use this address.
    return std::uint16_t(map.groups + kGroupProtection);
}

// A raw register in hundredths or thousandths becomes a value, for example 1250 with 2 decimals is
// 12.5.
double Scaled(std::uint32_t value, int decimals) {
    return value / std::pow(10.0, decimals);
}

// OVP, OCP, OPP or none; empty for a state the series does not have.
std::optional<std::string> Tripped(std::uint16_t state, int states) {
    // Index 0 means nothing tripped, so a supply in its normal state yields an empty string, not
    // an empty optional.
    static const char* const kStates[] = {"", "OVP", "OCP", "OPP"};
    // The series' state count caps the table: a DPS (4 states) accepts 0 to 3, while an RD60xx (3
    // states) takes 3 (OPP) as meaningless and so rejects the poll.
    if (state >= std::min<std::size_t>(std::size(kStates), std::size_t(states)))
        return std::nullopt;
    return kStates[state];
}

std::string FirmwareText(std::uint16_t version, int decimals) {
    return FixedText(version / std::pow(10.0, decimals), decimals);
}

std::uint32_t TwoRegisters(const std::vector<std::uint16_t>& registers, int at) {
    // High word first: registers {0x0001, 0x0002} give 0x00010002 = 65538.
    return std::uint32_t(registers[std::size_t(at)]) << 16 | registers[std::size_t(at) + 1];
}

int DecimalsOf(double step) {
    // A step the helper cannot express as a count of decimals gives 0 decimals, so values are
    // shown whole.
    return DecimalsOfStep(step).value_or(0);
}

void LogFailure(const std::string& why) {
    WriteLog("modbus: " + why, "COMM");
}

} // namespace

const DpsRegisterMap& RegistersOf(RegisterMap map) {
    // Any map other than Rd falls back to the DPS map.
    return map == RegisterMap::Rd ? kRdMap : kDpsMap;
}

std::optional<DpsModel> FindDpsModel(RegisterMap map, std::uint16_t id) {
    const std::optional<SupplyModel> entry = ModelByRegister(map, id);
    if (!entry)
        return std::nullopt;
    return DpsModel{entry->name,
                    map,
                    entry->rating.maxVolts,
                    entry->rating.maxAmperes,
                    DecimalsOf(entry->rating.voltStep),
                    DecimalsOf(entry->rating.ampereStep),
                    DecimalsOf(entry->powerStep)};
}

std::optional<PolledReading> DecodeDpsRegisters(const DpsModel& model,
                                                const std::vector<std::uint16_t>& registers,
                                                std::string& why) {
    const DpsRegisterMap& map = RegistersOf(model.map);
    // This count check is what makes the unchecked indexing below stay in range: 10 registers for
    // a DPS, 11 for an RD60xx.
    if (registers.size() != map.polledCount) {
        why = Text(TextId::DpsWrongRegisterCount);
        return std::nullopt;
    }
    const auto at = [&](int index) { return registers[std::size_t(index)]; };
    const double volts = Scaled(at(map.voltsOut), model.voltDecimals);
    const double amperes = Scaled(at(map.amperesOut), model.ampereDecimals);
    // On the RD60xx, power fills indexes 4 and 5 (high word first); on a DPS it is the single
    // register at index 4.
    const std::uint32_t power =
        map.powerInTwo ? TwoRegisters(registers, map.powerOut) : at(map.powerOut);
    const std::optional<std::string> tripped = Tripped(at(map.protect), map.protectionStates);
    // Mode and output must each be 0 or 1, and the protection state must be one the series knows;
    // anything else rejects the whole poll rather than guessing.
    if (!tripped || at(map.mode) > 1 || at(map.on) > 1) {
        why = Text(TextId::DpsMeaninglessState);
        return std::nullopt;
    }
    PolledReading reading;
    reading.texts = {FixedText(volts, model.voltDecimals), FixedText(amperes, model.ampereDecimals),
                     FixedText(Scaled(power, model.powerDecimals), model.powerDecimals)};
    reading.outputOn = at(map.on) == 1;
    // 1 means constant current, 0 constant voltage.
    reading.mode = at(map.mode) == 1 ? Regulation::ConstantCurrent : Regulation::ConstantVoltage;
    reading.tripped = *tripped;
    return reading;
}

Capabilities DpsDriver::Has() const {
    Capabilities has;
    has.outputSwitch = true;
    has.outputState = true;
    has.regulationMode = true;
    has.protectionState = true;
    has.measuredPower = true;
    // Before a model is known, the DPS map's count is used.
    has.memories = RegistersOf(model_ ? model_->map : RegisterMap::Dps).memories;
    has.memorySetpoints = true;
    has.protectionLimits = true;
    return has;
}

std::optional<modbus::Reply> DpsDriver::Ask(const std::string& request, ILink& link) {
    // The request itself tells the link how long its reply frame is. An empty reply means nothing
    // came.
    const std::string reply = link.Exchange(request, modbus::ReplyFrameFor(request));
    if (reply.empty())
        return std::nullopt;
    modbus::Reply checked = modbus::CheckReply(request, reply);
    // A reply that fails its checks is still returned after logging, so every caller tests Good().
    if (!checked.Good())
        LogFailure(checked.error);
    return checked;
}

std::optional<std::vector<std::uint16_t>> DpsDriver::ReadIdentity(const DpsRegisterMap& map,
                                                                  ILink& link) {
    const std::string request = modbus::ReadHoldingRequest(slave_, map.model, map.identityCount);
    std::string spoiled;
    // The first good reply wins. A missing reply is retried like a spoiled one, and spoiled keeps
    // the last error seen.
    for (int tries = 0; tries < kIdentityTries; ++tries) {
        const std::optional<modbus::Reply> reply = Ask(request, link);
        if (reply && reply->Good())
            return reply->registers;
        if (reply)
            spoiled = reply->error;
    }
    // Nothing came on any try, so the supply counts as silent. If at least one reply came but none
    // was good, the read throws instead.
    if (spoiled.empty())
        return std::nullopt;
    throw EConvertError(Text(TextId::DpsIdentityUnread,
                             {std::to_string(map.model), std::to_string(kIdentityTries), spoiled}));
}

SupplyInfo DpsDriver::InfoOf(const DpsRegisterMap& map,
                             const std::vector<std::uint16_t>& registers) {
    SupplyInfo info;
    // Without a table entry, the model text is "DPS?" followed by register 0 in decimal.
    info.fields.model = model_ ? model_->name : "DPS?" + std::to_string(registers[0]);
    info.fields.version =
        FirmwareText(registers[std::size_t(map.firmwareAt)], map.firmwareDecimals);
    if (map.serialAt)
        info.fields.serialNumber = std::to_string(TwoRegisters(registers, *map.serialAt));
    return info;
}

std::optional<SupplyInfo> DpsDriver::Identify(ILink& link) {
    // Cleared first, so a failed identification leaves no model behind; later calls then return
    // empty instead of using a stale map.
    model_.reset();
    // A map is chosen from a valid answer only: a spoiled RD60xx reply taken as "no RD60xx" would
    // read its measurements as a DPS model, and its setpoints would be written as another map's.
    const std::optional<std::vector<std::uint16_t>> rd = ReadIdentity(kRdMap, link);
    if (!rd)
        return std::nullopt;
    // The assignment happens inside the condition. On a miss, model_ is left empty and the DPS
    // identity is read next.
    if ((model_ = FindDpsModel(RegisterMap::Rd, (*rd)[0])))
        return InfoOf(kRdMap, *rd);
    const std::optional<std::vector<std::uint16_t>> dps = ReadIdentity(kDpsMap, link);
    if (!dps)
        return std::nullopt;
    // model_ may stay empty here, but Identify still succeeds; TakeRatings then throws with
    // unknownModel_, which names both register values read.
    model_ = FindDpsModel(RegisterMap::Dps, (*dps)[0]);
    unknownModel_ =
        Text(TextId::DpsModelRegisters, {std::to_string((*dps)[0]), std::to_string((*rd)[0])});
    return InfoOf(kDpsMap, *dps);
}

std::optional<SupplyInfo> DpsDriver::FromIdentityReply(const std::string&) const {
    return std::nullopt;
}

void DpsDriver::TakeRatings(SupplyInfo& info, ILink&) {
    if (!model_)
        throw EConvertError(
            Text(TextId::DpsModelNotInTable, {unknownModel_, HowToAddModel("dps")}));
    ChannelRating rating;
    rating.maxVolts = model_->maxVolts;
    rating.maxAmperes = model_->maxAmperes;
    // The step is one unit of the register's last decimal, for example 2 decimals gives 0.01 V.
    rating.voltStep = Scaled(1, model_->voltDecimals);
    rating.ampereStep = Scaled(1, model_->ampereDecimals);
    info.channels = {rating};
    // The conversion to int truncates, so 5.1 A is shown as 5.
    info.rating.ratedVoltage = int32_t(model_->maxVolts);
    info.rating.ratedCurrent = int32_t(model_->maxAmperes);
}

std::optional<PolledReading> DpsDriver::Poll(ILink& link) {
    if (!model_)
        return std::nullopt;
    const DpsRegisterMap& map = RegistersOf(model_->map);
    const std::optional<modbus::Reply> reply =
        Ask(modbus::ReadHoldingRequest(slave_, map.polledFirst, map.polledCount), link);
    if (!reply)
        return std::nullopt;
    // why starts as the check's error. It is replaced only when a good reply fails to decode, and
    // Ask has already logged a bad reply.
    std::string why = reply->error;
    std::optional<PolledReading> reading;
    if (reply->Good()) {
        reading = DecodeDpsRegisters(*model_, reply->registers, why);
        if (!reading)
            LogFailure(why);
    }
    // The supply answered, so the link stands; the reading is dropped by the texts that do not
    // convert.
    return reading ? reading : PolledReading{};
}

std::string DpsDriver::Write(std::uint16_t first, const std::vector<std::uint16_t>& values,
                             ILink& link) {
    const std::optional<modbus::Reply> reply =
        Ask(values.size() == 1 ? modbus::WriteSingleRequest(slave_, first, values[0])
                               : modbus::WriteMultipleRequest(slave_, first, values),
            link);
    if (!reply)
        return {};
    // Recall compares against this exact "OK" text.
    return reply->Good() ? "OK" : reply->error;
}

std::string DpsDriver::Recall(int memory, ILink& link) {
    const DpsRegisterMap& map = RegistersOf(model_->map);
    // The DPS recalls by writing the memory number into its recall register (0x23).
    if (map.recall)
        return Write(*map.recall, {std::uint16_t(memory)}, link);
    // The RD60xx group address is 80 + n × 4, so M2 starts at 88 and holds V, I, OVP and OCP.
    const std::uint16_t group = std::uint16_t(map.groups + memory * map.groupSize);
    const std::optional<modbus::Reply> stored =
        Ask(modbus::ReadHoldingRequest(slave_, group, map.groupSize), link);
    if (!stored)
        return {};
    if (!stored->Good())
        return stored->error;
    const std::vector<std::uint16_t>& values = stored->registers;
    // Voltage and current go to the two setpoint registers (8 and 9) in one write. If that write
    // fails, the thresholds are not touched.
    const std::string setpoints = Write(map.voltageSet, {values[0], values[1]}, link);
    if (setpoints != "OK")
        return setpoints;
    // The stored OVP and OCP are copied into group M0, the thresholds in use.
    return Write(ProtectionInUse(map), {values[kGroupProtection], values[kGroupProtection + 1]},
                 link);
}

std::optional<StoredSetpoints> DpsDriver::Setpoints(ILink& link) {
    if (!model_)
        return std::nullopt;
    const std::optional<modbus::Reply> set =
        Ask(modbus::ReadHoldingRequest(slave_, RegistersOf(model_->map).voltageSet, 2), link);
    if (!set || !set->Good())
        return std::nullopt;
    return StoredSetpoints{Scaled(set->registers[0], model_->voltDecimals),
                           Scaled(set->registers[1], model_->ampereDecimals)};
}

std::optional<ProtectionLimits> DpsDriver::Protection(ILink& link) {
    if (!model_)
        return std::nullopt;
    const std::optional<modbus::Reply> set =
        Ask(modbus::ReadHoldingRequest(slave_, ProtectionInUse(RegistersOf(model_->map)), 2), link);
    if (!set || !set->Good())
        return std::nullopt;
    return ProtectionLimits{Scaled(set->registers[0], model_->voltDecimals),
                            Scaled(set->registers[1], model_->ampereDecimals)};
}

std::optional<StoredSetpoints> DpsDriver::MemorySetpoints(int memory, ILink& link) {
    if (!model_)
        return std::nullopt;
    const DpsRegisterMap& map = RegistersOf(model_->map);
    // Memories are numbered from 1, so a number outside 1 to 9 returns empty with nothing sent.
    if (memory < 1 || memory > map.memories)
        return std::nullopt;
    // A group starts with its voltage and current, in the registers' own decimals.
    const std::uint16_t group = std::uint16_t(map.groups + memory * map.groupSize);
    const std::optional<modbus::Reply> stored =
        Ask(modbus::ReadHoldingRequest(slave_, group, 2), link);
    if (!stored || !stored->Good())
        return std::nullopt;
    return StoredSetpoints{Scaled(stored->registers[0], model_->voltDecimals),
                           Scaled(stored->registers[1], model_->ampereDecimals)};
}

std::optional<std::string> DpsDriver::SetPoint(double value, double max, int decimals,
                                               std::uint16_t address, const char* unit,
                                               ILink& link) {
    // Out-of-range values are refused before anything is sent; the reason names the value, the
    // unit, the model and the limit.
    if (value < 0 || value > max)
        return Text(TextId::DpsSetpointOutOfRange,
                    {FixedText(value, decimals), unit, model_->name, FixedText(max, 0)});
    // The value is rounded to the register's units, for example 12.5 V with 2 decimals is written
    // as 1250.
    return Write(address, {std::uint16_t(std::lround(value * std::pow(10.0, decimals)))}, link);
}

std::optional<std::string> DpsDriver::Send(const std::string& line, ILink& link) {
    const std::optional<SupplyCommand> command = ParseCommandLine(line);
    if (!command || !model_)
        return std::nullopt;
    const DpsRegisterMap& map = RegistersOf(model_->map);
    switch (command->kind) {
    case SupplyCommand::Kind::Voltage:
        return SetPoint(command->value, model_->maxVolts, model_->voltDecimals, map.voltageSet, "V",
                        link);
    case SupplyCommand::Kind::Current:
        return SetPoint(command->value, model_->maxAmperes, model_->ampereDecimals, map.currentSet,
                        "A", link);
    case SupplyCommand::Kind::Memory:
        // A memory above the series' count returns empty, so nothing is sent.
        if (command->value > map.memories)
            return std::nullopt;
        return Recall(int(command->value), link);
    case SupplyCommand::Kind::Output:
        // Any non-zero value switches the output on, written as 1.
        return Write(map.outputOn, {std::uint16_t(command->value != 0 ? 1 : 0)}, link);
    case SupplyCommand::Kind::OverVoltage:
        return SetPoint(command->value, model_->maxVolts, model_->voltDecimals,
                        ProtectionInUse(map), "V", link);
    case SupplyCommand::Kind::OverCurrent:
        return SetPoint(command->value, model_->maxAmperes, model_->ampereDecimals,
                        std::uint16_t(ProtectionInUse(map) + 1), "A", link);
    }
    // Only reached for a kind value outside the enumeration.
    return std::nullopt;
}

} // namespace drivers

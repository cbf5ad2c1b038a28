#include "drivers/ScpiDriver.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "common/Decimal.h"
#include "common/Errors.h"
#include "common/Text.h"
#include "common/TextUtil.h"
#include "drivers/Command.h"
#include "drivers/IdentityAsk.h"
#include "drivers/ModelTable.h"

namespace drivers {

namespace {

// A poll's queries, and the same as one compound program message (IEEE 488.2): its reply holds
// their answers in order, separated by semicolons.
const std::array<std::string, 3> kPollQueries = {"MEAS:VOLT?", "MEAS:CURR?", "OUTP?"};
const std::string kPollMessage = kPollQueries[0] + ";:" + kPollQueries[1] + ";:" + kPollQueries[2];

// A maximum beyond this is no rating but a misread reply.
constexpr double kLargestRating = 1e6;

std::string NextField(std::string& rest) {
    const std::size_t comma = rest.find(',');
    std::string field = TrimControl(rest.substr(0, comma));
    rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
    return field;
}

// The number a reply holds; empty for a reply that is none.
std::optional<double> Measured(const std::string& reply) {
    try {
        return MeasurementToDouble(reply);
    } catch (const EConvertError&) {
        return std::nullopt;
    }
}

// A measurement as the read-outs show it: three decimals; a reply that is no number stays as it
// came, so that the worker drops the reading.
std::string ReadoutText(const std::string& reply) {
    const std::optional<double> value = Measured(reply);
    return value ? FixedText(*value, 3) : TrimControl(reply);
}

// V×I for a supply that measures no power; empty (so the reading is dropped) when either factor
// is no number.
std::string PowerText(const std::string& volts, const std::string& amperes) {
    const std::optional<double> v = Measured(volts);
    const std::optional<double> a = Measured(amperes);
    return v && a ? FixedText(*v * *a, 3) : std::string();
}

bool IsNumber(const std::string& text) {
    const std::optional<double> value = Measured(text);
    return value && std::isfinite(*value);
}

PolledReading ReadingOf(const std::string& volts, const std::string& amperes,
                        const std::string& output) {
    PolledReading reading;
    reading.texts = {ReadoutText(volts), ReadoutText(amperes), PowerText(volts, amperes)};
    reading.outputOn = ScpiBoolean(output);
    return reading;
}

// A setpoint with as many decimals as the channel's step has (two at least): a finer step that
// supplies.ini gives goes out whole.
std::string SetLine(const SupplyCommand& command, const ChannelRating& channel) {
    switch (command.kind) {
    case SupplyCommand::Kind::Voltage:
        return "SOUR:VOLT " + StepText(command.value, channel.voltStep, 2);
    case SupplyCommand::Kind::Current:
        return "SOUR:CURR " + StepText(command.value, channel.ampereStep, 2);
    case SupplyCommand::Kind::Memory:
        return "*RCL " + std::to_string(int(command.value));
    case SupplyCommand::Kind::Output:
        return command.value != 0 ? "OUTP ON" : "OUTP OFF";
    case SupplyCommand::Kind::OverVoltage:
        return "SOUR:VOLT:PROT " + StepText(command.value, channel.voltStep, 2);
    case SupplyCommand::Kind::OverCurrent:
        return "SOUR:CURR:PROT " + StepText(command.value, channel.ampereStep, 2);
    }
    return {};
}

} // namespace

std::string ScpiIdentityText(const SupplyInfo& info) {
    return info.maker + "," + info.fields.model + "," + info.fields.serialNumber + "," +
           info.fields.version;
}

SupplyInfo SplitScpiIdentity(const std::string& reply) {
    std::string rest = TrimControl(reply);
    SupplyInfo info;
    info.maker = NextField(rest);
    info.fields.model = NextField(rest);
    info.fields.serialNumber = NextField(rest);
    info.fields.version = NextField(rest);
    return info;
}

bool ScpiNoError(const std::string& reply) {
    std::string rest = reply;
    const std::string code = NextField(rest);
    try {
        return !code.empty() && MeasurementToDouble(code) == 0;
    } catch (const EConvertError&) {
        return false;
    }
}

std::vector<std::string> ScpiResponseUnits(const std::string& reply) {
    std::vector<std::string> units;
    std::string rest = TrimControl(reply);
    for (std::size_t semicolon; (semicolon = rest.find(';')) != std::string::npos;) {
        units.push_back(rest.substr(0, semicolon));
        rest.erase(0, semicolon + 1);
    }
    units.push_back(rest);
    return units;
}

std::optional<bool> ScpiBoolean(const std::string& reply) {
    const std::string text = TrimControl(reply);
    if (text == "ON" || text == "1")
        return true;
    if (text == "OFF" || text == "0")
        return false;
    return std::nullopt;
}

Capabilities ScpiDriver::Has() const {
    Capabilities has;
    has.outputSwitch = true;
    has.outputState = true;
    has.memories = 3;
    has.channelSelect = true;
    has.protectionLimits = true;
    return has;
}

std::optional<SupplyInfo> ScpiDriver::Identify(ILink& link) {
    // A reply not of the four fields is spoiled: the model would be taken from garbage.
    const std::string reply = AskIdentityUntilValid(
        [&link] { return link.Transact("*IDN?"); },
        [this](const std::string& text) { return FromIdentityReply(text).has_value(); });
    return FromIdentityReply(reply);
}

std::optional<SupplyInfo> ScpiDriver::FromIdentityReply(const std::string& reply) const {
    const SupplyInfo info = SplitScpiIdentity(reply);
    if (std::count(reply.begin(), reply.end(), ',') != 3 || info.maker.empty() ||
        info.fields.model.empty())
        return std::nullopt;
    return info;
}

void ScpiDriver::TakeRatings(SupplyInfo& info, ILink& link) {
    if (channel_)
        SelectChannel(*channel_, link);
    if (const std::optional<SupplyModel> model = ModelByIdentity("scpi", ScpiIdentityText(info)))
        TakeModelRatings(*model, info);
    else
        AskRatings(info, link);
    channelRating_ = info.channels.empty() ? ChannelRating{} : info.channels.front();
    pollInOneMessage_ = AnswersCompoundPoll(link);
}

void ScpiDriver::SelectChannel(int channel, ILink& link) {
    const std::string line = "INST:NSEL " + std::to_string(channel);
    const std::string reply = Set(line, link);
    if (reply == "OK")
        return;
    const std::string number = std::to_string(channel);
    throw EConvertError(reply.empty() ? Text(TextId::ScpiChannelSilent, {line, number})
                                      : Text(TextId::ScpiChannelRefused, {line, number, reply}));
}

void ScpiDriver::AskRatings(SupplyInfo& info, ILink& link) {
    ChannelRating rating;
    rating.maxVolts = AskRating("SOUR:VOLT? MAX", info, link);
    rating.maxAmperes = AskRating("SOUR:CURR? MAX", info, link);
    info.channels = {rating};
    info.rating.ratedVoltage = int32_t(std::floor(rating.maxVolts));
    info.rating.ratedCurrent = int32_t(std::floor(rating.maxAmperes));
}

bool ScpiDriver::AnswersCompoundPoll(ILink& link) {
    const std::vector<std::string> units = ScpiResponseUnits(link.Transact(kPollMessage));
    const bool answered = units.size() == kPollQueries.size() && IsNumber(units[0]) &&
                          IsNumber(units[1]) && ScpiBoolean(units[2]).has_value();
    // A refusal left an error in the queue that a setting's confirmation would take for its own.
    if (!answered)
        link.Post("*CLS");
    return answered;
}

double ScpiDriver::AskRating(const std::string& query, const SupplyInfo& info, ILink& link) {
    const std::string reply = TrimControl(link.Transact(query));
    const std::optional<double> value = Measured(reply);
    if (value && std::isfinite(*value) && *value > 0 && *value <= kLargestRating)
        return *value;
    // A query the supply does not know left an error in its queue that the next connect's
    // settings would take for their own.
    link.Post("*CLS");
    throw EConvertError(RatingRefusal(ScpiIdentityText(info), query, reply, "scpi"));
}

std::optional<PolledReading> ScpiDriver::Poll(ILink& link) {
    if (!pollInOneMessage_)
        return PollQueryByQuery(link);
    const std::string reply = link.Transact(kPollMessage);
    if (reply.empty())
        return std::nullopt;
    const std::vector<std::string> units = ScpiResponseUnits(reply);
    // A reply of another shape is no number: the reading is dropped.
    if (units.size() != kPollQueries.size())
        return ReadingOf(reply, reply, {});
    return ReadingOf(units[0], units[1], units[2]);
}

std::optional<StoredSetpoints> ScpiDriver::Setpoints(ILink& link) {
    const std::optional<std::pair<double, double>> set = AskPair("SOUR:VOLT?", "SOUR:CURR?", link);
    if (!set)
        return std::nullopt;
    return StoredSetpoints{set->first, set->second};
}

std::optional<ProtectionLimits> ScpiDriver::Protection(ILink& link) {
    const std::optional<std::pair<double, double>> set =
        AskPair("SOUR:VOLT:PROT?", "SOUR:CURR:PROT?", link);
    if (!set)
        return std::nullopt;
    return ProtectionLimits{set->first, set->second};
}

std::optional<std::pair<double, double>>
ScpiDriver::AskPair(const std::string& voltsQuery, const std::string& amperesQuery, ILink& link) {
    const std::optional<double> volts = Measured(TrimControl(link.Transact(voltsQuery)));
    const std::optional<double> amperes =
        volts ? Measured(TrimControl(link.Transact(amperesQuery))) : std::nullopt;
    if (volts && amperes && std::isfinite(*volts) && std::isfinite(*amperes))
        return std::make_pair(*volts, *amperes);
    // A query the supply does not know left an error that a setting's confirmation would take
    // for its own.
    link.Post("*CLS");
    return std::nullopt;
}

std::optional<PolledReading> ScpiDriver::PollQueryByQuery(ILink& link) {
    const std::string volts = link.Transact(kPollQueries[0]);
    if (volts.empty())
        return std::nullopt;
    const std::string amperes = link.Transact(kPollQueries[1]);
    if (amperes.empty())
        return std::nullopt;
    return ReadingOf(volts, amperes, link.Transact(kPollQueries[2]));
}

std::optional<std::string> ScpiDriver::Send(const std::string& line, ILink& link) {
    const std::optional<SupplyCommand> command = ParseCommandLine(line);
    if (!command)
        return std::nullopt;
    return Set(SetLine(*command, channelRating_), link);
}

std::string ScpiDriver::Set(const std::string& line, ILink& link) {
    if (!link.Post(line))
        return {};
    const std::string error = link.Transact("SYST:ERR?");
    if (error.empty() || ScpiNoError(error))
        return error.empty() ? error : "OK";
    return TrimControl(error);
}

} // namespace drivers

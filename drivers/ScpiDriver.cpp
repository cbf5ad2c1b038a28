#include "drivers/ScpiDriver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/Errors.h"
#include "common/TextUtil.h"
#include "drivers/Command.h"

namespace drivers {

namespace {

std::string NextField(std::string& rest) {
    const std::size_t comma = rest.find(',');
    std::string field = TrimControl(rest.substr(0, comma));
    rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
    return field;
}

// A measurement as the read-outs show it: three decimals; a reply that is no number stays as it
// came, so that the worker drops the reading.
std::string ReadoutText(const std::string& reply) {
    try {
        char text[64];
        std::snprintf(text, sizeof text, "%.3f", MeasurementToDouble(reply));
        return text;
    } catch (const EConvertError&) {
        return TrimControl(reply);
    }
}

// V×I for a supply that measures no power; empty (so the reading is dropped) when either factor
// is no number.
std::string PowerText(const std::string& volts, const std::string& amperes) {
    try {
        char text[64];
        std::snprintf(text, sizeof text, "%.3f",
                      MeasurementToDouble(volts) * MeasurementToDouble(amperes));
        return text;
    } catch (const EConvertError&) {
        return {};
    }
}

std::string SetLine(const SupplyCommand& command) {
    switch (command.kind) {
    case SupplyCommand::Kind::Voltage:
        return "SOUR:VOLT " + SetpointText(command.value);
    case SupplyCommand::Kind::Current:
        return "SOUR:CURR " + SetpointText(command.value);
    case SupplyCommand::Kind::Memory:
        return "*RCL " + std::to_string(int(command.value));
    case SupplyCommand::Kind::Output:
        return command.value != 0 ? "OUTP ON" : "OUTP OFF";
    }
    return {};
}

} // namespace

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
    return has;
}

std::optional<SupplyInfo> ScpiDriver::Identify(ILink& link) {
    const std::string reply = link.Transact("*IDN?");
    if (reply.empty())
        return std::nullopt;
    return SplitScpiIdentity(reply);
}

std::optional<SupplyInfo> ScpiDriver::FromIdentityReply(const std::string& reply) const {
    const SupplyInfo info = SplitScpiIdentity(reply);
    if (std::count(reply.begin(), reply.end(), ',') != 3 || info.maker.empty() ||
        info.fields.model.empty())
        return std::nullopt;
    return info;
}

void ScpiDriver::TakeRatings(SupplyInfo& info, ILink& link) {
    if (channel_ && Set("INST:NSEL " + std::to_string(*channel_), link) != "OK")
        throw EConvertError("the supply refused channel " + std::to_string(*channel_));
    ChannelRating rating;
    rating.maxVolts = QueryNumber("SOUR:VOLT? MAX", link);
    rating.maxAmperes = QueryNumber("SOUR:CURR? MAX", link);
    info.channels = {rating};
    info.rating.ratedVoltage = int32_t(std::floor(rating.maxVolts));
    info.rating.ratedCurrent = int32_t(std::floor(rating.maxAmperes));
}

double ScpiDriver::QueryNumber(const std::string& query, ILink& link) {
    const double value = MeasurementToDouble(link.Transact(query));
    if (!std::isfinite(value) || value <= 0 || value > 1e6)
        throw EConvertError("'" + query + "' brought no usable rating");
    return value;
}

std::optional<PolledReading> ScpiDriver::Poll(ILink& link) {
    const std::string volts = link.Transact("MEAS:VOLT?");
    if (volts.empty())
        return std::nullopt;
    const std::string amperes = link.Transact("MEAS:CURR?");
    if (amperes.empty())
        return std::nullopt;
    PolledReading reading;
    reading.texts = {ReadoutText(volts), ReadoutText(amperes), PowerText(volts, amperes)};
    reading.outputOn = ScpiBoolean(link.Transact("OUTP?"));
    return reading;
}

std::optional<std::string> ScpiDriver::Send(const std::string& line, ILink& link) {
    const std::optional<SupplyCommand> command = ParseCommandLine(line);
    if (!command)
        return std::nullopt;
    return Set(SetLine(*command), link);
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

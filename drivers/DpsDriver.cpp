#include "drivers/DpsDriver.h"

#include <cmath>
#include <cstdio>
#include <iterator>

#include "common/Errors.h"
#include "common/uCheckAll.h"
#include "drivers/Command.h"

namespace drivers {

namespace {

// The maker's ratings and the decimals of its registers. A register holds at most 65535, so a
// model whose rated power would not fit in hundredths of a watt reports tenths.
constexpr DpsModel kModels[] = {
    {3005, "DPS3005", 30, 5, 2, 3, 2},  {5005, "DPS5005", 50, 5, 2, 3, 2},
    {5205, "DPH5005", 50, 5, 2, 3, 2},  {5015, "DPS5015", 50, 15, 2, 2, 1},
    {5020, "DPS5020", 50, 20, 2, 2, 1}, {8005, "DPS8005", 80, 5, 2, 3, 2},
};

constexpr std::uint16_t kFirmware = 0x0C;
// Where the polled registers sit in one poll's reply.
enum PolledIndex {
    kVoltsOut = 2,
    kAmperesOut = 3,
    kPowerOut = 4,
    kProtect = 7,
    kMode = 8,
    kOn = 9
};
// A measurement beyond its rating by more than this is no measurement.
constexpr double kOverRange = 1.1;

double Scaled(std::uint16_t value, int decimals) {
    return value / std::pow(10.0, decimals);
}

std::string Fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// OVP, OCP, OPP or none; empty for a state the series does not have.
std::optional<std::string> Tripped(std::uint16_t state) {
    static const char* const kStates[] = {"", "OVP", "OCP", "OPP"};
    if (state >= std::size(kStates))
        return std::nullopt;
    return kStates[state];
}

std::string FirmwareText(std::uint16_t version) {
    return std::to_string(version / 10) + "." + std::to_string(version % 10);
}

void LogFailure(const std::string& why) {
    WriteLog("modbus: " + why, "COMM");
}

} // namespace

std::optional<DpsModel> FindDpsModel(std::uint16_t id) {
    for (const DpsModel& model : kModels)
        if (model.id == id)
            return model;
    return std::nullopt;
}

std::optional<PolledReading> DecodeDpsRegisters(const DpsModel& model,
                                                const std::vector<std::uint16_t>& registers,
                                                std::string& why) {
    if (registers.size() != dps::kPolledCount) {
        why = "读到的寄存器个数不对";
        return std::nullopt;
    }
    const double volts = Scaled(registers[kVoltsOut], model.voltDecimals);
    const double amperes = Scaled(registers[kAmperesOut], model.ampereDecimals);
    const std::optional<std::string> tripped = Tripped(registers[kProtect]);
    if (volts > model.maxVolts * kOverRange || amperes > model.maxAmperes * kOverRange) {
        why = "测量值超出 " + std::string(model.name) + " 的量程";
        return std::nullopt;
    }
    if (!tripped || registers[kMode] > 1 || registers[kOn] > 1) {
        why = "保护、恒压/恒流或输出寄存器的值无意义";
        return std::nullopt;
    }
    PolledReading reading;
    reading.texts = {Fixed(volts, model.voltDecimals), Fixed(amperes, model.ampereDecimals),
                     Fixed(Scaled(registers[kPowerOut], model.powerDecimals), model.powerDecimals)};
    reading.outputOn = registers[kOn] == 1;
    reading.mode =
        registers[kMode] == 1 ? Regulation::ConstantCurrent : Regulation::ConstantVoltage;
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
    has.memories = 9;
    return has;
}

std::optional<modbus::Reply> DpsDriver::Ask(const std::string& request, ILink& link) {
    const std::string reply = link.Exchange(request, modbus::ReplyFrameFor(request));
    if (reply.empty())
        return std::nullopt;
    modbus::Reply checked = modbus::CheckReply(request, reply);
    if (!checked.Good())
        LogFailure(checked.error);
    return checked;
}

std::optional<SupplyInfo> DpsDriver::Identify(ILink& link) {
    const std::optional<modbus::Reply> reply =
        Ask(modbus::ReadHoldingRequest(slave_, dps::kModel, 2), link);
    if (!reply || !reply->Good())
        return std::nullopt;
    const std::uint16_t id = reply->registers[0];
    model_ = FindDpsModel(id);
    SupplyInfo info;
    info.fields.model = model_ ? model_->name : "DPS?" + std::to_string(id);
    info.fields.version = FirmwareText(reply->registers[kFirmware - dps::kModel]);
    return info;
}

std::optional<SupplyInfo> DpsDriver::FromIdentityReply(const std::string&) const {
    return std::nullopt;
}

void DpsDriver::TakeRatings(SupplyInfo& info, ILink&) {
    if (!model_)
        throw EConvertError("型号寄存器的值“" + info.fields.model +
                            "”不在 dps 驱动的型号表中（见 docs/SUPPLIES.md）");
    ChannelRating rating;
    rating.maxVolts = model_->maxVolts;
    rating.maxAmperes = model_->maxAmperes;
    rating.voltStep = Scaled(1, model_->voltDecimals);
    rating.ampereStep = Scaled(1, model_->ampereDecimals);
    info.channels = {rating};
    info.rating.ratedVoltage = int32_t(model_->maxVolts);
    info.rating.ratedCurrent = int32_t(model_->maxAmperes);
}

std::optional<PolledReading> DpsDriver::Poll(ILink& link) {
    if (!model_)
        return std::nullopt;
    const std::optional<modbus::Reply> reply =
        Ask(modbus::ReadHoldingRequest(slave_, dps::kVoltageSet, dps::kPolledCount), link);
    if (!reply)
        return std::nullopt;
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

std::string DpsDriver::Write(std::uint16_t address, std::uint16_t value, ILink& link) {
    const std::optional<modbus::Reply> reply =
        Ask(modbus::WriteSingleRequest(slave_, address, value), link);
    if (!reply)
        return {};
    return reply->Good() ? "OK" : reply->error;
}

std::optional<std::string> DpsDriver::SetPoint(double value, double max, int decimals,
                                               std::uint16_t address, const char* unit,
                                               ILink& link) {
    if (value < 0 || value > max)
        return "设定值 " + Fixed(value, decimals) + " " + unit + " 超出 " + model_->name +
               " 的 0–" + Fixed(max, 0) + " " + unit + "，未发送";
    return Write(address, std::uint16_t(std::lround(value * std::pow(10.0, decimals))), link);
}

std::optional<std::string> DpsDriver::Send(const std::string& line, ILink& link) {
    const std::optional<SupplyCommand> command = ParseCommandLine(line);
    if (!command || !model_)
        return std::nullopt;
    switch (command->kind) {
    case SupplyCommand::Kind::Voltage:
        return SetPoint(command->value, model_->maxVolts, model_->voltDecimals, dps::kVoltageSet,
                        "V", link);
    case SupplyCommand::Kind::Current:
        return SetPoint(command->value, model_->maxAmperes, model_->ampereDecimals,
                        dps::kCurrentSet, "A", link);
    case SupplyCommand::Kind::Memory:
        return Write(dps::kMemoryRecall, std::uint16_t(command->value), link);
    case SupplyCommand::Kind::Output:
        return Write(dps::kOutputOn, command->value != 0 ? 1 : 0, link);
    }
    return std::nullopt;
}

} // namespace drivers

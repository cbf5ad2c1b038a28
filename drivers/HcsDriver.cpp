#include "drivers/HcsDriver.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include "common/Decimal.h"
#include "common/Errors.h"
#include "drivers/Command.h"
#include "drivers/ModelTable.h"

namespace drivers {

namespace {

const std::string kOk = "OK\r";
// Settings and ratings: three digits; volts in tenths, amperes as the model counts them.
constexpr std::size_t kSettingWidth = 3;
constexpr int kSettingMax = 999;
constexpr int kVoltDecimals = 1;
constexpr int kCurrentDecimals = 1;

// Series whose document counts current in more decimals than the family's tenths, known by the
// start of their GMOD reply.
struct CurrentScale {
    const char* modelStart;
    int decimals;
};
constexpr CurrentScale kCurrentScales[] = {{"HCS-31", 2}};

double Scaled(int value, int decimals) {
    return value / std::pow(10.0, decimals);
}

// "VOLT127": the value in the setting's steps, three digits; empty when it does not fit or lies
// off the grid. The command path rounds and judges a value before it gets here: rounding it
// again here could send a value that nobody judged.
std::optional<std::string> SettingCommand(const char* name, double value, int decimals) {
    const double step = Scaled(1, decimals);
    if (!std::isfinite(value) || RoundToStep(value, step) != value)
        return std::nullopt;
    const long steps = std::lround(value / step);
    if (steps < 0 || steps > kSettingMax)
        return std::nullopt;
    char text[16];
    std::snprintf(text, sizeof text, "%s%03ld", name, steps);
    return std::string(text);
}

std::optional<std::string> CommandFor(const SupplyCommand& command, int currentDecimals) {
    switch (command.kind) {
    case SupplyCommand::Kind::Voltage:
        return SettingCommand("VOLT", command.value, kVoltDecimals);
    case SupplyCommand::Kind::Current:
        return SettingCommand("CURR", command.value, currentDecimals);
    case SupplyCommand::Kind::Memory:
        // The document numbers the memories from 0.
        if (command.value > HcsDriver::kMemories)
            return std::nullopt;
        return "RUNM" + std::to_string(int(command.value) - 1);
    case SupplyCommand::Kind::Output:
        // 0 switches the output on, 1 off.
        return command.value != 0 ? "SOUT0" : "SOUT1";
    case SupplyCommand::Kind::OverVoltage:
    case SupplyCommand::Kind::OverCurrent:
        // The family has no thresholds to set.
        break;
    }
    return std::nullopt;
}

} // namespace

int HcsCurrentDecimals(const std::string& model) {
    for (const CurrentScale& scale : kCurrentScales)
        if (model.rfind(scale.modelStart, 0) == 0)
            return scale.decimals;
    return kCurrentDecimals;
}

std::optional<std::string> HcsData(const std::string& reply) {
    if (reply == kOk)
        return std::string();
    const std::size_t end = reply.find('\r');
    if (end == std::string::npos || reply.compare(end + 1, std::string::npos, kOk) != 0)
        return std::nullopt;
    return reply.substr(0, end);
}

std::optional<std::vector<int>> HcsDigits(const std::string& data, std::size_t width,
                                          std::size_t count) {
    if (data.size() != width * count ||
        !std::all_of(data.begin(), data.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::vector<int> numbers;
    for (std::size_t at = 0; at < data.size(); at += width)
        numbers.push_back(std::stoi(data.substr(at, width)));
    return numbers;
}

std::optional<HcsReading> HcsReadingOf(const std::string& data, int currentDecimals) {
    constexpr std::size_t kWidth = 4;
    if (data.size() != 2 * kWidth + 1 || (data.back() != '0' && data.back() != '1'))
        return std::nullopt;
    const std::optional<std::vector<int>> numbers =
        HcsDigits(data.substr(0, 2 * kWidth), kWidth, 2);
    if (!numbers)
        return std::nullopt;
    HcsReading reading;
    reading.volts = Scaled((*numbers)[0], kVoltDecimals + 1);
    reading.amperes = Scaled((*numbers)[1], currentDecimals + 1);
    reading.mode = data.back() == '0' ? Regulation::ConstantVoltage : Regulation::ConstantCurrent;
    return reading;
}

Capabilities HcsDriver::Has() const {
    Capabilities has;
    has.outputSwitch = true;
    has.regulationMode = true;
    has.memories = kMemories;
    return has;
}

std::optional<SupplyInfo> HcsDriver::Identify(ILink& link) {
    // Named by config.ini: a reply cut short shows as silence on a framed link, and is asked
    // again too.
    return IdentifyAfter("", link, OnSilence::AskAgain);
}

std::optional<SupplyInfo> HcsDriver::IdentifyAfter(const std::string& lead, ILink& link,
                                                   OnSilence silence) {
    // The model's name decides how current is scaled, and a reply carries no check of its bytes:
    // one not of the document's form is asked again.
    std::string request = lead + "GMOD";
    const std::string reply = AskIdentityUntilValid(
        [&] { return Ask(link, std::exchange(request, "GMOD")); },
        [this](const std::string& text) { return FromIdentityReply(text).has_value(); }, silence);
    return FromIdentityReply(reply);
}

std::optional<SupplyInfo> HcsDriver::FromIdentityReply(const std::string& reply) const {
    const std::optional<std::string> model = HcsData(reply);
    if (!model || model->empty())
        return std::nullopt;
    SupplyInfo info;
    info.fields.model = *model;
    return info;
}

void HcsDriver::TakeRatings(SupplyInfo& info, ILink& link) {
    currentDecimals_ = HcsCurrentDecimals(info.fields.model);
    ChannelRating rating{0, 0, Scaled(1, kVoltDecimals), Scaled(1, currentDecimals_)};
    if (const std::optional<SupplyModel> model = ModelByIdentity("hcs", info.fields.model)) {
        rating.maxVolts = model->rating.maxVolts;
        rating.maxAmperes = model->rating.maxAmperes;
    } else {
        const std::vector<int> steps = AskMaxima(info, link);
        rating.maxVolts = Scaled(steps[0], kVoltDecimals);
        rating.maxAmperes = Scaled(steps[1], currentDecimals_);
    }
    info.channels = {rating};
    info.rating.ratedVoltage = int32_t(std::floor(rating.maxVolts));
    info.rating.ratedCurrent = int32_t(std::floor(rating.maxAmperes));
}

std::optional<StoredSetpoints> HcsDriver::Setpoints(ILink& link) {
    const std::optional<std::string> data = HcsData(Ask(link, "GETS"));
    const std::optional<std::vector<int>> steps =
        data ? HcsDigits(*data, kSettingWidth, 2) : std::nullopt;
    if (!steps)
        return std::nullopt;
    return StoredSetpoints{Scaled((*steps)[0], kVoltDecimals),
                           Scaled((*steps)[1], currentDecimals_)};
}

std::vector<int> HcsDriver::AskMaxima(const SupplyInfo& info, ILink& link) {
    const std::string reply = Ask(link, "GMAX");
    const std::optional<std::string> data = HcsData(reply);
    const std::optional<std::vector<int>> steps =
        data ? HcsDigits(*data, kSettingWidth, 2) : std::nullopt;
    if (steps && (*steps)[0] != 0 && (*steps)[1] != 0)
        return *steps;
    const std::string said = reply.substr(0, reply.find('\r'));
    throw EConvertError(RatingRefusal(info.fields.model, "GMAX", said, "hcs"));
}

std::optional<PolledReading> HcsDriver::Poll(ILink& link) {
    const std::string reply = Ask(link, "GETD");
    if (reply.empty())
        return std::nullopt;
    PolledReading reading;
    const std::optional<std::string> data = HcsData(reply);
    // A reply not of the document's form leaves the texts empty, so the reading is dropped.
    const int ampereDecimals = currentDecimals_ + 1;
    if (const std::optional<HcsReading> values =
            data ? HcsReadingOf(*data, currentDecimals_) : std::nullopt) {
        reading.texts = {FixedText(values->volts, kVoltDecimals + 1),
                         FixedText(values->amperes, ampereDecimals),
                         FixedText(values->volts * values->amperes, ampereDecimals)};
        reading.mode = values->mode;
    }
    return reading;
}

std::optional<std::string> HcsDriver::Send(const std::string& line, ILink& link) {
    const std::optional<SupplyCommand> command = ParseCommandLine(line);
    const std::optional<std::string> wire =
        command ? CommandFor(*command, currentDecimals_) : std::nullopt;
    if (!wire)
        return std::nullopt;
    const std::string reply = Ask(link, *wire);
    if (reply.empty())
        return reply;
    return reply == kOk ? "OK" : reply.substr(0, reply.find('\r'));
}

std::string HcsDriver::Ask(ILink& link, const std::string& command) {
    return link.Exchange(command + "\r", ReplyFrame{0, kOk, {}});
}

} // namespace drivers

/*
 * Drives a KA-family supply: every exchange goes through Paced, which waits until pause_ has
 * passed since the end of the last exchange and then sends one request with a frame saying how its
 * reply ends. Replies are five bytes for numbers, one for the status byte, silence for the
 * identity, and none for settings. Identify stores model_ in the driver, and TakeRatings reads it,
 * so Identify must run first on the same driver. Settings get no reply, so SetAndConfirm and
 * SwitchOutput read them back. OnChannel adds channel_ to each numbered command.
 */
#include "drivers/KaDriver.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <regex>
#include <thread>

#include "common/Decimal.h"
#include "common/Errors.h"
#include "common/Text.h"
#include "common/TextUtil.h"
#include "drivers/Command.h"
#include "drivers/IdentityAsk.h"
#include "protocol/Protocol.h"

namespace drivers {

namespace {

// Readings and setpoints: "12.00" (volts), "1.000" (amperes).
constexpr std::size_t kNumberWidth = 5;
// Ends after five bytes, the width of "12.00" and "1.000", with no pause to wait for.
const ReplyFrame kNumberFrame{kNumberWidth, "", {}};
constexpr std::size_t kStatusWidth = 1;
// Used for settings, which the supply never answers.
const ReplyFrame kNoReply{};
constexpr double kVoltStep = 0.01;
constexpr double kAmpereStep = 0.001;

// The identity has no fixed width, so its reply ends only at a silence as long as the command
// pause.
ReplyFrame IdentityFrame() {
    return ReplyFrame{0, "", KaDriver::kCommandPause};
}

// The maker's own name: what precedes the model, without the separators rebrands put there.
std::string MakerText(const std::string& prefix) {
    // Example: the prefix "RND 320-" of "RND 320-KA3005P" gives the maker "RND 320".
    std::string maker = TrimControl(prefix);
    while (!maker.empty() && (maker.back() == '-' || maker.back() == ' '))
        maker.pop_back();
    return maker;
}

// All or nothing: a single byte outside 0x20 to 0x7E empties the whole reply, so FromIdentityReply
// treats it like no reply.
std::string Printable(const std::string& reply) {
    const bool printable =
        std::all_of(reply.begin(), reply.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    return printable ? reply : std::string();
}

} // namespace

std::optional<SupplyModel> KaModelOf(const std::string& identity) {
    // The table is asked first, so its entry wins over the name pattern for the same identity.
    if (std::optional<SupplyModel> entry = ModelByIdentity("ka", identity))
        return entry;
    // KA3005P, KD6005P, RND 320-KA3005P: two digits of volts, two of amperes.
    static const std::regex kModelName("K[AD]([0-9]{2})([0-9]{2})P");
    const std::string text = TrimControl(identity);
    std::smatch match;
    // A search, not a full match, so text before and after the name is allowed. Example:
    // "KORADKA3005PV2.0" gives the maker "KORAD", the name "KA3005P", 30 V and 5 A, and the
    // firmware check in FromIdentityReply then finds "V2.0".
    if (!std::regex_search(text, match, kModelName))
        return std::nullopt;
    SupplyModel model;
    model.family = "ka";
    model.maker = MakerText(match.prefix().str());
    model.name = match.str(0);
    model.rating = {double(std::stoi(match.str(1))), double(std::stoi(match.str(2))), kVoltStep,
                    kAmpereStep};
    // A name such as "KA0000P" fits the pattern but rates nothing, so it names no model.
    if (model.rating.maxVolts <= 0 || model.rating.maxAmperes <= 0)
        return std::nullopt;
    return model;
}

std::optional<double> KaNumber(const std::string& reply, std::size_t width) {
    static const std::regex kNumber("[0-9]+\\.[0-9]+");
    // Both the width and the form must hold: "12.00" passes, while "1.00" (four characters) and
    // "12345" (no point) do not.
    if (reply.size() != width || !std::regex_match(reply, kNumber))
        return std::nullopt;
    return MeasurementToDouble(reply);
}

std::optional<KaStatus> KaStatusOf(const std::string& reply, int channel) {
    if (reply.size() != kStatusWidth)
        return std::nullopt;
    // Example: byte 0x41 on channel 1 sets bit 0 and bit 6, so constant voltage with the output
    // on. On channel 3 the mode stays Unknown.
    const auto bits = static_cast<unsigned char>(reply[0]);
    KaStatus status;
    constexpr int kChannelsWithModeBit = 2;
    if (channel >= 1 && channel <= kChannelsWithModeBit)
        status.mode = (bits & (1u << (channel - 1))) ? Regulation::ConstantVoltage
                                                     : Regulation::ConstantCurrent;
    status.outputOn = (bits & 0x40) != 0;
    return status;
}

Capabilities KaDriver::Has() const {
    Capabilities has;
    has.outputSwitch = true;
    has.outputState = true;
    has.regulationMode = true;
    has.memories = kMemories;
    has.channelSelect = true;
    return has;
}

std::optional<SupplyInfo> KaDriver::Identify(ILink& link) {
    // A reply is framed by a pause alone, with no check of its bytes: one that names no model may
    // be a spoiled one, and is asked again before the table decides. Silence is not: no KA
    // supply answers here, and a probe moves on at once.
    const std::string reply =
        AskIdentityUntilValid([&] { return Paced(link, "*IDN?", IdentityFrame()); },
                              [](const std::string& text) {
                                  return KaModelOf(Printable(TrimControl(text))).has_value();
                              });
    std::optional<SupplyInfo> info = FromIdentityReply(reply);
    // model_ is set again on every Identify, so a model from an earlier supply never lasts. A
    // printable reply that names no model still gives info, but TakeRatings then throws
    // KaModelUnknown.
    model_ = info ? KaModelOf(Printable(TrimControl(reply))) : std::nullopt;
    return info;
}

std::optional<SupplyInfo> KaDriver::FromIdentityReply(const std::string& reply) const {
    const std::string text = Printable(TrimControl(reply));
    if (text.empty())
        return std::nullopt;
    SupplyInfo info;
    info.fields.model = text;
    // Anchored at the end, so only a version that closes the reply counts.
    static const std::regex kFirmware("V[0-9]+\\.[0-9]+$");
    std::smatch firmware;
    if (std::regex_search(text, firmware, kFirmware))
        info.fields.version = firmware.str(0);
    if (const std::optional<SupplyModel> model = KaModelOf(text)) {
        info.maker = model->maker;
        info.fields.model = model->name;
    }
    return info;
}

void KaDriver::TakeRatings(SupplyInfo& info, ILink&) {
    if (!model_)
        throw EConvertError(Text(TextId::KaModelUnknown, {info.fields.model, HowToAddModel("ka")}));
    // Checked here and not in Identify, because the channel is fixed when the driver is built.
    if (channel_ > model_->channels)
        throw EConvertError(
            CountText(TextId::KaNoSuchChannel, model_->channels,
                      {model_->name, std::to_string(channel_), HowToAddModel("ka")}));
    TakeModelRatings(*model_, info);
}

std::optional<PolledReading> KaDriver::Poll(ILink& link) {
    const std::string volts = Paced(link, OnChannel("VOUT") + "?", kNumberFrame);
    // Silence on either number means no reading. A reply of the wrong form still gives a reading,
    // but one without texts.
    if (volts.empty())
        return std::nullopt;
    const std::string amperes = Paced(link, OnChannel("IOUT") + "?", kNumberFrame);
    if (amperes.empty())
        return std::nullopt;
    // A missing status leaves outputOn false and the mode Unknown. The numbers are still reported.
    const std::optional<KaStatus> status =
        KaStatusOf(Paced(link, "STATUS?", ReplyFrame{kStatusWidth, "", {}}), channel_);
    PolledReading reading;
    const std::optional<double> v = KaNumber(volts, kNumberWidth);
    const std::optional<double> a = KaNumber(amperes, kNumberWidth);
    // A reply not of the document's form leaves the texts empty, so the reading is dropped.
    if (v && a)
        reading.texts = {volts, amperes, FixedText(*v * *a, 3)}; // the family measures no power
    if (status) {
        reading.outputOn = status->outputOn;
        reading.mode = status->mode;
    }
    return reading;
}

std::optional<StoredSetpoints> KaDriver::Setpoints(ILink& link) {
    // Both setpoints must be well formed, otherwise neither is returned.
    const std::optional<double> volts =
        KaNumber(Paced(link, OnChannel("VSET") + "?", kNumberFrame), kNumberWidth);
    if (!volts)
        return std::nullopt;
    const std::optional<double> amperes =
        KaNumber(Paced(link, OnChannel("ISET") + "?", kNumberFrame), kNumberWidth);
    if (!amperes)
        return std::nullopt;
    return StoredSetpoints{*volts, *amperes};
}

std::optional<std::string> KaDriver::Send(const std::string& line, ILink& link) {
    const std::optional<SupplyCommand> command = ParseCommandLine(line);
    if (!command)
        return std::nullopt;
    switch (command->kind) {
    case SupplyCommand::Kind::Voltage:
        // The decimals sent match the widths the supply reads back: 12.5 V goes out as
        // "VSET1:12.50", and 1.2 A as "ISET1:1.200".
        return SetAndConfirm(link, OnChannel("VSET"), FixedText(command->value, 2));
    case SupplyCommand::Kind::Current:
        return SetAndConfirm(link, OnChannel("ISET"), FixedText(command->value, 3));
    case SupplyCommand::Kind::Memory:
        if (command->value > kMemories)
            return std::nullopt;
        // "OK" when the recall went out whole, and empty when it did not, since the supply never
        // confirms a recall.
        return Setting(link, "RCL" + std::to_string(int(command->value))) ? "OK" : std::string();
    case SupplyCommand::Kind::Output:
        // Any nonzero value switches the output on.
        return SwitchOutput(link, command->value != 0);
    case SupplyCommand::Kind::OverVoltage:
    case SupplyCommand::Kind::OverCurrent:
        // The family has no thresholds to set.
        break;
    }
    // Reached for OverVoltage and OverCurrent, which the family cannot set.
    return std::nullopt;
}

std::string KaDriver::Paced(ILink& link, const std::string& request, const ReplyFrame& frame) {
    // A sleep may end a little early (Windows' timer rounds it): the pause is checked on the
    // clock it is measured by, so that two commands never run into one.
    const auto due = lastExchange_ + pause_;
    // lastExchange_ starts at the clock's epoch, so the first exchange does not wait.
    while (std::chrono::steady_clock::now() < due)
        std::this_thread::sleep_until(due);
    std::string reply = link.Exchange(request, frame);
    // Stamped after the reply has ended, so the pause counts from the end of the reply, not from
    // the request.
    lastExchange_ = std::chrono::steady_clock::now();
    return reply;
}

bool KaDriver::Setting(ILink& link, const std::string& command) {
    // Whatever came back is ignored. Only the link's record of the exchange decides the result.
    Paced(link, command, kNoReply);
    return link.Cause().failure == TransactFailure::None;
}

std::string KaDriver::SetAndConfirm(ILink& link, const std::string& name,
                                    const std::string& value) {
    if (!Setting(link, name + ":" + value))
        return {};
    // An empty reply gives an empty result below, meaning the supply did not answer.
    const std::string held = Paced(link, name + "?", kNumberFrame);
    const std::optional<double> number = KaNumber(held, kNumberWidth);
    // The supply shows the value with as many decimals as it was sent.
    if (number && FixedText(*number, int(value.size() - value.find('.') - 1)) == value)
        return "OK";
    return TrimControl(held);
}

std::string KaDriver::SwitchOutput(ILink& link, bool on) {
    if (!Setting(link, on ? "OUT1" : "OUT0"))
        return {};
    const std::string reply = Paced(link, "STATUS?", ReplyFrame{kStatusWidth, "", {}});
    const std::optional<KaStatus> status = KaStatusOf(reply, channel_);
    if (status && status->outputOn == on)
        return "OK";
    // The byte is shown as a decimal number: a status of 0x01 after OUT1 gives "STATUS 1".
    return reply.empty() ? std::string() : "STATUS " + std::to_string(int(uint8_t(reply[0])));
}

std::string KaDriver::OnChannel(const std::string& name) const {
    return name + std::to_string(channel_);
}

} // namespace drivers

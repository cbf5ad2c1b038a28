// The Modbus reply check and the DPS/DPH driver fed whatever a slave may send. The first byte
// picks the model; then each reply is a length byte and that many bytes. A reply passes the
// check only whole, for its slave and with its CRC; a reading's texts are numbers within the
// model's rating or a text the worker drops; nothing escapes but the documented errors.

#include <cmath>

#include "common/Errors.h"
#include "common/uCheckAll.h"
#include "drivers/DpsDriver.h"
#include "drivers/Modbus.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/ReplayLink.h"
#include "protocol/Protocol.h"

namespace {

using fuzz::ReplayLink;

// A CRC-16 of this kind over a frame and its own CRC (low byte first) is zero.
bool SealedWhole(const std::string& frame) {
    return frame.size() >= 4 && modbus::Crc16(frame) == 0;
}

void CheckReplies(const std::string& input) {
    ReplayLink link(input);
    const std::string requests[] = {modbus::ReadHoldingRequest(1, 0, 10),
                                    modbus::WriteSingleRequest(1, 9, 1),
                                    modbus::WriteMultipleRequest(1, 0, {1200, 500})};
    for (const std::string& request : requests) {
        const std::string reply = link.Exchange(request, modbus::ReplyFrameFor(request));
        const modbus::Reply checked = modbus::CheckReply(request, reply);
        if (!checked.Good()) {
            fuzz::Check(checked.registers.empty(), "registers of a refused reply");
            continue;
        }
        fuzz::Check(SealedWhole(reply) && reply[0] == request[0] &&
                        reply.size() == modbus::ReplyFrameFor(request).bytes,
                    "a reply passed that is not whole, sealed and for its slave");
        fuzz::Check(checked.registers.size() == (request[1] == 3 ? 10u : 0u),
                    "registers other than those asked for");
    }
}

// The text as a number, or empty when the worker would drop it.
std::optional<double> Shown(const std::string& text) {
    try {
        return MeasurementToDouble(text);
    } catch (const EConvertError&) {
        return std::nullopt;
    }
}

void CheckReading(const drivers::PolledReading& reading, const drivers::ChannelRating& rating) {
    const std::optional<double> volts = Shown(reading.texts.voltage);
    const std::optional<double> amperes = Shown(reading.texts.current);
    if (!volts || !amperes)
        return;
    fuzz::Check(std::isfinite(*volts) && *volts >= 0 && *volts <= rating.maxVolts * 1.1 &&
                    std::isfinite(*amperes) && *amperes >= 0 && *amperes <= rating.maxAmperes * 1.1,
                "a reading beyond the model's rating");
    fuzz::Check(Shown(reading.texts.power).has_value(), "a reading without its power");
}

// The identity replies name the model: a model of the table is rated as the table says, any other
// ends the ratings.
void CheckDriver(drivers::RegisterMap map, std::uint16_t model, const std::string& input) {
    ReplayLink link(input);
    drivers::DpsDriver driver;
    std::optional<drivers::SupplyInfo> info = driver.Identify(link);
    fuzz::Check(info.has_value(), "the model register's reply was not taken");
    const std::optional<drivers::DpsModel> known = drivers::FindDpsModel(map, model);
    try {
        driver.TakeRatings(*info, link);
    } catch (const EConvertError&) {
        fuzz::Check(!known, "a model of the table without its ratings");
        return;
    }
    fuzz::Check(known && info->channels.at(0).maxVolts == known->maxVolts &&
                    info->channels.at(0).maxAmperes == known->maxAmperes,
                "ratings other than the table's");
    for (int poll = 0; poll < 3; ++poll)
        if (const std::optional<drivers::PolledReading> reading = driver.Poll(link))
            CheckReading(*reading, info->channels.at(0));
    for (const char* line : {"SOUR:VOLT 12.00", "SOUR:CURR 99.00", "SOUR:APPLY M4", "OUTP ON"})
        driver.Send(line, link);
}

// A read reply with its CRC, as the replay takes it: its length first.
std::string Reply(const std::vector<std::uint16_t>& registers) {
    std::string reply{1, 3, char(2 * registers.size())};
    for (const std::uint16_t value : registers) {
        reply += char(value >> 8);
        reply += char(value & 0xFF);
    }
    const std::uint16_t crc = modbus::Crc16(reply);
    reply += char(crc & 0xFF);
    reply += char(crc >> 8);
    return char(reply.size()) + reply;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::LogNowhere();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    using drivers::RegisterMap;
    struct Model {
        RegisterMap map;
        std::uint16_t id;
    };
    static const Model kModels[] = {
        {RegisterMap::Dps, 5005}, {RegisterMap::Dps, 5015}, {RegisterMap::Dps, 5020},
        {RegisterMap::Dps, 3005}, {RegisterMap::Dps, 8005}, {RegisterMap::Dps, 5205},
        {RegisterMap::Dps, 1234}, {RegisterMap::Rd, 60062}, {RegisterMap::Rd, 60121},
        {RegisterMap::Rd, 60181},
    };
    const std::string input = fuzz::AsText(data + 1, size - 1);
    CheckReplies(input);
    // The model registers come from the slave; the first replies stand for them: registers 0..3
    // (an RD60xx's identity, a DPS's setpoints), then, for a DPS, its model and firmware.
    const Model model = kModels[data[0] % std::size(kModels)];
    std::string identity;
    if (model.map == RegisterMap::Rd) {
        identity = Reply({model.id, 0, 1, 128});
    } else {
        identity = Reply({500, 100, 0, 0}) + Reply({model.id, 14});
    }
    CheckDriver(model.map, model.id, identity + input);
    return 0;
}

/*
 * Simulates the Modbus RTU register interface of a DPS/DPH or RD60xx power supply over a Supply
 * model. Answer drops frames by length, CRC and slave address, and Evaluate sends reads and writes
 * on to their handlers. Write maps each register onto the Supply's setpoints and output, or onto
 * the stored memory groups. Every read calls Refresh first, which checks the protection thresholds
 * and then copies the Supply's setpoints, measurement, output state and CV/CC mode into
 * registers_. The constructor picks the register map from the rating's rd flag.
 */
#include "DpsResponder.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace sim {
namespace {

// Only frames for slave 1 or for the broadcast address 0 are handled, and a broadcast is carried
// out but never answered.
constexpr std::uint8_t kSlave = 1;
constexpr std::uint8_t kBroadcast = 0;
// These are the Modbus function codes for reading holding registers, writing one register and
// writing several. The exception codes below are Modbus's illegal function, illegal address and
// illegal value.
constexpr std::uint8_t kRead = 0x03;
constexpr std::uint8_t kWriteOne = 0x06;
constexpr std::uint8_t kWriteMany = 0x10;
constexpr std::uint8_t kIllegalFunction = 1;
constexpr std::uint8_t kIllegalAddress = 2;
constexpr std::uint8_t kIllegalValue = 3;

// The default thresholds lie 10 % above the ratings: a 30 V model with two voltage decimals gets
// an OVP of 33.00 V, register value 3300.
constexpr double kProtectionMargin = 1.1;

// The maker's models: model register, ratings, decimals of V, I and P, and the map.
constexpr DpsModelRating kModelRatings[] = {
    {3005, 30, 5, 2, 3, 2, false},  {5005, 50, 5, 2, 3, 2, false},  {5205, 50, 5, 2, 3, 2, false},
    {5015, 50, 15, 2, 2, 1, false}, {5020, 50, 20, 2, 2, 1, false}, {8005, 80, 5, 2, 3, 2, false},
    {60062, 60, 6, 2, 3, 2, true},  {60121, 60, 12, 2, 2, 2, true}, {60181, 60, 18, 2, 2, 2, true},
    {60241, 60, 24, 2, 2, 2, true},
};

// Memories 1..3 hold the load model's presets; the others the first of them.
constexpr double kMemoryVolts[] = {5, 5, 12, 24};
constexpr double kMemoryAmperes[] = {1, 1, 2, 3};

// This is the Modbus CRC-16: it starts at 0xFFFF and shifts eight times per byte with the
// reflected polynomial 0xA001.
std::uint16_t Crc(const std::string& bytes) {
    std::uint16_t crc = 0xFFFF;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc >> 1) ^ ((crc & 1) ? 0xA001 : 0));
    }
    return crc;
}

std::string Sealed(std::string frame) {
    const std::uint16_t crc = Crc(frame);
    // Modbus sends the CRC's low byte first.
    frame += static_cast<char>(crc & 0xFF);
    frame += static_cast<char>(crc >> 8);
    return frame;
}

// Registers travel high byte first, and the caller must keep at + 1 inside the frame.
std::uint16_t Word(const std::string& frame, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(frame[at]) << 8 |
                                      static_cast<unsigned char>(frame[at + 1]));
}

void AppendWord(std::string& frame, std::uint16_t word) {
    frame += static_cast<char>(word >> 8);
    frame += static_cast<char>(word & 0xFF);
}

// An exception reply sets the function's top bit and carries one code byte: function 0x03 with
// code 2 gives 01 83 02 and then the CRC.
std::string Exception(std::uint8_t function, std::uint8_t code) {
    return Sealed(
        {static_cast<char>(kSlave), static_cast<char>(function | 0x80), static_cast<char>(code)});
}

// The frame needs at least two bytes; Answer checks for four before it calls this.
bool CrcHolds(const std::string& frame) {
    const std::uint16_t crc = Crc(frame.substr(0, frame.size() - 2));
    return static_cast<unsigned char>(frame[frame.size() - 2]) == (crc & 0xFF) &&
           static_cast<unsigned char>(frame.back()) == (crc >> 8);
}

} // namespace

// Where a series keeps each value.
struct DpsSimMap {
    std::uint16_t model;
    std::uint16_t version;
    std::uint16_t firmware;              // the version register's value
    // The constructor writes kRdSerial only into the second register, so the high word stays 0.
    std::optional<std::uint16_t> serial; // two registers, high word first
    std::uint16_t voltageSet, currentSet, voltageOut, currentOut, power;
    bool powerInTwo; // high word first
    std::uint16_t voltageIn, lock, protect, mode, onOff;
    std::optional<std::uint16_t> backlight;
    std::optional<std::uint16_t> recall; // writing n recalls Mn
    // groups is the first register of memory M0 and groupSize is the stride between memories.
    std::uint16_t groups, groupSize;
    std::uint16_t groupFields; // the writable fields of a group: U, I, OVP, OCP, (OPP, ...)
    bool overPower;            // a group holds an over-power threshold
};

namespace {

// These are memories M0 to M9. M0 holds the thresholds in use and mirrors the setpoints.
constexpr std::uint16_t kGroupCount = 10;

// The DPS/DPH series: U-SET 0x00 .. ONOFF 0x09, B_LED 0x0A, MODEL 0x0B, VERSION 0x0C (14: 1.4),
// recall 0x23, groups of 16 from 0x50 (U, I, S-OVP, S-OCP, S-OPP, B-LED, M-PRE, S-INI).
constexpr DpsSimMap kDpsMap{.model = 0x0B,
                            .version = 0x0C,
                            .firmware = 14,
                            .serial = std::nullopt,
                            .voltageSet = 0x00,
                            .currentSet = 0x01,
                            .voltageOut = 0x02,
                            .currentOut = 0x03,
                            .power = 0x04,
                            .powerInTwo = false,
                            .voltageIn = 0x05,
                            .lock = 0x06,
                            .protect = 0x07,
                            .mode = 0x08,
                            .onOff = 0x09,
                            .backlight = 0x0A,
                            .recall = 0x23,
                            .groups = 0x50,
                            .groupSize = 0x10,
                            .groupFields = 8,
                            .overPower = true};
// The RD60xx series: MODEL 0, SN 1-2, FW 3 (128: 1.28), temperatures 4-7, V-SET 8, I-SET 9,
// V-OUT 10, I-OUT 11, POWER 12-13, V-IN 14, LOCK 15, PROTECT 16, CV/CC 17, OUTPUT 18; groups of
// four from 80 (V, I, OVP, OCP); no recall register.
constexpr DpsSimMap kRdMap{.model = 0,
                           .version = 3,
                           .firmware = 128,
                           .serial = 1,
                           .voltageSet = 8,
                           .currentSet = 9,
                           .voltageOut = 10,
                           .currentOut = 11,
                           .power = 12,
                           .powerInTwo = true,
                           .voltageIn = 14,
                           .lock = 15,
                           .protect = 16,
                           .mode = 17,
                           .onOff = 18,
                           .backlight = std::nullopt,
                           .recall = std::nullopt,
                           .groups = 80,
                           .groupSize = 4,
                           .groupFields = 4,
                           .overPower = false};
constexpr std::uint16_t kRdSerial = 12345;
// The constructor sets the two temperature values to 25 and 77 and leaves both sign registers at
// 0.
constexpr std::uint16_t kRdTemperatures = 4; // °C sign, °C, °F sign, °F

} // namespace

// A linear search by model register; an unknown id gives nullopt.
std::optional<DpsModelRating> FindDpsModelRating(int id) {
    for (const DpsModelRating& rating : kModelRatings)
        if (rating.id == id)
            return rating;
    return std::nullopt;
}

std::string DpsSupplyModel(const DpsModelRating& rating) {
    char text[16];
    // Volts are written first, then amperes as two digits: 30 V and 5 A give DPS3005N.
    std::snprintf(text, sizeof text, "DPS%d%02dN", rating.volts, rating.amperes);
    return text;
}

DpsResponder::DpsResponder(Supply& supply, const DpsModelRating& rating, std::uint16_t modelNumber,
                           double loadOhms, ResponderPolicy policy)
    : supply_(supply), rating_(rating), map_(rating.rd ? kRdMap : kDpsMap), loadOhms_(loadOhms),
      policy_(policy) {
    // The series comes up with its output off.
    supply_.SetOutput(false);
    registers_[map_.model] = modelNumber;
    registers_[map_.version] = map_.firmware;
    if (map_.serial)
        registers_[*map_.serial + 1] = kRdSerial;
    if (rating.rd) {
        registers_[kRdTemperatures + 1] = 25;
        registers_[kRdTemperatures + 3] = 77;
    }
    // The input voltage reads 5 V above the rating, in hundredths: a 30 V model shows 35.00 V,
    // register value 3500.
    registers_[map_.voltageIn] = Scaled(rating.volts + 5, 2);
    for (std::uint16_t group = 0; group < kGroupCount; ++group) {
        // Group 0 takes 5 V and 1 A, groups 1 to 3 take their own presets, and groups 4 to 9
        // repeat the last entry. Each preset is capped at the model's ratings.
        const std::size_t memory = std::min<std::size_t>(group, std::size(kMemoryVolts) - 1);
        registers_[GroupRegister(group, kGroupVolts)] =
            Scaled(std::min<double>(kMemoryVolts[memory], rating.volts), rating.voltDecimals);
        registers_[GroupRegister(group, kGroupAmperes)] =
            Scaled(std::min<double>(kMemoryAmperes[memory], rating.amperes), rating.ampereDecimals);
        registers_[GroupRegister(group, kOvp)] =
            Scaled(rating.volts * kProtectionMargin, rating.voltDecimals);
        registers_[GroupRegister(group, kOcp)] =
            Scaled(rating.amperes * kProtectionMargin, rating.ampereDecimals);
        // Only the DPS map has an over-power field; the RD groups end after OCP.
        if (map_.overPower)
            registers_[GroupRegister(group, kOpp)] =
                Scaled(rating.volts * rating.amperes * kProtectionMargin, rating.powerDecimals);
    }
    // Recall(0) comes after every group is filled, so the supply starts at M0's voltage and
    // current.
    Recall(0);
}

std::uint16_t DpsResponder::GroupRegister(std::uint16_t group, GroupField field) const {
    // For example, memory 2 of the DPS map starts at 0x50 + 2 × 0x10 = 0x70, and memory 3 of the
    // RD map starts at 80 + 3 × 4 = 92.
    return static_cast<std::uint16_t>(map_.groups + group * map_.groupSize + field);
}

bool DpsResponder::InGroups(std::uint16_t address) const {
    // On the DPS map, offsets 8 to 15 of each 16-register memory fall outside, so 0x58 is refused.
    // The RD memories have no gaps and cover 80 to 119.
    return address >= map_.groups && address < map_.groups + kGroupCount * map_.groupSize &&
           (address - map_.groups) % map_.groupSize < map_.groupFields;
}

std::uint16_t DpsResponder::Scaled(double value, int decimals) const {
    // The value is rounded to the nearest step and clamped to a register's range: 5.5 A with three
    // decimals gives 5500, and any negative value gives 0.
    return static_cast<std::uint16_t>(
        std::clamp(std::lround(value * std::pow(10.0, decimals)), 0L, 65535L));
}

std::optional<std::string> DpsResponder::Answer(const ReceivedLine& frame) {
    // A slave ignores a frame that is cut short, too long, spoiled or for another slave.
    const std::string& bytes = frame.text;
    // A frame that is cut short, under four bytes long or has a bad CRC gets no reply, as on a
    // real bus.
    if (frame.truncated || bytes.size() < 4 || !CrcHolds(bytes))
        return std::nullopt;
    const auto address = static_cast<std::uint8_t>(bytes[0]);
    if (address != kSlave && address != kBroadcast)
        return std::nullopt;
    // Evaluate runs before the silence checks, so a broadcast or a silent policy still applies its
    // writes while answering nothing.
    std::optional<std::string> reply = Evaluate(bytes);
    if (policy_.silent || address == kBroadcast)
        return std::nullopt;
    return reply;
}

std::optional<std::string> DpsResponder::Evaluate(const std::string& frame) {
    const auto function = static_cast<std::uint8_t>(frame[1]);
    // A read request is exactly 8 bytes: address, function, first register, count and CRC.
    if (function == kRead)
        return frame.size() == 8 ? ReadRegisters(frame) : Exception(function, kIllegalValue);
    if (function == kWriteOne)
        return frame.size() == 8 ? WriteRegisters(frame, Word(frame, 2), {Word(frame, 4)})
                                 : Exception(function, kIllegalValue);
    if (function == kWriteMany) {
        // A write-many frame is 9 + 2 × count bytes long and carries a byte count of 2 × count: a
        // count of 2 needs 13 bytes and a byte count of 4. Frames under 9 bytes are read as count
        // 0 and refused.
        const std::size_t count = frame.size() >= 9 ? Word(frame, 4) : 0;
        if (count == 0 || count > 123 || static_cast<unsigned char>(frame[6]) != 2 * count ||
            frame.size() != 9 + 2 * count)
            return Exception(function, kIllegalValue);
        std::vector<std::uint16_t> values;
        for (std::size_t i = 0; i < count; ++i)
            values.push_back(Word(frame, 7 + 2 * i));
        return WriteRegisters(frame, Word(frame, 2), values);
    }
    return Exception(function, kIllegalFunction);
}

std::string DpsResponder::ReadRegisters(const std::string& frame) {
    const std::uint16_t first = Word(frame, 2);
    const std::uint16_t count = Word(frame, 4);
    // At most 125 registers fit in one reply. The sum below is taken as int, so a first register
    // near 65535 cannot wrap past the check.
    if (count == 0 || count > 125)
        return Exception(kRead, kIllegalValue);
    if (first + count > kRegisters)
        return Exception(kRead, kIllegalAddress);
    // Refresh runs before the copy, so the values match the supply at this moment, including any
    // protection trip.
    Refresh();
    std::string reply{static_cast<char>(kSlave), static_cast<char>(kRead),
                      static_cast<char>(2 * count)};
    for (std::uint16_t i = 0; i < count; ++i)
        AppendWord(reply, registers_[first + i]);
    reply = Sealed(std::move(reply));
    // The first read is the identity's: --spoil-identity spoils its CRC.
    const bool spoiled = SpoilNow(policy_, identityAnswered_);
    // A spoiled identity read skips ++reads_ through the ||, so it is not counted. With
    // garbleEvery 3, the third, sixth and ninth counted reads are spoiled. Either way, the CRC's
    // high byte is XORed with 0x5A.
    if (spoiled || (policy_.garbleEvery > 0 && ++reads_ % policy_.garbleEvery == 0))
        reply.back() = static_cast<char>(reply.back() ^ 0x5A);
    return reply;
}

std::string DpsResponder::WriteRegisters(const std::string& frame, std::uint16_t first,
                                         const std::vector<std::uint16_t>& values) {
    const auto function = static_cast<std::uint8_t>(frame[1]);
    // Values are written in order and the first refusal ends the loop; registers already written
    // keep their new values.
    for (std::size_t i = 0; i < values.size(); ++i)
        if (const std::uint8_t refused = Write(static_cast<std::uint16_t>(first + i), values[i]))
            return Exception(function, refused);
    // A write is answered by its function, register and value (06) or count (16).
    return Sealed(frame.substr(0, 6));
}

std::uint8_t DpsResponder::Write(std::uint16_t address, std::uint16_t value) {
    const bool inGroup = InGroups(address);
    // M0 is the settings in use: its voltage and current are the setpoints.
    if (address == GroupRegister(0, kGroupVolts) || address == GroupRegister(0, kGroupAmperes))
        address = static_cast<std::uint16_t>(map_.voltageSet + address - map_.groups);
    // A write to M0's voltage also lands here through the remap above. Setpoints are checked
    // against the rating in register units: a 30 V model with two decimals takes at most 3000.
    // They go to the supply, not to registers_, and Refresh writes them back.
    if (address == map_.voltageSet) {
        if (value > Scaled(rating_.volts, rating_.voltDecimals))
            return kIllegalValue;
        supply_.SetVoltage(value / std::pow(10.0, rating_.voltDecimals));
        return 0;
    }
    if (address == map_.currentSet) {
        if (value > Scaled(rating_.amperes, rating_.ampereDecimals))
            return kIllegalValue;
        supply_.SetCurrent(value / std::pow(10.0, rating_.ampereDecimals));
        return 0;
    }
    // Switching on clears the protect register, so an earlier trip no longer shows.
    if (address == map_.onOff) {
        if (value > 1)
            return kIllegalValue;
        supply_.SetOutput(value == 1);
        if (value == 1)
            registers_[map_.protect] = 0;
        return 0;
    }
    // On the RD map backlight is empty, so this comparison is false and such a write ends as an
    // illegal address. lock takes 0 or 1, and backlight takes 0 to 5.
    if (address == map_.lock || address == map_.backlight) {
        if (value > (address == map_.lock ? 1 : 5))
            return kIllegalValue;
        registers_[address] = value;
        return 0;
    }
    if (address == map_.recall) {
        if (value >= kGroupCount)
            return kIllegalValue;
        Recall(value);
        return 0;
    }
    // Any other register outside M0 to M9, such as the model or a measured value, is refused.
    if (!inGroup)
        return kIllegalAddress;
    registers_[address] = value;
    return 0;
}

void DpsResponder::Recall(std::uint16_t group) {
    // Copies the fields from OVP up to groupFields into M0, then sets the supply's voltage and
    // current from the recalled memory. M0's voltage and current registers catch up at the next
    // Refresh.
    for (std::uint16_t field = kOvp; field < map_.groupFields; ++field)
        registers_[GroupRegister(0, GroupField(field))] =
            registers_[GroupRegister(group, GroupField(field))];
    supply_.SetVoltage(registers_[GroupRegister(group, kGroupVolts)] /
                       std::pow(10.0, rating_.voltDecimals));
    supply_.SetCurrent(registers_[GroupRegister(group, kGroupAmperes)] /
                       std::pow(10.0, rating_.ampereDecimals));
}

void DpsResponder::Refresh() {
    // Protection is checked first, so a trip turns the output off before the measurement below is
    // taken and shown.
    CheckProtection();
    const Reading reading = supply_.Measure();
    registers_[map_.voltageSet] = Scaled(supply_.VoltageSet(), rating_.voltDecimals);
    registers_[map_.currentSet] = Scaled(supply_.CurrentSet(), rating_.ampereDecimals);
    registers_[GroupRegister(0, kGroupVolts)] = registers_[map_.voltageSet];
    registers_[GroupRegister(0, kGroupAmperes)] = registers_[map_.currentSet];
    registers_[map_.voltageOut] = Scaled(reading.volts, rating_.voltDecimals);
    registers_[map_.currentOut] = Scaled(reading.amperes, rating_.ampereDecimals);
    const long watts = std::lround(reading.watts * std::pow(10.0, rating_.powerDecimals));
    // The RD map splits power over two registers, high word first, without clamping: 100.00 W with
    // two decimals is 10000, so high 0 and low 10000. The DPS map clamps power into one register.
    if (map_.powerInTwo) {
        registers_[map_.power] = static_cast<std::uint16_t>(watts >> 16);
        registers_[map_.power + 1] = static_cast<std::uint16_t>(watts & 0xFFFF);
    } else {
        registers_[map_.power] = Scaled(reading.watts, rating_.powerDecimals);
    }
    registers_[map_.onOff] = supply_.OutputOn() ? 1 : 0;
    // CC mode is shown when the set current through the load gives less than the set voltage: 1 A
    // into 10 Ω is 10 V, below a 12 V setpoint, so mode reads 1.
    const bool currentLimited = supply_.CurrentSet() * loadOhms_ < supply_.VoltageSet();
    registers_[map_.mode] = supply_.OutputOn() && currentLimited ? 1 : 0;
}

void DpsResponder::CheckProtection() {
    // Nothing trips while the output is off.
    if (!supply_.OutputOn())
        return;
    const Reading reading = supply_.Measure();
    const auto beyond = [&](GroupField field, double value, int decimals) {
        return Scaled(value, decimals) > registers_[GroupRegister(0, field)];
    };
    std::uint16_t tripped = 0;
    // Only the first threshold crossed is kept, OVP before OCP before OPP, as 1, 2 or 3. Each is
    // compared with M0's threshold in register units.
    if (beyond(kOvp, reading.volts, rating_.voltDecimals))
        tripped = 1;
    else if (beyond(kOcp, reading.amperes, rating_.ampereDecimals))
        tripped = 2;
    else if (map_.overPower && beyond(kOpp, reading.watts, rating_.powerDecimals))
        tripped = 3;
    if (tripped == 0)
        return;
    registers_[map_.protect] = tripped;
    supply_.SetOutput(false);
}

} // namespace sim

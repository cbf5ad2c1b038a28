#include "DpsResponder.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace sim {
namespace {

constexpr std::uint8_t kSlave = 1;
constexpr std::uint8_t kBroadcast = 0;
constexpr std::uint8_t kRead = 0x03;
constexpr std::uint8_t kWriteOne = 0x06;
constexpr std::uint8_t kWriteMany = 0x10;
constexpr std::uint8_t kIllegalFunction = 1;
constexpr std::uint8_t kIllegalAddress = 2;
constexpr std::uint8_t kIllegalValue = 3;

// The register map of the series.
enum Register : std::uint16_t {
    kVoltageSet = 0x00,
    kCurrentSet = 0x01,
    kVoltageOut = 0x02,
    kCurrentOut = 0x03,
    kPowerOut = 0x04,
    kVoltageIn = 0x05,
    kLock = 0x06,
    kProtect = 0x07,
    kMode = 0x08,
    kOnOff = 0x09,
    kBacklight = 0x0A,
    kModel = 0x0B,
    kVersion = 0x0C,
    kRecall = 0x23,
    kGroups = 0x50, // M0 (the settings in use) .. M9, each kGroupSize registers
};
constexpr std::uint16_t kGroupSize = 0x10;
constexpr std::uint16_t kGroupCount = 10;
// Within a group: U-SET, I-SET, S-OVP, S-OCP, S-OPP, B-LED, M-PRE, S-INI.
enum GroupField : std::uint16_t { kGroupVolts, kGroupAmperes, kOvp, kOcp, kOpp, kGroupFields = 8 };
constexpr std::uint16_t kFirmware = 14; // shown as 1.4
constexpr double kProtectionMargin = 1.1;

// The maker's models: model register, ratings, decimals of V, I and P.
constexpr DpsModelRating kModelRatings[] = {
    {3005, 30, 5, 2, 3, 2},  {5005, 50, 5, 2, 3, 2},  {5205, 50, 5, 2, 3, 2},
    {5015, 50, 15, 2, 2, 1}, {5020, 50, 20, 2, 2, 1}, {8005, 80, 5, 2, 3, 2},
};

// Memories 1..3 hold the load model's presets; the others the first of them.
constexpr double kMemoryVolts[] = {5, 5, 12, 24};
constexpr double kMemoryAmperes[] = {1, 1, 2, 3};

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
    frame += static_cast<char>(crc & 0xFF);
    frame += static_cast<char>(crc >> 8);
    return frame;
}

std::uint16_t Word(const std::string& frame, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(frame[at]) << 8 |
                                      static_cast<unsigned char>(frame[at + 1]));
}

void AppendWord(std::string& frame, std::uint16_t word) {
    frame += static_cast<char>(word >> 8);
    frame += static_cast<char>(word & 0xFF);
}

std::string Exception(std::uint8_t function, std::uint8_t code) {
    return Sealed(
        {static_cast<char>(kSlave), static_cast<char>(function | 0x80), static_cast<char>(code)});
}

bool CrcHolds(const std::string& frame) {
    const std::uint16_t crc = Crc(frame.substr(0, frame.size() - 2));
    return static_cast<unsigned char>(frame[frame.size() - 2]) == (crc & 0xFF) &&
           static_cast<unsigned char>(frame.back()) == (crc >> 8);
}

std::uint16_t GroupRegister(std::uint16_t group, GroupField field) {
    return static_cast<std::uint16_t>(kGroups + group * kGroupSize + field);
}

} // namespace

std::optional<DpsModelRating> FindDpsModelRating(int id) {
    for (const DpsModelRating& rating : kModelRatings)
        if (rating.id == id)
            return rating;
    return std::nullopt;
}

std::string DpsSupplyModel(const DpsModelRating& rating) {
    char text[16];
    std::snprintf(text, sizeof text, "DPS%d%02dN", rating.volts, rating.amperes);
    return text;
}

DpsResponder::DpsResponder(Supply& supply, const DpsModelRating& rating, double loadOhms,
                           ResponderPolicy policy)
    : supply_(supply), rating_(rating), loadOhms_(loadOhms), policy_(policy) {
    // The series comes up with its output off.
    supply_.SetOutput(false);
    registers_[kModel] = rating.id;
    registers_[kVersion] = kFirmware;
    registers_[kVoltageIn] = Scaled(rating.volts + 5, 2);
    for (std::uint16_t group = 0; group < kGroupCount; ++group) {
        const std::size_t memory = std::min<std::size_t>(group, std::size(kMemoryVolts) - 1);
        registers_[GroupRegister(group, kGroupVolts)] =
            Scaled(std::min<double>(kMemoryVolts[memory], rating.volts), rating.voltDecimals);
        registers_[GroupRegister(group, kGroupAmperes)] =
            Scaled(std::min<double>(kMemoryAmperes[memory], rating.amperes), rating.ampereDecimals);
        registers_[GroupRegister(group, kOvp)] =
            Scaled(rating.volts * kProtectionMargin, rating.voltDecimals);
        registers_[GroupRegister(group, kOcp)] =
            Scaled(rating.amperes * kProtectionMargin, rating.ampereDecimals);
        registers_[GroupRegister(group, kOpp)] =
            Scaled(rating.volts * rating.amperes * kProtectionMargin, rating.powerDecimals);
    }
    Recall(0);
}

std::uint16_t DpsResponder::Scaled(double value, int decimals) const {
    return static_cast<std::uint16_t>(
        std::clamp(std::lround(value * std::pow(10.0, decimals)), 0L, 65535L));
}

std::optional<std::string> DpsResponder::Answer(const ReceivedLine& frame) {
    // A slave ignores a frame that is cut short, too long, spoiled or for another slave.
    const std::string& bytes = frame.text;
    if (frame.truncated || bytes.size() < 4 || !CrcHolds(bytes))
        return std::nullopt;
    const auto address = static_cast<std::uint8_t>(bytes[0]);
    if (address != kSlave && address != kBroadcast)
        return std::nullopt;
    std::optional<std::string> reply = Evaluate(bytes);
    if (policy_.silent || address == kBroadcast)
        return std::nullopt;
    return reply;
}

std::optional<std::string> DpsResponder::Evaluate(const std::string& frame) {
    const auto function = static_cast<std::uint8_t>(frame[1]);
    if (function == kRead)
        return frame.size() == 8 ? ReadRegisters(frame) : Exception(function, kIllegalValue);
    if (function == kWriteOne)
        return frame.size() == 8 ? WriteRegisters(frame, Word(frame, 2), {Word(frame, 4)})
                                 : Exception(function, kIllegalValue);
    if (function == kWriteMany) {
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
    if (count == 0 || count > 125)
        return Exception(kRead, kIllegalValue);
    if (first + count > kRegisters)
        return Exception(kRead, kIllegalAddress);
    Refresh();
    std::string reply{static_cast<char>(kSlave), static_cast<char>(kRead),
                      static_cast<char>(2 * count)};
    for (std::uint16_t i = 0; i < count; ++i)
        AppendWord(reply, registers_[first + i]);
    reply = Sealed(std::move(reply));
    if (policy_.garbleEvery > 0 && ++reads_ % policy_.garbleEvery == 0)
        reply.back() = static_cast<char>(reply.back() ^ 0x5A);
    return reply;
}

std::string DpsResponder::WriteRegisters(const std::string& frame, std::uint16_t first,
                                         const std::vector<std::uint16_t>& values) {
    const auto function = static_cast<std::uint8_t>(frame[1]);
    for (std::size_t i = 0; i < values.size(); ++i)
        if (const std::uint8_t refused = Write(static_cast<std::uint16_t>(first + i), values[i]))
            return Exception(function, refused);
    // A write is answered by its function, register and value (06) or count (16).
    return Sealed(frame.substr(0, 6));
}

std::uint8_t DpsResponder::Write(std::uint16_t address, std::uint16_t value) {
    const bool inGroup = address >= kGroups && address < kGroups + kGroupCount * kGroupSize &&
                         (address - kGroups) % kGroupSize < kGroupFields;
    // M0 is the settings in use: its voltage and current are the setpoints.
    if (address == GroupRegister(0, kGroupVolts) || address == GroupRegister(0, kGroupAmperes))
        address -= kGroups;
    switch (address) {
    case kVoltageSet:
        if (value > Scaled(rating_.volts, rating_.voltDecimals))
            return kIllegalValue;
        supply_.SetVoltage(value / std::pow(10.0, rating_.voltDecimals));
        return 0;
    case kCurrentSet:
        if (value > Scaled(rating_.amperes, rating_.ampereDecimals))
            return kIllegalValue;
        supply_.SetCurrent(value / std::pow(10.0, rating_.ampereDecimals));
        return 0;
    case kOnOff:
        if (value > 1)
            return kIllegalValue;
        supply_.SetOutput(value == 1);
        if (value == 1)
            registers_[kProtect] = 0;
        return 0;
    case kLock:
    case kBacklight:
        if (value > (address == kLock ? 1 : 5))
            return kIllegalValue;
        registers_[address] = value;
        return 0;
    case kRecall:
        if (value >= kGroupCount)
            return kIllegalValue;
        Recall(value);
        return 0;
    }
    if (!inGroup)
        return kIllegalAddress;
    registers_[address] = value;
    return 0;
}

void DpsResponder::Recall(std::uint16_t group) {
    for (std::uint16_t field = kOvp; field < kGroupFields; ++field)
        registers_[GroupRegister(0, GroupField(field))] =
            registers_[GroupRegister(group, GroupField(field))];
    supply_.SetVoltage(registers_[GroupRegister(group, kGroupVolts)] /
                       std::pow(10.0, rating_.voltDecimals));
    supply_.SetCurrent(registers_[GroupRegister(group, kGroupAmperes)] /
                       std::pow(10.0, rating_.ampereDecimals));
}

void DpsResponder::Refresh() {
    CheckProtection();
    const Reading reading = supply_.Measure();
    registers_[kVoltageSet] = Scaled(supply_.VoltageSet(), rating_.voltDecimals);
    registers_[kCurrentSet] = Scaled(supply_.CurrentSet(), rating_.ampereDecimals);
    registers_[GroupRegister(0, kGroupVolts)] = registers_[kVoltageSet];
    registers_[GroupRegister(0, kGroupAmperes)] = registers_[kCurrentSet];
    registers_[kVoltageOut] = Scaled(reading.volts, rating_.voltDecimals);
    registers_[kCurrentOut] = Scaled(reading.amperes, rating_.ampereDecimals);
    registers_[kPowerOut] = Scaled(reading.watts, rating_.powerDecimals);
    registers_[kOnOff] = supply_.OutputOn() ? 1 : 0;
    const bool currentLimited = supply_.CurrentSet() * loadOhms_ < supply_.VoltageSet();
    registers_[kMode] = supply_.OutputOn() && currentLimited ? 1 : 0;
}

void DpsResponder::CheckProtection() {
    if (!supply_.OutputOn())
        return;
    const Reading reading = supply_.Measure();
    const auto beyond = [&](GroupField field, double value, int decimals) {
        return Scaled(value, decimals) > registers_[GroupRegister(0, field)];
    };
    std::uint16_t tripped = 0;
    if (beyond(kOvp, reading.volts, rating_.voltDecimals))
        tripped = 1;
    else if (beyond(kOcp, reading.amperes, rating_.ampereDecimals))
        tripped = 2;
    else if (beyond(kOpp, reading.watts, rating_.powerDecimals))
        tripped = 3;
    if (tripped == 0)
        return;
    registers_[kProtect] = tripped;
    supply_.SetOutput(false);
}

} // namespace sim

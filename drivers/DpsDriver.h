#pragma once
// Modbus-RTU register supplies of the DPS/DPH series: the model is read from a register, and the
// decimals of voltage, current and power follow the model (a built-in table). Every exchange is
// one Modbus request and its reply; a reply that fails its checks is a failed transaction in the
// log and a reading that is skipped, never a value.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "drivers/Driver.h"
#include "drivers/Modbus.h"

namespace drivers {

// One model of the series as its model register names it.
struct DpsModel {
    std::uint16_t id; // the model register's value
    const char* name;
    double maxVolts;
    double maxAmperes;
    int voltDecimals;
    int ampereDecimals;
    int powerDecimals;
};

// The built-in table; empty for a model register it does not hold.
std::optional<DpsModel> FindDpsModel(std::uint16_t id);

// The registers of the series (holding registers, read with 03, written with 06).
namespace dps {
constexpr std::uint16_t kVoltageSet = 0x00;
constexpr std::uint16_t kCurrentSet = 0x01;
constexpr std::uint16_t kOutputOn = 0x09;
constexpr std::uint16_t kModel = 0x0B;
constexpr std::uint16_t kMemoryRecall = 0x23;
// U-SET, I-SET, UOUT, IOUT, POWER, UIN, LOCK, PROTECT, CV/CC, ONOFF: one poll reads them all.
constexpr std::uint16_t kPolledCount = 10;
} // namespace dps

// One poll's registers (kVoltageSet up to kOutputOn) as a reading of the model; empty with the
// reason in `why` when a register holds what the supply cannot report.
std::optional<PolledReading> DecodeDpsRegisters(const DpsModel& model,
                                                const std::vector<std::uint16_t>& registers,
                                                std::string& why);

class DpsDriver : public ISupplyDriver {
public:
    // slave: the supply's Modbus address (1 unless it was changed on the supply).
    explicit DpsDriver(std::uint8_t slave = 1) : slave_(slave) {}

    std::string Family() const override { return "dps"; }
    Capabilities Has() const override;
    // Reads the model and firmware registers.
    std::optional<SupplyInfo> Identify(ILink& link) override;
    // The series does not answer "*IDN?": always empty.
    std::optional<SupplyInfo> FromIdentityReply(const std::string& reply) const override;
    // From the built-in table; throws EConvertError for a model it does not hold.
    void TakeRatings(SupplyInfo& info, ILink& link) override;
    std::optional<PolledReading> Poll(ILink& link) override;
    std::optional<std::string> Send(const std::string& line, ILink& link) override;

private:
    // One request: its reply checked (the reason a bad one fails is logged); empty when nothing
    // came.
    std::optional<modbus::Reply> Ask(const std::string& request, ILink& link);
    // Writes one register: "OK", the reason it failed, or empty when nothing came.
    std::string Write(std::uint16_t address, std::uint16_t value, ILink& link);
    std::optional<std::string> SetPoint(double value, double max, int decimals,
                                        std::uint16_t address, const char* unit, ILink& link);

    std::uint8_t slave_;
    std::optional<DpsModel> model_;
};

} // namespace drivers

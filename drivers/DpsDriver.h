#pragma once
// Modbus-RTU register supplies: the DPS/DPH series and the RD60xx series, each with its own
// register map. The model is read from a register, and the decimals of voltage, current and power
// follow the model (the model table). Every exchange is one Modbus request and its reply; a reply
// that fails its checks is a failed transaction in the log and a reading that is skipped, never a
// value.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "drivers/Driver.h"
#include "drivers/Modbus.h"
#include "drivers/ModelTable.h"

namespace drivers {

// Where a series keeps what the driver reads and writes (holding registers, read with 03,
// written with 06 and 16).
struct DpsRegisterMap {
    RegisterMap map;
    std::uint16_t model;         // the model register; the identity is read from here on
    std::uint16_t identityCount; // model .. firmware
    int firmwareAt;              // within the identity's registers
    int firmwareDecimals;        // 14 → 1.4 (1), 128 → 1.28 (2)
    std::optional<int> serialAt; // two registers, high word first, within the identity's
    std::uint16_t voltageSet;
    std::uint16_t currentSet;
    std::uint16_t outputOn;
    std::uint16_t polledFirst; // one poll reads polledCount registers from here
    std::uint16_t polledCount;
    // Within one poll's registers.
    int voltsOut;
    int amperesOut;
    int powerOut;
    bool powerInTwo; // power in two registers, high word first
    int protect;
    int mode;
    int on;
    int protectionStates;                // PROTECT's values from 0 (none): OVP, OCP, OPP
    std::optional<std::uint16_t> recall; // writing n recalls Mn; else the group is copied
    std::uint16_t groups;                // memory group Mn at groups + n × groupSize: U, I, …
    std::uint16_t groupSize;
    int memories;
};

const DpsRegisterMap& RegistersOf(RegisterMap map);

// One model as its model register names it, with the decimals of its registers.
struct DpsModel {
    std::string name;
    RegisterMap map = RegisterMap::Dps;
    double maxVolts = 0;
    double maxAmperes = 0;
    int voltDecimals = 2;
    int ampereDecimals = 3;
    int powerDecimals = 2;
};

// The model table's entry; empty for a model register it does not hold.
std::optional<DpsModel> FindDpsModel(RegisterMap map, std::uint16_t id);

// One poll's registers as a reading of the model; empty with the reason in `why` when a register
// holds what the supply cannot report.
std::optional<PolledReading> DecodeDpsRegisters(const DpsModel& model,
                                                const std::vector<std::uint16_t>& registers,
                                                std::string& why);

class DpsDriver : public ISupplyDriver {
public:
    // slave: the supply's Modbus address (1 unless it was changed on the supply).
    explicit DpsDriver(std::uint8_t slave = 1) : slave_(slave) {}

    std::string Family() const override { return "dps"; }
    // Held: a register supply is polled often, and an open costs more than a frame.
    bool KeepsPortOpen() const override { return true; }
    Capabilities Has() const override;
    std::optional<StoredSetpoints> Setpoints(ILink& link) override;
    // Memory group M0's OVP and OCP: the thresholds in use.
    std::optional<ProtectionLimits> Protection(ILink& link) override;
    // Reads the RD60xx identity registers (from 0), and, when register 0 names no RD60xx model,
    // the DPS model and firmware registers (from 0x0B). Both are reads, harmless to either series;
    // the RD60xx's come first because its register 0x0B is a measurement that could pass for a
    // DPS model number, while a DPS's register 0 is a voltage setpoint far below every RD60xx
    // model number. Each read is asked again while its reply is spoiled or missing
    // (kIdentityTries in all); empty when none came, EConvertError when every one was spoiled.
    std::optional<SupplyInfo> Identify(ILink& link) override;
    // The series does not answer "*IDN?": always empty.
    std::optional<SupplyInfo> FromIdentityReply(const std::string& reply) const override;
    // From the model table; throws EConvertError, naming the registers read, for a model it does
    // not hold.
    void TakeRatings(SupplyInfo& info, ILink& link) override;
    std::optional<PolledReading> Poll(ILink& link) override;
    std::optional<std::string> Send(const std::string& line, ILink& link) override;
    // Mn's voltage and current, read from its memory group.
    std::optional<StoredSetpoints> MemorySetpoints(int memory, ILink& link) override;

private:
    // One request: its reply checked (the reason a bad one fails is logged); empty when nothing
    // came.
    std::optional<modbus::Reply> Ask(const std::string& request, ILink& link);
    // The identity registers of a valid reply; empty when no reply came at all.
    std::optional<std::vector<std::uint16_t>> ReadIdentity(const DpsRegisterMap& map, ILink& link);
    SupplyInfo InfoOf(const DpsRegisterMap& map, const std::vector<std::uint16_t>& registers);
    // Writes registers from `first` on: "OK", the reason it failed, or empty when nothing came.
    std::string Write(std::uint16_t first, const std::vector<std::uint16_t>& values, ILink& link);
    std::optional<std::string> SetPoint(double value, double max, int decimals,
                                        std::uint16_t address, const char* unit, ILink& link);
    // Mn's voltage, current and protection become the settings in use.
    std::string Recall(int memory, ILink& link);

    std::uint8_t slave_;
    std::optional<DpsModel> model_;
    std::string unknownModel_; // what the model registers held, when no entry names them
};

} // namespace drivers

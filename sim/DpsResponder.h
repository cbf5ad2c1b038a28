#pragma once
// The Modbus-RTU register family (DPS/DPH series, and the RD60xx series with its own map): a slave
// at address 1 whose holding registers are the supply's setpoints, measurements, states and memory
// groups M0..M9. Requests are binary frames ended by a pause; a frame with a bad CRC or for another
// slave gets no reply.

#include "Responder.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace sim {

// A model of the series: its model register, ratings and the decimals of its registers.
struct DpsModelRating {
    std::uint16_t id;
    int volts;
    int amperes;
    int voltDecimals;
    int ampereDecimals;
    int powerDecimals;
    bool rd; // the RD60xx register map
};

// Where a series keeps each value.
struct DpsSimMap;

// Empty for a model number the simulator does not know.
std::optional<DpsModelRating> FindDpsModelRating(int id);
// The model text the load model takes for the model's ratings ("DPS5005N": 50 V, 5 A).
std::string DpsSupplyModel(const DpsModelRating& rating);

class DpsResponder : public IResponder {
public:
    // modelNumber: what the model register reads (the rating's own number unless a test makes
    // the supply stand for another model).
    DpsResponder(Supply& supply, const DpsModelRating& rating, std::uint16_t modelNumber,
                 double loadOhms, ResponderPolicy policy);

    std::optional<std::string> Answer(const ReceivedLine& frame) override;
    // Binary frames: 4 ms of silence ends a request (any byte may occur in it), replies go out
    // as they are.
    WireFraming Framing() const override { return {'\0', std::chrono::milliseconds(4), true}; }

private:
    static constexpr std::size_t kRegisters = 0xF0; // up to the end of memory group M9
    enum GroupField : std::uint16_t { kGroupVolts, kGroupAmperes, kOvp, kOcp, kOpp };

    // The reply to a frame with a good CRC for this slave; empty for a broadcast.
    std::optional<std::string> Evaluate(const std::string& frame);
    std::string ReadRegisters(const std::string& frame);
    std::string WriteRegisters(const std::string& frame, std::uint16_t first,
                               const std::vector<std::uint16_t>& values);
    // 0 when the register took the value, else the exception code.
    std::uint8_t Write(std::uint16_t address, std::uint16_t value);
    void Recall(std::uint16_t group);
    // Brings the registers that show the supply up to date, tripping a protection first.
    void Refresh();
    void CheckProtection();
    std::uint16_t Scaled(double value, int decimals) const;
    std::uint16_t GroupRegister(std::uint16_t group, GroupField field) const;
    bool InGroups(std::uint16_t address) const;

    Supply& supply_;
    DpsModelRating rating_;
    const DpsSimMap& map_;
    double loadOhms_;
    ResponderPolicy policy_;
    std::array<std::uint16_t, kRegisters> registers_{};
    long reads_ = 0;
    bool identityAnswered_ = false;
};

} // namespace sim

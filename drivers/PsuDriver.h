#pragma once
// The program's own family: its lines go on the wire exactly as they are queued, and its replies
// are read by the parsers in protocol/.

#include "drivers/Driver.h"

namespace drivers {

class PsuDriver : public ISupplyDriver {
public:
    // pollLine: the line each poll sends ("READ:ALL?").
    explicit PsuDriver(std::string pollLine) : pollLine_(std::move(pollLine)) {}

    std::string Family() const override { return "psu"; }
    // Opened and closed around every transaction, as the program has always done.
    bool KeepsPortOpen() const override { return false; }
    Capabilities Has() const override;
    std::optional<SupplyInfo> Identify(ILink& link) override;
    // Any reply, as the family has always read it.
    std::optional<SupplyInfo> FromIdentityReply(const std::string& reply) const override;
    // From the model text; throws EConvertError when it holds no ratings.
    void TakeRatings(SupplyInfo& info, ILink& link) override;
    std::optional<PolledReading> Poll(ILink& link) override;
    std::optional<std::string> Send(const std::string& line, ILink& link) override;

private:
    std::string pollLine_;
    bool singlePreset_ = false;
};

} // namespace drivers

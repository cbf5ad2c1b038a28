#pragma once
// The HCS family (HCS-3xxx-style): commands ended by CR, every reply ended by "OK" CR after a
// line of fixed-width digits where there is data; SOUT0 switches the output on, SOUT1 off.

#include "Responder.h"

#include <string>

namespace sim {

class HcsResponder : public IResponder {
public:
    // model: the GMOD reply; empty for SIM-HCS.
    HcsResponder(Supply& supply, std::string model, ResponderPolicy policy);

    std::optional<std::string> Answer(const ReceivedLine& line) override;
    WireFraming Framing() const override { return {'\r', {}, true}; }

private:
    std::optional<std::string> Evaluate(const std::string& command);
    // "VOLT127": tenths, three digits; silence for anything else.
    std::optional<std::string> SetPoint(const std::string& digits, void (Supply::*set)(double));
    std::string Readings();

    Supply& supply_;
    std::string model_;
    ResponderPolicy policy_;
    long readingsCount_ = 0;
};

} // namespace sim

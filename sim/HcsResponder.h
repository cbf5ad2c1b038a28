#pragma once
// The HCS family (HCS-3xxx-style): commands ended by CR, every reply ended by "OK" CR after a
// line of fixed-width digits where there is data; SOUT0 switches the output on, SOUT1 off. The
// HCS-31xx models count current in one more decimal.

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
    // "VOLT127": three digits in steps of 10^-decimals; silence for anything else.
    std::optional<std::string> SetPoint(const std::string& digits, int decimals,
                                        void (Supply::*set)(double));
    // Volts in tenths and amperes in the model's steps, three digits each: "362150".
    std::string Settings(double volts, double amperes) const;
    std::string Readings();

    Supply& supply_;
    std::string model_;
    int currentDecimals_; // in settings and ratings; readings have one more
    ResponderPolicy policy_;
    long readingsCount_ = 0;
    bool identityAnswered_ = false;
};

} // namespace sim

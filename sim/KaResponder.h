#pragma once
// The KA family (KA3005P-style): bare ASCII commands that a pause ends, fixed-width replies
// without a terminator, STATUS? as one binary byte, five memories, switchable over-current
// protection (over-voltage protection is taken, but nothing here drives the output above its
// setpoint).

#include "Responder.h"

#include <array>
#include <string>

namespace sim {

class KaResponder : public IResponder {
public:
    // The pause after which the supply takes what it received as one command; shorter than the
    // pause a master leaves between commands.
    static constexpr std::chrono::milliseconds kCommandPause{20};

    // identity: the *IDN? reply; empty for SIMKA<volts><amperes>PV1.0.
    KaResponder(Supply& supply, std::string identity, ResponderPolicy policy);

    std::optional<std::string> Answer(const ReceivedLine& line) override;
    WireFraming Framing() const override { return {'\0', kCommandPause, true}; }

private:
    std::optional<std::string> Evaluate(const std::string& command);
    // "VSET1:12.00": the setpoint, clamped to the rating; anything but a number is ignored.
    void SetPoint(const std::string& value, void (Supply::*set)(double));
    // Memory n (1..5) from "RCLn" / "SAVn"; 0 when the command names none.
    static int MemoryNumber(const std::string& command, const std::string& prefix);
    // The fault of --garble-every: every Nth reading is cut short.
    std::string CutWhenDue(const std::string& reply);
    char Status() const;
    // Over-current protection switches the output off once the load draws the current limit.
    void Trip();

    struct Memory {
        double volts;
        double amperes;
    };

    Supply& supply_;
    std::string identity_;
    ResponderPolicy policy_;
    std::array<Memory, 5> memories_{{{5, 1}, {12, 2}, {24, 3}, {0, 0}, {0, 0}}};
    bool overCurrentProtection_ = false;
    bool beep_ = true;
    long readingsCount_ = 0;
    bool identityAnswered_ = false;
};

} // namespace sim

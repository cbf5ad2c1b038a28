#pragma once
// The SCPI power-supply family: IEEE 488.2 common commands and the SOURce, MEASure, OUTPut,
// INSTrument and SYSTem subsystems. Settings are not answered; their errors wait in the error
// queue for SYST:ERR?.

#include "Responder.h"

#include <deque>
#include <string>
#include <vector>

namespace sim {

class ScpiResponder : public IResponder {
public:
    // identity: the *IDN? reply; empty for SIM,<model>,<serialNumber>,1.0.
    ScpiResponder(Supply& supply, const std::string& serialNumber, std::string identity,
                  ResponderPolicy policy);

    std::optional<std::string> Answer(const ReceivedLine& line) override;
    // The outputs INST:NSEL selects from (1 unless set); all of them follow the one supply.
    void SetChannels(int channels) { channels_ = channels; }

private:
    std::optional<std::string> EvaluateMessage(const std::string& message);
    std::optional<std::string> Evaluate(const std::string& header, const std::string& parameter);
    std::optional<std::string> Setting(double (Supply::*get)() const, void (Supply::*set)(double),
                                       int rated, const std::string& parameter, bool query);
    // VOLT:PROT / CURR:PROT and their queries: a threshold from 0 to the margin above the rating.
    std::optional<std::string> Threshold(double& threshold, double rated,
                                         const std::string& parameter, bool query);
    // An output beyond a threshold switches off, as a supply's protection does.
    void CheckProtection();
    std::optional<std::string> Output(const std::string& parameter);
    // ON/1 or OFF/0 into state; an error for anything else.
    std::optional<std::string> Switch(const std::string& parameter, bool& state);
    std::optional<std::string> Recall(const std::string& parameter);
    std::optional<std::string> SelectChannel(const std::string& parameter);
    std::string Measure(char quantity);
    std::optional<std::string> Error(std::string entry);
    std::string NextError();

    Supply& supply_;
    std::string identity_;
    ResponderPolicy policy_;
    std::deque<std::string> errors_;
    bool beeper_ = true;
    bool identityAnswered_ = false;
    int channels_ = 1;
    int channel_ = 1;
    double overVolts_, overAmperes_;
};

// The header in short form, upper case, without a leading colon or the optional nodes
// ("SOURce:VOLTage:LEVel:IMMediate" -> "VOLT", ":OUTPut:STATe?" -> "OUTP?").
std::string CanonicalHeader(const std::string& header);

} // namespace sim

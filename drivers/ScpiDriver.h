#pragma once
// SCPI power supplies (IEEE 488.2 common commands and the SCPI SOURce/MEASure/OUTPut subsystems),
// one LF-terminated line each way. A setting gets no reply, so each one is confirmed by reading
// the error queue.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "drivers/Driver.h"

namespace drivers {

class ScpiDriver : public ISupplyDriver {
public:
    // channel: the output that INST:NSEL selects on a multi-channel supply; none: the supply's own.
    explicit ScpiDriver(std::optional<int> channel) : channel_(channel) {}

    std::string Family() const override { return "scpi"; }
    // Held: a poll of several queries would otherwise open and set up the port for each.
    bool KeepsPortOpen() const override { return true; }
    Capabilities Has() const override;
    std::optional<SupplyInfo> Identify(ILink& link) override;
    // Four comma-separated fields, a maker and a model at least.
    std::optional<SupplyInfo> FromIdentityReply(const std::string& reply) const override;
    // Selects the channel, takes the ratings from the model table where an entry names the
    // identity, else asks for the maximum voltage and current, and tries the poll as one compound
    // message. Throws EConvertError, naming the query and supplies.ini, when they cannot be known.
    void TakeRatings(SupplyInfo& info, ILink& link) override;
    // The measured voltage and current and the output state: in one compound message where the
    // supply answered it when the ratings were taken, else query by query.
    std::optional<PolledReading> Poll(ILink& link) override;
    std::optional<StoredSetpoints> Setpoints(ILink& link) override;
    // VOLT:PROT? and CURR:PROT?.
    std::optional<ProtectionLimits> Protection(ILink& link) override;
    std::optional<std::string> Send(const std::string& line, ILink& link) override;

private:
    // Sends a setting and reads the error queue: "OK" when it holds none, else its entry; empty
    // when the supply did not answer.
    std::string Set(const std::string& line, ILink& link);
    // INST:NSEL; throws EConvertError when the supply refuses it.
    void SelectChannel(int channel, ILink& link);
    void AskRatings(SupplyInfo& info, ILink& link);
    // The positive number the supply answers to a ratings query; throws EConvertError otherwise.
    double AskRating(const std::string& query, const SupplyInfo& info, ILink& link);
    // Whether the supply answers the poll's queries in one message, as IEEE 488.2 requires: one
    // exchange a poll instead of three. One that does not has the trial's error cleared.
    bool AnswersCompoundPoll(ILink& link);
    std::optional<PolledReading> PollQueryByQuery(ILink& link);
    // Two numbers asked one after the other; empty (the error queue cleared) unless both came.
    std::optional<std::pair<double, double>> AskPair(const std::string& voltsQuery,
                                                     const std::string& amperesQuery, ILink& link);

    std::optional<int> channel_;
    // The served channel's steps, as the ratings gave them: a setpoint goes out on its grid.
    ChannelRating channelRating_;
    bool pollInOneMessage_ = false;
};

// "<maker>,<model>,<serial>,<firmware>" as IEEE 488.2 defines the *IDN? reply; missing fields
// stay empty.
SupplyInfo SplitScpiIdentity(const std::string& reply);

// The identity as the supply gave it, for the model table and the messages.
std::string ScpiIdentityText(const SupplyInfo& info);

// The error queue's entry "<code>,<text>" means no error when its code is 0.
bool ScpiNoError(const std::string& reply);

// The answers of a compound query's reply, in order (split at each semicolon).
std::vector<std::string> ScpiResponseUnits(const std::string& reply);

// "ON"/"1" and "OFF"/"0"; empty for anything else.
std::optional<bool> ScpiBoolean(const std::string& reply);

} // namespace drivers

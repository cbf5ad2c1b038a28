/*
 * Drives the program's own family: identify, poll and send are each one Transact on the link, with
 * replies read by SplitIdentityReply, ModelRatings and SplitReadingsReply. TakeRatings sets
 * singlePreset_, which Has reads, so Has reports three memories until ratings are taken.
 */
#include "drivers/PsuDriver.h"

#include "drivers/Command.h"

namespace drivers {

Capabilities PsuDriver::Has() const {
    Capabilities has;
    has.measuredPower = true;
    // A model with a single preset offers one memory slot, otherwise three.
    has.memories = singlePreset_ ? 1 : 3;
    return has;
}

std::optional<SupplyInfo> PsuDriver::Identify(ILink& link) {
    const std::string reply = link.Transact(CmdIdentify);
    // Only silence fails; any non-empty reply is accepted.
    if (reply.empty())
        return std::nullopt;
    return FromIdentityReply(reply);
}

std::optional<SupplyInfo> PsuDriver::FromIdentityReply(const std::string& reply) const {
    SupplyInfo info;
    info.fields = SplitIdentityReply(reply);
    return info;
}

void PsuDriver::TakeRatings(SupplyInfo& info, ILink&) {
    // ModelRatings may throw, leaving singlePreset_ and channels as they were.
    info.rating = ModelRatings(info.fields.model);
    singlePreset_ = info.rating.singlePreset;
    // One channel with the whole-number ratings and 0.01 steps for volts and amperes.
    info.channels = {ChannelRating{double(info.rating.ratedVoltage),
                                   double(info.rating.ratedCurrent), 0.01, 0.01}};
}

std::optional<PolledReading> PsuDriver::Poll(ILink& link) {
    const std::string reply = link.Transact(pollLine_);
    if (reply.empty())
        return std::nullopt;
    return PolledReading{SplitReadingsReply(reply), std::nullopt, Regulation::Unknown, {}};
}

std::optional<std::string> PsuDriver::Send(const std::string& line, ILink& link) {
    // The family's own lines: on the wire exactly as queued; it has no thresholds to set.
    const std::optional<SupplyCommand> command = ParseCommandLine(line);
    // Protection-limit commands are dropped without reaching the wire, returning no reply.
    if (command && IsProtectionLimit(command->kind))
        return std::nullopt;
    return link.Transact(line);
}

} // namespace drivers

#include "drivers/Probe.h"

#include <algorithm>

#include "common/Errors.h"
#include "common/Text.h"
#include "common/TextUtil.h"
#include "drivers/DpsDriver.h"
#include "drivers/HcsDriver.h"
#include "drivers/IdentityAsk.h"
#include "drivers/KaDriver.h"
#include "drivers/ScpiDriver.h"

namespace drivers {

namespace {

bool IsOwnFamily(const std::string& reply) {
    if (std::count(reply.begin(), reply.end(), ',') < 5)
        return false;
    try {
        const ModelRating rating = ModelRatings(SplitIdentityReply(reply).model);
        return rating.ratedVoltage > 0 && rating.ratedCurrent > 0;
    } catch (const EConvertError&) {
        return false;
    }
}

// A register supply takes the identity line for a bad frame and stays silent; it is asked for its
// model register instead.
std::optional<Probed> ProbeRegisters(ILink& link, const SupplySettings& settings) {
    auto driver = std::make_shared<DpsDriver>(std::uint8_t(settings.slave));
    std::optional<SupplyInfo> info;
    try {
        info = driver->Identify(link);
    } catch (const EConvertError& spoiled) {
        // Something answers in frames, but never a whole one: no family can be chosen from it.
        throw UnknownSupply(spoiled.what());
    }
    if (!info)
        return std::nullopt;
    return Probed{std::move(driver), std::move(*info)};
}

// The KA family takes a command only without a terminator, so the line above meant nothing to
// it; it is asked again its own way, after the pause that ends a command.
std::optional<Probed> ProbeKa(ILink& link, const SupplySettings& settings, std::string& answered) {
    auto ka = std::make_shared<KaDriver>(settings.channel.value_or(1));
    std::optional<SupplyInfo> info = ka->Identify(link);
    if (!info)
        return std::nullopt;
    if (!ka->KnowsModel()) {
        if (answered.empty())
            answered = info->fields.model;
        return std::nullopt;
    }
    return Probed{std::move(ka), std::move(*info)};
}

// The HCS family ends a command with CR: the leading CR ends what the probes before left in its
// buffer (a command it does not know), then it is asked for its model. A supply of the families
// before takes the bytes as a command it does not know either.
std::optional<Probed> ProbeHcs(ILink& link) {
    auto hcs = std::make_shared<HcsDriver>();
    std::optional<SupplyInfo> info = hcs->IdentifyAfter("\r", link);
    if (!info)
        return std::nullopt;
    return Probed{std::move(hcs), std::move(*info)};
}

// The reply to the identity line; one that came but names no family may be a spoiled one and is
// asked again (kIdentityTries in all), so that a supply of the program's own family still sees
// its own line only. Silence ends the asking at once.
std::string AskIdentity(ILink& link) {
    return AskIdentityUntilValid(
        [&link] { return link.Transact(CmdIdentify); },
        [](const std::string& reply) { return FamilyOfIdentity(reply).has_value(); });
}

// Probes of the families that the identity line cannot reach, in the order docs/SUPPLIES.md
// gives; an answer that none of them knows is named in UnknownSupply.
std::optional<Probed> ProbeFurther(ILink& link, const SupplySettings& settings,
                                   const std::string& identityReply) {
    std::string answered = TrimControl(identityReply);
    if (std::optional<Probed> ka = ProbeKa(link, settings, answered))
        return ka;
    if (std::optional<Probed> hcs = ProbeHcs(link))
        return hcs;
    if (std::optional<Probed> registers = ProbeRegisters(link, settings))
        return registers;
    if (answered.empty())
        return std::nullopt;
    throw UnknownSupply(Text(TextId::ProbeUnknownSupply, {answered}));
}

} // namespace

std::optional<std::string> FamilyOfIdentity(const std::string& reply) {
    if (IsOwnFamily(reply))
        return "psu";
    if (ScpiDriver(std::nullopt).FromIdentityReply(reply))
        return "scpi";
    return std::nullopt;
}

std::optional<Probed> ProbeSupply(ILink& link, const SupplySettings& settings,
                                  const std::string& pollLine) {
    const std::string reply = AskIdentity(link);
    const std::optional<std::string> family = FamilyOfIdentity(reply);
    if (!family)
        return ProbeFurther(link, settings, reply);
    SupplySettings chosen = settings;
    chosen.driver = *family;
    Probed probed{MakeDriver(chosen, pollLine), {}};
    probed.info = *probed.driver->FromIdentityReply(reply);
    return probed;
}

} // namespace drivers

#include "drivers/Probe.h"

#include <algorithm>

#include "common/Errors.h"
#include "common/TextUtil.h"
#include "drivers/DpsDriver.h"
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
    std::optional<SupplyInfo> info = driver->Identify(link);
    if (!info)
        return std::nullopt;
    return Probed{std::move(driver), std::move(*info)};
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
    const std::string reply = link.Transact(CmdIdentify);
    const std::optional<std::string> family =
        reply.empty() ? std::nullopt : FamilyOfIdentity(reply);
    if (!family) {
        if (std::optional<Probed> registers = ProbeRegisters(link, settings))
            return registers;
        if (reply.empty())
            return std::nullopt;
        throw UnknownSupply(
            "电源对 *IDN? 的应答“" + TrimControl(reply) +
            "”不属于已知的驱动；请在 config.ini 的 [supply] 用 driver= 指明其驱动（" +
            "见 docs/SUPPLIES.md）");
    }
    SupplySettings chosen = settings;
    chosen.driver = *family;
    Probed probed{MakeDriver(chosen, pollLine), {}};
    probed.info = *probed.driver->FromIdentityReply(reply);
    return probed;
}

} // namespace drivers

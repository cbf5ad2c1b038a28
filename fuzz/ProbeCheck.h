#pragma once
// driver=auto fed a supply's replies: it finds a driver, finds none, or names what answered;
// nothing else escapes.

#include <optional>

#include "drivers/Probe.h"
#include "drivers/SupplySettings.h"
#include "fuzz/FuzzSupport.h"

namespace fuzz {

inline void CheckProbe(drivers::ILink& link) {
    try {
        const std::optional<drivers::Probed> probed =
            drivers::ProbeSupply(link, SupplySettings{"auto", std::nullopt, {}}, "READ:ALL?");
        Check(!probed || probed->driver, "a probe that found no driver");
    } catch (const drivers::UnknownSupply&) {
    }
}

} // namespace fuzz

#pragma once
// driver=auto: which family a supply speaks, found without upsetting a supply of another family.
// The probe begins with the line the program has always sent first ("*IDN?"); the program's own
// family is recognised from that reply alone, so its wire stays as it was. Only when that reply
// names no known supply (or none came) do further probes follow: the KA family's own identity
// request, the HCS family's model request, then a register supply's model register (Modbus).

#include <memory>
#include <optional>
#include <string>

#include "drivers/Driver.h"
#include "drivers/SupplySettings.h"

namespace drivers {

struct Probed {
    std::shared_ptr<ISupplyDriver> driver;
    SupplyInfo info;
};

// Thrown when the supply answered but in no known family's form: what it said, and how to name
// its driver.
class UnknownSupply : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Empty when the supply answered neither way (the link keeps the cause). Throws UnknownSupply.
std::optional<Probed> ProbeSupply(ILink& link, const SupplySettings& settings,
                                  const std::string& pollLine);

// The family of an identity reply: the program's own (six fields and a model text with its
// ratings), else SCPI (maker, model, serial number, firmware); empty for neither.
std::optional<std::string> FamilyOfIdentity(const std::string& reply);

} // namespace drivers

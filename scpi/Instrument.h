#pragma once
// One supply as an SCPI connection sees it: who it is, what it reads, what it is set to, and the
// one path by which a setting reaches it.

#include <functional>
#include <optional>
#include <string>

#include "drivers/Command.h"
#include "worker/ReadingSink.h"

namespace scpi {

struct InstrumentReading {
    Measurement values;
    SupplyState state;
};

// A setting as a remote command asks for it: level "voltage", "current", "preset", "output",
// "ovp" or "ocp", and its value as a remote payload ("12.5", "true").
struct SettingRequest {
    std::string level;
    std::string payload;
    std::string text;   // the command as the client wrote it
    std::string client; // the client's address
};

class IInstrument {
public:
    virtual ~IInstrument() = default;
    // What INST:SEL and INST:CAT? call it.
    virtual std::string Name() const = 0;
    // The supply as the connect identified it; empty while no worker runs for it.
    virtual std::optional<SupplyIdentity> Identity() const = 0;
    // The latest reading when it is younger than one poll interval, else the next poll's; empty
    // when the supply does not answer. May wait about one poll interval.
    virtual std::optional<InstrumentReading> Reading() = 0;
    // The setpoint last sent to the supply (volts or amperes); empty while unknown.
    virtual std::optional<double> Setpoint(drivers::SupplyCommand::Kind kind) const = 0;
    // Judges the setting and queues it for the supply: 0, or the SCPI error of the refusal. An
    // accepted one calls done once, from another thread, with 0 or the error met on the way.
    virtual int Set(const SettingRequest& request, std::function<void(int error)> done) = 0;
};

} // namespace scpi

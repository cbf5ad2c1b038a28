#pragma once
// One supply family behind one interface: the worker, the connect, the sinks and the sequences ask
// a driver, never the wire. A driver answers what its supply has (Capabilities) before anyone asks
// for it, and speaks through a link that owns the port (serial line or socket).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ReplyFrame.h"
#include "common/uCheckAll.h"
#include "protocol/Protocol.h"

namespace drivers {

// Lines over whatever carries the family's lines (the link keeps the cause of a failure).
class ILink {
public:
    virtual ~ILink() = default;
    // One request and its one reply line; empty when none came.
    virtual std::string Transact(const std::string& line) = 0;
    // A line that gets no reply; false when it did not go out whole.
    virtual bool Post(const std::string& line) = 0;
    // Bytes as they are (no LF added) and a reply that ends as the frame says, for families
    // whose replies are no LF-ended lines; empty when no whole reply came (always for a frame
    // that awaits no reply: Cause() then says whether the bytes went out).
    virtual std::string Exchange(const std::string& request, const ReplyFrame& frame) = 0;
    // Why the last transaction failed (failure None when it succeeded).
    virtual TransactCause Cause() const = 0;
    // From now on, whether the port stays open between exchanges, as the family's driver asks
    // (KeepsPortOpen); a link that stays connected anyway ignores it.
    virtual void KeepPortOpen(bool) {}
    // How often the link has lost its peer (a LAN server that restarted, a reply that never came
    // over a socket): a change between two exchanges means the supply may have lost what the
    // connect established, as after a serial supply's power cycle; the exchange that found the
    // loss failed. A link that never loses a connection stays 0.
    virtual std::uint64_t Interruptions() const { return 0; }
    // What the operator knows the link by, for what is said on standard error.
    virtual std::string Where() const { return Cause().devicePath; }
};

// What a supply has; whatever is false is neither shown nor sent.
struct Capabilities {
    bool outputSwitch = false;   // can switch its output on and off
    bool outputState = false;    // reports whether its output is on
    bool regulationMode = false; // reports constant voltage / constant current
    bool protectionState = false;
    bool protectionLimits = false; // over-voltage / over-current thresholds can be set
    bool measuredPower = false;    // measures power itself (else V×I)
    int memories = 0;              // stored memories that can be recalled, numbered from 1
    bool memorySetpoints = false;  // tells a memory's setpoints before it is recalled
    bool channelSelect = false;    // serves the output that [supply] channel= names
};

// Ratings and resolution of one output channel.
struct ChannelRating {
    double maxVolts = 0;
    double maxAmperes = 0;
    double voltStep = 0.01;
    double ampereStep = 0.01;
};

// Who the supply is: the texts the window and the recordings show today, and what the driver knows.
struct SupplyInfo {
    std::string maker;
    IdentityFields fields; // model, serial number, firmware
    ModelRating rating;    // whole volts and amperes, as the window shows them
    std::vector<ChannelRating> channels;
};

// The setpoints a stored memory holds: what its recall would set.
struct StoredSetpoints {
    double volts = 0;
    double amperes = 0;
};

// The protection thresholds in use: the output trips beyond them.
struct ProtectionLimits {
    double volts = 0;
    double amperes = 0;
};

enum class Regulation { Unknown, ConstantVoltage, ConstantCurrent };

// One poll's reading: the three texts as the read-outs show them, and what the supply reports
// besides them (unknown where it does not).
struct PolledReading {
    ReadingsTexts texts;
    std::optional<bool> outputOn;
    Regulation mode = Regulation::Unknown;
    std::string tripped; // "OVP", "OCP", … or empty
};

class ISupplyDriver {
public:
    virtual ~ISupplyDriver() = default;
    // The `driver=` name of the family.
    virtual std::string Family() const = 0;
    // Whether a serial port stays open between the family's exchanges rather than being opened
    // for each one; the connect tells the link once the driver is known.
    virtual bool KeepsPortOpen() const = 0;
    virtual Capabilities Has() const = 0;
    // Asks the supply who it is; empty when it did not answer.
    virtual std::optional<SupplyInfo> Identify(ILink& link) = 0;
    // Who the supply is by its reply to "*IDN?", for a family that asks that way (a probe has
    // already asked); empty when the reply is not of the family's form.
    virtual std::optional<SupplyInfo> FromIdentityReply(const std::string& reply) const = 0;
    // Fills in the ratings of the identified supply, asking it where the family can. Throws
    // EConvertError when they cannot be known.
    virtual void TakeRatings(SupplyInfo& info, ILink& link) = 0;
    // One reading; empty when the supply did not answer. The texts still may not convert: the
    // caller converts them and drops a reading that does not.
    virtual std::optional<PolledReading> Poll(ILink& link) = 0;
    // Carries out one of the program's command lines ("SOUR:VOLT 12.50", "SOUR:APPLY M1",
    // "OUTP ON") in the family's own terms and returns the supply's reply; empty when the family
    // has no such command (nothing is sent then).
    virtual std::optional<std::string> Send(const std::string& line, ILink& link) = 0;
    // What memory n (from 1) holds, asked just before its recall so that the recall can be
    // judged like any setpoint; empty where the family cannot tell (Has().memorySetpoints is
    // false) or the supply did not answer.
    virtual std::optional<StoredSetpoints> MemorySetpoints(int memory, ILink& link) {
        static_cast<void>(memory);
        static_cast<void>(link);
        return std::nullopt;
    }
    // What the supply is set to now (after a connect, after a memory's recall); empty where the
    // family cannot ask or the supply did not answer.
    virtual std::optional<StoredSetpoints> Setpoints(ILink& link) {
        static_cast<void>(link);
        return std::nullopt;
    }
    // The over-voltage and over-current thresholds in use (after a connect, after a recall or a
    // threshold's line "SOUR:VOLT:PROT 33.00" / "SOUR:CURR:PROT 5.500" went out through Send);
    // empty where the family has none (Has().protectionLimits is false) or the supply did not
    // answer.
    virtual std::optional<ProtectionLimits> Protection(ILink& link) {
        static_cast<void>(link);
        return std::nullopt;
    }
};

} // namespace drivers

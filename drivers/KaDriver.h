#pragma once
// The KA family (KA/KD 3005P-style units and their rebrands): bare ASCII commands with no
// terminator either way. The supply knows where a command ends only by the pause after it, so
// every exchange waits for a pause since the last one; its replies have a fixed width, and its
// identity ends when the supply falls silent. A setting gets no reply and is confirmed by reading
// it back.

#include <chrono>
#include <optional>
#include <string>

#include "drivers/Driver.h"
#include "drivers/ModelTable.h"

namespace drivers {

class KaDriver : public ISupplyDriver {
public:
    // The pause that frames a command: the supply takes what came before it as one command.
    static constexpr std::chrono::milliseconds kCommandPause{50};
    static constexpr int kMemories = 5;

    // channel: the output its commands name (VSET2, VOUT2?); pause: what frames a command
    // (shorter only where no supply listens, as in a fuzz target).
    explicit KaDriver(int channel = 1, std::chrono::milliseconds pause = kCommandPause)
        : channel_(channel), pause_(pause) {}

    std::string Family() const override { return "ka"; }
    // Held: an open between two commands would break the pause that frames them, and some of
    // the family's USB adapters reset on every open.
    bool KeepsPortOpen() const override { return true; }
    Capabilities Has() const override;
    std::optional<StoredSetpoints> Setpoints(ILink& link) override;
    // Keeps the model the identity names for TakeRatings; a reply that names none is asked again
    // (kIdentityTries in all), silence is not. Empty when no printable reply came.
    std::optional<SupplyInfo> Identify(ILink& link) override;
    // Any printable text: the model table decides in TakeRatings whether it is known.
    std::optional<SupplyInfo> FromIdentityReply(const std::string& reply) const override;
    // From the model that Identify found; throws EConvertError, naming the identity and how to
    // add it, when there was none, and when the model has no output of the driver's channel.
    void TakeRatings(SupplyInfo& info, ILink& link) override;
    std::optional<PolledReading> Poll(ILink& link) override;
    std::optional<std::string> Send(const std::string& line, ILink& link) override;
    // Whether the identity that Identify read names a model of the table.
    bool KnowsModel() const { return model_.has_value(); }

private:
    // One request after the pause; the reply as the frame ends it (empty when none came).
    std::string Paced(ILink& link, const std::string& request, const ReplyFrame& frame);
    // A setting (no reply); false when it did not go out whole.
    bool Setting(ILink& link, const std::string& command);
    // "NAME:value", then "NAME?": "OK" when the supply holds the value, else what it holds; empty
    // when it did not answer.
    std::string SetAndConfirm(ILink& link, const std::string& name, const std::string& value);
    // OUT1/OUT0, then STATUS?: "OK" when the output is as asked, else the status byte's value.
    std::string SwitchOutput(ILink& link, bool on);
    // The command for this driver's output: "VSET" gives "VSET2" on channel 2.
    std::string OnChannel(const std::string& name) const;

    int channel_;
    std::chrono::milliseconds pause_;
    std::chrono::steady_clock::time_point lastExchange_{};
    std::optional<SupplyModel> model_;
};

// The model an identity reply names: an entry of the model table ("TENMA 72-2540 V2.1"), else
// the KAvvaaP/KDvvaaP name it holds ("KORADKA3005PV2.0"); empty for neither.
std::optional<SupplyModel> KaModelOf(const std::string& identity);

// A fixed-width reading or setpoint ("12.00", "1.000"): digits with one decimal point, exactly
// `width` characters; empty for anything else.
std::optional<double> KaNumber(const std::string& reply, std::size_t width);

// The STATUS? byte: bit 0 channel 1 in constant voltage (else constant current), bit 1 the same
// for channel 2, bit 6 output on. A channel the byte has no bit for has its mode unknown.
struct KaStatus {
    Regulation mode = Regulation::Unknown;
    bool outputOn = false;
};
std::optional<KaStatus> KaStatusOf(const std::string& reply, int channel = 1);

} // namespace drivers

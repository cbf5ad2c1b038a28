#pragma once
// The HCS family (HCS-3xxx-style units and their rebrands): commands ended by CR; every reply
// ends with "OK" and CR, after a line of fixed-width digits where there is data. Numbers are
// whole: tenths of volts and amperes in settings and ratings, hundredths in readings; the
// HCS-31xx models count current in one more decimal (hundredths, and thousandths in readings).

#include <optional>
#include <string>
#include <vector>

#include "drivers/Driver.h"
#include "drivers/IdentityAsk.h"

namespace drivers {

class HcsDriver : public ISupplyDriver {
public:
    static constexpr int kMemories = 3;

    std::string Family() const override { return "hcs"; }
    // Held: a poll of several queries would otherwise open and set up the port for each.
    bool KeepsPortOpen() const override { return true; }
    Capabilities Has() const override;
    std::optional<StoredSetpoints> Setpoints(ILink& link) override;
    // GMOD: the model's name; a reply not of its form, or none, is asked again (kIdentityTries
    // in all).
    std::optional<SupplyInfo> Identify(ILink& link) override;
    // The same, with `lead` before the first request (a probe's CR that ends what came before);
    // a probe stops at silence, so that it moves on to the next family at once.
    std::optional<SupplyInfo> IdentifyAfter(const std::string& lead, ILink& link,
                                            OnSilence silence = OnSilence::Stop);
    std::optional<SupplyInfo> FromIdentityReply(const std::string& reply) const override;
    // The maximum voltage and current of the model table's entry for the GMOD reply, else GMAX's,
    // scaled as the model that GMOD named counts them; throws EConvertError, naming GMAX and
    // supplies.ini, when its reply is not of the document's form.
    void TakeRatings(SupplyInfo& info, ILink& link) override;
    // GETD: voltage, current and mode in one reply.
    std::optional<PolledReading> Poll(ILink& link) override;
    std::optional<std::string> Send(const std::string& line, ILink& link) override;

private:
    // The command with its CR; the whole reply up to "OK" CR (empty when none came).
    std::string Ask(ILink& link, const std::string& command);
    // GMAX's two numbers in the settings' steps; throws EConvertError when they are not usable.
    std::vector<int> AskMaxima(const SupplyInfo& info, ILink& link);

    int currentDecimals_ = 1; // of current in settings and ratings; readings have one more
};

// The decimals of current in a model's settings and ratings (GMOD's reply): 1, or 2 for the
// series whose document counts hundredths.
int HcsCurrentDecimals(const std::string& model);

// The data line of a reply "<data>\rOK\r"; empty for a reply of another form. A reply without
// data ("OK\r") has an empty data line.
std::optional<std::string> HcsData(const std::string& reply);

// `count` groups of `width` digits each ("362150" → 362, 150); empty for anything else.
std::optional<std::vector<int>> HcsDigits(const std::string& data, std::size_t width,
                                          std::size_t count);

// GETD's data "VVVVCCCCM": volts in hundredths, amperes in one more decimal than the model's
// settings (hundredths, or thousandths), M 0 constant voltage, 1 constant current; empty for
// anything else.
struct HcsReading {
    double volts = 0;
    double amperes = 0;
    Regulation mode = Regulation::Unknown;
};
std::optional<HcsReading> HcsReadingOf(const std::string& data, int currentDecimals);

} // namespace drivers

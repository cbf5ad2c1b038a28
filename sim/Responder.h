#pragma once
// Turns one received command line into the reply text the supply sends (without line ending).

#include "Supply.h"

#include <chrono>
#include <optional>
#include <string>

namespace sim {

// One received command line without its ending; truncated when it was longer than accepted.
struct ReceivedLine {
    std::string text;
    bool truncated = false;
};

struct ResponderPolicy {
    bool silent = false;
    bool noAck = false;
    int garbleEvery = 0;        // 0: never
    bool spoilIdentity = false; // the first identity reply is spoiled (SpoilNow)
    bool noRatings = false;     // the ratings query gets no answer
};

// The garbage line of --garble-every, and of a spoiled identity in the families of text lines.
inline const std::string kGarbageLine = "1#.x,,ZZ";

// Whether this identity reply is the one --spoil-identity spoils: the first one only, so that
// asking again gets the whole reply. identityAnswered remembers the first.
bool SpoilNow(const ResponderPolicy& policy, bool& identityAnswered);

// How a family frames its wire: commands ended by a byte (LF; a CR before it is dropped) or by a
// pause; replies ended by LF (CR LF with --crlf) or sent as they are.
struct WireFraming {
    char commandEnd = '\n';
    std::chrono::milliseconds commandPause{0}; // more than 0: a pause ends a command instead
    bool bareReplies = false;
};

// One supply family's answers to received lines.
class IResponder {
public:
    virtual ~IResponder() = default;
    // No value when the supply stays quiet.
    virtual std::optional<std::string> Answer(const ReceivedLine& line) = 0;
    virtual WireFraming Framing() const { return {}; }
};

// The program's own family.
class Responder : public IResponder {
public:
    Responder(Supply& supply, std::string serialNumber, ResponderPolicy policy);

    std::optional<std::string> Answer(const ReceivedLine& line) override;

private:
    std::optional<std::string> Evaluate(const std::string& line);
    std::string Identity() const;
    std::string Readings();
    // Setting and preset commands: OK when applied, ERR when refused.
    std::optional<std::string> Acknowledge(bool applied) const;
    std::optional<std::string> SetPoint(const std::string& valueText, void (Supply::*set)(double));

    Supply& supply_;
    std::string serialNumber_;
    ResponderPolicy policy_;
    long readingsCount_ = 0;
    bool identityAnswered_ = false;
};

} // namespace sim

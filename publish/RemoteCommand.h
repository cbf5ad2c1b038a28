#pragma once
// A remote command's payload, judged before anything reaches the supply: the line it asks for,
// or why it is refused; and the acknowledgements published for it. Pure functions: the caller
// says what is known of the supply and of the command queue.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "drivers/Command.h"
#include "drivers/Driver.h"
#include "worker/ubaseThread.h"

inline constexpr std::size_t kRemotePayloadLimit = 1024; // bytes
// Commands of any origin already waiting; a remote one beyond this is refused, so that a flood
// cannot build a queue that the supply takes minutes to work through.
inline constexpr std::size_t kRemoteWaitingLimit = 3;
inline constexpr std::size_t kRemoteIdLimit = 64; // characters

// What the judgement needs to know, as it stands when the command arrives.
struct RemoteContext {
    bool identified = false; // a worker runs for an identified supply, and it answers
    bool retained = false;   // the broker kept the message: it may be from any day
    bool sequenceRunning = false;
    int32_t ratedVoltage = 0;
    int32_t ratedCurrent = 0;
    // The served channel's precise ratings and steps, where the connect took them; without them
    // the whole ratings above and steps of 0.01.
    std::optional<drivers::ChannelRating> channel{};
    bool singlePreset = false;
    bool outputSwitch = false;     // the supply's driver can switch its output
    bool memorySetpoints = false;  // the supply's driver tells what a memory holds before a recall
    bool protectionLimits = false; // the supply's driver sets over-voltage/over-current thresholds
    std::optional<double> maxVoltage, maxCurrent; // the [remote] ceilings
    std::size_t waiting = 0;                      // commands in the queue now
};

enum class RemoteRefusal {
    None,
    Oversize,
    UnknownTopic,
    NotANumber,
    NotFinite,
    BadId,
    NoSupply,
    Negative,
    AboveRated,
    AboveCeiling,
    NoSuchPreset,
    SinglePreset,
    QueueFull,
    Retained,
    SequenceRunning,
    NotABoolean,
    Unsupported,
    PresetUnknown, // a ceiling is set, and what the preset holds cannot be known before its recall
};

struct RemoteVerdict {
    std::string id;   // as the payload gave it; empty when it gave none or it was refused
    std::string line; // accepted: the line for the supply, as the window would send it
    RemoteRefusal refusal = RemoteRefusal::None;
    std::string reason; // refused: why, for the acknowledgement and the operator
    // Accepted: asked just before the line goes out (a preset's stored setpoints judged).
    decltype(QueuedCommand::beforeSend) beforeSend{};

    bool Accepted() const { return refusal == RemoteRefusal::None; }
};

// Judges a setting for the supply the context describes, whoever asks: refused without an
// answering supply, while a sequence runs on it, when the command path refuses it (rounded to
// the step first) and when the queue is full; accepted with the line for the supply. Never
// throws.
RemoteVerdict JudgeSupplySetting(const drivers::SupplyCommand& setting,
                                 const RemoteContext& context);

// Judges a payload that arrived on <prefix>/set/<level>, level "voltage", "current", "preset",
// "ovp" or "ocp" (the protection thresholds):
// JSON {"value": 12.5, "id": "run-42"} (id optional: at most kRemoteIdLimit letters, digits and
// "._:-", so that it cannot forge an event of the recording; or a number), or a bare number;
// level "output" the same with true or false for the value. Never throws.
RemoteVerdict JudgeRemoteCommand(std::string_view level, std::string_view payload,
                                 const RemoteContext& context);

// A stable name of the refusal for programs: "not_a_number", "queue_full", ...
const char* RemoteRefusalCode(RemoteRefusal refusal);

// The origin that heads an accepted command's event in the recordings: "remote:<id>".
std::string RemoteOrigin(const std::string& id);

// {"id","accepted":false,"reason","code"}: published at once for a refusal.
std::string RefusedAckPayload(const RemoteVerdict& verdict);

// {"id","accepted":true,"sent","reply","time"} once the supply answered; a line the supply did not
// answer has "not_answered" for "sent"; a command dropped unsent has "dropped", and each of those
// says why in "problem".
std::string SentAckPayload(const std::string& id, const std::string& line, bool sent,
                           const std::string& reply, const std::string& time,
                           const std::string& dropReason = "");

/*
 * Judges a remote command before anything reaches the supply. The payload size is checked first,
 * then the topic level is mapped to a command kind, then the JSON payload is parsed into a number
 * or a true/false flag with an optional id, and retained messages are refused. JudgeSupplySetting
 * then requires an identified supply with no sequence running, hands the setting to the shared
 * JudgeSetting, maps its refusal and finally refuses when the queue is full. The rest turns
 * verdicts and send outcomes into ordered JSON acknowledgements, with stable refusal codes from
 * RemoteRefusalCode.
 */
#include "publish/RemoteCommand.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <nlohmann/json.hpp>

#include "common/Text.h"
#include "common/TextUtil.h"
#include "drivers/Command.h"
#include "worker/CommandPath.h"
#include "worker/ubaseThread.h"

namespace {

using nlohmann::json;

using Kind = drivers::SupplyCommand::Kind;

// An unknown level gives nullopt, which JudgeRemoteCommand refuses as UnknownTopic; the level
// "preset" is the Memory kind.
std::optional<Kind> RemoteTargetOf(std::string_view level) {
    if (level == "voltage")
        return Kind::Voltage;
    if (level == "current")
        return Kind::Current;
    if (level == "preset")
        return Kind::Memory;
    if (level == "output")
        return Kind::Output;
    if (level == "ovp")
        return Kind::OverVoltage;
    if (level == "ocp")
        return Kind::OverCurrent;
    return std::nullopt;
}

// A refusal never carries a line for the supply, so the line is left empty.
RemoteVerdict Refused(std::string id, RemoteRefusal refusal, std::string reason) {
    return {std::move(id), "", refusal, std::move(reason)};
}

RemoteVerdict Accepted(std::string id, std::string line) {
    return {std::move(id), std::move(line), RemoteRefusal::None, ""};
}

// "nan", "-inf", "Infinity" and the like: a number that JSON cannot write, said as such.
bool NamesNonFinite(std::string_view text) {
    // Drops every byte up to space anywhere in the text, then one leading sign, then lowercases;
    // for example " -Inf " becomes "inf" and matches, while "--nan" keeps one sign and does not.
    std::string word(text);
    word.erase(std::remove_if(word.begin(), word.end(),
                              [](char c) { return static_cast<unsigned char>(c) <= ' '; }),
               word.end());
    if (!word.empty() && (word.front() == '+' || word.front() == '-'))
        word.erase(0, 1);
    std::transform(word.begin(), word.end(), word.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    return word == "nan" || word == "inf" || word == "infinity";
}

// Letters, digits and "._:-": an id heads an event of the recording, where "; " joins events.
bool IsIdText(const std::string& text) {
    // An empty text passes this check, so the caller rejects empty ids separately.
    return std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("._:-", c) != nullptr;
    });
}

// The id as text: a string as it stands, a number as JSON writes it; nothing for other kinds.
std::optional<std::string> IdText(const json& id) {
    // A numeric id becomes JSON's own text, so 42 gives "42"; a boolean, null, array or object id
    // gives nullopt and is refused as BadId.
    if (id.is_string())
        return id.get<std::string>();
    if (id.is_number())
        return id.dump();
    return std::nullopt;
}

struct Parsed {
    std::string id;
    std::optional<double> value;
    RemoteRefusal refusal = RemoteRefusal::None;
    std::string reason;
    std::optional<bool> flag{}; // a value of true or false (the output's)
};

// The value of an output command: true or false, as a bare payload or as the object's value.
std::optional<bool> FlagOf(std::string_view payload) {
    // Parsing without exceptions yields a discarded value on bad JSON, which is neither an object
    // nor a boolean, so it ends in nullopt; a bare true and {"value": false} both give a flag,
    // while {"value": 1} gives none.
    const json document = json::parse(payload, nullptr, false);
    const json* value = &document;
    if (document.is_object()) {
        const auto found = document.find("value");
        value = found == document.end() ? nullptr : &*found;
    }
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

Parsed ParsePayload(std::string_view payload) {
    json document;
    try {
        // The out_of_range handler must stay before the general json::exception one, since it
        // derives from it and would otherwise never be reached.
        document = json::parse(payload);
    } catch (const json::out_of_range&) {
        // A number beyond a double's range (1e400).
        return {"", std::nullopt, RemoteRefusal::NotFinite, Text(TextId::RemoteNotFinite)};
    } catch (const json::exception&) {
        // Unparsable text that spells a non-finite number is told apart, so "NaN" is refused as
        // NotFinite rather than NotANumber.
        if (NamesNonFinite(payload))
            return {"", std::nullopt, RemoteRefusal::NotFinite, Text(TextId::RemoteNotFinite)};
        return {"", std::nullopt, RemoteRefusal::NotANumber, Text(TextId::RemoteNotANumber)};
    }
    // A bare number carries no id.
    if (document.is_number())
        return {"", document.get<double>(), RemoteRefusal::None, ""};
    // Strings, arrays, booleans and null are refused here; ParseOutputPayload tolerates this
    // refusal to read a bare true or false.
    if (!document.is_object())
        return {"", std::nullopt, RemoteRefusal::NotANumber, Text(TextId::RemoteNotANumber)};
    Parsed parsed;
    // The id is checked before the value, so a bad id refuses the command even with a good value,
    // and that refusal carries no id; a good id is kept on a later refusal so that the
    // acknowledgement can name it.
    if (const auto id = document.find("id"); id != document.end()) {
        const std::optional<std::string> text = IdText(*id);
        if (!text || text->empty() || text->size() > kRemoteIdLimit || !IsIdText(*text))
            return {"", std::nullopt, RemoteRefusal::BadId,
                    Text(TextId::RemoteBadId, {std::to_string(kRemoteIdLimit)})};
        parsed.id = *text;
    }
    const auto value = document.find("value");
    if (value == document.end() || !value->is_number())
        return {parsed.id, std::nullopt, RemoteRefusal::NotANumber,
                Text(TextId::RemoteValueMissing)};
    parsed.value = value->get<double>();
    return parsed;
}

// The supply as the connect took it, and the [remote] ceilings.
SettingFacts SettingFactsOf(const RemoteContext& context) {
    // Starts from the rated facts (or the channel's precise ones) and lays the connect's abilities
    // and the [remote] ceilings over them.
    SettingFacts facts = RatedFacts(context.channel, context.ratedVoltage, context.ratedCurrent);
    facts.ceilingVolts = context.maxVoltage;
    facts.ceilingAmperes = context.maxCurrent;
    facts.singleMemory = context.singlePreset;
    facts.memorySetpoints = context.memorySetpoints;
    facts.outputSwitch = context.outputSwitch;
    facts.protectionLimits = context.protectionLimits;
    return facts;
}

// A missing output switch or missing protection limits, like any value not listed, becomes
// Unsupported.
RemoteRefusal RemoteRefusalOf(SettingRefusal refusal) {
    switch (refusal) {
    case SettingRefusal::None:
        return RemoteRefusal::None;
    case SettingRefusal::Negative:
        return RemoteRefusal::Negative;
    case SettingRefusal::AboveRated:
        return RemoteRefusal::AboveRated;
    case SettingRefusal::AboveCeiling:
        return RemoteRefusal::AboveCeiling;
    case SettingRefusal::NoSuchMemory:
        return RemoteRefusal::NoSuchPreset;
    case SettingRefusal::SingleMemory:
        return RemoteRefusal::SinglePreset;
    case SettingRefusal::MemoryUnknown:
        return RemoteRefusal::PresetUnknown;
    case SettingRefusal::NoOutputSwitch:
    case SettingRefusal::NoProtectionLimits:
        break;
    }
    return RemoteRefusal::Unsupported;
}

// The setting judged on the command path that every caller shares.
RemoteVerdict JudgeRemoteSetting(const std::string& id, const drivers::SupplyCommand& command,
                                 const RemoteContext& context) {
    const SettingVerdict setting = JudgeSetting(command, SettingFactsOf(context));
    if (!setting.Accepted())
        return Refused(id, RemoteRefusalOf(setting.refusal), setting.reason);
    RemoteVerdict verdict = Accepted(id, setting.line);
    // beforeSend is carried along so that a preset's stored setpoints can still be judged just
    // before its line goes out.
    verdict.beforeSend = setting.beforeSend;
    return verdict;
}

// The payload of set/output: the id as any command's, and true or false for the value.
Parsed ParseOutputPayload(std::string_view payload) {
    // The general parse still applies the id rules and NotFinite; NotANumber is expected here,
    // since true or false is not a number.
    Parsed parsed = ParsePayload(payload);
    if (parsed.refusal != RemoteRefusal::None && parsed.refusal != RemoteRefusal::NotANumber)
        return parsed;
    parsed.flag = FlagOf(payload);
    if (!parsed.flag)
        return {parsed.id, std::nullopt, RemoteRefusal::NotABoolean,
                Text(TextId::RemoteNotABoolean)};
    // The id survives into the output verdict, while the numeric value is discarded.
    return {parsed.id, std::nullopt, RemoteRefusal::None, "", parsed.flag};
}

// An accepted command waits only while the queue has room.
RemoteVerdict Waited(RemoteVerdict verdict, const RemoteContext& context) {
    // Only accepted verdicts are checked against the queue: with kRemoteWaitingLimit 3, a command
    // arriving when 2 wait is accepted, but one arriving when 3 wait is refused with its id kept.
    if (verdict.Accepted() && context.waiting >= kRemoteWaitingLimit)
        return Refused(verdict.id, RemoteRefusal::QueueFull,
                       CountText(TextId::RemoteQueueFull, static_cast<long long>(context.waiting)));
    return verdict;
}

} // namespace

RemoteVerdict JudgeRemoteCommand(std::string_view level, std::string_view payload,
                                 const RemoteContext& context) {
    // An oversize payload is refused before parsing, so its id is never read and the
    // acknowledgement has none.
    if (payload.size() > kRemotePayloadLimit)
        return Refused("", RemoteRefusal::Oversize,
                       Text(TextId::RemoteOversize, {std::to_string(kRemotePayloadLimit)}));
    const std::optional<Kind> target = RemoteTargetOf(level);
    // The payload is parsed before the topic is checked, so an unknown-topic refusal can still
    // carry the payload's id.
    const Parsed parsed =
        target == Kind::Output ? ParseOutputPayload(payload) : ParsePayload(payload);
    // The topic first: a payload meant for another command is not judged as this one.
    if (!target)
        return Refused(parsed.id, RemoteRefusal::UnknownTopic, Text(TextId::RemoteUnknownTopic));
    if (parsed.refusal != RemoteRefusal::None)
        return Refused(parsed.id, parsed.refusal, parsed.reason);
    // Payload refusals come before the retained check, so a retained, malformed payload reports
    // its payload fault.
    if (context.retained)
        return Refused(parsed.id, RemoteRefusal::Retained, Text(TextId::RemoteRetained));
    // For output, the flag becomes a value: true gives 1, false gives 0.
    const double value = *target == Kind::Output ? (*parsed.flag ? 1 : 0) : *parsed.value;
    RemoteVerdict verdict = JudgeSupplySetting(drivers::SupplyCommand{*target, value}, context);
    // JudgeSupplySetting knows no id and returns an empty one, so the parsed id is put back here.
    verdict.id = parsed.id;
    return verdict;
}

RemoteVerdict JudgeSupplySetting(const drivers::SupplyCommand& setting,
                                 const RemoteContext& context) {
    // The checks run in order: supply, then sequence, then setting, then queue; so a value above
    // the ceiling arriving while the queue is full is refused as above_ceiling, not queue_full.
    if (!context.identified)
        return Refused("", RemoteRefusal::NoSupply, Text(TextId::RemoteNoSupply));
    if (context.sequenceRunning)
        return Refused("", RemoteRefusal::SequenceRunning, Text(TextId::RemoteSequenceRunning));
    return Waited(JudgeRemoteSetting("", setting, context), context);
}

const char* RemoteRefusalCode(RemoteRefusal refusal) {
    switch (refusal) {
    case RemoteRefusal::None:
        return "";
    case RemoteRefusal::Oversize:
        return "oversize";
    case RemoteRefusal::UnknownTopic:
        return "unknown_topic";
    case RemoteRefusal::NotANumber:
        return "not_a_number";
    case RemoteRefusal::NotFinite:
        return "not_finite";
    case RemoteRefusal::BadId:
        return "bad_id";
    case RemoteRefusal::NoSupply:
        return "no_supply";
    case RemoteRefusal::Negative:
        return "negative";
    case RemoteRefusal::AboveRated:
        return "above_rated";
    case RemoteRefusal::AboveCeiling:
        return "above_ceiling";
    case RemoteRefusal::NoSuchPreset:
        return "no_such_preset";
    case RemoteRefusal::SinglePreset:
        return "single_preset";
    case RemoteRefusal::QueueFull:
        return "queue_full";
    case RemoteRefusal::Retained:
        return "retained";
    case RemoteRefusal::SequenceRunning:
        return "sequence_running";
    case RemoteRefusal::NotABoolean:
        return "not_a_boolean";
    case RemoteRefusal::Unsupported:
        return "unsupported";
    case RemoteRefusal::PresetUnknown:
        return "preset_unknown";
    }
    // Reached only for a value outside the enumeration.
    return "";
}

std::string RemoteOrigin(const std::string& id) {
    return "remote:" + id;
}

std::string RefusedAckPayload(const RemoteVerdict& verdict) {
    // ordered_json keeps the keys in this order: id, accepted, reason, code.
    const nlohmann::ordered_json payload = {{"id", verdict.id},
                                            {"accepted", false},
                                            {"reason", verdict.reason},
                                            {"code", RemoteRefusalCode(verdict.refusal)}};
    return payload.dump();
}

std::string SentAckPayload(const std::string& id, const std::string& line, bool sent,
                           const std::string& reply, const std::string& time,
                           const std::string& dropReason) {
    nlohmann::ordered_json payload = {{"id", id}, {"accepted", true}};
    // Exactly one of dropped, not_answered or sent names the line; for example, sent with reply
    // "OK" gives {"id","accepted":true,"sent":line,"reply":"OK","time"}.
    if (!sent) {
        payload["dropped"] = line;
    } else if (reply.empty()) {
        // Whether the supply took it is unknown: never said as sent.
        payload["not_answered"] = line;
    } else {
        payload["sent"] = line;
        // The reply is taken from the supply's wire bytes and converted to UTF-8 before it goes
        // into JSON.
        payload["reply"] = WireBytesToUtf8(reply);
    }
    payload["time"] = time;
    // A drop with no reason given is reported with kQueueClearedReason.
    if (!sent)
        payload["problem"] =
            Text(TextId::RemoteNotSent, {dropReason.empty() ? kQueueClearedReason : dropReason});
    else if (reply.empty())
        payload["problem"] = Text(TextId::RemoteNoReply);
    // The replace handler writes invalid UTF-8 in any string as a replacement character instead of
    // throwing.
    return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

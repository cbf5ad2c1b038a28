#include "scpi/SettingPath.h"

#include "common/Errors.h"
#include "common/TextUtil.h"
#include "protocol/Protocol.h"
#include "scpi/ScpiError.h"

namespace scpi {

namespace {

bool SinglePreset(const SupplyIdentity& supply) {
    if (supply.has)
        return supply.has->memories < 2;
    try {
        return ModelRatings(supply.model).singlePreset;
    } catch (const EConvertError&) {
        return true; // a model the ratings cannot be read from risks nothing
    }
}

RemoteContext ContextOf(const std::shared_ptr<SupplySession>& session,
                        const std::optional<RemoteSettings>& limits) {
    RemoteContext context;
    context.identified = session && session->Available();
    if (session) {
        const SupplyIdentity& supply = session->Identity();
        context.ratedVoltage = supply.ratedVoltage;
        context.ratedCurrent = supply.ratedCurrent;
        context.channel = supply.channelRating;
        context.singlePreset = SinglePreset(supply);
        context.outputSwitch = supply.has && supply.has->outputSwitch;
        context.memorySetpoints = supply.has && supply.has->memorySetpoints;
        context.sequenceRunning = session->SequenceRunning();
        context.waiting = session->Waiting();
    }
    if (limits) {
        context.maxVoltage = limits->maxVoltage;
        context.maxCurrent = limits->maxCurrent;
    }
    return context;
}

std::string Now() {
    return IsoLocalTime(platform::SystemLocalNow());
}

void Refuse(const std::shared_ptr<SupplySession>& session, const RemoteVerdict& verdict,
            const SettingOrigin& origin, IRemoteObserver* observer) {
    const std::string who = ScpiOrigin(origin.client);
    const char* code = RemoteRefusalCode(verdict.refusal);
    if (session)
        session->Note(who + " " + origin.text + " refused " + code);
    if (observer)
        observer->ShowRemoteCommand(
            {who + " " + origin.text, "", false, code, verdict.reason, false, "", Now()});
}

} // namespace

std::string ScpiOrigin(const std::string& client) {
    return "scpi:" + client;
}

int ScpiErrorOf(RemoteRefusal refusal) {
    switch (refusal) {
    case RemoteRefusal::None:
        return kNoError;
    case RemoteRefusal::Negative:
    case RemoteRefusal::AboveRated:
    case RemoteRefusal::AboveCeiling:
    case RemoteRefusal::NoSuchPreset:
    case RemoteRefusal::SinglePreset:
        return kDataOutOfRange;
    case RemoteRefusal::SequenceRunning:
    case RemoteRefusal::QueueFull:
    case RemoteRefusal::PresetUnknown:
    case RemoteRefusal::Retained:
        return kSettingsConflict;
    case RemoteRefusal::NoSupply:
        return kHardwareError;
    case RemoteRefusal::Unsupported:
    case RemoteRefusal::UnknownTopic: // a level no family takes yet (the protection thresholds)
        return kHardwareMissing;
    case RemoteRefusal::Oversize:
    case RemoteRefusal::NotANumber:
    case RemoteRefusal::NotFinite:
    case RemoteRefusal::BadId:
    case RemoteRefusal::NotABoolean:
        return kDataTypeError;
    }
    return kDataTypeError;
}

RemoteVerdict QueueSetting(const std::shared_ptr<SupplySession>& session,
                           const std::optional<RemoteSettings>& limits, const std::string& level,
                           const std::string& payload, const SettingOrigin& origin,
                           IRemoteObserver* observer, SettingDone done) {
    const RemoteVerdict verdict = JudgeRemoteCommand(level, payload, ContextOf(session, limits));
    if (!verdict.Accepted()) {
        Refuse(session, verdict, origin, observer);
        return verdict;
    }
    const std::string who = ScpiOrigin(origin.client);
    session->Append(QueuedCommand{
        verdict.line, who,
        [who, line = verdict.line, observer, done = std::move(done)](const CommandOutcome& sent) {
            if (observer)
                observer->ShowRemoteCommand(
                    {who, line, true, "", sent.dropReason, sent.sent, sent.reply, Now()});
            // Many families answer no setting: only a line dropped unsent is an error.
            done(sent.sent ? kNoError : kHardwareError, line);
        },
        verdict.beforeSend});
    return verdict;
}

} // namespace scpi

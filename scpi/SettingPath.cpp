/*
 * Sends SCPI settings through a supply's CommandDesk. QueueSetting gives the desk a judge, a
 * function naming the origin, and a completion callback; a refusal is shown to the observer at
 * once, while an accepted line is shown once its sending is known. ScpiErrorOf turns a desk
 * refusal into an SCPI error number.
 */
#include "scpi/SettingPath.h"

#include <memory>

#include "common/Errors.h"
#include "common/TextUtil.h"
#include "protocol/Protocol.h"
#include "scpi/ScpiError.h"

namespace scpi {

namespace {

std::string Now() {
    return IsoLocalTime(platform::SystemLocalNow());
}

void ShowRefusal(const RemoteVerdict& verdict, const SettingOrigin& origin,
                 IRemoteObserver* observer) {
    // A refused setting is shown with its origin and command text but no line, since nothing was
    // sent.
    if (observer)
        observer->ShowRemoteCommand({ScpiOrigin(origin.client) + " " + origin.text, "", false,
                                     RemoteRefusalCode(verdict.refusal), verdict.reason, false, "",
                                     Now()});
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
    case RemoteRefusal::UnknownTopic:
        return kHardwareMissing;
    case RemoteRefusal::Oversize:
    case RemoteRefusal::NotANumber:
    case RemoteRefusal::NotFinite:
    case RemoteRefusal::BadId:
    case RemoteRefusal::NotABoolean:
        return kDataTypeError;
    }
    // Reached only by a value outside the listed enumerators.
    return kDataTypeError;
}

RemoteVerdict QueueSetting(CommandDesk& desk, const std::string& level, const std::string& payload,
                           const SettingOrigin& origin, IRemoteObserver* observer,
                           SettingDone done) {
    const std::string who = ScpiOrigin(origin.client);
    // The judged line, known before it is queued and so before it can be sent.
    auto line = std::make_shared<std::string>();
    const RemoteVerdict verdict = desk.Submit(
        [&](const RemoteContext& context) { return JudgeRemoteCommand(level, payload, context); },
        // A refusal's note names the command as written; a sent line's event names the line.
        [&](RemoteVerdict& judged) {
            *line = judged.line;
            // An accepted setting is named by "scpi:<client>" alone; a refused one adds the
            // command as written.
            return judged.Accepted() ? who : who + " " + origin.text;
        },
        [who, line, observer, done = std::move(done)](const CommandOutcome& sent) {
            if (observer)
                observer->ShowRemoteCommand(
                    {who, *line, true, "", sent.dropReason, sent.sent, sent.reply, Now()});
            // Many families answer no setting: only a line dropped unsent is an error.
            done(sent.sent ? kNoError : kHardwareError, *line);
        });
    if (!verdict.Accepted())
        ShowRefusal(verdict, origin, observer);
    return verdict;
}

} // namespace scpi

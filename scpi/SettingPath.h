#pragma once
// The one way an SCPI setting reaches a supply: judged as a remote MQTT command is judged (the
// supply's ratings and step, the [remote] ceilings, a running sequence, the lines waiting), queued
// among that supply's own lines with the client as its origin, noted in the recording when
// refused, and shown to the front end either way.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "publish/RemoteCommand.h"
#include "publish/RemoteControl.h"
#include "publish/RemoteSettings.h"
#include "worker/SupplySession.h"

namespace scpi {

struct SettingOrigin {
    std::string client; // the client's address
    std::string text;   // the command as written
};

// "scpi:<client>": heads the setting's event in the recordings.
std::string ScpiOrigin(const std::string& client);

// The SCPI error of a refusal: -222 beyond what may be set, -221 while a sequence runs or the
// queue is full, -240 without an answering supply, -241 what the supply lacks.
int ScpiErrorOf(RemoteRefusal refusal);

// With 0 once the line was sent, or -240 when it was dropped unsent; and the line.
using SettingDone = std::function<void(int error, const std::string& line)>;

// Judges level/payload (as RemoteCommand reads them) for the session's supply and queues it. An
// accepted one calls done once. Returns the verdict.
RemoteVerdict QueueSetting(const std::shared_ptr<SupplySession>& session,
                           const std::optional<RemoteSettings>& limits, const std::string& level,
                           const std::string& payload, const SettingOrigin& origin,
                           IRemoteObserver* observer, SettingDone done);

} // namespace scpi

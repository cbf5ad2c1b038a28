#pragma once
// The one way an SCPI setting reaches a supply: through the supply's command desk, where a remote
// MQTT command goes too (judged against the supply's ratings and step, the [remote] ceilings, a
// running sequence and the lines waiting; queued among that supply's own lines with the client as
// its origin; noted in the recording when refused), and shown to the front end either way.

#include <functional>
#include <string>

#include "publish/CommandDesk.h"
#include "publish/RemoteCommand.h"
#include "publish/RemoteControl.h"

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

// Judges level/payload (as RemoteCommand reads them) at the desk and queues it. An accepted one
// calls done once. Returns the verdict.
RemoteVerdict QueueSetting(CommandDesk& desk, const std::string& level, const std::string& payload,
                           const SettingOrigin& origin, IRemoteObserver* observer,
                           SettingDone done);

} // namespace scpi

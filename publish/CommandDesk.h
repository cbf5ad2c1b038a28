#pragma once
// One supply's settings from afar, whoever asks (a controller over MQTT, a client on a socket):
// each is judged against the supply a worker runs for, the [remote] ceilings, a running sequence
// and the lines waiting (JudgeSupplySetting); an accepted one waits among that supply's own lines
// with its origin, bound to that supply; a refused one is noted in the supply's recording and
// never reaches it. Thread-safe.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "drivers/Command.h"
#include "publish/RemoteCommand.h"
#include "publish/RemoteSettings.h"
#include "worker/ReadingSink.h"
#include "worker/ubaseThread.h"

class SupplySession;

class CommandDesk : public std::enable_shared_from_this<CommandDesk> {
public:
    explicit CommandDesk(RemoteSettings settings) : settings_(settings) {}
    CommandDesk(const CommandDesk&) = delete;
    CommandDesk& operator=(const CommandDesk&) = delete;

    const RemoteSettings& Settings() const { return settings_; }

    // A worker's sink: from its Begin to its End, settings are judged for its session's supply;
    // with no worker running every one is refused. It records nothing.
    std::unique_ptr<IReadingSink> ForWorker(std::shared_ptr<SupplySession> session);
    // The session of the worker running now, or nullptr.
    std::shared_ptr<SupplySession> Session() const;

    // Judges one setting (voltage, current, a preset, the output, a threshold) and, accepted,
    // queues its line with origin heading its event ("scpi:127.0.0.1:50312"); done is told once
    // what became of it (on the worker's thread after the send, or where the line was dropped),
    // never for a refusal. Refused: noted as "<origin> refused <code>". Never throws.
    RemoteVerdict Submit(const drivers::SupplyCommand& setting, const std::string& origin,
                         std::function<void(const CommandOutcome&)> done);

    // The same for a verdict made from what is known now (judge), whose origin follows from it
    // (originOf, which may give it an id first).
    RemoteVerdict Submit(const std::function<RemoteVerdict(const RemoteContext&)>& judge,
                         const std::function<std::string(RemoteVerdict&)>& originOf,
                         std::function<void(const CommandOutcome&)> done);

private:
    friend class DeskWorkerSink;
    void SupplyBegun(const std::shared_ptr<SupplySession>& session);
    void SupplyEnded(const std::shared_ptr<SupplySession>& session);
    RemoteContext ContextLocked() const;

    const RemoteSettings settings_;
    mutable std::mutex mutex_;
    std::shared_ptr<SupplySession> session_; // while a worker runs
    bool singlePreset_ = true;
};

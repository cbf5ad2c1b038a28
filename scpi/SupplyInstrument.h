#pragma once
// One supply of the station or the window as an SCPI instrument: a sink of each of its workers
// (the identity from Begin, the latest reading and setpoints from every cycle) and the setting
// path into that worker's session.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "publish/CommandDesk.h"
#include "publish/RemoteControl.h"
#include "scpi/Instrument.h"
#include "worker/SupplySession.h"

namespace scpi {

// The worker's poll interval: a reading older than this is stale.
inline constexpr std::chrono::milliseconds kPollInterval{1000};

class SupplyInstrument : public IInstrument, public std::enable_shared_from_this<SupplyInstrument> {
public:
    // name: the supply's name in a bench, empty alone (INST:CAT? then names its model).
    // desk: where the supply's settings from afar are judged and queued. pollInterval: a reading
    // older than this is stale.
    SupplyInstrument(std::string name, std::shared_ptr<CommandDesk> desk,
                     std::chrono::milliseconds pollInterval);

    // Nullptr: nobody is told. Called before the server starts.
    void SetObserver(IRemoteObserver* observer) { observer_ = observer; }

    // A worker's sink: from its Begin to its End this instrument speaks for the session's supply.
    std::unique_ptr<IReadingSink> ForWorker(std::shared_ptr<SupplySession> session);

    std::string Name() const override;
    std::optional<SupplyIdentity> Identity() const override;
    std::optional<InstrumentReading> Reading() override;
    std::optional<double> Setpoint(drivers::SupplyCommand::Kind kind) const override;
    int Set(const SettingRequest& request, std::function<void(int error)> done) override;

    // On the worker's thread. atConnect: what the connect read the supply to be set to, where
    // its family can ask; until a setting is sent, VOLT? and CURR? answer it.
    void Begun(const std::shared_ptr<SupplySession>& session,
               const std::optional<drivers::StoredSetpoints>& atConnect);
    void Recorded(const CycleRecord& record);
    void Ended(const std::shared_ptr<SupplySession>& session);

private:
    using Clock = std::chrono::steady_clock;

    void TakeSetpoints(const std::string& events);

    const std::string name_;
    const std::shared_ptr<CommandDesk> desk_;
    const std::chrono::milliseconds pollInterval_;
    IRemoteObserver* observer_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable cycled_;
    std::shared_ptr<SupplySession> session_; // while a worker runs
    std::optional<InstrumentReading> latest_;
    Clock::time_point latestAt_{};
    uint64_t cycles_ = 0;               // cycles that polled, answered or not
    mutable std::mutex setpointsMutex_; // apart: the sent lines' callbacks take it alone
    std::map<drivers::SupplyCommand::Kind, double> setpoints_;
};

} // namespace scpi

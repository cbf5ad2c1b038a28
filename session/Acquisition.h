#pragma once
// One program run's acquisition, for any front end (the window, a station program without one):
// the owner of the worker, the sinks every worker writes to, and what the read-outs say.

#include <chrono>
#include <optional>
#include <vector>

#include "record/SinkFactory.h"
#include "worker/WorkerOwner.h"
#include "worker/ubaseThread.h"

class Acquisition {
public:
    // The workers show what they read through the view, on the thread the caller stands for.
    Acquisition(ISyncCaller& sync, IReadingsView& view);
    ~Acquisition();
    Acquisition(const Acquisition&) = delete;
    Acquisition& operator=(const Acquisition&) = delete;

    WorkerOwner& Workers() { return workers_; }
    ReadoutStatus& Status() { return workers_.Status(); }
    // The remote control of this run's supplies, when config.ini enables it; else nullptr. A
    // front end shows what it does through RemoteControl::SetObserver.
    RemoteControl* Remote() const { return sinks_.Remote(); }

    // Starts a worker for the identified supply with this run's sinks; it speaks through the
    // driver that identified the supply (the program's own family when none is given), over the
    // link given (the serial port when none is).
    void StartWorker(const SupplyIdentity& identity,
                     std::shared_ptr<drivers::ISupplyDriver> driver = nullptr,
                     std::shared_ptr<drivers::ILink> link = nullptr);
    // The supply of the last worker started (empty before any).
    const SupplyIdentity& Identity() const { return identity_; }
    // The last worker's CSV recording, once made; empty when there is none.
    std::string RecordingPath() const { return sinks_.RecordingPath(); }

    // The close's last step, once the worker has ended: the sinks get at most limit to finish;
    // what they left unwritten is said on standard error.
    void FinishSinks(std::chrono::milliseconds limit);

    // Whether the broker has accepted the run's publisher; empty when nothing is published.
    std::optional<bool> BrokerConnected() const { return sinks_.BrokerConnected(); }

private:
    ISyncCaller& sync_;
    IReadingsView& view_;
    RunSinks sinks_;
    SupplyIdentity identity_;
    WorkerOwner workers_; // after the sinks, so that the worker has ended before they go
};

// How long the close waits for the sinks.
inline constexpr std::chrono::seconds kSinkFinishLimit{5};

// Reads [supply], [record], [mqtt] and [remote] of config.ini, which the sinks follow; before the
// Acquisition is made. Returns every value refused (each reader has said them on standard error).
std::vector<SettingsRefusal> LoadSinkSettings();

#pragma once
// One program run's acquisition, for any front end (the window, a station program without one):
// the owner of the worker, the sinks every worker writes to, and what the read-outs say.

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "record/SinkFactory.h"
#include "worker/SupplyPlace.h"
#include "worker/SupplySession.h"
#include "worker/WorkerOwner.h"
#include "worker/ubaseThread.h"

class SequenceRun;

// How a front end waits while the session stops its worker: the window processes its messages
// meanwhile (the worker's synchronised calls run on its thread); a station just waits.
class IWorkerWait {
public:
    virtual ~IWorkerWait() = default;
    // True once condition holds; false when limit passed first.
    virtual bool WaitUntil(const std::function<bool()>& condition,
                           std::chrono::milliseconds limit) = 0;
};

// The wait of a front end without a window: condition looked at every few milliseconds.
class PlainWait : public IWorkerWait {
public:
    bool WaitUntil(const std::function<bool()>& condition,
                   std::chrono::milliseconds limit) override;
};

class Acquisition {
public:
    // The workers show what they read through the view, on the thread the caller stands for.
    // place: the supply acquired (the first one unless given). publisher: the bench's one MQTT
    // connection that this supply shares; without one, [mqtt] gives this acquisition its own.
    Acquisition(ISyncCaller& sync, IReadingsView& view,
                std::shared_ptr<SupplyPlace> place = SupplyPlace::First(),
                std::shared_ptr<MqttPublisher> publisher = nullptr);
    ~Acquisition();
    Acquisition(const Acquisition&) = delete;
    Acquisition& operator=(const Acquisition&) = delete;

    WorkerOwner& Workers() { return workers_; }
    SupplyPlace& Place() { return *place_; }
    ReadoutStatus& Status() { return workers_.Status(); }
    // The remote control of this run's supplies, when config.ini enables it; else nullptr. A
    // front end shows what it does through RemoteControl::SetObserver.
    RemoteControl* Remote() const { return sinks_.Remote(); }
    // Where this supply's settings from afar are judged and queued (RunSinks::Desk).
    const std::shared_ptr<CommandDesk>& Desk() const { return sinks_.Desk(); }

    // Each worker started from now on gets this sink too (an SCPI server's view of the supply).
    void AddWorkerSinks(RunSinks::SinkSource source) { sinks_.AddSinkSource(std::move(source)); }

    // Starts a worker for the identified supply with this run's sinks; it speaks through the
    // driver that identified the supply (the program's own family when none is given), over the
    // link given (the serial port when none is).
    void StartWorker(const SupplyIdentity& identity,
                     std::shared_ptr<drivers::ISupplyDriver> driver = nullptr,
                     std::shared_ptr<drivers::ILink> link = nullptr);
    // The supply of the last worker started (empty before any).
    const SupplyIdentity& Identity() const { return identity_; }
    // The last worker's supply session (its own waiting lines, whether a test sequence runs on
    // it); nullptr before any worker. Ended once that worker has ended.
    std::shared_ptr<SupplySession> Session() const { return session_; }
    // The last worker's CSV recording, once made; empty when there is none.
    std::string RecordingPath() const { return sinks_.RecordingPath(); }
    // The last worker's CSV recording, or nullptr when recording is off.
    std::shared_ptr<const RecordingWriter> LastRecording() const { return sinks_.LastRecording(); }

    // The test sequence run of this acquisition while it exists (SequenceRun says so itself).
    void SetSequence(SequenceRun* run) { sequence_ = run; }

    // Stops the running worker, for every front end alike (a connect, the close): a test
    // sequence that runs on it is stopped first, and its trip is on the wire before the worker
    // is asked to end. Returns once the worker has ended and is joined.
    void StopWorker(IWorkerWait& wait);

    // The close of the program's run: a running sequence's trip on the wire first; then the
    // place's close flag set (no connect starts another worker), a pause of settle in which the
    // front end goes on waiting as it waits (the window's close processes its messages for a
    // second), the worker stopped as above, the sequence run reported and the sinks given at
    // most sinkLimit.
    void Close(IWorkerWait& wait, std::chrono::milliseconds settle,
               std::chrono::milliseconds sinkLimit);

    // The close's steps, which a bench takes for all its supplies side by side: a running
    // sequence asked to stop (its trip goes out at once), whether its trip is out, the close
    // flag set and the worker woken, then the worker's end and the run's report.
    void StopSequence();
    bool TripDone() const;
    void BeginClose();
    void EndClose(IWorkerWait& wait);

    // The close's last step, once the worker has ended: the sinks get at most limit to finish;
    // what they left unwritten is said on standard error.
    void FinishSinks(std::chrono::milliseconds limit);

    // A station waits for its supply: the publisher connects and says so before any connect.
    void AwaitSupply(const std::string& portName) { sinks_.AwaitSupply(portName); }
    // Whether the broker has accepted the run's publisher; empty when nothing is published.
    std::optional<bool> BrokerConnected() const { return sinks_.BrokerConnected(); }

private:
    void TripSequence(IWorkerWait& wait);

    ISyncCaller& sync_;
    IReadingsView& view_;
    const std::shared_ptr<SupplyPlace> place_;
    RunSinks sinks_;
    SupplyIdentity identity_;
    std::shared_ptr<SupplySession> session_;
    SequenceRun* sequence_ = nullptr;
    WorkerOwner workers_; // after the sinks, so that the worker has ended before they go
};

// How long the close waits for the sinks.
inline constexpr std::chrono::seconds kSinkFinishLimit{5};
// A trip is one transaction: its write and its reply's wait, with room to spare.
inline constexpr std::chrono::milliseconds kTripLimit{3000};
// The worker ends within its cycle's transaction; after this the front end says it still waits.
inline constexpr std::chrono::milliseconds kWorkerEndLimit{1200};

// Reads [supply], [record], [mqtt] and [remote] of config.ini, which the sinks follow; before the
// Acquisition is made. Returns every value refused (each reader has said them on standard error).
std::vector<SettingsRefusal> LoadSinkSettings();

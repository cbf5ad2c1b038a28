/*
 * Owns one supply's acquisition: StartWorker builds a worker thread wired to the place, driver,
 * link, a fresh SupplySession and this run's sinks, and hands it to the WorkerOwner. Shutting down
 * follows a fixed order: the sequence's trip is sent first, then the close flag and wake, then the
 * worker's stop and join, then the run's report and the sinks' finish. CloseAcquisitions drives
 * those steps, so one supply closes the same way as a bench. PlainWait is the polling wait for
 * front ends without a message loop, and LoadSinkSettings gathers the config refusals before any
 * acquisition exists.
 */
#include "session/Acquisition.h"

#include <thread>

#include "common/Text.h"
#include "common/uCheckAll.h"
#include "drivers/ModelTable.h"
#include "drivers/SupplySettings.h"
#include "publish/MqttSettings.h"
#include "publish/RemoteSettings.h"
#include "session/Bench.h"
#include "session/SequenceRun.h"

// The condition is tested before the deadline on each pass, so a condition that becomes true just
// at the deadline still counts; with a zero limit it is tested exactly once. Between tests it
// sleeps 5 ms.
bool PlainWait::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

Acquisition::Acquisition(ISyncCaller& sync, IReadingsView& view, std::shared_ptr<SupplyPlace> place,
                         std::shared_ptr<MqttPublisher> publisher)
    : sync_(sync), view_(view), place_(std::move(place)),
      sinks_(std::move(publisher), place_->Name()) {}

Acquisition::~Acquisition() = default;

void Acquisition::StartWorker(const SupplyIdentity& identity,
                              std::shared_ptr<drivers::ISupplyDriver> driver,
                              std::shared_ptr<drivers::ILink> link) {
    auto worker = std::make_unique<TbaseThread>(sync_, view_);
    worker->Place = place_;
    worker->Driver = std::move(driver);
    worker->Link = std::move(link);
    identity_ = identity;
    // A new session for each worker: nothing judged for an earlier one can reach this supply.
    session_ = std::make_shared<SupplySession>(identity, place_->WindowLines());
    worker->Identity = identity;
    worker->Session = session_;
    worker->Sink = sinks_.ForWorker(session_);
    workers_.Start(std::move(worker));
}

void Acquisition::StopSequence() {
    // The run's trip (a stop's, or a failure's still waiting) goes out at once.
    if (sequence_ && workers_.Running())
        sequence_->Stop();
}

// A worker that is no longer running counts as done, so a trip that can no longer go out does not
// hold the close for the whole kTripLimit.
bool Acquisition::TripDone() const {
    return !sequence_ || !sequence_->TripWaiting() || !workers_.Running();
}

void Acquisition::TripSequence(IWorkerWait& wait) {
    StopSequence();
    wait.WaitUntil([this] { return TripDone(); }, kTripLimit);
}

// The trip must be on the wire before the stop request. If the worker has not ended within
// kWorkerEndLimit, the console says so and the wait continues for a year, which is effectively
// without limit, because Join must only follow the worker's end.
void Acquisition::StopWorker(IWorkerWait& wait) {
    TripSequence(wait);
    workers_.RequestStop();
    if (!wait.WaitUntil([this] { return !workers_.Running(); }, kWorkerEndLimit)) {
        WriteConsoleLine(Text(TextId::WorkerSlowToEnd));
        wait.WaitUntil([this] { return !workers_.Running(); }, std::chrono::hours(24 * 365));
    }
    workers_.Join();
}

void Acquisition::BeginClose() {
    place_->Closing() = true;
    workers_.Wake();
}

// The sequence run is polled only after the worker has ended and been joined, so its report sees
// the finished result.
void Acquisition::EndClose(IWorkerWait& wait) {
    StopWorker(wait);
    if (sequence_)
        sequence_->Poll();
}

// A lone supply has no shared bench publisher, hence nullptr; its own sinks finish through
// FinishSinks.
void Acquisition::Close(IWorkerWait& wait, std::chrono::milliseconds settle,
                        std::chrono::milliseconds sinkLimit) {
    CloseAcquisitions({this}, nullptr, wait, settle, sinkLimit);
}

void Acquisition::FinishSinks(std::chrono::milliseconds limit) {
    for (const std::string& line : sinks_.Finish(limit))
        WriteConsoleLine(line);
}

// Refusals are concatenated in reading order: supply, models, record, publish, remote.
std::vector<SettingsRefusal> LoadSinkSettings() {
    std::vector<SettingsRefusal> refusals = LoadSupplySettings();
    for (SettingsRefusal& refusal : drivers::LoadSupplyModels())
        refusals.push_back(std::move(refusal));
    for (SettingsRefusal& refusal : LoadRecordSettings())
        refusals.push_back(std::move(refusal));
    for (SettingsRefusal& refusal : LoadPublishSettings())
        refusals.push_back(std::move(refusal));
    // After [mqtt], whose connection it uses.
    for (SettingsRefusal& refusal : LoadRemoteSettings())
        refusals.push_back(std::move(refusal));
    return refusals;
}

#include "session/Acquisition.h"

#include "common/uCheckAll.h"
#include "publish/MqttSettings.h"
#include "publish/RemoteSettings.h"

Acquisition::Acquisition(ISyncCaller& sync, IReadingsView& view) : sync_(sync), view_(view) {}

Acquisition::~Acquisition() = default;

void Acquisition::StartWorker(const SupplyIdentity& identity) {
    auto worker = std::make_unique<TbaseThread>(sync_, view_);
    identity_ = identity;
    // A new session for each worker: nothing judged for an earlier one can reach this supply.
    session_ = std::make_shared<SupplySession>(identity);
    worker->Identity = identity;
    worker->Session = session_;
    worker->Sink = sinks_.ForWorker(session_);
    workers_.Start(std::move(worker));
}

void Acquisition::FinishSinks(std::chrono::milliseconds limit) {
    for (const std::string& line : sinks_.Finish(limit))
        WriteConsoleLine(line);
}

std::vector<SettingsRefusal> LoadSinkSettings() {
    std::vector<SettingsRefusal> refusals = LoadRecordSettings();
    for (SettingsRefusal& refusal : LoadPublishSettings())
        refusals.push_back(std::move(refusal));
    // After [mqtt], whose connection it uses.
    for (SettingsRefusal& refusal : LoadRemoteSettings())
        refusals.push_back(std::move(refusal));
    return refusals;
}

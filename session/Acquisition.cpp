#include "session/Acquisition.h"

#include "common/uCheckAll.h"
#include "drivers/SupplySettings.h"
#include "publish/MqttSettings.h"
#include "publish/RemoteSettings.h"

Acquisition::Acquisition(ISyncCaller& sync, IReadingsView& view) : sync_(sync), view_(view) {}

Acquisition::~Acquisition() = default;

void Acquisition::StartWorker(const SupplyIdentity& identity,
                              std::shared_ptr<drivers::ISupplyDriver> driver,
                              std::shared_ptr<drivers::ILink> link) {
    auto worker = std::make_unique<TbaseThread>(sync_, view_);
    worker->Driver = std::move(driver);
    worker->Link = std::move(link);
    identity_ = identity;
    worker->Identity = identity;
    worker->Sink = sinks_.ForWorker();
    workers_.Start(std::move(worker));
}

void Acquisition::FinishSinks(std::chrono::milliseconds limit) {
    for (const std::string& line : sinks_.Finish(limit))
        WriteConsoleLine(line);
}

std::vector<SettingsRefusal> LoadSinkSettings() {
    std::vector<SettingsRefusal> refusals = LoadSupplySettings();
    for (SettingsRefusal& refusal : LoadRecordSettings())
        refusals.push_back(std::move(refusal));
    for (SettingsRefusal& refusal : LoadPublishSettings())
        refusals.push_back(std::move(refusal));
    // After [mqtt], whose connection it uses.
    for (SettingsRefusal& refusal : LoadRemoteSettings())
        refusals.push_back(std::move(refusal));
    return refusals;
}

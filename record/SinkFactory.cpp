#include "record/SinkFactory.h"

#include <future>

#include "common/uCheckAll.h"
#include "publish/CommandDesk.h"
#include "publish/MqttSink.h"
#include "publish/RemoteControl.h"
#include "record/CompositeSink.h"
#include "record/CsvRecordingSink.h"

RunSinks::RunSinks(std::shared_ptr<MqttPublisher> publisher, std::string supplyName)
    : publisher_(std::move(publisher)), sharedPublisher_(publisher_ != nullptr),
      supplyName_(std::move(supplyName)),
      desk_(std::make_shared<CommandDesk>(RemoteCommanding.value_or(RemoteSettings{}))) {
    if (!publisher_ && Publishing)
        publisher_ = std::make_shared<MqttPublisher>(*Publishing);
    if (publisher_ && RemoteCommanding)
        remote_ = std::make_unique<RemoteControl>(desk_, *publisher_, supplyName_);
}

RunSinks::~RunSinks() = default;

std::unique_ptr<IReadingSink> RunSinks::ForWorker(const std::shared_ptr<SupplySession>& session) {
    std::vector<std::unique_ptr<IReadingSink>> sinks;
    lastRecording_.reset();
    if (Recording.enabled) {
        auto recording = std::make_unique<CsvRecordingSink>(RecordingBase());
        // Finished ones are let go; those that lost rows stay, for the close to say so.
        std::erase_if(recordings_, [](const auto& writer) {
            return writer->WaitDone(std::chrono::milliseconds(0)) && writer->Unwritten() == 0;
        });
        recordings_.push_back(recording->Writer());
        lastRecording_ = recording->Writer();
        sinks.push_back(std::move(recording));
    }
    // The desk (remote control's too) takes the supply before the publisher says "online": a
    // dashboard that sends a command on seeing it is never refused no_supply. A worker without a
    // session takes no settings from afar.
    if (session)
        sinks.push_back(desk_->ForWorker(session));
    for (const SinkSource& source : sources_)
        sinks.push_back(source(session));
    if (publisher_)
        sinks.push_back(publisher_->ForWorker(supplyName_));
    if (sinks.empty())
        return nullptr;
    if (sinks.size() == 1)
        return std::move(sinks.front());
    return std::make_unique<CompositeSink>(std::move(sinks));
}

std::string RunSinks::RecordingPath() const {
    return lastRecording_ ? lastRecording_->Path() : std::string();
}

std::vector<std::string> RunSinks::Finish(std::chrono::milliseconds limit) {
    // The publisher drains while the recordings finish: each gets the whole limit. It says what
    // it left on standard error itself.
    std::future<uint64_t> published;
    if (publisher_ && !sharedPublisher_)
        published =
            std::async(std::launch::async, [this, limit] { return publisher_->Finish(limit); });
    std::vector<std::string> left =
        FinishRecordings(recordings_, std::chrono::steady_clock::now() + limit);
    if (published.valid())
        published.wait();
    return left;
}

void RunSinks::AwaitSupply(const std::string& portName) {
    if (publisher_)
        publisher_->AwaitSupply(portName, supplyName_);
}

std::optional<bool> RunSinks::BrokerConnected() const {
    if (!publisher_)
        return std::nullopt;
    return publisher_->Connected();
}

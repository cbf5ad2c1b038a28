#pragma once
// What each new worker records and publishes besides the window, as the settings read at start-up
// ask, and what of it outlives the worker until the program closes.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "worker/ReadingSink.h"

class CommandDesk;
class MqttPublisher;
class RecordingWriter;
class RemoteControl;
class SupplySession;

// The sinks of one program run. A new kind of sink is added here, beside the recording; the
// worker stays as it is.
class RunSinks {
public:
    // publisher: the bench's one connection, shared with its other supplies; without one, [mqtt]
    // gives these sinks their own. supplyName: the supply's name in a bench, empty alone.
    RunSinks(std::shared_ptr<MqttPublisher> publisher, std::string supplyName);
    ~RunSinks();
    RunSinks(const RunSinks&) = delete;
    RunSinks& operator=(const RunSinks&) = delete;

    // A further sink for each worker from now on (an SCPI server's view of the supply), made
    // with the worker's session. Before the first worker.
    using SinkSource =
        std::function<std::unique_ptr<IReadingSink>(const std::shared_ptr<SupplySession>&)>;
    void AddSinkSource(SinkSource source) { sources_.push_back(std::move(source)); }

    // Every enabled sink for one worker behind one (a CompositeSink when there are several), or
    // nullptr when none is enabled. The session is the worker's supply's: remote commands wait
    // among its lines.
    std::unique_ptr<IReadingSink> ForWorker(const std::shared_ptr<SupplySession>& session);

    // The close: waits at most limit for what the workers handed over (recordings still being
    // written, readings still queued for the broker) and returns one line for standard error for
    // each recording left unwritten; the publisher says its own.
    std::vector<std::string> Finish(std::chrono::milliseconds limit);

    // The publisher, when there is one, connects at once and says the station waits for the
    // supply on this port.
    void AwaitSupply(const std::string& portName);
    // Whether the broker has accepted the publisher; empty when [mqtt] names none.
    std::optional<bool> BrokerConnected() const;
    // The recording of the last worker, once its writer has made the file; else empty.
    std::string RecordingPath() const;
    // The last worker's recording itself, whose path is known once its file is made.
    std::shared_ptr<const RecordingWriter> LastRecording() const { return lastRecording_; }

    // The remote control over the publisher's connection, when [remote] enables it; else
    // nullptr.
    RemoteControl* Remote() const { return remote_.get(); }
    // Where this supply's settings from afar are judged and queued, whoever asks (remote
    // control, a client on a socket); the [remote] ceilings apply when the section is set.
    const std::shared_ptr<CommandDesk>& Desk() const { return desk_; }

private:
    // Recordings of this run that may still be writing, or that lost rows.
    std::vector<std::shared_ptr<RecordingWriter>> recordings_;
    std::shared_ptr<RecordingWriter> lastRecording_;
    // One for the run, when [mqtt] names a broker: its connection and queue outlive each worker.
    std::shared_ptr<MqttPublisher> publisher_;
    // The publisher is the bench's: its owner finishes it once every supply has ended.
    bool sharedPublisher_ = false;
    std::string supplyName_;
    std::shared_ptr<CommandDesk> desk_;
    std::vector<SinkSource> sources_;
    // Goes before the publisher it listens on.
    std::unique_ptr<RemoteControl> remote_;
};

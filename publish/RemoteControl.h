#pragma once
// Setpoints, presets and the output set over the publisher's MQTT connection: <prefix>/set/voltage,
// .../current, .../preset and .../output (with a bench, each supply's below <prefix>/<name>/, one
// control each). Each command is judged against the supply that a worker
// runs for, the [remote] ceilings and the lines waiting; an accepted one waits among that supply's
// own lines (its session's), with its origin, and its acknowledgement on <prefix>/ack follows the
// supply's reply or the line's drop; a refused one is acknowledged at once, noted in the supply's
// recording, and never reaches the supply. The front ends only show what it did.

#include <memory>
#include <string>

#include "publish/RemoteSettings.h"
#include "worker/ReadingSink.h"

class CommandDesk;
class MqttPublisher;
class SupplySession;

// What became of one remote command.
struct RemoteReport {
    std::string origin; // "remote:<id>"
    std::string line;   // the line for the supply; empty when refused
    bool accepted = false;
    std::string code;   // refused: the ack's code
    std::string reason; // refused or dropped: why
    bool sent = false;  // accepted: it went out (false: dropped unsent)
    std::string reply;  // sent: the supply's reply, empty when none came
    std::string time;   // when this was known (IsoLocalTime)
};

// The report as one line for a front end's list: "remote:7 SOUR:VOLT 12.50 -> OK", "remote:8
// refused above_ceiling (…)", "remote:9 SOUR:VOLT 3.00 dropped (…)".
std::string RemoteReportText(const RemoteReport& report);

// A front end's view of the remote commands. Called on the worker's thread (a command sent or
// dropped) or the publisher's network thread (a refusal); must return at once and not throw.
class IRemoteObserver {
public:
    virtual ~IRemoteObserver() = default;
    virtual void ShowRemoteCommand(const RemoteReport& report) = 0;
};

class RemoteCommands;

class RemoteControl {
public:
    // Listens on the publisher's connection, which must outlive this: to <prefix>/set/…, or with
    // a bench to the named supply's <prefix>/<supply>/set/…, and acknowledges beside it (ack).
    RemoteControl(RemoteSettings settings, MqttPublisher& publisher, std::string supply = {});
    // The same judging on the supply's desk, which other askers share.
    RemoteControl(std::shared_ptr<CommandDesk> desk, MqttPublisher& publisher,
                  std::string supply = {});
    // From here on no command is judged and nothing is acknowledged or shown; a command still
    // waiting in the queue is sent without its acknowledgement.
    ~RemoteControl();
    RemoteControl(const RemoteControl&) = delete;
    RemoteControl& operator=(const RemoteControl&) = delete;

    // Nullptr: nobody is told.
    void SetObserver(IRemoteObserver* observer);
    const RemoteSettings& Settings() const;
    // The broker has granted the subscription to commands on the current connection.
    bool Listening() const;

    // A worker's sink: from its Begin to its End, commands are judged against the session's
    // supply and wait among its lines; with no worker running every command is refused. The
    // desk's own (CommandDesk::ForWorker): one of the two is enough.
    std::unique_ptr<IReadingSink> ForWorker(std::shared_ptr<SupplySession> session);

private:
    MqttPublisher& publisher_;
    const std::string supply_;
    std::shared_ptr<RemoteCommands> commands_;
};

#pragma once
// The publisher's connection loop. Its network thread is our own and drives the library through
// its socket (the platform's socket wait, then loop_read / loop_write / loop_misc): so that every
// call on a connecting or connected client happens on that one thread, a queued message can wake
// it at once, and a refused certificate or a name that does not resolve is retried here, with a
// growing delay, instead of ending the library's own loop thread for good.
//
// It takes the ordered queue's items in turn, a switch to a new prefix once everything of the
// current one has been seen out, and keeps the current cause of trouble.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Platform.h"
#include "publish/MqttCommandIntake.h"
#include "publish/MqttQueue.h"
#include "publish/MqttSettings.h"

class MqttConnection {
public:
    using Clock = std::chrono::steady_clock;

    MqttConnection(const MqttSettings& settings, MqttQueue& queue, MqttCommandIntake& intake);

    bool CanRun() const { return waiter_ != nullptr; }

    // ---- Any thread ----

    // A switch to the prefix with its client, made now so that a refusal is known (and said) at
    // once; the switch carries no client then.
    MqttOutgoing SwitchTo(const std::string& prefix);
    // Cuts the network thread's wait short: something was queued.
    void Wake();
    // The current cause: a refused client, a broker away or refusing, a failed publish; empty
    // once messages go out again.
    std::string Cause() const;
    // The broker has accepted the session and the queue is going out.
    bool SessionReady() const;
    // Drains the queue until the deadline, then ends the loop.
    void FinishBy(Clock::time_point deadline);
    bool WaitEnded(std::chrono::milliseconds limit);

    // ---- The network thread ----

    void Run();

private:
    enum class Link { NoClient, Down, Connecting, Ready };
    enum class Sent { Yes, NotConnected, Refused };
    struct InFlight {
        MqttKind kind;
        uint64_t handedOver; // its place in the order of handing over
    };

    MqttClient OpenClient(const std::string& prefix, std::string& refusal);
    std::string Configure(mosquitto* client, const std::string& prefix);

    // The library's callbacks, on the network thread.
    struct Callbacks;
    friend struct Callbacks;

    void Connected(int reason);
    void Published(int mid, int reason);
    void Confirmed(InFlight message, int reason);
    void SetCause(std::string cause);
    void Fail(MqttKind kind, std::string why);
    void ReportLoss();

    bool Step();
    std::optional<Clock::time_point> FinishDeadline() const;
    void StepWithoutClient(const std::optional<Clock::time_point>& finishBy);
    void UseClient(MqttOutgoing switchTo);
    void StepDown(const std::optional<Clock::time_point>& finishBy);
    void StartConnect();
    void StepConnected(const std::optional<Clock::time_point>& finishBy);
    void Pump(int timeoutMs);
    void Announce();
    void Lose(int rc);
    void LoseWith(const std::string& cause);
    void LoseInFlight();
    bool SwitchDue() const;
    bool Drained() const;
    void HandOver();
    Sent Send(const MqttOutgoing& item);
    Sent Publish(MqttKind kind, const std::string& topic, const std::string& payload);
    void PublishLoss();
    void GiveUp();
    void EndSession(int reason);
    void PublishFinalCount();
    void Disconnect(int reason);
    void SetSessionReady(bool ready);

    const MqttSettings& settings_;
    MqttQueue& queue_;
    MqttCommandIntake& intake_;
    const std::string broker_;
    const std::string run_; // when this publisher was made: the run's key in its payloads
    std::unique_ptr<platform::SocketWaiter> waiter_;

    // The network thread's own.
    MqttClient mosq_;
    std::string prefix_; // the client's
    Link link_ = Link::NoClient;
    bool firstConnect_ = true;
    bool triedWhileFinishing_ = false;
    Clock::time_point retryAt_, connectStarted_;
    std::chrono::milliseconds retryDelay_;
    uint64_t handedOver_ = 0;          // messages handed to the library so far
    uint64_t causeArose_ = 0;          // handedOver_ when the cause was last set
    std::map<int, InFlight> inFlight_; // by message id
    std::map<int, int> earlyDone_;     // confirmed before mosquitto_publish returned: id, reason
    // The retained messages of this prefix seen handed over, by topic: said again at a reconnect.
    std::map<std::string, std::pair<MqttKind, std::string>> announced_;
    std::optional<std::pair<uint64_t, uint64_t>> publishedLoss_; // readings, acks
    uint64_t reportedLoss_ = 0;
    std::string libraryError_;
    bool refused_ = false;  // the broker refused this attempt's credentials
    bool accepted_ = false; // the broker accepted; Announce is due

    mutable std::mutex mutex_;
    std::condition_variable endedChanged_;
    std::string cause_, openRefusal_;
    bool sessionReady_ = false;
    std::optional<Clock::time_point> finishBy_;
    bool ended_ = false;
};

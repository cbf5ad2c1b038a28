// The publisher. Its network thread is our own and drives the library through its socket (the
// platform's socket wait, then loop_read / loop_write / loop_misc): so that every call on a
// connecting or connected client happens on that one thread, a queued reading can wake it at
// once, and a refused certificate or a name that does not resolve is retried here, with a growing
// delay, instead of ending the library's own loop thread for good.
//
// One ordered queue carries everything a worker says: a switch to a new prefix (with its client,
// made on the worker's thread so that a refusal is known at once), the retained identity and
// status, and the readings. So "offline" follows the last reading of its worker, and a new
// supply's identity follows the old one's backlog.

#include "publish/MqttSink.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <mutex>
#include <optional>

#include "common/TextUtil.h"
#include "common/uCheckAll.h"
#include "publish/MqttPayload.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kKeepAliveSeconds = 30;
constexpr milliseconds kFirstRetryDelay{1000};
constexpr milliseconds kLongestRetryDelay{30000};
// A connect that the broker has not answered by then is dropped and tried again.
constexpr milliseconds kConnectLimit{10000};
// Of the finish's limit, what the disconnect and the thread's last step are given; the queue
// drains for the rest, so that the whole finish keeps to its limit.
constexpr milliseconds kFinishReserve{300};
// The longest single wait, so that the keep-alive is served.
constexpr milliseconds kLongestWait{1000};
// What a DISCONNECT gets to leave the socket.
constexpr milliseconds kDisconnectLimit{200};
// Messages handed to the library and not yet seen out. The rest wait in the bounded queue, where
// an overflow is counted; the library's own queue has no bound.
constexpr std::size_t kInFlightLimit = 100;

using Client = std::shared_ptr<mosquitto>;

enum class Kind { Reading, Identity, Status, Undelivered, Switch, Ahead };

struct Outgoing {
    Kind kind;
    std::string topic; // Switch: the new prefix
    std::string payload;
    Client client; // Switch: the new prefix's client; empty when it was refused
};

enum class Sent { Yes, NotConnected, Refused };

struct InFlight {
    Kind kind;
    uint64_t handedOver; // its place in the order of handing over
};

void InitLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

int WaitMs(Clock::time_point until) {
    const auto left = std::chrono::ceil<milliseconds>(until - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, kLongestWait.count()));
}

std::string FileRefusal(const char* key, const std::string& path) {
    if (path.empty())
        return "";
    if (std::ifstream(platform::FilePath(path), std::ios::binary))
        return "";
    return std::string("MQTT：") + key + "=" + path + " 无法读取（" + std::strerror(errno) +
           "），不发布";
}

} // namespace

class MqttPublisherCore {
public:
    MqttPublisherCore(MqttSettings settings, std::size_t capacity)
        : settings_(std::move(settings)), capacity_(capacity),
          broker_(settings_.host + ":" + std::to_string(settings_.port)),
          run_(IsoLocalTime(platform::SystemLocalNow())) {
        InitLibraryOnce();
        platform::CreatedSocketWaiter created = platform::CreateSocketWaiter();
        waiter_ = std::move(created.waiter);
        if (!waiter_)
            openRefusal_ = "MQTT：无法等待网络（" + created.error.message() + "），不发布";
    }

    bool CanRun() const { return waiter_ != nullptr; }

    // ---- The workers' side: any thread, never waiting for the network ----------------------

    // Queues a supply's identity and "online", behind a switch when its prefix is new. Returns
    // the prefix in force for it.
    std::string BeginSupply(const SupplyIdentity& identity) {
        const std::string prefix =
            EffectivePrefix(settings_, platform::HostName(), identity.portName);
        std::unique_lock lock = QueueSwitchIfNew(prefix);
        queue_.push_back({Kind::Identity, prefix + "/identity", IdentityPayload(identity), {}});
        PushStatus(prefix, kStatusOnline);
        lock.unlock();
        Wake();
        return prefix;
    }

    // Connects under the port's prefix before any supply answers, and says "waiting".
    void AwaitSupply(const std::string& portName) {
        const std::string prefix = EffectivePrefix(settings_, platform::HostName(), portName);
        std::unique_lock lock = QueueSwitchIfNew(prefix);
        PushStatus(prefix, kStatusWaiting);
        lock.unlock();
        Wake();
    }

    void EnqueueReading(const std::string& topic, std::string payload) {
        std::unique_lock lock(mutex_);
        if (finishRequested_) {
            ++failed_;
            return;
        }
        const bool overflowStarts = queuedReadings_ >= capacity_ && !overflowing_;
        if (queuedReadings_ >= capacity_)
            DropOldestReading();
        queue_.push_back({Kind::Reading, topic, std::move(payload), {}});
        ++queuedReadings_;
        const bool wake = sessionReady_;
        lock.unlock();
        if (wake)
            Wake();
        if (overflowStarts)
            WriteConsoleLine("MQTT：发送队列已满（" + std::to_string(capacity_) +
                             " 条读数），从现在起丢弃最早的读数并计数");
    }

    void EndSupply(const std::string& prefix) {
        {
            std::lock_guard lock(mutex_);
            PushStatus(prefix, kStatusOffline);
        }
        Wake();
    }

    // The current cause, and the readings lost since `lostBefore` when there are any.
    std::string Problem(uint64_t lostBefore) const {
        std::lock_guard lock(mutex_);
        const std::string& cause = !openRefusal_.empty() ? openRefusal_ : cause_;
        const uint64_t lost = UndeliveredLocked() - lostBefore;
        if (lost == 0)
            return cause;
        const std::string note = std::to_string(lost) + " 条读数未能送达 broker";
        return cause.empty() ? "MQTT：" + note : cause + "；" + note;
    }

    uint64_t Undelivered() const {
        std::lock_guard lock(mutex_);
        return UndeliveredLocked();
    }

    bool SessionReady() const {
        std::lock_guard lock(mutex_);
        return sessionReady_;
    }

    void ListenForCommands(MqttPublisher::CommandHandler handler) {
        {
            std::lock_guard lock(mutex_);
            commandHandler_ = std::move(handler);
        }
        Wake();
    }

    bool Listening() const {
        std::lock_guard lock(mutex_);
        return listening_;
    }

    void PublishAhead(const std::string& topic, std::string payload) {
        {
            std::lock_guard lock(mutex_);
            // Each answers one message received; they end with the run.
            ahead_.push_back({Kind::Ahead, topic, std::move(payload), {}});
        }
        Wake();
    }

    void RequestFinish(milliseconds limit) {
        {
            std::lock_guard lock(mutex_);
            if (queuedOnline_)
                PushStatus(queuedPrefix_, kStatusOffline);
            finishRequested_ = true;
            finishBy_ = Clock::now() + limit;
        }
        Wake();
    }

    bool WaitEnded(milliseconds limit) {
        std::unique_lock lock(mutex_);
        return endedChanged_.wait_for(lock, limit, [this] { return ended_; });
    }

    // The readings still queued or unconfirmed, counted as undelivered once.
    uint64_t CountLeftOnce() {
        std::lock_guard lock(mutex_);
        if (!leftCounted_) {
            left_ = queuedReadings_ + inFlightReadings_;
            // Acks not out by now never will be.
            droppedAcks_ += ahead_.size();
            ahead_.clear();
            leftCounted_ = true;
        }
        return left_;
    }

    // ---- The network thread ------------------------------------------------------------------

    void Run() {
        while (Step()) {
        }
        std::lock_guard lock(mutex_);
        sessionReady_ = false;
        ended_ = true;
        endedChanged_.notify_all();
    }

private:
    enum class Link { NoClient, Down, Connecting, Ready };

    void Wake() {
        if (waiter_)
            waiter_->Wake();
    }

    // ---- Queue (callers hold mutex_) ----

    uint64_t UndeliveredLocked() const { return overflowed_ + failed_ + left_; }

    void PushStatus(const std::string& prefix, const char* status) {
        queue_.push_back({Kind::Status, prefix + "/status", status, {}});
        // "waiting" too: the station is up, so the close owes an "offline".
        queuedOnline_ = status != std::string(kStatusOffline);
    }

    // The oldest reading makes room; the retained messages before it stay.
    void DropOldestReading() {
        const auto oldest = std::find_if(queue_.begin(), queue_.end(),
                                         [](const Outgoing& o) { return o.kind == Kind::Reading; });
        queue_.erase(oldest);
        --queuedReadings_;
        ++overflowed_;
        overflowing_ = true;
    }

    // A switch to the prefix when it is new, the earlier one left "offline"; returns the lock,
    // held, for what follows the switch in the queue.
    std::unique_lock<std::mutex> QueueSwitchIfNew(const std::string& prefix) {
        std::optional<Outgoing> switchTo;
        if (NeedsClient(prefix))
            switchTo = SwitchTo(prefix);
        std::unique_lock lock(mutex_);
        if (switchTo) {
            if (queuedOnline_)
                PushStatus(queuedPrefix_, kStatusOffline);
            queuedPrefix_ = prefix;
            queuedRefused_ = !switchTo->client;
            queue_.push_back(std::move(*switchTo));
        }
        return lock;
    }

    bool NeedsClient(const std::string& prefix) const {
        std::lock_guard lock(mutex_);
        return prefix != queuedPrefix_ || queuedRefused_;
    }

    // ---- The client for a prefix, made on the worker's thread ----

    Outgoing SwitchTo(const std::string& prefix) {
        std::string refusal;
        Client client = OpenClient(prefix, refusal);
        {
            std::lock_guard lock(mutex_);
            openRefusal_ = refusal;
        }
        if (!refusal.empty())
            WriteConsoleLine(refusal);
        return {Kind::Switch, prefix, "", std::move(client)};
    }

    Client OpenClient(const std::string& prefix, std::string& refusal) {
        if (!CanRun()) {
            refusal = openRefusal_;
            return nullptr;
        }
        const std::string clientId = EffectiveClientId(settings_, prefix);
        if (const std::string why = ClientIdRefusal(clientId); !why.empty()) {
            refusal = "MQTT：client_id=" + clientId + " 不可用（" + why + "），不发布";
            return nullptr;
        }
        for (const auto& [key, path] : {std::pair{"cafile", settings_.caFile},
                                        {"certfile", settings_.certFile},
                                        {"keyfile", settings_.keyFile}})
            if (refusal = FileRefusal(key, path); !refusal.empty())
                return nullptr;
        mosquitto* raw = mosquitto_new(clientId.c_str(), true, this);
        if (!raw) {
            refusal = std::string("MQTT：mosquitto_new（") + std::strerror(errno) + "），不发布";
            return nullptr;
        }
        Client client(raw, mosquitto_destroy);
        refusal = Configure(raw, prefix);
        return refusal.empty() ? client : nullptr;
    }

    // The client's options, will, credentials and TLS; the refusal, or empty.
    std::string Configure(mosquitto* client, const std::string& prefix) {
        mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1);
        const auto refused = [](const std::string& what, int rc) {
            return "MQTT：" + what + " 无法使用（" + mosquitto_strerror(rc) + "），不发布";
        };
        const std::string statusTopic = prefix + "/status";
        int rc = mosquitto_will_set(client, statusTopic.c_str(),
                                    static_cast<int>(std::strlen(kStatusOffline)), kStatusOffline,
                                    settings_.qos, true);
        if (rc != MOSQ_ERR_SUCCESS)
            return refused("prefix=" + prefix, rc);
        if (!settings_.username.empty()) {
            rc = mosquitto_username_pw_set(client, settings_.username.c_str(),
                                           settings_.password.empty() ? nullptr
                                                                      : settings_.password.c_str());
            if (rc != MOSQ_ERR_SUCCESS)
                return refused("username", rc);
        }
        const auto orNull = [](const std::string& text) {
            return text.empty() ? nullptr : text.c_str();
        };
        if (!settings_.caFile.empty()) {
            rc = mosquitto_tls_set(client, settings_.caFile.c_str(), nullptr,
                                   orNull(settings_.certFile), orNull(settings_.keyFile), nullptr);
            if (rc != MOSQ_ERR_SUCCESS)
                return refused("cafile=" + settings_.caFile, rc);
        } else if (settings_.tls) {
            if (const std::string why = UseSystemCas(client); !why.empty())
                return why;
        }
        // Only now: the callbacks run on the network thread, which alone uses the client from here.
        mosquitto_connect_v5_callback_set(client, &MqttPublisherCore::OnConnect);
        mosquitto_publish_v5_callback_set(client, &MqttPublisherCore::OnPublish);
        mosquitto_message_v5_callback_set(client, &MqttPublisherCore::OnMessage);
        mosquitto_subscribe_v5_callback_set(client, &MqttPublisherCore::OnSubscribe);
        mosquitto_log_callback_set(client, &MqttPublisherCore::OnLog);
        return "";
    }

    // tls=1 without a cafile: the CAs the system trusts. The refusal, or empty.
    static std::string UseSystemCas(mosquitto* client) {
        const platform::TrustedCaFile cas = platform::SystemTrustedCaFile();
        if (cas.error)
            return "MQTT：tls=1 无法使用系统信任的证书（" + cas.error.message() + "），不发布";
        const int rc = cas.path.empty() ? mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                                        : mosquitto_tls_set(client, cas.path.c_str(), nullptr,
                                                            nullptr, nullptr, nullptr);
        if (rc == MOSQ_ERR_SUCCESS)
            return "";
        return std::string("MQTT：tls=1 无法使用（") + mosquitto_strerror(rc) + "），不发布";
    }

    // ---- Library callbacks, on the network thread ----

    static void OnConnect(mosquitto*, void* self, int reason, int, const mosquitto_property*) {
        static_cast<MqttPublisherCore*>(self)->Connected(reason);
    }
    // For QoS 0 when the message is written, for QoS 1 at its PUBACK; possibly inside
    // mosquitto_publish, before its message id is known here.
    static void OnPublish(mosquitto*, void* self, int mid, int reason, const mosquitto_property*) {
        static_cast<MqttPublisherCore*>(self)->Published(mid, reason);
    }
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message,
                          const mosquitto_property*) {
        static_cast<MqttPublisherCore*>(self)->Received(
            message->topic,
            std::string(static_cast<const char*>(message->payload),
                        static_cast<std::size_t>(message->payloadlen)),
            message->retain);
    }
    static void OnSubscribe(mosquitto*, void* self, int, int count, const int* granted,
                            const mosquitto_property*) {
        // A broker that refuses the subscription (an ACL) grants a failure code instead.
        if (count == 1 && granted[0] < MQTT_RC_UNSPECIFIED)
            static_cast<MqttPublisherCore*>(self)->SetListening(true);
        else
            static_cast<MqttPublisherCore*>(self)->SetCause(
                "MQTT：broker 拒绝订阅 " + static_cast<MqttPublisherCore*>(self)->prefix_ +
                "/set/#，收不到远程命令");
    }
    static void OnLog(mosquitto*, void* self, int level, const char* text) {
        // The library's own account of a failure (a certificate that does not verify) is the
        // best cause to show; it never holds the password.
        if (level == MOSQ_LOG_ERR)
            static_cast<MqttPublisherCore*>(self)->libraryError_ = text;
    }

    // A command for this prefix goes to the handler; what else arrives was never asked for.
    void Received(const std::string& topic, const std::string& payload, bool retained) {
        const std::string commands = prefix_ + "/set/";
        if (topic.compare(0, commands.size(), commands) != 0)
            return;
        MqttPublisher::CommandHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = commandHandler_;
        }
        if (handler)
            handler({prefix_, topic.substr(commands.size()), payload, retained});
    }

    void SetListening(bool listening) {
        std::lock_guard lock(mutex_);
        listening_ = listening;
    }

    // Once per session: the broker forgets a clean session's subscriptions with it.
    void SubscribeIfDue() {
        if (subscribed_)
            return;
        {
            std::lock_guard lock(mutex_);
            if (!commandHandler_)
                return;
        }
        subscribed_ = true;
        // Every level below set/, so that one that is no command is answered too; the retain
        // flag as published, so that a retained command is known as one even when it arrives live.
        const std::string filter = prefix_ + "/set/#";
        const int rc = mosquitto_subscribe_v5(mosq_.get(), nullptr, filter.c_str(), settings_.qos,
                                              MQTT_SUB_OPT_RETAIN_AS_PUBLISHED, nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            SetCause("MQTT：无法订阅 " + filter + "（" + mosquitto_strerror(rc) + "）");
    }

    // Inside loop_read; the announcement waits for Announce, outside the library's locks.
    void Connected(int reason) {
        if (reason == 0) {
            accepted_ = true;
            return;
        }
        refused_ = true;
        SetCause("MQTT：broker " + broker_ + " 拒绝连接：" + mosquitto_reason_string(reason) +
                 "，稍后重试");
    }

    void Published(int mid, int reason) {
        const auto sent = inFlight_.find(mid);
        if (sent == inFlight_.end()) {
            earlyDone_[mid] = reason;
            return;
        }
        const InFlight message = sent->second;
        inFlight_.erase(sent);
        Confirmed(message, reason);
    }

    // A queued message handed over after the cause arose went out: the cause is gone. The count
    // of undelivered readings is our own report, not the flow that the cause stopped.
    void Confirmed(InFlight message, int reason) {
        if (message.kind == Kind::Reading) {
            std::lock_guard lock(mutex_);
            --inFlightReadings_;
        }
        if (reason >= MQTT_RC_UNSPECIFIED)
            Fail(message.kind,
                 std::string("MQTT：broker 拒绝了发布（") + mosquitto_reason_string(reason) + "）");
        else if (message.handedOver > causeArose_ && message.kind != Kind::Undelivered)
            SetCause("");
    }

    // ---- Problems ----

    // Said on standard error when it changes to another non-empty cause.
    void SetCause(std::string cause) {
        causeArose_ = handedOver_;
        {
            std::lock_guard lock(mutex_);
            if (cause == cause_)
                return;
            cause_ = cause;
        }
        if (!cause.empty())
            WriteConsoleLine(cause);
    }

    void Fail(Kind kind, std::string why) {
        {
            std::lock_guard lock(mutex_);
            failed_ += kind == Kind::Reading;
            droppedAcks_ += kind == Kind::Ahead;
        }
        SetCause(std::move(why));
    }

    // The run's count on standard error, when it grew since last said.
    void ReportLoss() {
        const uint64_t lost = Undelivered();
        if (lost == reportedLoss_)
            return;
        reportedLoss_ = lost;
        WriteConsoleLine("MQTT：本次运行已有 " + std::to_string(lost) + " 条读数未能送达 broker " +
                         broker_);
    }

    // ---- The network thread's steps ----

    bool Step() {
        const std::optional<Clock::time_point> finishBy = FinishDeadline();
        if (finishBy && Drained()) {
            if (link_ == Link::Ready)
                Disconnect(MQTT_RC_NORMAL_DISCONNECTION);
            return false;
        }
        if (finishBy && Clock::now() >= *finishBy) {
            GiveUp();
            return false;
        }
        switch (link_) {
        case Link::NoClient:
            StepWithoutClient(finishBy);
            break;
        case Link::Down:
            StepDown(finishBy);
            break;
        default:
            StepConnected(finishBy);
        }
        return true;
    }

    std::optional<Clock::time_point> FinishDeadline() const {
        std::lock_guard lock(mutex_);
        return finishBy_;
    }

    // Takes the next switch. What is queued before it belongs to a prefix whose client was
    // refused, and can never go out.
    void StepWithoutClient(const std::optional<Clock::time_point>& finishBy) {
        while (std::optional<Outgoing> item = PopFront(true)) {
            if (item->kind == Kind::Switch)
                return UseClient(std::move(*item));
            if (item->kind == Kind::Reading) {
                std::lock_guard lock(mutex_);
                ++failed_;
            }
        }
        if (!finishBy)
            waiter_->Wait(platform::SocketWaiter::kNoSocket, false, kLongestWait.count());
    }

    void UseClient(Outgoing switchTo) {
        mosq_ = std::move(switchTo.client);
        prefix_ = switchTo.topic;
        announcedIdentity_.reset();
        announcedStatus_.reset();
        publishedLoss_.reset();
        firstConnect_ = true;
        retryDelay_ = kFirstRetryDelay;
        retryAt_ = Clock::now();
        link_ = mosq_ ? Link::Down : Link::NoClient;
    }

    void StepDown(const std::optional<Clock::time_point>& finishBy) {
        // A finish does not wait out a long delay: it tries once more at once.
        const bool finishTry = finishBy && !triedWhileFinishing_;
        if (Clock::now() >= retryAt_ || finishTry) {
            triedWhileFinishing_ = finishBy.has_value();
            StartConnect();
            return;
        }
        waiter_->Wait(platform::SocketWaiter::kNoSocket, false,
                      WaitMs(finishBy ? std::min(retryAt_, *finishBy) : retryAt_));
    }

    void StartConnect() {
        refused_ = false;
        libraryError_.clear();
        const int rc = firstConnect_ ? mosquitto_connect_async(mosq_.get(), settings_.host.c_str(),
                                                               settings_.port, kKeepAliveSeconds)
                                     : mosquitto_reconnect_async(mosq_.get());
        firstConnect_ = false;
        if (rc != MOSQ_ERR_SUCCESS)
            return Lose(rc);
        link_ = Link::Connecting;
        connectStarted_ = Clock::now();
    }

    void StepConnected(const std::optional<Clock::time_point>& finishBy) {
        Clock::time_point waitUntil = Clock::now() + kLongestWait;
        if (link_ == Link::Ready) {
            if (SwitchDue()) {
                Disconnect(MQTT_RC_NORMAL_DISCONNECTION); // its "offline" is out already
                return UseClient(*PopFront(true));
            }
            SubscribeIfDue();
            HandOver();
            PublishLoss();
        } else if (Clock::now() >= connectStarted_ + kConnectLimit) {
            return LoseWith("连接超时");
        } else {
            waitUntil = std::min(waitUntil, connectStarted_ + kConnectLimit);
        }
        if (finishBy)
            waitUntil = std::min(waitUntil, *finishBy);
        Pump(WaitMs(waitUntil));
    }

    // Waits for the socket or a wake-up, then lets the library read, write and keep alive.
    void Pump(int timeoutMs) {
        mosquitto* client = mosq_.get();
        const platform::SocketWait ready =
            waiter_->Wait(mosquitto_socket(client), mosquitto_want_write(client), timeoutMs);
        if (ready.error)
            return LoseWith(ready.error.message());
        int rc = MOSQ_ERR_SUCCESS;
        if (ready.readable)
            rc = mosquitto_loop_read(client, 1);
        if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(client))
            rc = mosquitto_loop_write(client, 1);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_loop_misc(client);
        if (rc != MOSQ_ERR_SUCCESS)
            Lose(rc);
        else if (accepted_)
            Announce();
    }

    // The broker accepted. A will may have said "offline" while it was away, or the broker may
    // have forgotten: what it last heard from us is said again before the queue goes on.
    void Announce() {
        accepted_ = false;
        subscribed_ = false;
        retryDelay_ = kFirstRetryDelay;
        link_ = Link::Ready;
        if (announcedIdentity_)
            Publish(Kind::Identity, prefix_ + "/identity", *announcedIdentity_);
        if (announcedStatus_)
            Publish(Kind::Status, prefix_ + "/status", *announcedStatus_);
        publishedLoss_.reset();
        PublishLoss();
        {
            std::lock_guard lock(mutex_);
            sessionReady_ = true;
            listening_ = false; // until this session's subscription is granted
        }
        SetCause("");
        ReportLoss();
    }

    void Lose(int rc) {
        const int savedErrno = errno;
        LoseWith(!libraryError_.empty() ? libraryError_
                 // The library leaves the socket's error in errno, on Windows too.
                 : rc == MOSQ_ERR_ERRNO ? std::system_category().message(savedErrno)
                                        : mosquitto_strerror(rc));
    }

    void LoseWith(const std::string& cause) {
        accepted_ = false;
        link_ = Link::Down;
        retryAt_ = Clock::now() + retryDelay_;
        retryDelay_ = std::min(retryDelay_ * 2, kLongestRetryDelay);
        if (settings_.qos == 0)
            LoseInFlight(); // gone with the socket; the library sends QoS 1 ones again
        // The cause first: whoever sees the session gone finds why.
        if (!refused_)
            SetCause("MQTT：无法连接 broker " + broker_ + "（" + cause + "），稍后重试");
        std::lock_guard lock(mutex_);
        sessionReady_ = false;
        listening_ = false;
    }

    void LoseInFlight() {
        const auto count = [this](Kind kind) {
            return static_cast<uint64_t>(
                std::count_if(inFlight_.begin(), inFlight_.end(),
                              [kind](const auto& m) { return m.second.kind == kind; }));
        };
        const uint64_t readings = count(Kind::Reading), acks = count(Kind::Ahead);
        inFlight_.clear();
        earlyDone_.clear();
        std::lock_guard lock(mutex_);
        failed_ += readings;
        droppedAcks_ += acks;
        inFlightReadings_ = 0;
    }

    std::optional<Outgoing> PopFront(bool switchToo) {
        std::lock_guard lock(mutex_);
        if (queue_.empty() || (!switchToo && queue_.front().kind == Kind::Switch))
            return std::nullopt;
        Outgoing item = std::move(queue_.front());
        queue_.pop_front();
        if (item.kind == Kind::Reading)
            --queuedReadings_;
        if (queuedReadings_ == 0)
            overflowing_ = false; // the next overflow is said again
        return item;
    }

    void PushFront(Outgoing item) {
        std::lock_guard lock(mutex_);
        if (item.kind == Kind::Reading)
            ++queuedReadings_;
        queue_.push_front(std::move(item));
    }

    // The next prefix is due once everything of the current one has been seen out.
    bool SwitchDue() const {
        if (!inFlight_.empty())
            return false;
        std::lock_guard lock(mutex_);
        return !queue_.empty() && queue_.front().kind == Kind::Switch;
    }

    bool Drained() const {
        if (!inFlight_.empty())
            return false;
        std::lock_guard lock(mutex_);
        return queue_.empty() && ahead_.empty();
    }

    std::optional<Outgoing> PopAhead() {
        std::lock_guard lock(mutex_);
        if (ahead_.empty())
            return std::nullopt;
        Outgoing item = std::move(ahead_.front());
        ahead_.pop_front();
        return item;
    }

    void HandOver() {
        // Answers first, whatever is in flight: they are few, and a backlog must not hold them.
        while (std::optional<Outgoing> item = PopAhead()) {
            if (Publish(item->kind, item->topic, item->payload) == Sent::NotConnected) {
                std::lock_guard lock(mutex_);
                ahead_.push_front(std::move(*item));
                return;
            }
        }
        while (inFlight_.size() < kInFlightLimit) {
            std::optional<Outgoing> item = PopFront(false);
            if (!item)
                return;
            if (Send(*item) == Sent::NotConnected)
                return PushFront(std::move(*item));
        }
    }

    Sent Send(const Outgoing& item) {
        const Sent sent = Publish(item.kind, item.topic, item.payload);
        if (sent == Sent::Yes && item.kind == Kind::Identity)
            announcedIdentity_ = item.payload;
        if (sent == Sent::Yes && item.kind == Kind::Status)
            announcedStatus_ = item.payload;
        return sent;
    }

    Sent Publish(Kind kind, const std::string& topic, const std::string& payload) {
        int mid = 0;
        const int rc = mosquitto_publish(
            mosq_.get(), &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
            settings_.qos, kind != Kind::Reading && kind != Kind::Ahead);
        if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST)
            return Sent::NotConnected;
        if (rc != MOSQ_ERR_SUCCESS) {
            Fail(kind, "MQTT：发布到 " + topic + " 失败（" + mosquitto_strerror(rc) + "）");
            return Sent::Refused;
        }
        const InFlight message{kind, ++handedOver_};
        if (kind == Kind::Reading) {
            std::lock_guard lock(mutex_);
            ++inFlightReadings_;
        }
        if (const auto done = earlyDone_.find(mid); done != earlyDone_.end()) {
            const int reason = done->second;
            earlyDone_.erase(done);
            Confirmed(message, reason);
        } else {
            inFlight_[mid] = message;
        }
        return Sent::Yes;
    }

    // <prefix>/undelivered, retained: at each connect, and whenever a count grows.
    void PublishLoss() {
        const std::pair<uint64_t, uint64_t> lost{Undelivered(), DroppedAcks()};
        if (publishedLoss_ == lost)
            return;
        publishedLoss_ = lost;
        Publish(Kind::Undelivered, prefix_ + "/undelivered",
                UndeliveredPayload(run_, lost.first, lost.second));
        ReportLoss();
    }

    // The finish's limit has passed: what is left is counted, and a broker still there is asked
    // to publish the will, "offline".
    void GiveUp() {
        CountLeftOnce();
        if (link_ == Link::Ready)
            Disconnect(MQTT_RC_DISCONNECT_WITH_WILL_MSG);
    }

    uint64_t DroppedAcks() const {
        std::lock_guard lock(mutex_);
        return droppedAcks_;
    }

    void Disconnect(int reason) {
        mosquitto* client = mosq_.get();
        mosquitto_disconnect_v5(client, reason, nullptr);
        const auto deadline = Clock::now() + kDisconnectLimit;
        while (mosquitto_want_write(client) && Clock::now() < deadline) {
            const platform::SocketWait ready =
                waiter_->Wait(mosquitto_socket(client), true, WaitMs(deadline));
            if (ready.error || (ready.writable && mosquitto_loop_write(client, 1) != 0))
                break;
        }
    }

    const MqttSettings settings_;
    const std::size_t capacity_;
    const std::string broker_;
    const std::string run_; // when this publisher was made: the run's key in its payloads
    std::unique_ptr<platform::SocketWaiter> waiter_;

    // The network thread's own.
    Client mosq_;
    std::string prefix_; // the client's
    Link link_ = Link::NoClient;
    bool firstConnect_ = true;
    bool triedWhileFinishing_ = false;
    Clock::time_point retryAt_, connectStarted_;
    milliseconds retryDelay_ = kFirstRetryDelay;
    uint64_t handedOver_ = 0;          // messages handed to the library so far
    uint64_t causeArose_ = 0;          // handedOver_ when the cause was last set
    std::map<int, InFlight> inFlight_; // by message id
    std::map<int, int> earlyDone_;     // confirmed before mosquitto_publish returned: id, reason
    std::optional<std::string> announcedIdentity_, announcedStatus_;
    std::optional<std::pair<uint64_t, uint64_t>> publishedLoss_; // readings, acks
    uint64_t reportedLoss_ = 0;
    std::string libraryError_;
    bool refused_ = false;    // the broker refused this attempt's credentials
    bool accepted_ = false;   // the broker accepted; Announce is due
    bool subscribed_ = false; // this session's subscription to commands was asked for

    mutable std::mutex mutex_;
    std::condition_variable endedChanged_;
    std::deque<Outgoing> queue_;
    std::deque<Outgoing> ahead_; // published before queue_
    MqttPublisher::CommandHandler commandHandler_;
    bool listening_ = false; // the broker granted this session's subscription to commands
    std::size_t queuedReadings_ = 0;
    std::string queuedPrefix_; // the prefix of the last switch queued
    bool queuedRefused_ = false;
    bool queuedOnline_ = false;
    uint64_t overflowed_ = 0, failed_ = 0, left_ = 0;
    uint64_t droppedAcks_ = 0; // acks refused, lost in transit at QoS 0, or left at the finish
    bool overflowing_ = false; // since the queue was last full, said once
    std::size_t inFlightReadings_ = 0;
    bool leftCounted_ = false;
    std::string cause_, openRefusal_;
    bool sessionReady_ = false;
    bool finishRequested_ = false;
    std::optional<Clock::time_point> finishBy_;
    bool ended_ = false;
};

namespace {

// A worker's view of the run's publisher.
class MqttWorkerSink : public IReadingSink {
public:
    explicit MqttWorkerSink(std::shared_ptr<MqttPublisherCore> core) : core_(std::move(core)) {}

    void Begin(const SupplyIdentity& identity, const platform::LocalDateTime& started) override {
        lostBefore_ = core_->Undelivered();
        prefix_ = core_->BeginSupply(identity);
        readingTopic_ = prefix_ + "/reading";
        started_ = IsoLocalTime(started);
        serial_ = identity.serialNumber;
    }

    void Record(const CycleRecord& record) override {
        if (!prefix_.empty() && record.reading)
            core_->EnqueueReading(readingTopic_, ReadingPayload(record, started_, serial_));
    }

    void End() override {
        if (!prefix_.empty())
            core_->EndSupply(prefix_);
        prefix_.clear();
    }

    std::string Problem() const override { return core_->Problem(lostBefore_); }

private:
    std::shared_ptr<MqttPublisherCore> core_;
    uint64_t lostBefore_ = 0;
    std::string prefix_, readingTopic_, started_, serial_;
};

} // namespace

MqttPublisher::MqttPublisher(MqttSettings settings, std::size_t queueCapacity)
    : core_(std::make_shared<MqttPublisherCore>(std::move(settings), queueCapacity)) {
    if (core_->CanRun())
        network_ = std::thread([core = core_] { core->Run(); });
}

MqttPublisher::~MqttPublisher() {
    Finish(kMqttDrainLimit);
}

std::unique_ptr<IReadingSink> MqttPublisher::ForWorker() {
    return std::make_unique<MqttWorkerSink>(core_);
}

std::string MqttPublisher::Problem() const {
    return core_->Problem(0);
}

uint64_t MqttPublisher::Undelivered() const {
    return core_->Undelivered();
}

bool MqttPublisher::Connected() const {
    return core_->SessionReady();
}

void MqttPublisher::AwaitSupply(const std::string& portName) {
    core_->AwaitSupply(portName);
}

void MqttPublisher::ListenForCommands(CommandHandler handler) {
    core_->ListenForCommands(std::move(handler));
}

bool MqttPublisher::Listening() const {
    return core_->Listening();
}

void MqttPublisher::PublishAhead(const std::string& topic, std::string payload) {
    core_->PublishAhead(topic, std::move(payload));
}

uint64_t MqttPublisher::Finish(milliseconds limit) {
    if (!network_.joinable())
        return 0;
    core_->RequestFinish(std::max(limit - kFinishReserve, milliseconds(0)));
    if (core_->WaitEnded(std::max(limit, kFinishReserve))) {
        network_.join();
    } else {
        // A connect that hangs (a name server that does not answer): the thread holds the core
        // and ends on its own; the program does not wait for it.
        network_.detach();
        WriteConsoleLine("MQTT：与 broker 的连接未能及时结束，已放弃等待");
    }
    const uint64_t left = core_->CountLeftOnce();
    if (const uint64_t lost = core_->Undelivered())
        WriteConsoleLine("MQTT：本次运行共 " + std::to_string(lost) +
                         " 条读数未能送达 broker，其中 " + std::to_string(left) +
                         " 条在关闭时仍未送出");
    return left;
}

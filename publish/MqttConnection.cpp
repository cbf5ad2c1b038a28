#include "publish/MqttConnection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mosquitto.h>
#include <mqtt_protocol.h>

#include "common/Text.h"
#include "common/TextUtil.h"
#include "common/uCheckAll.h"
#include "publish/MqttPayload.h"

namespace {

using Clock = MqttConnection::Clock;
using std::chrono::milliseconds;

constexpr int kKeepAliveSeconds = 30;
constexpr milliseconds kFirstRetryDelay{1000};
constexpr milliseconds kLongestRetryDelay{30000};
// A connect that the broker has not answered by then is dropped and tried again.
constexpr milliseconds kConnectLimit{10000};
// The longest single wait, so that the keep-alive is served.
constexpr milliseconds kLongestWait{1000};
// What the final count gets to be seen out, and then a DISCONNECT to leave the socket: together
// within the finish's reserve.
constexpr milliseconds kFinalCountLimit{100};
constexpr milliseconds kDisconnectLimit{150};
// Messages handed to the library and not yet seen out. The rest wait in the bounded queue, where
// an overflow is counted; the library's own queue has no bound.
constexpr std::size_t kInFlightLimit = 100;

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
    return Text(TextId::MqttFileUnreadable, {key, path, std::strerror(errno)});
}

// tls=1 without a cafile: the CAs the system trusts. The refusal, or empty.
std::string UseSystemCas(mosquitto* client) {
    const platform::TrustedCaFile cas = platform::SystemTrustedCaFile();
    if (cas.error)
        return Text(TextId::MqttSystemCasUnusable, {cas.error.message()});
    const int rc = cas.path.empty() ? mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                                    : mosquitto_tls_set(client, cas.path.c_str(), nullptr, nullptr,
                                                        nullptr, nullptr);
    if (rc == MOSQ_ERR_SUCCESS)
        return "";
    return Text(TextId::MqttTlsUnusable, {mosquitto_strerror(rc)});
}

} // namespace

struct MqttConnection::Callbacks {
    static MqttConnection& Of(void* self) { return *static_cast<MqttConnection*>(self); }

    static void OnConnect(mosquitto*, void* self, int reason, int, const mosquitto_property*) {
        Of(self).Connected(reason);
    }
    // For QoS 0 when the message is written, for QoS 1 at its PUBACK; possibly inside
    // mosquitto_publish, before its message id is known here.
    static void OnPublish(mosquitto*, void* self, int mid, int reason, const mosquitto_property*) {
        Of(self).Published(mid, reason);
    }
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message,
                          const mosquitto_property*) {
        MqttConnection& connection = Of(self);
        connection.intake_.Received(connection.prefix_, message->topic,
                                    std::string(static_cast<const char*>(message->payload),
                                                static_cast<std::size_t>(message->payloadlen)),
                                    message->retain);
    }
    static void OnSubscribe(mosquitto*, void* self, int mid, int count, const int* granted,
                            const mosquitto_property*) {
        MqttConnection& connection = Of(self);
        if (const std::string refused = connection.intake_.Granted(mid, count, granted);
            !refused.empty())
            connection.SetCause(Text(TextId::MqttSubscriptionRefused, {refused}));
    }
    static void OnLog(mosquitto*, void* self, int level, const char* text) {
        // The library's own account of a failure (a certificate that does not verify) is the
        // best cause to show; it never holds the password.
        if (level == MOSQ_LOG_ERR)
            Of(self).libraryError_ = text;
    }
};

MqttConnection::MqttConnection(const MqttSettings& settings, MqttQueue& queue,
                               MqttCommandIntake& intake)
    : settings_(settings), queue_(queue), intake_(intake),
      broker_(settings_.host + ":" + std::to_string(settings_.port)),
      run_(IsoLocalTime(platform::SystemLocalNow())), retryDelay_(kFirstRetryDelay) {
    InitLibraryOnce();
    platform::CreatedSocketWaiter created = platform::CreateSocketWaiter();
    waiter_ = std::move(created.waiter);
    if (!waiter_)
        openRefusal_ = Text(TextId::MqttCannotWaitForNetwork, {created.error.message()});
}

// ---- Any thread ----------------------------------------------------------------------------

MqttOutgoing MqttConnection::SwitchTo(const std::string& prefix) {
    std::string refusal;
    MqttClient client = OpenClient(prefix, refusal);
    bool isNew = false;
    {
        std::lock_guard lock(mutex_);
        isNew = refusal != openRefusal_;
        openRefusal_ = refusal;
    }
    // Said when it arises, not again at each worker's or the station's try for the same prefix.
    if (isNew && !refusal.empty())
        WriteConsoleLine(refusal);
    return {MqttKind::Switch, prefix, "", std::move(client)};
}

void MqttConnection::Wake() {
    if (waiter_)
        waiter_->Wake();
}

std::string MqttConnection::Cause() const {
    std::lock_guard lock(mutex_);
    return !openRefusal_.empty() ? openRefusal_ : cause_;
}

bool MqttConnection::SessionReady() const {
    std::lock_guard lock(mutex_);
    return sessionReady_;
}

void MqttConnection::FinishBy(Clock::time_point deadline) {
    {
        std::lock_guard lock(mutex_);
        finishBy_ = deadline;
    }
    Wake();
}

bool MqttConnection::WaitEnded(milliseconds limit) {
    std::unique_lock lock(mutex_);
    return endedChanged_.wait_for(lock, limit, [this] { return ended_; });
}

// ---- The client for a prefix, made on the worker's thread ------------------------------------

MqttClient MqttConnection::OpenClient(const std::string& prefix, std::string& refusal) {
    if (!CanRun()) {
        refusal = Cause();
        return nullptr;
    }
    const std::string clientId = EffectiveClientId(settings_, prefix);
    if (const std::string why = ClientIdRefusal(clientId); !why.empty()) {
        refusal = Text(TextId::MqttClientIdUnusable, {clientId, why});
        return nullptr;
    }
    for (const auto& [key, path] : {std::pair{"cafile", settings_.caFile},
                                    {"certfile", settings_.certFile},
                                    {"keyfile", settings_.keyFile}})
        if (refusal = FileRefusal(key, path); !refusal.empty())
            return nullptr;
    mosquitto* raw = mosquitto_new(clientId.c_str(), true, this);
    if (!raw) {
        refusal = Text(TextId::MqttClientNotMade, {std::strerror(errno)});
        return nullptr;
    }
    MqttClient client(raw, mosquitto_destroy);
    refusal = Configure(raw, prefix);
    return refusal.empty() ? client : nullptr;
}

// The client's options, will, credentials and TLS; the refusal, or empty.
std::string MqttConnection::Configure(mosquitto* client, const std::string& prefix) {
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1);
    const auto refused = [](const std::string& what, int rc) {
        return Text(TextId::MqttOptionUnusable, {what, mosquitto_strerror(rc)});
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
    mosquitto_connect_v5_callback_set(client, &Callbacks::OnConnect);
    mosquitto_publish_v5_callback_set(client, &Callbacks::OnPublish);
    mosquitto_message_v5_callback_set(client, &Callbacks::OnMessage);
    mosquitto_subscribe_v5_callback_set(client, &Callbacks::OnSubscribe);
    mosquitto_log_callback_set(client, &Callbacks::OnLog);
    return "";
}

// ---- Library callbacks, on the network thread ------------------------------------------------

// Inside loop_read; the announcement waits for Announce, outside the library's locks.
void MqttConnection::Connected(int reason) {
    if (reason == 0) {
        accepted_ = true;
        return;
    }
    refused_ = true;
    SetCause(Text(TextId::MqttConnectRefused, {broker_, mosquitto_reason_string(reason)}));
}

void MqttConnection::Published(int mid, int reason) {
    const auto sent = inFlight_.find(mid);
    if (sent == inFlight_.end()) {
        earlyDone_[mid] = reason;
        return;
    }
    const InFlight message = sent->second;
    inFlight_.erase(sent);
    Confirmed(message, reason);
}

// A queued message handed over after the cause arose went out: the cause is gone. The count of
// undelivered readings is our own report, not the flow that the cause stopped.
void MqttConnection::Confirmed(InFlight message, int reason) {
    if (message.kind == MqttKind::Reading)
        queue_.ReadingSeenOut();
    if (reason >= MQTT_RC_UNSPECIFIED)
        Fail(message.kind, Text(TextId::MqttPublishRefused, {mosquitto_reason_string(reason)}));
    else if (message.handedOver > causeArose_ && message.kind != MqttKind::Undelivered)
        SetCause("");
}

// ---- Problems ----------------------------------------------------------------------------------

// Said on standard error when it changes to another non-empty cause.
void MqttConnection::SetCause(std::string cause) {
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

void MqttConnection::Fail(MqttKind kind, std::string why) {
    queue_.CountFailed(kind);
    SetCause(std::move(why));
}

// The run's count on standard error, when it grew since last said.
void MqttConnection::ReportLoss() {
    const uint64_t lost = queue_.Undelivered();
    if (lost == reportedLoss_)
        return;
    reportedLoss_ = lost;
    WriteConsoleLine(
        CountText(TextId::MqttReadingsLostSoFar, static_cast<long long>(lost), {broker_}));
}

// ---- The network thread's steps ----------------------------------------------------------------

void MqttConnection::Run() {
    while (Step()) {
    }
    std::lock_guard lock(mutex_);
    sessionReady_ = false;
    ended_ = true;
    endedChanged_.notify_all();
}

bool MqttConnection::Step() {
    const std::optional<Clock::time_point> finishBy = FinishDeadline();
    if (finishBy && Drained()) {
        EndSession(MQTT_RC_NORMAL_DISCONNECTION);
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

std::optional<Clock::time_point> MqttConnection::FinishDeadline() const {
    std::lock_guard lock(mutex_);
    return finishBy_;
}

// Takes the next switch. What is queued before it belongs to a prefix whose client was refused,
// and can never go out.
void MqttConnection::StepWithoutClient(const std::optional<Clock::time_point>& finishBy) {
    while (std::optional<MqttOutgoing> item = queue_.PopFront(true)) {
        if (item->kind == MqttKind::Switch)
            return UseClient(std::move(*item));
        queue_.CountFailed(item->kind);
    }
    if (!finishBy)
        waiter_->Wait(platform::SocketWaiter::kNoSocket, false, kLongestWait.count());
}

void MqttConnection::UseClient(MqttOutgoing switchTo) {
    mosq_ = std::move(switchTo.client);
    prefix_ = switchTo.topic;
    announced_.clear();
    publishedLoss_.reset();
    firstConnect_ = true;
    retryDelay_ = kFirstRetryDelay;
    retryAt_ = Clock::now();
    link_ = mosq_ ? Link::Down : Link::NoClient;
}

void MqttConnection::StepDown(const std::optional<Clock::time_point>& finishBy) {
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

void MqttConnection::StartConnect() {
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

void MqttConnection::StepConnected(const std::optional<Clock::time_point>& finishBy) {
    Clock::time_point waitUntil = Clock::now() + kLongestWait;
    if (link_ == Link::Ready) {
        if (SwitchDue()) {
            Disconnect(MQTT_RC_NORMAL_DISCONNECTION); // its "offline" is out already
            return UseClient(*queue_.PopFront(true));
        }
        if (std::string cause = intake_.SubscribeIfDue(mosq_.get(), prefix_, settings_.qos);
            !cause.empty())
            SetCause(std::move(cause));
        HandOver();
        PublishLoss();
        ReportLoss();
    } else if (Clock::now() >= connectStarted_ + kConnectLimit) {
        return LoseWith(Text(TextId::MqttConnectTimedOut));
    } else {
        waitUntil = std::min(waitUntil, connectStarted_ + kConnectLimit);
    }
    if (finishBy)
        waitUntil = std::min(waitUntil, *finishBy);
    Pump(WaitMs(waitUntil));
}

// Waits for the socket or a wake-up, then lets the library read, write and keep alive.
void MqttConnection::Pump(int timeoutMs) {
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

// The broker accepted. A will may have said "offline" while it was away, or the broker may have
// forgotten: what it last heard from us is said again before the queue goes on.
void MqttConnection::Announce() {
    accepted_ = false;
    intake_.NewSession();
    retryDelay_ = kFirstRetryDelay;
    link_ = Link::Ready;
    for (const auto& [topic, message] : announced_)
        Publish(message.first, topic, message.second);
    publishedLoss_.reset();
    PublishLoss();
    SetSessionReady(true);
    SetCause("");
    ReportLoss();
}

void MqttConnection::Lose(int rc) {
    const int savedErrno = errno;
    LoseWith(!libraryError_.empty() ? libraryError_
             // The library leaves the socket's error in errno, on Windows too.
             : rc == MOSQ_ERR_ERRNO ? std::system_category().message(savedErrno)
                                    : mosquitto_strerror(rc));
}

void MqttConnection::LoseWith(const std::string& cause) {
    accepted_ = false;
    link_ = Link::Down;
    retryAt_ = Clock::now() + retryDelay_;
    retryDelay_ = std::min(retryDelay_ * 2, kLongestRetryDelay);
    if (settings_.qos == 0)
        LoseInFlight(); // gone with the socket; the library sends QoS 1 ones again
    // The cause first: whoever sees the session gone finds why.
    if (!refused_)
        SetCause(Text(TextId::MqttCannotConnect, {broker_, cause}));
    SetSessionReady(false);
    intake_.NewSession();
}

void MqttConnection::LoseInFlight() {
    const auto count = [this](MqttKind kind) {
        return static_cast<uint64_t>(
            std::count_if(inFlight_.begin(), inFlight_.end(),
                          [kind](const auto& m) { return m.second.kind == kind; }));
    };
    const uint64_t readings = count(MqttKind::Reading), acks = count(MqttKind::Ahead);
    inFlight_.clear();
    earlyDone_.clear();
    queue_.CountLostInFlight(readings, acks);
}

// The next prefix is due once everything of the current one has been seen out.
bool MqttConnection::SwitchDue() const {
    return inFlight_.empty() && queue_.SwitchNext();
}

bool MqttConnection::Drained() const {
    return inFlight_.empty() && queue_.Empty();
}

void MqttConnection::HandOver() {
    // Answers first, whatever is in flight: they are few, and a backlog must not hold them.
    while (std::optional<MqttOutgoing> item = queue_.PopAhead()) {
        if (Publish(item->kind, item->topic, item->payload) == Sent::NotConnected)
            return queue_.PushAheadFront(std::move(*item));
    }
    while (inFlight_.size() < kInFlightLimit) {
        std::optional<MqttOutgoing> item = queue_.PopFront(false);
        if (!item)
            return;
        if (Send(*item) == Sent::NotConnected)
            return queue_.PushFront(std::move(*item));
    }
}

MqttConnection::Sent MqttConnection::Send(const MqttOutgoing& item) {
    const Sent sent = Publish(item.kind, item.topic, item.payload);
    if (sent == Sent::Yes && (item.kind == MqttKind::Identity || item.kind == MqttKind::Status))
        announced_[item.topic] = {item.kind, item.payload};
    return sent;
}

MqttConnection::Sent MqttConnection::Publish(MqttKind kind, const std::string& topic,
                                             const std::string& payload) {
    int mid = 0;
    const int rc = mosquitto_publish(
        mosq_.get(), &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
        settings_.qos, kind != MqttKind::Reading && kind != MqttKind::Ahead);
    if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST)
        return Sent::NotConnected;
    if (rc != MOSQ_ERR_SUCCESS) {
        Fail(kind, Text(TextId::MqttPublishFailed, {topic, mosquitto_strerror(rc)}));
        return Sent::Refused;
    }
    const InFlight message{kind, ++handedOver_};
    if (kind == MqttKind::Reading)
        queue_.ReadingHandedOver();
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
void MqttConnection::PublishLoss() {
    const std::pair<uint64_t, uint64_t> lost{queue_.Undelivered(), queue_.DroppedAcks()};
    if (publishedLoss_ == lost)
        return;
    publishedLoss_ = lost;
    Publish(MqttKind::Undelivered, prefix_ + "/undelivered",
            UndeliveredPayload(run_, lost.first, lost.second));
}

// The finish's limit has passed: what is left is counted, and a broker still there is asked to
// publish the will, "offline".
void MqttConnection::GiveUp() {
    queue_.CountLeftOnce();
    EndSession(MQTT_RC_DISCONNECT_WITH_WILL_MSG);
}

// The finish, with a broker still there: the final count, then the DISCONNECT.
void MqttConnection::EndSession(int reason) {
    if (link_ != Link::Ready)
        return;
    PublishFinalCount();
    if (link_ == Link::Ready)
        Disconnect(reason);
}

// The count is seen out (its PUBACK at QoS 1, written at QoS 0) before the DISCONNECT goes: the
// library closes the socket as soon as that is written, so a count behind it may still wait for
// room among the messages in flight, or meet the broker's answer on a closed socket. Standard
// error hears the run's total from Finish, once.
void MqttConnection::PublishFinalCount() {
    PublishLoss();
    const auto countInFlight = [this] {
        return std::any_of(inFlight_.begin(), inFlight_.end(),
                           [](const auto& m) { return m.second.kind == MqttKind::Undelivered; });
    };
    const auto deadline = Clock::now() + kFinalCountLimit;
    while (link_ == Link::Ready && countInFlight() && Clock::now() < deadline)
        Pump(WaitMs(deadline));
}

void MqttConnection::Disconnect(int reason) {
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

void MqttConnection::SetSessionReady(bool ready) {
    std::lock_guard lock(mutex_);
    sessionReady_ = ready;
}

/*
 * Implements the queue behind one mutex. Workers append switches, retained messages and readings
 * to queue_, and answers to ahead_. The network thread pops from the fronts and pushes an item
 * back when it could not send it. A switch at the front is handed out only on request, so
 * everything queued before it can go out on the old client first. queuedReadings_ and
 * inFlightReadings_ track the readings still owed, and overflowed_, failed_ and left_ add up to
 * Undelivered; once CountLeftOnce has run, later failures of readings are not counted a second
 * time.
 */
#include "publish/MqttQueue.h"

#include <algorithm>

#include "common/Text.h"
#include "common/uCheckAll.h"
#include "publish/MqttPayload.h"

// The switch is also needed again for the same prefix when the last one carried no client, so each
// new Announce retries the connection.
bool MqttQueue::NeedsSwitch(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    return prefix != queuedPrefix_ || queuedRefused_;
}

MqttOutgoing StatusMessage(const std::string& topics, std::string status) {
    return {MqttKind::Status, topics + "/status", std::move(status), {}};
}

void MqttQueue::Announce(std::optional<MqttOutgoing> switchTo, const std::string& prefix,
                         std::vector<MqttOutgoing> retained) {
    std::lock_guard lock(mutex_);
    if (switchTo) {
        // The old prefix's "offline" is queued ahead of the switch, so it follows that prefix's
        // backlog and goes out on the old client.
        if (queuedOnline_)
            PushRetainedLocked({StatusMessage(queuedPrefix_, kStatusOffline)});
        queuedPrefix_ = prefix;
        // An empty client marks the switch as refused, which makes NeedsSwitch true for the next
        // Announce.
        queuedRefused_ = !switchTo->client;
        queue_.push_back(std::move(*switchTo));
    }
    PushRetainedLocked(std::move(retained));
}

void MqttQueue::PushRetained(std::vector<MqttOutgoing> retained) {
    std::lock_guard lock(mutex_);
    PushRetainedLocked(std::move(retained));
}

void MqttQueue::PushReading(const std::string& topic, std::string payload) {
    std::unique_lock lock(mutex_);
    // After Close nothing more is queued: the reading counts as undelivered at once.
    if (closed_) {
        ++failed_;
        return;
    }
    // Taken before DropOldestReading sets overflowing_, so the console line appears only on the
    // first drop of an overflow. With capacity 3 and 3 readings queued, a fourth push drops the
    // oldest, leaves 3 queued and raises overflowed_ to 1.
    const bool overflowStarts = queuedReadings_ >= capacity_ && !overflowing_;
    if (queuedReadings_ >= capacity_)
        DropOldestReading();
    queue_.push_back({MqttKind::Reading, topic, std::move(payload), {}});
    ++queuedReadings_;
    // The console line is written after unlocking, so other threads are not held up by the write.
    lock.unlock();
    if (overflowStarts)
        WriteConsoleLine(CountText(TextId::MqttQueueFull, static_cast<long long>(capacity_)));
}

void MqttQueue::PushAhead(const std::string& topic, std::string payload) {
    std::lock_guard lock(mutex_);
    // Each answers one message received; they end with the run.
    ahead_.push_back({MqttKind::Ahead, topic, std::move(payload), {}});
}

void MqttQueue::Close() {
    std::lock_guard lock(mutex_);
    if (queuedOnline_)
        PushRetainedLocked({StatusMessage(queuedPrefix_, kStatusOffline)});
    closed_ = true;
}

std::optional<MqttOutgoing> MqttQueue::PopFront(bool switchToo) {
    std::lock_guard lock(mutex_);
    // A switch at the front blocks the whole queue unless switchToo, so nothing behind it reaches
    // the old client.
    if (queue_.empty() || (!switchToo && queue_.front().kind == MqttKind::Switch))
        return std::nullopt;
    MqttOutgoing item = std::move(queue_.front());
    queue_.pop_front();
    if (item.kind == MqttKind::Reading)
        --queuedReadings_;
    // Once no reading is queued, the next time the capacity is reached is announced again.
    if (queuedReadings_ == 0)
        overflowing_ = false; // the next overflow is said again
    return item;
}

// Takes back an item the network thread popped but could not send. The reading count is restored
// so that the capacity and CountLeftOnce see it again.
void MqttQueue::PushFront(MqttOutgoing item) {
    std::lock_guard lock(mutex_);
    if (item.kind == MqttKind::Reading)
        ++queuedReadings_;
    queue_.push_front(std::move(item));
}

std::optional<MqttOutgoing> MqttQueue::PopAhead() {
    std::lock_guard lock(mutex_);
    if (ahead_.empty())
        return std::nullopt;
    MqttOutgoing item = std::move(ahead_.front());
    ahead_.pop_front();
    return item;
}

void MqttQueue::PushAheadFront(MqttOutgoing item) {
    std::lock_guard lock(mutex_);
    ahead_.push_front(std::move(item));
}

bool MqttQueue::SwitchNext() const {
    std::lock_guard lock(mutex_);
    return !queue_.empty() && queue_.front().kind == MqttKind::Switch;
}

bool MqttQueue::Empty() const {
    std::lock_guard lock(mutex_);
    return queue_.empty() && ahead_.empty();
}

// A reading that fails after the finish counted what was left is among those already.
void MqttQueue::CountFailed(MqttKind kind) {
    std::lock_guard lock(mutex_);
    // The bools add 1 or 0. A reading is not counted after leftCounted_, because left_ already
    // includes it.
    failed_ += kind == MqttKind::Reading && !leftCounted_;
    droppedAcks_ += kind == MqttKind::Ahead;
}

void MqttQueue::CountLostInFlight(uint64_t readings, uint64_t acks) {
    std::lock_guard lock(mutex_);
    failed_ += leftCounted_ ? 0 : readings;
    droppedAcks_ += acks;
    // The socket is gone, so no reading handed over is still awaiting confirmation.
    inFlightReadings_ = 0;
}

void MqttQueue::ReadingHandedOver() {
    std::lock_guard lock(mutex_);
    ++inFlightReadings_;
}

void MqttQueue::ReadingSeenOut() {
    std::lock_guard lock(mutex_);
    --inFlightReadings_;
}

uint64_t MqttQueue::Undelivered() const {
    std::lock_guard lock(mutex_);
    return overflowed_ + failed_ + left_;
}

uint64_t MqttQueue::DroppedAcks() const {
    std::lock_guard lock(mutex_);
    return droppedAcks_;
}

uint64_t MqttQueue::CountLeftOnce() {
    std::lock_guard lock(mutex_);
    if (!leftCounted_) {
        // Readings queued plus those handed over but unconfirmed. overflowed_ and failed_ are kept
        // apart, so Undelivered sums all three without counting any twice.
        left_ = queuedReadings_ + inFlightReadings_;
        // Acks not out by now never will be.
        droppedAcks_ += ahead_.size();
        ahead_.clear();
        leftCounted_ = true;
    }
    return left_;
}

void MqttQueue::PushRetainedLocked(std::vector<MqttOutgoing> retained) {
    for (MqttOutgoing& item : retained) {
        // "waiting" too: the station is up, so the close owes an "offline". A bench's supply has
        // its own status below the prefix, which the close's "offline" does not cover.
        if (item.kind == MqttKind::Status && item.topic == queuedPrefix_ + "/status")
            queuedOnline_ = item.payload != kStatusOffline;
        queue_.push_back(std::move(item));
    }
}

// The oldest reading makes room; the retained messages before it stay.
void MqttQueue::DropOldestReading() {
    // Called only from PushReading under the lock, when queuedReadings_ has reached capacity_.
    const auto oldest = std::find_if(queue_.begin(), queue_.end(), [](const MqttOutgoing& o) {
        return o.kind == MqttKind::Reading;
    });
    queue_.erase(oldest);
    --queuedReadings_;
    ++overflowed_;
    overflowing_ = true;
}

/*
 * Merges the session's own queue with the window's queue in ticket order, and records why the
 * session is closed. LinkLost closes it until LinkBack reopens it. End closes it for good, and
 * LinkBack after End no longer reopens it. Commands refused because of a closed session learn the
 * reason through their done callback, which runs outside the mutex. Notes collect here until they
 * are taken.
 */
#include "worker/SupplySession.h"

#include <algorithm>
#include <utility>

void SupplySession::Append(QueuedCommand command) {
    std::unique_lock lock(mutex_);
    // While open, the command is queued.
    if (closedReason_.empty())
        return lines_.Append(std::move(command));
    // The reason is copied before unlocking, so done runs without the lock and may queue again.
    const std::string reason = closedReason_;
    lock.unlock();
    if (command.done)
        command.done(CommandOutcome{false, {}, reason});
}

void SupplySession::Trip(std::vector<QueuedCommand> trip, const std::string& reason) {
    std::unique_lock lock(mutex_);
    // Only an ended session refuses the trip. After a LinkLost alone, the trip still goes to the
    // front.
    const std::string closed = ended_ ? closedReason_ : std::string();
    lock.unlock();
    // Those told of the drop are told outside the lock: they may queue again.
    lines_.Clear(reason);
    windowLines_.Clear(reason);
    // All at once: a worker awake meanwhile never takes a later line of the trip first.
    if (closed.empty())
        return lines_.PushFront(std::move(trip));
    for (const QueuedCommand& line : trip)
        if (line.done)
            line.done(CommandOutcome{false, {}, closed});
}

void SupplySession::DropIf(const std::function<bool(const QueuedCommand&)>& matches,
                           const std::string& reason) {
    lines_.DropIf(matches, reason);
}

std::optional<QueuedCommand> SupplySession::TakeNext() {
    // Tickets say which came first; a trip (ticket 0) goes before everything.
    const std::optional<uint64_t> own = lines_.FirstTicket();
    const std::optional<uint64_t> window = windowLines_.FirstTicket();
    // A strict comparison means equal tickets go to the window's queue. Ticket 0 of a trip wins.
    if (own && (!window || *own < *window))
        return lines_.TakeFirst();
    return windowLines_.TakeFirst();
}

std::size_t SupplySession::Waiting() const {
    return lines_.Count() + windowLines_.Count();
}

std::vector<std::string> SupplySession::Lines() const {
    std::vector<std::pair<uint64_t, std::string>> merged = lines_.TicketedLines();
    for (auto& line : windowLines_.TicketedLines())
        merged.push_back(std::move(line));
    // A stable sort keeps the own lines ahead of window lines that have the same ticket.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> lines;
    for (auto& [ticket, line] : merged)
        lines.push_back(std::move(line));
    return lines;
}

void SupplySession::LinkLost(const std::string& reason) {
    {
        std::lock_guard lock(mutex_);
        // The first reason stays, and a later LinkLost changes nothing.
        if (!closedReason_.empty())
            return;
        closedReason_ = reason;
    }
    // An append after the reason was set is dropped by Append itself.
    lines_.Clear(reason);
}

void SupplySession::LinkBack() {
    std::lock_guard lock(mutex_);
    // After End, the session stays closed.
    if (!ended_)
        closedReason_.clear();
}

bool SupplySession::Available() const {
    std::lock_guard lock(mutex_);
    return closedReason_.empty();
}

void SupplySession::End(const std::string& reason) {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        closedReason_ = reason;
    }
    lines_.Clear(reason);
}

void SupplySession::Note(std::string event) {
    std::lock_guard lock(mutex_);
    notes_.push_back(std::move(event));
}

std::vector<std::string> SupplySession::TakeNotes() {
    std::lock_guard lock(mutex_);
    // The notes are emptied as they are returned.
    return std::exchange(notes_, {});
}

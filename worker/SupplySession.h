#pragma once
// One supply's session: from the worker started for it until that worker ends. It owns the lines
// judged for this supply (remote commands, a test sequence's setpoints and trip), so that none of
// them can reach another supply: when the worker ends, or the supply stops answering, each line
// still waiting is dropped and told why, and a line queued later is dropped at once.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "worker/ReadingSink.h"
#include "worker/ubaseThread.h"

class SupplySession {
public:
    // windowLines: the lines the window queued for this supply, sent beside its own.
    SupplySession(SupplyIdentity identity, TCommandQueue& windowLines)
        : identity_(std::move(identity)), windowLines_(windowLines) {}
    SupplySession(const SupplySession&) = delete;
    SupplySession& operator=(const SupplySession&) = delete;

    const SupplyIdentity& Identity() const { return identity_; }

    // Joins this supply's lines; once the session has ended or its link is lost, the command is
    // dropped at once with the reason.
    void Append(QueuedCommand command);
    // Drops every line still waiting for this supply, the window's own included (a setpoint
    // behind a trip must never switch the output on again), and puts the trip's lines first, in
    // their order.
    void Trip(std::vector<QueuedCommand> trip, const std::string& reason);
    // Drops the waiting lines that match, each told the reason.
    void DropIf(const std::function<bool(const QueuedCommand&)>& matches,
                const std::string& reason);
    // The worker's next line: the older of this supply's first line and the window's.
    std::optional<QueuedCommand> TakeNext();
    // A trip waits: the worker sends it without waiting for the rest of its interval.
    bool UrgentWaiting() const { return lines_.UrgentWaiting(); }
    // This supply's own lines as TCommandQueue's WakeOnJoin and ForgetWake say (the window's are
    // its place's).
    void WakeOnJoin(TEvent* event) { lines_.WakeOnJoin(event); }
    void ForgetWake(TEvent* event) { lines_.ForgetWake(event); }
    // Lines waiting for this supply, the window's included.
    std::size_t Waiting() const;
    // Those lines as the worker will send them, first first.
    std::vector<std::string> Lines() const;

    // The supply stopped answering: what waits is dropped, and nothing is taken until it answers
    // again.
    void LinkLost(const std::string& reason);
    void LinkBack();
    // Usable for new commands: not ended and answering.
    bool Available() const;
    // The worker has ended: every line waiting is dropped, and every later one.
    void End(const std::string& reason);

    // A test sequence runs on this supply: outside setpoints are refused meanwhile.
    void SetSequenceRunning(bool running) { sequenceRunning_ = running; }
    bool SequenceRunning() const { return sequenceRunning_; }

    // An event for this supply's recording that arose off the worker's thread (a refused remote
    // command); the worker adds it to its next cycle's record.
    void Note(std::string event);
    std::vector<std::string> TakeNotes();

private:
    const SupplyIdentity identity_;
    TCommandQueue lines_;
    TCommandQueue& windowLines_;
    mutable std::mutex mutex_; // guards the state and keeps a drop from racing an append
    std::string closedReason_; // why lines are dropped now; empty while they may wait
    bool ended_ = false;
    std::vector<std::string> notes_;
    std::atomic<bool> sequenceRunning_{false};
};

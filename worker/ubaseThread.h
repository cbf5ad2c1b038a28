#pragma once
// The acquisition worker: one thread that, each Interval, sends at most one queued line (a trip's
// lines all at once) and polls the readings, handing them to the window thread. Free of Qt: it
// reaches the window through ISyncCaller and IReadingsView.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/TextId.h"
#include "common/uCheckAll.h"
#include "drivers/Driver.h"
#include "worker/CycleHook.h"
#include "worker/ReadingSink.h"

// Runs a routine on the window thread while the caller waits; an exception thrown by the routine
// is rethrown in the caller.
class ISyncCaller {
public:
    virtual ~ISyncCaller() = default;
    virtual void Synchronize(const std::function<void()>& routine) = 0;
};

// What the worker changes in the window; called on the window thread only.
class IReadingsView {
public:
    virtual ~IReadingsView() = default;
    // One point per chart: (sample, volts), (sample, amperes), (sample, watts).
    virtual void AppendSample(double sample, double volts, double amperes, double watts) = 0;
    virtual void ShowReadingTexts(const std::string& volts, const std::string& amperes,
                                  const std::string& watts) = 0;
    // A poll brought no usable reading (no reply, or one that did not parse): what is shown is
    // no longer live.
    virtual void ShowReadingMissing() = 0;
    // What the poll brought besides the values (output, regulation mode, protection), after
    // its texts; a view that shows none of it needs nothing here.
    virtual void ShowSupplyState(const SupplyState& state) { static_cast<void>(state); }
    // A cycle's events as its recording row holds them (a sent line with the supply's reply, a
    // sequence step), after the cycle's reading; a view that lists none needs nothing here.
    virtual void ShowCycleEvent(const std::string& event) { static_cast<void>(event); }
    // What the supply is set to after a memory's recall, where its family tells; a view without
    // setpoint fields needs nothing here.
    virtual void ShowSetpoints(const drivers::StoredSetpoints& setpoints) {
        static_cast<void>(setpoints);
    }
    // The protection thresholds in use after a recall or a threshold's line, where the family
    // tells; a view without threshold fields needs nothing here.
    virtual void ShowProtection(const drivers::ProtectionLimits& limits) {
        static_cast<void>(limits);
    }
    // The worker has ended; nothing shown follows the supply any more.
    virtual void ShowWorkerEnded() = 0;
    // What the worker's sink cannot do (empty again once it can), for the operator to see.
    virtual void ShowSinkProblem(const std::string& problem) = 0;
};

// What became of a queued line: sent (with the supply's reply, empty when none came or the send
// failed), or dropped unsent, and why.
struct CommandOutcome {
    bool sent = false;
    std::string reply;
    std::string dropReason; // dropped: why, for the acknowledgement and the operator
};

// Why a line is dropped from a queue that the window clears: a std::string in the chosen language
// wherever one is wanted, worded when it is said.
struct QueueClearedReason {
    operator std::string() const;
};
inline constexpr QueueClearedReason kQueueClearedReason{};

// A line for the supply, where it came from, and who wants to know what became of it.
struct QueuedCommand {
    std::string line;
    // Empty for the window's own buttons; otherwise it heads the line's event in the recordings
    // ("remote:<id>", "sequence:<step>"), so that they say who changed what.
    std::string origin;
    // Called once, on the worker's thread after the send or on the clearing thread; may be
    // empty; must not throw.
    std::function<void(const CommandOutcome&)> done;
    // Asked on the worker's thread just before the line goes out, with the supply's driver and
    // link: why it must not go out after all (a recall of a memory that holds more than may be
    // set), or empty. May be empty; must not throw.
    std::function<std::string(drivers::ISupplyDriver&, drivers::ILink&)> beforeSend{};
};

// A manual-reset event with a timed wait.
class TEvent {
public:
    explicit TEvent(bool signalled) : signalled_(signalled) {}
    void Set();
    void Reset();
    // True when signalled within timeoutMs.
    bool WaitFor(int32_t timeoutMs);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_;
};

// First in, first out; every append and every take happens whole. Each append takes a ticket from
// one program-wide count, so that a worker that sends from two queues keeps the order in which
// the lines came.
class TCommandQueue {
public:
    void Append(std::string line);
    void Append(QueuedCommand command);
    // Ahead of everything waiting, in their order and as one step: for lines that must not wait
    // behind others (a protection trip). They are urgent: the worker sends them back to back
    // without waiting for the rest of its interval.
    void PushFront(std::vector<QueuedCommand> commands);
    // A line pushed to the front still waits.
    bool UrgentWaiting() const;
    // Takes and removes the first command, as one step; empty when there is none.
    std::optional<QueuedCommand> TakeFirst();
    // The first command's ticket (0 for one pushed to the front); empty when none waits.
    std::optional<uint64_t> FirstTicket() const;
    std::size_t Count() const;
    // Every line waiting, first first.
    std::vector<std::string> Lines() const;
    // The same with each line's ticket.
    std::vector<std::pair<uint64_t, std::string>> TicketedLines() const;
    // Drops the waiting commands that match (a sequence's own stale line before its trip); each
    // is told it was not sent, and why.
    void DropIf(const std::function<bool(const QueuedCommand&)>& matches,
                const std::string& reason = kQueueClearedReason);
    // Drops every command; each is told it was not sent, and why.
    void Clear(const std::string& reason = kQueueClearedReason);
    // Each command that joins (appended or pushed to the front) from now on sets the event (the
    // worker's wait), so that it goes out at once instead of at the next poll; nullptr: none.
    // Forgetting an event only clears it when it is the one set, so that a worker that ends never
    // takes its successor's wake.
    void WakeOnJoin(TEvent* event);
    void ForgetWake(TEvent* event);

private:
    struct Waiting {
        uint64_t ticket;
        QueuedCommand command;
    };
    mutable std::mutex mutex_;
    std::deque<Waiting> commands_;
    // The urgent lines, always the first ones waiting.
    std::size_t urgent_ = 0;
    TEvent* wake_ = nullptr;
    // Under the lock after the join: the event a worker set cannot go while it is being set.
    void WakeLocked();
};

// The event a sent command leaves in the recordings: "SOUR:VOLT 12.50 -> OK", headed by its
// origin when it has one ("remote:7 SOUR:VOLT 12.50 -> OK").
std::string CommandEvent(const QueuedCommand& command, const std::string& reply);

class TbaseThread;
class ReadoutStatus;
class SupplySession;
class SupplyPlace;

// The first supply's state by the names it has always had; the core reaches them only through
// that supply's place (SupplyPlace::First).
extern TCommandQueue CommandQueue;
extern std::atomic<bool> StopRequested;
// The first supply's running worker, or nullptr: set by WorkerOwner before the worker's thread
// starts, cleared as the thread's last act. Read it only to test for a worker.
extern std::atomic<TbaseThread*> Worker;
// "READ:ALL?", set when the window is created.
extern std::string PollCommand;

// The worker is its driver's link: each of the driver's lines is one of its transactions.
class TbaseThread : private drivers::ILink {
public:
    TbaseThread(ISyncCaller& sync, IReadingsView& view);
    virtual ~TbaseThread();
    TbaseThread(const TbaseThread&) = delete;
    TbaseThread& operator=(const TbaseThread&) = delete;

    // The thread body: the sink's Begin, the main loop, the sink's End and the view's end. Run on
    // the worker's own thread by WorkerOwner, which owns the worker.
    void Run();

    // Asks this worker alone to end at its next stop test, and cuts its wait short.
    void RequestStop();
    // Cuts the interval's wait short; a stop is then seen at once instead of an interval later.
    void Wake() { WaitEvent.Set(); }

    int32_t SampleCount = 0;
    // The x before this worker's first point, so that a later worker's points follow an earlier
    // one's: a point's x is SampleBase + SampleCount. WorkerOwner sets it to the last sample that
    // the run's workers counted.
    double SampleBase = 0;
    // The supply as the connect identified it, and where every cycle goes besides the window
    // (none when empty). Set before the start; the sink is the worker's and ends with it.
    SupplyIdentity Identity;
    std::unique_ptr<IReadingSink> Sink;
    // This supply's session: its own waiting lines, dropped when this worker ends. Set before the
    // start; without one the worker sends the window's lines only.
    std::shared_ptr<SupplySession> Session;
    // Who speaks to the supply; the program's own family (polling with the place's poll line)
    // when none is set before the start.
    std::shared_ptr<drivers::ISupplyDriver> Driver;
    // Where the driver's lines go (the connect's link, which may hold the port open); without
    // one, the serial line of the place's port and speed. Set before the start, used on the
    // worker's thread only and let go when the worker ends.
    std::shared_ptr<drivers::ILink> Link;
    // The supply this worker runs for: its close flag, its window's lines, its port; the first
    // supply's unless set before the start.
    std::shared_ptr<SupplyPlace> Place;
    // What the read-outs say besides their texts; set by WorkerOwner before the start.
    ReadoutStatus* Status = nullptr;
    // Called with each cycle after its poll and at the end; set by WorkerOwner before the start.
    CycleHooks* Hooks = nullptr;
    int32_t Interval = 1000;
    // Poll replies dropped whole: they did not parse, or were out of range.
    std::atomic<int64_t> DroppedReplies{0};
    // Of those, the readings that parsed but cannot be a measurement of the supply (RangeOf).
    std::atomic<int64_t> OutOfRangeReadings{0};

    // Run on the window thread inside the synchronised call. False when the reading is out of
    // the supply's range: nothing was appended then.
    bool ParseReadings(const ReadingsTexts& texts);
    void ShowReadings();

protected:
    virtual void Execute();
    virtual void SendQueuedCommand();
    virtual void PollReadings();
    // Waits until the next poll is due: polls keep to deadlines an Interval apart, so the time a
    // cycle takes (a family's pauses between its commands) does not stretch the period. A line
    // due now (LineDueNow) cuts the wait short: false then, the poll not yet due.
    bool WaitForNextPoll();
    // Waits up to the given time, woken early by a stop or an urgent line; tests with a clock of
    // their own move it instead.
    virtual void WaitAtMost(std::chrono::milliseconds time);
    bool ShouldStop() const;
    // One transaction over the link, reply awaited; tests replace it.
    std::string Transact(const std::string& command) override;
    // A line that awaits no reply, over the link.
    bool Post(const std::string& line) override;
    // Bytes and a framed reply, for families without LF lines.
    std::string Exchange(const std::string& request, const ReplyFrame& frame) override;
    TransactCause Cause() const override;

    // After the supply stopped answering (with a session) or the link was interrupted, what the
    // connect established is established again before anything else is sent: the supply is asked
    // who it is, then the driver takes its ratings (selecting the channel). False while it does
    // not answer, or when another supply answers or the ratings changed (this worker then ends).
    bool SameSupplyAnswers();
    // The next line to send: the window's, or this supply's own when its session has one.
    std::optional<QueuedCommand> TakeNextCommand();

    TEvent WaitEvent{true};
    ISyncCaller& sync_;
    IReadingsView& view_;

private:
    // Sends the next waiting line, if any, with its outcome told and its event kept for the cycle;
    // false when none waited.
    bool SendNextCommand();
    // A waiting line goes out at once, between polls, unless one went out since the last cycle
    // (one line a poll interval, as always); its event joins the next poll's record.
    void SendBetweenPolls();
    // A line waits that may go out now: none went out since the last cycle, and the supply is
    // established.
    bool LineDueNow() const;
    // A joining line wakes this worker's wait while it runs.
    void WakeOnJoin(bool wake);
    // A line pushed to the front (a trip) waits, in this supply's lines or the window's.
    bool UrgentWaiting() const;
    // The queued line in the driver's terms: its reply, or empty when the driver has no such
    // command (said on standard error).
    std::optional<std::string> SendThroughDriver(const std::string& line);
    // After a memory's recall the supply is set to what the memory held, and after a threshold's
    // line to that threshold: the view is told, where the family can ask.
    void ShowWhatIsSet(const std::string& line);
    // A line whose check stopped it: said on standard error and in the cycle's event, and its
    // caller told why.
    void RefuseQueuedCommand(const QueuedCommand& command, const std::string& refusal);
    // A window's setpoint judged again on this supply's grid and ratings (it may have waited
    // since before the connect), its line rewritten to what goes out; why it is refused, else
    // empty.
    std::string JudgeWindowLineAgain(QueuedCommand& command) const;
    // The poll brought no reply: with a session, the supply is asked who it is next cycle.
    void SupplySilent();
    // The link has lost its peer since the last look: the supply may have lost what the connect
    // established (a LAN server that restarted). Its waiting lines are dropped and it is
    // established again next cycle.
    bool LinkInterrupted();
    // Who answers now; empty while nothing valid came.
    std::optional<drivers::SupplyInfo> IdentifyAgain();
    // Identity and ratings as the connect took them; false while the supply does not answer.
    bool TakeRatingsAgain(drivers::SupplyInfo& info);
    bool SameRatings(const drivers::SupplyInfo& info) const;
    // Another supply behind the link: this worker ends, and nothing of this one's reaches it.
    bool EndForAnotherSupply(const IdentityFields& found, TextId sentence);
    // A polled reply that gives no reading: counted, and its cycle keeps its number.
    void DropReading(const SupplyState& state);
    // Each run of readings out of range is said once on standard error.
    void SayOutOfRange(const ReadingsTexts& texts);
    void ShowMissing();
    void ShowEnded();
    // Hands the polled cycle to the hooks, then to the sink. numbered: the cycle has a sample
    // number of its own (its reply was counted); a cycle whose poll brought nothing gets none, so
    // no two rows share one.
    void FinishCycle(const std::optional<Measurement>& reading, bool numbered,
                     const SupplyState& state = {});
    CycleRecord MakeRecord(const std::optional<Measurement>& reading, bool numbered);
    // The cycle's events to the view, then the record to the sink.
    void RecordCycle(const CycleRecord& record);
    void ShowCycleEvent(const std::string& event);
    // The end: the hooks learn of it, and a command that went out in a cycle that ended early (a
    // stop, a failure) still reaches the sink with its event, beside what the hooks added.
    void RecordEnd();
    // Tells the view when the sink's problem has changed.
    void ReportSinkProblem();
    void ReportCauseChange(const std::string& portName);
    // The port's name, or the link's address, for what the worker says on standard error.
    std::string WhereName() const;

    std::atomic<bool> stopFlag_{false};
    // The failure of the last real transaction, so that only a change reaches standard error.
    TransactFailure lastFailure_ = TransactFailure::None;
    std::string LastVoltageText, LastCurrentText, LastPowerText;
    Measurement lastMeasurement_;
    // The queued lines sent in this cycle with their replies, for the sink.
    std::vector<std::string> cycleEvents_;
    // What the connect established must be established again before the next line.
    bool reestablish_ = false;
    // The link's interruptions as last looked at (Interruptions()).
    std::uint64_t interruptionsSeen_ = 0;
    // The current run of out-of-range readings has been said.
    bool outOfRangeSaid_ = false;
    // One queued line a poll interval: one that went out in the last cycle keeps the next from
    // going between the polls; one that went between the polls takes the next cycle's turn.
    bool sentInCycle_ = false;
    bool sentBetweenPolls_ = false;
    // When the next poll is due, on TickNow()'s clock.
    std::chrono::steady_clock::time_point nextPoll_{};
};

// The first deadline after now on the grid previous + k × interval (k >= 1): a cycle that
// overran skips the polls it missed instead of running them back to back.
std::chrono::steady_clock::time_point NextDeadline(std::chrono::steady_clock::time_point previous,
                                                   std::chrono::milliseconds interval,
                                                   std::chrono::steady_clock::time_point now);

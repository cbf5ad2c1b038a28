#pragma once
// The station: the core's acquisition with no window. A main loop connects as the window's
// connect does (the same steps, session/Connect), tries again while the supply does not answer,
// and says each change of state as one line on standard output; a stop request ends it cleanly.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "StationOptions.h"
#include "publish/RemoteControl.h"
#include "scpi/ScpiServer.h"
#include "session/Acquisition.h"
#include "session/Bench.h"
#include "session/Connect.h"

// The shell around the core: the routine of a synchronised call runs on the caller's thread, one
// at a time; what the window would show becomes a line when the state changes, never a line per
// reading.
class StationShell : public ISyncCaller,
                     public IReadingsView,
                     public IConnectView,
                     public IRemoteObserver {
public:
    // The shell of one supply; with a bench each of its lines is headed by the supply's name.
    explicit StationShell(std::shared_ptr<SupplyPlace> place);

    // A line on standard output for this supply.
    void Say(const std::string& text) const;

    void Synchronize(const std::function<void()>& routine) override;

    void AppendSample(double, double, double, double) override {}
    void ShowReadingTexts(const std::string& volts, const std::string& amperes,
                          const std::string& watts) override;
    void ShowReadingMissing() override;
    void ShowWorkerEnded() override;
    void ShowSinkProblem(const std::string& problem) override;

    bool WaitUntil(const std::function<bool()>& condition,
                   std::chrono::milliseconds limit) override;
    void ShowDriver(const std::string& family, const std::string& maker) override;
    void ShowIdentity(const IdentityFields& identity) override;
    void ShowRatings(const ModelRating& rating) override;
    void ShowFirstReading(const ReadingsTexts& readings) override;
    void ShowConnectFailure(const TransactCause& cause) override;
    // A connect that ended in an error (a supply the model table lacks, say): on standard error
    // at every attempt, and on standard output when it differs from the last one said there.
    void ShowConnectError(const std::string& text);

    // Each remote command: what went out and the reply, or why it was refused.
    void ShowRemoteCommand(const RemoteReport& report) override;

    // A failed connect is the last one (a sequence's): it is said without a promise to retry.
    void ConnectOnlyOnce() { retries_ = false; }

private:
    // "COM5, 115200 baud" on a serial line; the address alone on the LAN, where no speed counts.
    std::string LinkText() const;

    const std::shared_ptr<SupplyPlace> place_;
    const std::string linePrefix_; // "[heater] " in a bench; empty alone
    std::mutex synchronized_;
    IdentityFields identity_;
    // ", driver scpi (maker …)" when config.ini names a driver; empty for the program's own
    // family spoken as always.
    std::string driverText_;
    // The read-outs follow the supply; a change either way is a line.
    std::atomic<bool> live_{false};
    // The cause of the last failed connect, so that a retry that fails alike says nothing.
    std::optional<TransactFailure> lastFailure_;
    std::optional<std::string> lastError_;
    bool retries_ = true;
    // When a refusal was last said, and how many were not said since.
    std::mutex refusals_;
    std::optional<std::chrono::steady_clock::time_point> lastRefusalLine_;
    uint64_t unsaidRefusals_ = 0;
};

// At most one line a second for refused remote commands, as the worker's cycle paces accepted ones.
inline constexpr std::chrono::seconds kRefusalLineInterval{1};

// One supply of the station: its place, its shell and its acquisition.
struct StationSupply {
    StationSupply(std::shared_ptr<SupplyPlace> supply, std::shared_ptr<MqttPublisher> publisher);
    const std::shared_ptr<SupplyPlace> place;
    StationShell shell;
    const std::unique_ptr<Acquisition> acquisition;
};

class Station {
public:
    // From any thread, the stop-request thread's included: the main loop ends and the run closes.
    // A test sequence that runs is stopped first, so that its trip reaches the supply.
    void RequestStop();
    // Runs until a stop is requested, then stops every supply's worker and finishes the sinks.
    // The settings are loaded already; bench.ini is read here. Each supply connects, retries and
    // acquires on its own. Returns the exit code, 0.
    int Run();
    // Identifies the supply (--supply names one of a bench; the first by default), runs the
    // sequence once, writes its report, says the verdict and the report's path and closes.
    // Returns SequenceExitCode's: 2 also for a refused file, an unknown supply or no supply.
    int RunSequence(const StationOptions& options);

private:
    void TakeBench();
    StationSupply& AddSupply(const std::shared_ptr<SupplyPlace>& place);
    // The supply of that name; the first when the name is empty; nullptr when there is none.
    std::shared_ptr<SupplyPlace> FindSupply(const std::string& name) const;
    // One supply's loop: connect, retry every few seconds while it does not answer, until its
    // close.
    void RunSupply(StationSupply& unit);
    // One connect with the supply's port and speed; false when no worker runs after it.
    bool ConnectOnce(StationSupply& unit);
    void CloseEverySupply();
    // With [scpi] listen=, every supply added so far answers SCPI on that port from here on.
    void StartScpi();
    // Says when the broker has accepted the publisher, or no longer has.
    void ReportBroker();
    // Every supply's close; a run's trip reaches the supply before its worker stops.
    void Close();
    // After the close of a run that was refused: its connect's recording holds no run, and goes.
    void RemoveRecording(const std::shared_ptr<const RecordingWriter>& recording);

    // Guards bench_'s places against a stop request from another thread.
    mutable std::mutex supplies_;
    Bench bench_;
    // Made by Run, so that no thread of the core starts before the stop requests are taken.
    std::vector<std::unique_ptr<StationSupply>> units_;
    // Made once the supplies are; gone before they close.
    std::unique_ptr<scpi::ScpiServer> scpi_;
    TEvent stopEvent_{false};
    std::atomic<bool> stopAsked_{false};
    // While a sequence runs, a stop ends it by hand before the worker is stopped.
    std::atomic<bool> sequenceRuns_{false};
    bool brokerConnected_ = false;
};

// How long the main loop waits after a failed connect, and between two looks at the run's state.
inline constexpr std::chrono::seconds kConnectRetryDelay{5};
inline constexpr std::chrono::seconds kStateCheckInterval{1};
// The close: the sinks get what is left of 3 s after the worker's end.
inline constexpr std::chrono::milliseconds kStationSinkLimit{1500};

// The program after its options: loads the settings, takes the stop requests, runs the station
// or its one sequence. Returns the exit code: 0 after a stop, 2 when a setting does not convert;
// with a sequence, its code.
int RunStation(const StationOptions& options);

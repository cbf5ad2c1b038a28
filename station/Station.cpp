/*
 * Runs a bench of supplies as a station: each supply gets a StationShell that turns acquisition
 * events into status lines, and an Acquisition that talks to the supply. Run keeps every supply
 * connecting on its own thread and reports the broker until RequestStop, which may come from
 * another thread, sets stopAsked_ and the stop event. RunSequence instead drives one named supply
 * through a sequence file and returns an exit code from the verdict. TakeBench loads the bench
 * before any supply is added, StartScpi needs the units to exist, and both modes end by resetting
 * the SCPI server, then closing every acquisition.
 */
#include "Station.h"

#include <exception>
#include <filesystem>
#include <thread>
#include <utility>

#include "StationOptions.h"
#include "common/Text.h"
#include "common/TextUtil.h"
#include "common/uCheckAll.h"
#include "drivers/SupplySettings.h"
#include "platform/Console.h"
#include "publish/MqttSettings.h"
#include "record/RecordingWriter.h"
#include "scpi/ServeSupplies.h"
#include "session/SequenceRun.h"

namespace {

// "dut, heater, bias": the bench's supplies in their order.
std::string NamesOf(const Bench& bench) {
    std::vector<std::string> names;
    for (const std::shared_ptr<SupplyPlace>& place : bench.places)
        names.push_back(place->Name());
    return ListText(names);
}

} // namespace

// ---- StationShell ----------------------------------------------------------------------------

StationShell::StationShell(std::shared_ptr<SupplyPlace> place)
    : place_(std::move(place)),
      linePrefix_(place_->Name().empty() ? std::string() : "[" + place_->Name() + "] ") {}

// Every line of a named supply starts with its name, e.g. "[dut] "; an unnamed one gets no prefix.
void StationShell::Say(const std::string& text) const {
    WriteStatusLine(linePrefix_ + text);
}

// A configured address is shown as it stands; otherwise the port name and baud rate fill the
// serial link text.
std::string StationShell::LinkText() const {
    if (!place_->Settings().address.empty())
        return place_->Settings().address;
    return Text(TextId::StationSerialLink,
                {place_->PortName(), std::to_string(place_->BaudRate())});
}

void StationShell::Synchronize(const std::function<void()>& routine) {
    // Routines handed in from different threads run one at a time under synchronized_.
    std::lock_guard lock(synchronized_);
    routine();
}

void StationShell::ShowReadingTexts(const std::string&, const std::string&, const std::string&) {
    // exchange returns the earlier state, so only the first reading after the link was down says
    // it is back; the texts themselves are not shown.
    if (!live_.exchange(true))
        Say(Text(TextId::StationLinkBack, {place_->LinkName()}));
}

void StationShell::ShowReadingMissing() {
    // Said once per loss: further missing readings find live_ already false.
    if (live_.exchange(false))
        Say(Text(TextId::StationLinkLost, {place_->LinkName()}));
}

void StationShell::ShowWorkerEnded() {
    // Cleared so that the next reading announces the link again.
    live_ = false;
    Say(Text(TextId::StationAcquisitionStopped));
}

void StationShell::ShowSinkProblem(const std::string& problem) {
    Say(problem.empty() ? Text(TextId::StationSinksFine)
                        : Text(TextId::StationSinkProblem, {problem}));
}

bool StationShell::WaitUntil(const std::function<bool()>& condition,
                             std::chrono::milliseconds limit) {
    return PlainWait().WaitUntil(condition, limit);
}

void StationShell::ShowIdentity(const IdentityFields& identity) {
    // Kept for ShowRatings, which must come after it to show this supply's identity.
    identity_ = identity;
}

void StationShell::ShowDriver(const std::string& family, const std::string& maker) {
    // Cleared first so that a "psu" driver leaves no text from an earlier connection.
    driverText_.clear();
    const SupplySettings& settings = place_->Settings();
    if (settings.driver == "psu")
        return;
    const std::string makerText = WireBytesToUtf8(maker);
    if (!settings.channel) {
        driverText_ = maker.empty() ? Text(TextId::StationDriver, {family})
                                    : Text(TextId::StationDriverMaker, {family, makerText});
        return;
    }
    const std::string channel = std::to_string(*settings.channel);
    driverText_ = maker.empty()
                      ? Text(TextId::StationDriverChannel, {family, channel})
                      : Text(TextId::StationDriverMakerChannel, {family, makerText, channel});
}

void StationShell::ShowRatings(const ModelRating& rating) {
    // A successful identification forgets the last failure and error, so a later one of either
    // kind is said again.
    lastFailure_.reset();
    lastError_.reset();
    Say(Text(TextId::StationIdentified,
             {LinkText(), WireBytesToUtf8(identity_.model), WireBytesToUtf8(identity_.serialNumber),
              WireBytesToUtf8(identity_.version), std::to_string(rating.ratedVoltage),
              std::to_string(rating.ratedCurrent), driverText_}));
}

void StationShell::ShowFirstReading(const ReadingsTexts&) {
    live_ = true;
}

void StationShell::ShowConnectFailure(const TransactCause& cause) {
    // Repeats of the same failure stay silent until another failure or an identification; with
    // retries_ set, the line also gives the count of kConnectRetryDelay.
    if (lastFailure_ == cause.failure)
        return;
    lastFailure_ = cause.failure;
    const std::string why = DescribeConnectFailure(cause);
    Say(retries_ ? Text(TextId::StationConnectFailedRetrying,
                        {why, std::to_string(kConnectRetryDelay.count())})
                 : Text(TextId::StationConnectFailed, {why}));
}

void StationShell::ShowConnectError(const std::string& text) {
    const std::string line = linePrefix_ + Text(TextId::StationConnectError, {text});
    // Every error goes to the console; the status line skips one identical to the last.
    WriteConsoleLine(line);
    if (lastError_ == line)
        return;
    lastError_ = line;
    WriteStatusLine(line);
}

void StationShell::ShowRemoteCommand(const RemoteReport& report) {
    if (report.accepted)
        return Say(Text(TextId::StationRemoteCommand, {RemoteReportText(report)}));
    // Refusals cost nothing to send, so a flood of them is said one a second, with a count of
    // those left unsaid; each is in the ack and the recording all the same.
    const auto now = std::chrono::steady_clock::now();
    // The lock keeps the time of the last said refusal and the count of unsaid ones consistent
    // between callers.
    std::lock_guard lock(refusals_);
    if (lastRefusalLine_ && now - *lastRefusalLine_ < kRefusalLineInterval) {
        ++unsaidRefusals_;
        return;
    }
    lastRefusalLine_ = now;
    const std::string said = RemoteReportText(report);
    // The count restarts at the line that reports it: three refusals held back within the interval
    // make the next said one carry a count of 3.
    const auto unsaid = static_cast<long long>(std::exchange(unsaidRefusals_, 0));
    Say(unsaid > 0 ? CountText(TextId::StationRemoteRefusedMore, unsaid, {said})
                   : Text(TextId::StationRemoteRefused, {said}));
}

// ---- Station ---------------------------------------------------------------------------------

StationSupply::StationSupply(std::shared_ptr<SupplyPlace> supply,
                             std::shared_ptr<MqttPublisher> publisher)
    : place(supply), shell(supply),
      acquisition(std::make_unique<Acquisition>(shell, shell, supply, std::move(publisher))) {}

void Station::RequestStop() {
    // While a sequence runs, the supplies stay open so that RunSequence can stop the run first;
    // setting the event cuts short the WaitFor pauses on it.
    stopAsked_ = true;
    if (!sequenceRuns_)
        CloseEverySupply();
    stopEvent_.Set();
}

void Station::CloseEverySupply() {
    // Under supplies_ so that a stop from another thread never walks a bench that TakeBench is
    // replacing; each RunSupply loop ends once it sees Closing.
    std::lock_guard lock(supplies_);
    for (const std::shared_ptr<SupplyPlace>& place : bench_.places)
        place->Closing() = true;
}

void Station::TakeBench() {
    // Loaded outside the lock, then moved in under it.
    Bench bench = LoadBenchPlaces();
    std::lock_guard lock(supplies_);
    bench_ = std::move(bench);
}

StationSupply& Station::AddSupply(const std::shared_ptr<SupplyPlace>& place) {
    // Every unit shares the bench's publisher.
    units_.push_back(std::make_unique<StationSupply>(place, bench_.publisher));
    // A stop asked for before the supplies existed closes them too.
    if (stopAsked_ && !sequenceRuns_)
        place->Closing() = true;
    return *units_.back();
}

int Station::Run() {
    TakeBench();
    for (const std::shared_ptr<SupplyPlace>& place : bench_.places)
        AddSupply(place);
    WriteStatusLine(Text(TextId::StationStarted, {StationVersion(), AppDir}));
    if (bench_.Several())
        WriteStatusLine(CountText(TextId::StationSupplies, static_cast<long long>(units_.size()),
                                  {NamesOf(bench_)}));
    // Whether remote control is on is read from the first unit's acquisition.
    if (units_.front()->acquisition->Remote())
        WriteStatusLine(Text(TextId::StationRemoteOn));
    // Started only after every unit exists, as it is given references into them.
    StartScpi();
    // Each supply connects and retries on its own thread: a silent one never holds up another.
    std::vector<std::thread> loops;
    for (const std::unique_ptr<StationSupply>& unit : units_)
        loops.emplace_back([this, &unit = *unit] { RunSupply(unit); });
    while (!stopAsked_) {
        ReportBroker();
        // Between broker checks the loop sleeps for kStateCheckInterval, cut short by the stop
        // event.
        stopEvent_.WaitFor(static_cast<int32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(kStateCheckInterval).count()));
    }
    // Closing every place ends each RunSupply loop, so the joins below return.
    CloseEverySupply();
    for (std::thread& loop : loops)
        loop.join();
    // The SCPI server goes before the acquisitions it was given are closed.
    scpi_.reset();
    Close();
    WriteStatusLine(Text(TextId::StationEnded));
    return 0;
}

void Station::StartScpi() {
    std::vector<scpi::ServedSupply> supplies;
    for (const std::unique_ptr<StationSupply>& unit : units_)
        supplies.push_back({*unit->acquisition, unit->place->Name(), &unit->shell});
    scpi_ = scpi::ServeSupplies(supplies, [](const std::string& line) { WriteStatusLine(line); });
}

void Station::RunSupply(StationSupply& unit) {
    // An observer is set only where the acquisition offers remote control.
    if (RemoteControl* remote = unit.acquisition->Remote())
        remote->SetObserver(&unit.shell);
    // Seen on the broker before the supply answers: a dashboard tells a station that is down
    // from a supply that is missing.
    unit.acquisition->AwaitSupply(unit.place->LinkName());
    while (!unit.place->Closing()) {
        // Running workers mean the supply is acquiring; only otherwise is a connection tried, and
        // a failed one waits kConnectRetryDelay before the next try.
        const bool acquiring = unit.acquisition->Workers().Running() || ConnectOnce(unit);
        const auto wait = acquiring ? kStateCheckInterval : kConnectRetryDelay;
        stopEvent_.WaitFor(static_cast<int32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()));
    }
}

bool Station::ConnectOnce(StationSupply& unit) {
    // The settings as read at start; config.ini is never written. A configured address is where
    // the supply is.
    const ConnectTarget target{unit.place->LinkName(), std::to_string(unit.place->BaudRate()),
                               false};
    try {
        return Connect(*unit.acquisition, unit.shell, target) == ConnectOutcome::Connected;
    } catch (const std::exception& error) {
        unit.shell.ShowConnectError(error.what());
        return false;
    }
}

void Station::ReportBroker() {
    // The supplies share one connection, or there is one supply.
    const std::optional<bool> connected = units_.front()->acquisition->BrokerConnected();
    // No value means nothing to report; only a change from the last known state makes a line.
    if (!connected || *connected == brokerConnected_)
        return;
    brokerConnected_ = *connected;
    const std::string broker = Publishing->host + ":" + std::to_string(Publishing->port);
    WriteStatusLine(Text(
        brokerConnected_ ? TextId::StationBrokerConnected : TextId::StationBrokerLost, {broker}));
}

std::shared_ptr<SupplyPlace> Station::FindSupply(const std::string& name) const {
    // An empty name picks the first supply; the link name matches only on a bench of one, and
    // nullptr means nothing matched.
    if (name.empty())
        return bench_.places.front();
    for (const std::shared_ptr<SupplyPlace>& place : bench_.places)
        if (place->Name() == name || (!bench_.Several() && place->LinkName() == name))
            return place;
    return nullptr;
}

int Station::RunSequence(const StationOptions& options) {
    // The file first: a refused one sends nothing and needs no supply.
    const LoadedSequence sequence = LoadSequence(options.sequenceFile);
    if (sequence.refusal) {
        WriteConsoleLine(Text(TextId::StationSequenceUnusable, {sequence.refusal->Message()}));
        return SequenceExitCode(Verdict::Aborted);
    }
    TakeBench();
    const std::shared_ptr<SupplyPlace> place = FindSupply(options.supplyName);
    if (!place) {
        WriteConsoleLine(
            bench_.Several()
                ? Text(TextId::StationNoSuchSupplyOfBench, {options.supplyName, NamesOf(bench_)})
                : Text(TextId::StationNoSuchSupplyAlone, {options.supplyName}));
        return SequenceExitCode(Verdict::Aborted);
    }
    // Set before AddSupply so that an earlier stop leaves the supply open; the stop is then seen
    // below and the run never starts.
    sequenceRuns_ = true;
    StationSupply& unit = AddSupply(place);
    Acquisition& acquisition = *unit.acquisition;
    unit.shell.Say(Text(TextId::StationRunsSequence, {StationVersion(), sequence.name}));
    unit.shell.ConnectOnlyOnce();
    StartScpi();
    SequenceRun run(acquisition, StationVersion());
    // One line as each step begins and ends: what a line's operator follows, never a reading.
    run.SetStepListener([&unit](const std::string& line) { unit.shell.Say(line); });
    std::string refused = Text(TextId::StationSequenceStopped);
    // refused stays non-empty whenever the run did not start (a stop before it, a silent supply,
    // or Start's own refusal); empty means it started.
    if (!stopAsked_)
        refused = ConnectOnce(unit)
                      ? run.Start(sequence, options.unit, options.operatorName, options.sequence)
                      : Text(TextId::StationSupplySilent);
    int exitCode = SequenceExitCode(Verdict::Aborted);
    if (!refused.empty()) {
        WriteConsoleLine(Text(TextId::StationSequenceNotStarted, {refused}));
    } else {
        bool stopped = false;
        // Waits in steps of kStateCheckInterval; a stop asks the run to end only once, and the
        // loop still waits until it has ended.
        while (!run.WaitEnded(kStateCheckInterval)) {
            if (stopAsked_ && !stopped) {
                run.Stop();
                stopped = true;
            }
        }
        unit.shell.Say(Text(TextId::StationVerdict, {VerdictWords(run.Result())}));
        const ReportFiles& report = run.Report();
        // An empty json path means no report was written, and its problem goes to the console.
        if (report.json.empty())
            WriteConsoleLine(Text(TextId::StationReportNotWritten, {report.problem}));
        else
            unit.shell.Say(Text(TextId::StationReport, {report.json}));
        exitCode = SequenceExitCode(run.Result());
    }
    // Cleared so that RequestStop closes supplies again.
    sequenceRuns_ = false;
    scpi_.reset();
    Close();
    // A run that never started leaves no recording behind.
    if (!run.Started())
        RemoveRecording(acquisition.LastRecording());
    return exitCode;
}

void Station::RemoveRecording(const std::shared_ptr<const RecordingWriter>& recording) {
    if (!recording || recording->Path().empty())
        return;
    const std::string csv = recording->Path();
    // The settings file beside the CSV shares its name, with the last four characters replaced:
    // "run.csv" gives "run.ini"; a file that does not exist is no error for
    // std::filesystem::remove.
    for (const std::string& path : {csv, csv.substr(0, csv.size() - 4) + ".ini"}) {
        std::error_code error;
        std::filesystem::remove(platform::FilePath(path), error);
        if (error)
            WriteConsoleLine(Text(TextId::StationRecordingNotRemoved, {path}));
    }
}

void Station::Close() {
    std::vector<Acquisition*> acquisitions;
    for (const std::unique_ptr<StationSupply>& unit : units_)
        acquisitions.push_back(unit->acquisition.get());
    PlainWait wait;
    // All units' acquisitions are closed in one call, together with the bench's publisher.
    CloseAcquisitions(acquisitions, bench_.publisher.get(), wait, std::chrono::milliseconds(0),
                      kStationSinkLimit);
}

int RunStation(const StationOptions& options) {
    try {
        // The app directory and the settings are read before the Station exists.
        InitAppDir();
        LoadComSettings();
        // Refused values are said on standard error by the readers; the station goes on without.
        LoadSinkSettings();
        scpi::LoadScpiSettings();
        Station station;
        // A stop request from the platform calls RequestStop while Run or RunSequence is under
        // way.
        platform::StopRequests requests([&station] { station.RequestStop(); });
        return options.sequenceFile.empty() ? station.Run() : station.RunSequence(options);
    } catch (const std::exception& error) {
        // A settings error: nothing was tested, so never the FAIL of a unit (1).
        WriteConsoleLine(Text(TextId::StationCannotRun, {error.what()}));
        return 2;
    }
}

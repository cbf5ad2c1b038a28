#include "session/Connect.h"

#include "common/Clock.h"
#include "common/Errors.h"
#include "common/Text.h"
#include "common/TextUtil.h"
#include "drivers/Probe.h"
#include "drivers/SupplySettings.h"
#include "drivers/TcpLink.h"

namespace {

// Why the channel that a supply's settings name is refused: its driver's supplies have one output.
std::string OneOutputRefusal(SupplyPlace& place, const std::string& family, int channel) {
    const std::string number = std::to_string(channel);
    if (place.IsFirst())
        return Text(TextId::OneOutputFirst, {family, number});
    return Text(TextId::OneOutputBench, {family, place.Name(), number});
}

class ConnectSteps {
public:
    ConnectSteps(Acquisition& acquisition, IConnectView& view, const ConnectTarget& target)
        : acquisition_(acquisition), view_(view), target_(target),
          overLan_(drivers::ParseTcpAddress(target.portName).has_value()),
          link_(drivers::MakeLink(target.portName, target.baudRateText)) {}

    ConnectOutcome Run() {
        using Step = bool (ConnectSteps::*)();
        static constexpr Step kSteps[] = {
            &ConnectSteps::StopPreviousWorker, &ConnectSteps::Identify,
            &ConnectSteps::TakeRatings,        &ConnectSteps::ShowSetpoints,
            &ConnectSteps::ReadFirstReading,   &ConnectSteps::SaveSettings,
            &ConnectSteps::StartWorker,
        };
        for (const Step step : kSteps) {
            if (acquisition_.Place().Closing())
                return ConnectOutcome::Abandoned;
            if (!(this->*step)())
                return ConnectOutcome::Failed;
        }
        return ConnectOutcome::Connected;
    }

private:
    // One worker at a time: a running one ends (a sequence on it tripped first) before the port
    // is used here.
    bool StopPreviousWorker() {
        acquisition_.StopWorker(view_);
        return true;
    }

    // Asks the supply who it is and shows the answer.
    bool Identify() {
        std::optional<drivers::Probed> found = FindSupply();
        if (!found)
            return Failure();
        driver_ = std::move(found->driver);
        info_ = std::move(found->info);
        link_->KeepPortOpen(driver_->KeepsPortOpen());
        view_.ShowDriver(driver_->Family(), info_.maker);
        view_.ShowIdentity(info_.fields);
        return true;
    }

    // The named driver asks; with driver=auto the probe finds the family as it asks.
    std::optional<drivers::Probed> FindSupply() {
        SupplyPlace& place = acquisition_.Place();
        if (place.Settings().driver == "auto")
            return drivers::ProbeSupply(*link_, place.Settings(), place.PollLine());
        std::shared_ptr<drivers::ISupplyDriver> driver =
            drivers::MakeDriver(place.Settings(), place.PollLine());
        std::optional<drivers::SupplyInfo> info = driver->Identify(*link_);
        if (!info)
            return std::nullopt;
        return drivers::Probed{std::move(driver), std::move(*info)};
    }

    // Takes the rated values as the driver knows them and shows them.
    bool TakeRatings() {
        driver_->TakeRatings(info_, *link_);
        // A supply with one output is not quietly used for another that config.ini names.
        SupplyPlace& place = acquisition_.Place();
        const std::optional<int> channel = place.Settings().channel;
        if (channel.value_or(1) > 1 && !driver_->Has().channelSelect)
            throw EConvertError(OneOutputRefusal(place, driver_->Family(), *channel));
        place.RatedCurrent() = info_.rating.ratedCurrent;
        place.RatedVoltage() = info_.rating.ratedVoltage;
        view_.ShowRatings(info_.rating);
        view_.ShowCapabilities(driver_->Has(), info_.channels.empty() ? drivers::ChannelRating{}
                                                                      : info_.channels.front());
        return true;
    }

    // Shows what the supply is set to, where its family can ask; nothing is lost where it cannot.
    bool ShowSetpoints() {
        setpoints_ = driver_->Setpoints(*link_);
        if (setpoints_)
            view_.ShowSetpoints(*setpoints_);
        if (const std::optional<drivers::ProtectionLimits> limits = driver_->Protection(*link_))
            view_.ShowProtection(*limits);
        return true;
    }

    // Reads a first reading and shows it in the read-outs only.
    bool ReadFirstReading() {
        const std::optional<drivers::PolledReading> reading = driver_->Poll(*link_);
        if (!reading)
            return Failure();
        acquisition_.Status().ReadingShown(LocalNow());
        view_.ShowFirstReading(reading->texts);
        return true;
    }

    // Keeps the port and speed for the worker and, when asked, for the next start. A LAN address
    // is no port: [com Info] keeps the serial port it names, and the address stays in [supply].
    bool SaveSettings() {
        if (overLan_)
            return true;
        SupplyPlace& place = acquisition_.Place();
        place.PortName() = target_.portName;
        place.BaudRate() = TextToInt(target_.baudRateText);
        // config.ini keeps the first supply's port; a bench's others stay as bench.ini names them
        // (its dialog alone writes it): this port serves this run.
        if (target_.saveSettings && place.IsFirst())
            SaveComSettings();
        return true;
    }

    // Starts acquisition from the identified supply with the run's sinks.
    bool StartWorker() {
        const IdentityFields& fields = info_.fields;
        // Named as the operator configured the link; a speed only where there is a serial line.
        SupplyPlace& place = acquisition_.Place();
        SupplyIdentity identity{target_.portName,    overLan_ ? 0 : place.BaudRate(),
                                fields.model,        fields.serialNumber,
                                fields.version,      place.RatedVoltage(),
                                place.RatedCurrent()};
        // Named only where the settings name a driver: the program's own family says nothing
        // new.
        if (place.Settings().driver != "psu") {
            identity.driver = driver_->Family();
            identity.maker = info_.maker;
            identity.channel = place.Settings().channel;
        }
        identity.supplyName = place.Name();
        identity.has = driver_->Has();
        if (!info_.channels.empty())
            identity.channelRating = info_.channels.front();
        identity.setpoints = setpoints_;
        // The worker goes on over the connect's link, and with it a port that the link holds.
        acquisition_.StartWorker(identity, driver_, link_);
        return true;
    }

    bool Failure() {
        view_.ShowConnectFailure(link_->Cause());
        return false;
    }

    Acquisition& acquisition_;
    IConnectView& view_;
    const ConnectTarget& target_;
    const bool overLan_; // the target is a LAN supply's address, not a serial port
    // The connect's transactions go to the port and speed the operator chose, or to the
    // configured address; the worker's too.
    std::shared_ptr<drivers::ILink> link_;
    // The driver that identified the supply goes on to the worker, with what it learnt of it.
    std::shared_ptr<drivers::ISupplyDriver> driver_;
    drivers::SupplyInfo info_;
    // What the supply was set to at the connect, for the worker's sinks.
    std::optional<drivers::StoredSetpoints> setpoints_;
};

} // namespace

std::string DescribeConnectFailure(const TransactCause& cause) {
    // The transaction succeeded but brought an empty line: nothing in it could be understood.
    return cause.failure == TransactFailure::None ? Text(TextId::ConnectEmptyReply)
                                                  : DescribeTransactCause(cause);
}

ConnectOutcome Connect(Acquisition& acquisition, IConnectView& view, const ConnectTarget& target) {
    return ConnectSteps(acquisition, view, target).Run();
}

#include "session/Connect.h"

#include "common/Clock.h"
#include "common/TextUtil.h"

int32_t RatedVoltage = 0;
int32_t RatedCurrent = 0;

namespace {

class ConnectSteps {
public:
    ConnectSteps(Acquisition& acquisition, IConnectView& view, const ConnectTarget& target)
        : acquisition_(acquisition), view_(view), target_(target) {}

    ConnectOutcome Run() {
        using Step = bool (ConnectSteps::*)();
        static constexpr Step kSteps[] = {
            &ConnectSteps::StopPreviousWorker, &ConnectSteps::Identify,
            &ConnectSteps::TakeRatings,        &ConnectSteps::ReadFirstReading,
            &ConnectSteps::SaveSettings,       &ConnectSteps::StartWorker,
        };
        for (const Step step : kSteps) {
            if (StopRequested)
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
        const std::string reply = Transact(CmdIdentify);
        if (reply.empty())
            return Failure();
        identity_ = SplitIdentityReply(reply);
        view_.ShowIdentity(identity_);
        return true;
    }

    // Takes the rated values from the model text and shows them.
    bool TakeRatings() {
        const ModelRating rating = ModelRatings(identity_.model);
        RatedCurrent = rating.ratedCurrent;
        RatedVoltage = rating.ratedVoltage;
        view_.ShowRatings(rating);
        return true;
    }

    // Reads a first reading and shows it in the read-outs only.
    bool ReadFirstReading() {
        const std::string reply = Transact(CmdReadAll);
        if (reply.empty())
            return Failure();
        acquisition_.Status().ReadingShown(LocalNow());
        view_.ShowFirstReading(SplitReadingsReply(reply));
        return true;
    }

    // Keeps the port and speed for the worker and, when asked, for the next start.
    bool SaveSettings() {
        ComPortName = target_.portName;
        ComBaudRate = TextToInt(target_.baudRateText);
        if (target_.saveSettings)
            SaveComSettings();
        return true;
    }

    // Starts acquisition from the identified supply with the run's sinks.
    bool StartWorker() {
        acquisition_.StartWorker({ComPortName, ComBaudRate, identity_.model, identity_.serialNumber,
                                  identity_.version, RatedVoltage, RatedCurrent});
        return true;
    }

    std::string Transact(const char* command) {
        std::string reply;
        ComTransact(PortNumberText(target_.portName), target_.baudRateText, command, true, reply);
        return reply;
    }

    bool Failure() {
        view_.ShowConnectFailure(LastTransactCause());
        return false;
    }

    Acquisition& acquisition_;
    IConnectView& view_;
    const ConnectTarget& target_;
    IdentityFields identity_;
};

} // namespace

std::string DescribeConnectFailure(const TransactCause& cause) {
    // The transaction succeeded but brought an empty line: nothing in it could be understood.
    return cause.failure == TransactFailure::None ? "收到的应答无法识别（空行）。"
                                                  : DescribeTransactCause(cause);
}

ConnectOutcome Connect(Acquisition& acquisition, IConnectView& view, const ConnectTarget& target) {
    return ConnectSteps(acquisition, view, target).Run();
}

// The connect's steps and the worker's owner without a window, as a station program would run
// them, against psu-sim.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "LiveWorker.h"
#include "RecordingFile.h"
#include "protocol/Protocol.h"
#include "session/Acquisition.h"
#include "session/Connect.h"

using namespace reliability;

namespace {

// A front end without a window: it waits for a worker's end by blocking, and keeps what it was
// shown. It may begin a close while it waits, as an operator may close the window then.
class HeadlessFront : public IConnectView {
public:
    void WaitForWorkerEnd(WorkerOwner& workers) override {
        if (closeWhileWaiting)
            StopRequested = true;
        ended = workers.WaitEnded(std::chrono::seconds(10));
    }
    void ShowIdentity(const IdentityFields& identity) override { models.push_back(identity.model); }
    void ShowRatings(const ModelRating& rating) override { ratedVoltage = rating.ratedVoltage; }
    void ShowFirstReading(const ReadingsTexts& readings) override { power = readings.power; }
    void ShowConnectFailure(const TransactCause& cause) override { failure = cause.failure; }

    bool closeWhileWaiting = false;
    bool ended = false;
    std::vector<std::string> models;
    int32_t ratedVoltage = 0;
    std::string power;
    std::optional<TransactFailure> failure;
};

class HeadlessSession : public LiveWorkerTest {
protected:
    void TearDown() override {
        acquisition.Workers().RequestStop();
        EXPECT_TRUE(acquisition.Workers().WaitEnded(std::chrono::seconds(10)));
        LiveWorkerTest::TearDown();
    }

    std::size_t TimesReceived(const std::string& line) const {
        const auto lines = Transcript();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const reliability::Received& r) { return r.line == line; });
    }

    Acquisition acquisition{window, view};
    HeadlessFront front;
    const ConnectTarget target{"COM" + std::to_string(kPort), "115200"};
};

TEST_F(HeadlessSession, ConnectsRecordsAndKeepsTheSettingsWithoutAWindow) {
    StartSim();
    ASSERT_EQ(Connect(acquisition, front, target), ConnectOutcome::Connected);
    EXPECT_EQ(front.models, std::vector<std::string>{"PSU3010N"});
    EXPECT_EQ(front.ratedVoltage, 30);
    EXPECT_EQ(front.power, "2.50");
    ASSERT_TRUE(WaitForPoints(2));
    // The run's sinks: a recording with rows.
    const auto recordedRows = [&] {
        const std::string data = AppDir + "Data";
        if (std::filesystem::exists(data))
            for (const auto& entry : std::filesystem::recursive_directory_iterator(data))
                if (entry.path().extension() == ".csv")
                    return ReadRecording(entry.path().string()).rows.size();
        return std::size_t(0);
    };
    EXPECT_TRUE(testsupport::WaitUntil([&] { return recordedRows() >= 1; }));
    EXPECT_EQ(IniReadString(AppDir + "config.ini", "com Info", "com", ""), target.portName);
    EXPECT_TRUE(acquisition.Status().Live());
}

TEST_F(HeadlessSession, ACloseWhileWaitingForThePreviousWorkerEndsTheConnectBeforeItsFirstStep) {
    StartSim({"--delay-ms", "300"});
    ASSERT_EQ(Connect(acquisition, front, target), ConnectOutcome::Connected);
    ASSERT_TRUE(WaitForPoints(1));

    front.closeWhileWaiting = true;
    EXPECT_EQ(Connect(acquisition, front, target), ConnectOutcome::Abandoned);
    EXPECT_TRUE(front.ended);
    EXPECT_FALSE(acquisition.Workers().Running());
    EXPECT_EQ(TimesReceived(CmdIdentify), 1u) << "a transaction after the close began";
    EXPECT_EQ(front.models.size(), 1u);
}

TEST_F(HeadlessSession, AFailedIdentificationTellsTheFrontEndItsCauseAndStartsNothing) {
    // No supply on the port.
    ASSERT_EQ(Connect(acquisition, front, target), ConnectOutcome::Failed);
    EXPECT_EQ(front.failure, TransactFailure::DeviceMissing);
    EXPECT_FALSE(acquisition.Workers().Running());
    EXPECT_FALSE(std::filesystem::exists(AppDir + "config.ini"));
}

} // namespace

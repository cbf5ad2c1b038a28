// The connect's steps and the worker's owner without a window, as a station program would run
// them, against psu-sim.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "LiveWorker.h"
#include "RecordingFile.h"
#include "common/Errors.h"
#include "protocol/Protocol.h"
#include "session/Acquisition.h"
#include "session/Connect.h"
#include "session/SequenceRun.h"
#include "support/Language.h"

using namespace reliability;

namespace {

// A front end without a window: it waits for a worker's end by blocking, and keeps what it was
// shown. It may begin a close while it waits, as an operator may close the window then.
class HeadlessFront : public IConnectView {
public:
    // Sets StopRequested before waiting whenever closeWhileWaiting is on, so the connect finds a
    // close already asked for while the previous worker ends. The wait's own result is kept in
    // ended for the test to check.
    bool WaitUntil(const std::function<bool()>& condition,
                   std::chrono::milliseconds limit) override {
        if (closeWhileWaiting)
            StopRequested = true;
        return ended = PlainWait().WaitUntil(condition, limit);
    }
    // Each Show method keeps only the field the tests check. ShowIdentity appends, so the size of
    // models counts how many identifications reached the front end.
    void ShowIdentity(const IdentityFields& identity) override { models.push_back(identity.model); }
    void ShowRatings(const ModelRating& rating) override { ratedVoltage = rating.ratedVoltage; }
    void ShowFirstReading(const ReadingsTexts& readings) override { power = readings.power; }
    void ShowConnectFailure(const TransactCause& cause) override { failure = cause.failure; }

    bool closeWhileWaiting = false;
    bool ended = false;
    std::vector<std::string> models;
    int32_t ratedVoltage = 0;
    std::string power;
    // Stays empty until a connect reports a failure, so a test can tell "no failure" apart from
    // any TransactFailure value.
    std::optional<TransactFailure> failure;
};

class HeadlessSession : public LiveWorkerTest {
protected:
    // The acquisition's workers are stopped and waited for, up to 10 s, before LiveWorkerTest's
    // own teardown runs, so no worker is left running into it.
    void TearDown() override {
        acquisition.Workers().RequestStop();
        EXPECT_TRUE(acquisition.Workers().WaitEnded(std::chrono::seconds(10)));
        LiveWorkerTest::TearDown();
    }

    // Counts transcript lines that equal the given line exactly. For example,
    // TimesReceived(CmdIdentify) == 1 means only one identification reached the simulator.
    std::size_t TimesReceived(const std::string& line) const {
        const auto lines = Transcript();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const reliability::Received& r) { return r.line == line; });
    }

    // Built from the base fixture's window and view. Declaration order fixes initialisation order,
    // so acquisition exists before front and target.
    Acquisition acquisition{window, view};
    HeadlessFront front;
    // The port name is "COM" followed by kPort's digits. The same text is expected back from
    // config.ini once a connect succeeds.
    const ConnectTarget target{"COM" + std::to_string(kPort), "115200"};
};

TEST_F(HeadlessSession, ConnectsRecordsAndKeepsTheSettingsWithoutAWindow) {
    StartSim();
    ASSERT_EQ(Connect(acquisition, front, target), ConnectOutcome::Connected);
    EXPECT_EQ(front.models, std::vector<std::string>{"PSU3010N"});
    EXPECT_EQ(front.ratedVoltage, 30);
    EXPECT_EQ(front.power, "2.50");
    // Two points show the worker polls after the connect's first reading, before the recording and
    // settings are checked.
    ASSERT_TRUE(WaitForPoints(2));
    // The run's sinks: a recording with rows.
    const auto recordedRows = [&] {
        // Returns the row count of the first .csv found under Data, or 0 while none exists yet.
        // The sink writes on its own, so the caller polls this.
        const std::string data = AppDir + "Data";
        if (std::filesystem::exists(data))
            for (const auto& entry : std::filesystem::recursive_directory_iterator(data))
                if (entry.path().extension() == ".csv")
                    return ReadRecording(entry.path().string()).rows.size();
        return std::size_t(0);
    };
    EXPECT_TRUE(testsupport::WaitUntil([&] { return recordedRows() >= 1; }));
    // A successful connect stores the port under config.ini's [com Info] com key.
    EXPECT_EQ(IniReadString(AppDir + "config.ini", "com Info", "com", ""), target.portName);
    EXPECT_TRUE(acquisition.Status().Live());
}

TEST_F(HeadlessSession, ACloseWhileWaitingForThePreviousWorkerEndsTheConnectBeforeItsFirstStep) {
    // A close requested during the wait for the running worker must abandon the second connect
    // before it sends anything. The identify count therefore stays at the first connect's one, and
    // models keeps one entry.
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

TEST_F(HeadlessSession, AChannelThatASingleOutputSupplyLacksIsRefusedAndStartsNothing) {
    StartSim();
    // The simulated supply has one output, so asking for channel 2 makes Connect throw
    // EConvertError naming channel=2, and no worker starts.
    Supply.channel = 2;
    try {
        Connect(acquisition, front, target);
        ADD_FAILURE() << "the connect took channel 2 of a supply with one output";
    } catch (const EConvertError& error) {
        EXPECT_NE(std::string(error.what()).find("channel=2"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(acquisition.Workers().Running());
}

// Chosen English, what the session tells the operator is English: a connect's failure, a channel
// the supply lacks, a sequence without a supply.
TEST_F(HeadlessSession, RefusesInEnglishWhereEnglishIsChosen) {
    testsupport::LanguageScope english(Language::English);
    TransactCause cause;
    // A default TransactCause is described as an unreadable empty reply.
    EXPECT_EQ(DescribeConnectFailure(cause), "The reply cannot be understood (an empty line).");
    cause.failure = TransactFailure::NoReply;
    EXPECT_EQ(DescribeConnectFailure(cause), "No complete reply arrived within 1 second.");
    // Start returns the refusal text, or an empty string when the run began. Both refusals here
    // come before any supply is involved.
    SequenceRun run(acquisition, "psu-test");
    EXPECT_EQ(run.Start({}, "", "", {}), "No test sequence file is chosen.");
    const std::string file = AppDir + "one step.csv";
    std::ofstream(file, std::ios::binary) << "step,voltage_V,seconds\nok,5,5\n";
    EXPECT_EQ(run.Start(LoadSequence(file), "", "", {}), "No supply is connected: connect first.");
    StartSim();
    Supply.channel = 2;
    try {
        Connect(acquisition, front, target);
        ADD_FAILURE() << "the connect took channel 2 of a supply with one output";
    } catch (const EConvertError& error) {
        EXPECT_STREQ(error.what(), "A supply of the psu driver has one output, so there is no "
                                   "channel=2 of config.ini's [supply]");
    }
}

TEST_F(HeadlessSession, ASequenceStartsOnlyOnAConnectedSupplyWithinItsRatings) {
    StartSim();
    const std::string file = AppDir + "too high.csv";
    std::ofstream(file, std::ios::binary) << "step,voltage_V,seconds\nok,30,5\nhigh,30.01,5\n";
    SequenceRun run(acquisition, "psu-test");
    EXPECT_EQ(run.Start(LoadSequence(file), "", "", {}), "未连接电源：请先连接。");
    ASSERT_EQ(Connect(acquisition, front, target), ConnectOutcome::Connected);
    EXPECT_EQ(run.Start(LoadSequence(file), "", "", {}),
              "第 3 行，voltage_V 列：高于电源的额定电压 30 V")
        << "the connected supply is rated 30 V";
    EXPECT_FALSE(run.Started());
    EXPECT_TRUE(run.WaitEnded(std::chrono::seconds(0))) << "nothing to wait for";
    // A refused run's verdict maps to exit code 2, unlike the failed run's 1 further down.
    EXPECT_EQ(SequenceExitCode(run.Result()), 2);
    EXPECT_EQ(TimesReceived("SOUR:VOLT 30.00"), 0u) << "nothing is sent for a refused run";
}

TEST_F(HeadlessSession, ASequenceRunsOnTheWorkersCyclesWithItsLinesOnTheWireAndItsReport) {
    StartSim();
    ASSERT_EQ(Connect(acquisition, front, target), ConnectOutcome::Connected);
    // Through the simulated 10 ohm load: 0.5 A at 5 V, 0.8 A at 8 V, above the hold's 0.7 A.
    const std::string file = AppDir + "burnin short.csv";
    // Into 10 Ω, the set step draws 0.5 A, under its 0.6 A limit. The ramp reaches 8 V in 2 s, and
    // the hold then sees 0.8 A against 0.7 A, so the run fails and trips the output to 0 V.
    std::ofstream(file, std::ios::binary)
        << "step,voltage_V,current_A,seconds,ramp_seconds,settle_seconds,i_max_A\n"
           "set,5.00,1.00,2,,1,0.6\n"
           "ramp,8.00,,3,2,,\n"
           "hold,,,4,,1,0.7\n";
    SequenceRun run(acquisition, "psu-test");
    EXPECT_EQ(run.Start(LoadSequence(AppDir + "missing.csv"), "", "", {}),
              "文件：无法打开文件 " + AppDir + "missing.csv");
    ASSERT_EQ(run.Start(LoadSequence(file), "SN 9", "", {}), "");
    ASSERT_TRUE(run.WaitEnded(std::chrono::seconds(30)));
    EXPECT_EQ(run.Result(), Verdict::Fail);
    EXPECT_EQ(SequenceExitCode(run.Result()), 1);

    // The run's lines, one a cycle, each with a poll after it; the trip last, in the cycle after
    // the failed reading.
    std::vector<Received> lines;
    // Waits until the trip line has a following line, its cycle's poll, so the transcript checked
    // below is complete.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        lines = Transcript();
        const auto trip = std::find_if(lines.begin(), lines.end(), [](const Received& r) {
            return r.line == "SOUR:VOLT 0.00";
        });
        return trip != lines.end() && trip + 1 != lines.end();
    }));
    std::vector<std::string> sent;
    // Polls and identifications are skipped; every other line is a run command and must be
    // followed directly by CmdReadAll, one command per cycle.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].line == CmdReadAll || lines[i].line == CmdIdentify)
            continue;
        sent.push_back(lines[i].line);
        ASSERT_TRUE(i + 1 < lines.size() && lines[i + 1].line == CmdReadAll)
            << lines[i].line << " was not followed by its cycle's poll";
    }
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent[0], "SOUR:CURR 1.00") << "the current first";
    EXPECT_EQ(sent[1], "SOUR:VOLT 5.00");
    EXPECT_EQ(sent[sent.size() - 2], "SOUR:VOLT 8.00") << "the ramp ends on its target";
    // Ramp lines are compared as text. This matches numeric order because every one has the form
    // "SOUR:VOLT d.dd"; for example, "SOUR:VOLT 6.50" lies between the 5.00 and 8.00 lines.
    for (std::size_t k = 2; k + 2 < sent.size(); ++k)
        EXPECT_TRUE(sent[k] > "SOUR:VOLT 5.00" && sent[k] < "SOUR:VOLT 8.00") << sent[k];
    EXPECT_EQ(sent.back(), "SOUR:VOLT 0.00");

    // The report names the recording, whose events show the run.
    const ReportFiles& report = run.Report();
    ASSERT_TRUE(report.problem.empty()) << report.problem;
    // The serial number "SN 9" appears in the report's file name as _SN_9.
    EXPECT_NE(report.json.find("_SN_9.json"), std::string::npos) << report.json;
    const std::string json = testsupport::ReadFile(report.json);
    const std::string recording = acquisition.RecordingPath();
    ASSERT_EQ(recording.rfind(AppDir + "Data/", 0), 0u) << recording;
    // The JSON names the recording relative to AppDir: AppDir + "Data/x.csv" is written as
    // "Data/x.csv".
    EXPECT_NE(json.find("\"recording\": \"" + recording.substr(AppDir.size()) + "\""),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"limit\": \"i_max_A\""), std::string::npos) << json;
    // The recording's event rows are written by its sink on its own schedule, so the file is
    // polled until both the hold's failure and the trip's reply appear.
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        const std::string rows = testsupport::ReadFile(recording);
        return rows.find("sequence:hold FAIL i_max_A 0.8 (limit 0.7); sequence FAIL") !=
                   std::string::npos &&
               rows.find("sequence:hold SOUR:VOLT 0.00 -> OK") != std::string::npos;
    })) << testsupport::ReadFile(recording);
}

} // namespace

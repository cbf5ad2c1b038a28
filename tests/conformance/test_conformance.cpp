// What every supply family's driver must do, written once over a table of the families: each row
// is one family as psu-sim speaks it (over a pseudo-terminal, or a LAN socket), driven the way the
// station drives it (the connect in steps, the worker, the recording), and watched on psu-sim's
// transcript. A new family is one more row.

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/Decimal.h"
#include "common/Errors.h"
#include "common/uCheckAll.h"
#include "drivers/Command.h"
#include "drivers/Modbus.h"
#include "drivers/SupplySettings.h"
#include "protocol/Protocol.h"
#include "reliability/RecordingFile.h"
#include "sequence/SequenceFile.h"
#include "session/Acquisition.h"
#include "session/Connect.h"
#include "session/SequenceRun.h"
#include "support/GlobalsGuard.h"
#include "support/TestSupport.h"
#include "support/WorkerTestSupport.h"
#include "support/posix/MqttBroker.h"
#include "support/posix/Process.h"
#include "support/posix/StderrCapture.h"
#include "worker/CommandPath.h"

namespace {

// A setpoint as the window, a remote controller or a sequence asks for it, and what must reach the
// wire: the value on the supply's step; no wire line: refused, nothing sent.
struct SetpointCase {
    drivers::SupplyCommand::Kind kind;
    double value;
    std::optional<std::string> wire;
};
constexpr auto kVolts = drivers::SupplyCommand::Kind::Voltage;
constexpr auto kAmperes = drivers::SupplyCommand::Kind::Current;

// One supply family's facts.
struct Family {
    std::string name;
    std::vector<std::string> simOptions; // psu-sim's family and model
    std::string driver;                  // [supply] driver=
    std::string baud;
    bool lan = false;                 // over TCP instead of a pseudo-terminal
    std::optional<int> channel;       // [supply] channel=
    std::string expectedModel;        // what the identity names
    std::vector<std::string> another; // psu-sim options of another supply of the family
    std::string poll;                 // the line a poll begins with on the wire
    int32_t ratedVolts = 0;           // as the connect takes them
    std::vector<SetpointCase> setpoints;
    std::string zeroVolts;          // the trip's setpoint line on the wire
    std::optional<std::string> off; // the trip's output line, where the family has a switch
    // The query that takes the ratings from the supply, and a supplies.ini entry that stands for
    // it; empty for a family whose ratings come from its identity or the model table.
    std::string ratingsQuery;
    std::string suppliesEntry;
    // The family's identity line goes out once, as the program's own family has always sent it:
    // a spoiled answer ends the connect instead of being asked again.
    bool identityAskedOnce = false;
};

// A recorded number, NaN for anything else.
double NumberOf(const std::string& text) {
    double value = std::numeric_limits<double>::quiet_NaN();
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size()
               ? value
               : std::numeric_limits<double>::quiet_NaN();
}

// A row by its name in gtest's messages.
void PrintTo(const Family& family, std::ostream* out) {
    *out << family.name;
}

std::string ModbusWrite(std::uint16_t address, std::uint16_t value) {
    return modbus::WriteSingleRequest(1, address, value);
}

// psu-sim's model PSU3010N: 30 V, 10 A, for every family that takes a model text.
const std::string kScpiEntry = "[PSU3010N]\r\nfamily=scpi\r\nidentity=PSU3010N\r\nvoltage=30\r\n"
                               "current=10\r\n";

std::vector<Family> Families() {
    const std::vector<SetpointCase> hundredths = {{kVolts, 12.255, "SOUR:VOLT 12.26"},
                                                  {kVolts, 30.004, "SOUR:VOLT 30.00"},
                                                  {kVolts, 30.006, std::nullopt}};
    Family scpi{"scpi_serial",
                {"--family", "scpi", "--channels", "2"},
                "scpi",
                "115200",
                false,
                2,
                "PSU3010N",
                {"--family", "scpi", "--channels", "2", "--seed", "8"},
                "MEAS:VOLT?;:MEAS:CURR?;:OUTP?",
                30,
                hundredths,
                "SOUR:VOLT 0.00",
                "OUTP OFF",
                "SOUR:VOLT? MAX",
                kScpiEntry};
    Family scpiLan = scpi;
    scpiLan.name = "scpi_lan";
    scpiLan.lan = true;
    return {
        {"psu",
         {"--family", "psu"},
         "psu",
         "115200",
         false,
         std::nullopt,
         "PSU3010N",
         {"--family", "psu", "--seed", "8"},
         "READ:ALL?",
         30,
         hundredths,
         "SOUR:VOLT 0.00",
         std::nullopt,
         "",
         "",
         true},
        scpi,
        scpiLan,
        {"ka",
         {"--family", "ka"},
         "ka",
         "9600",
         false,
         std::nullopt,
         "KA3005P",
         {"--family", "ka", "--model", "PSU6003N"},
         "VOUT1?",
         30,
         {{kAmperes, 1.2345, "ISET1:1.235"},
          {kVolts, 30.004, "VSET1:30.00"},
          {kVolts, 30.006, std::nullopt}},
         "VSET1:0.00",
         "OUT0",
         "",
         ""},
        {"hcs",
         {"--family", "hcs"},
         "hcs",
         "9600",
         false,
         std::nullopt,
         "SIM-HCS",
         {"--family", "hcs", "--identity", "HCS-3302"},
         "GETD",
         30,
         {{kVolts, 12.25, "VOLT123"}, {kVolts, 30.04, "VOLT300"}, {kVolts, 30.06, std::nullopt}},
         "VOLT000",
         "SOUT1",
         "GMAX",
         "[SIM-HCS]\r\nfamily=hcs\r\nidentity=SIM-HCS\r\nvoltage=30\r\ncurrent=10\r\n"},
        // DPS5005: 50 V, 5 A in hundredths of a volt and thousandths of an ampere.
        {"dps",
         {"--family", "dps"},
         "dps",
         "9600",
         false,
         std::nullopt,
         "DPS5005",
         {"--family", "dps", "--model", "3005"},
         modbus::ReadHoldingRequest(1, 0x00, 10),
         50,
         {{kVolts, 12.255, ModbusWrite(0x00, 1226)},
          {kAmperes, 1.2345, ModbusWrite(0x01, 1235)},
          {kVolts, 50.004, ModbusWrite(0x00, 5000)},
          {kVolts, 50.006, std::nullopt}},
         ModbusWrite(0x00, 0),
         ModbusWrite(0x09, 0),
         "",
         ""},
        // RD6006: 60 V, 6 A in hundredths and thousandths, on the RD map.
        {"rd",
         {"--family", "dps", "--model", "60062"},
         "dps",
         "115200",
         false,
         std::nullopt,
         "RD6006",
         {"--family", "dps", "--model", "60121"},
         modbus::ReadHoldingRequest(1, 8, 11),
         60,
         {{kVolts, 12.255, ModbusWrite(8, 1226)},
          {kVolts, 60.004, ModbusWrite(8, 6000)},
          {kVolts, 60.006, std::nullopt}},
         ModbusWrite(8, 0),
         ModbusWrite(18, 0),
         "",
         ""},
    };
}

// A front end without a window, as the station is one: it waits by blocking, and keeps what it
// was shown and how many lines the supply had received once the ratings were taken.
class StationFront : public IConnectView {
public:
    explicit StationFront(std::function<std::size_t()> linesReceived)
        : linesReceived_(std::move(linesReceived)) {}

    bool WaitUntil(const std::function<bool()>& condition,
                   std::chrono::milliseconds limit) override {
        return PlainWait().WaitUntil(condition, limit);
    }
    void ShowIdentity(const IdentityFields& identity) override { model = identity.model; }
    void ShowRatings(const ModelRating& rating) override { rated = rating; }
    void ShowCapabilities(const drivers::Capabilities&, const drivers::ChannelRating&) override {
        linesAtRatings = linesReceived_();
    }
    void ShowSetpoints(const drivers::StoredSetpoints& shown) override { setpoints = shown; }
    void ShowFirstReading(const ReadingsTexts&) override {}
    void ShowConnectFailure(const TransactCause& cause) override { failure = cause; }

    std::string model;
    ModelRating rated{};
    std::size_t linesAtRatings = 0;
    std::optional<drivers::StoredSetpoints> setpoints;
    std::optional<TransactCause> failure;

private:
    std::function<std::size_t()> linesReceived_;
};

class Conformance : public ::testing::TestWithParam<Family> {
protected:
    static constexpr int kPort = 4;

    void SetUp() override {
        AppDir = dir.Path();
        StopRequested = false;
        CommandQueue.Clear();
        PollCommand = CmdReadAll;
        Supply = SupplySettings{};
        Supply.driver = Row().driver;
        Supply.channel = Row().channel;
        // A station's config.ini names a serial port even when [supply] names an address.
        ComPortName = "COM" + std::to_string(kPort);
        ComBaudRate = std::stoi(Row().baud);
        if (Row().lan) {
            tcpPort_ = testsupport::FreeLoopbackPort();
            Supply.address = "tcp:127.0.0.1:" + std::to_string(tcpPort_);
        }
    }

    void TearDown() override {
        acquisition.Workers().RequestStop();
        EXPECT_TRUE(acquisition.Workers().WaitEnded(std::chrono::seconds(10)));
        acquisition.Workers().Join();
        sim.reset();
    }

    static const Family& Row() { return GetParam(); }

    // Where the station connects: the configured address, else the serial port.
    ConnectTarget Target() const {
        return {Supply.address.empty() ? ComPortName : Supply.address, Row().baud, false};
    }

    // Starts (again) the row's supply without noise, with a transcript of its own; options
    // replace the row's family options (another supply), faults add to them.
    void StartSim(const std::vector<std::string>& faults = {},
                  const std::vector<std::string>& family = {}) {
        transcript_ = dir.Path() + "transcript" + std::to_string(++starts_) + ".txt";
        // The family's own options after these, so that another supply's seed counts.
        std::vector<std::string> options = {"--noise",      "0",        "--seed", "7",
                                            "--transcript", transcript_};
        const std::vector<std::string>& own = family.empty() ? Row().simOptions : family;
        options.insert(options.end(), own.begin(), own.end());
        if (Row().lan)
            options.insert(options.end(),
                           {"--tcp", std::to_string(tcpPort_), "--tcp-host", tcpHost_});
        options.insert(options.end(), faults.begin(), faults.end());
        sim = std::make_unique<testsupport::SimProcess>(AppDir, kPort, options);
    }

    // The lines the supply started last has received, in order, as the bytes that came.
    std::vector<std::string> Received() const {
        std::vector<std::string> lines;
        std::istringstream in(testsupport::ReadFile(transcript_));
        long long ms = 0;
        for (std::string line; in >> ms && in.get() == ' ' && std::getline(in, line);)
            lines.push_back(Unescaped(line));
        return lines;
    }

    static std::string Unescaped(const std::string& line) {
        std::string bytes;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 'x' &&
                i + 3 < line.size()) {
                bytes += static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16));
                i += 3;
            } else {
                bytes += line[i];
                i += line[i] == '\\' ? 1 : 0;
            }
        }
        return bytes;
    }

    std::size_t Count(const std::string& line) const {
        const auto lines = Received();
        return std::size_t(std::count(lines.begin(), lines.end(), line));
    }

    std::size_t Polls() const { return Count(Row().poll); }

    bool WaitForPolls(std::size_t count) const {
        return testsupport::WaitUntil([&] { return Polls() >= count; }, std::chrono::seconds(20));
    }

    // The supply goes away: a serial one until the worker has missed it; a LAN server comes back
    // within a poll, before the worker could miss it.
    void LoseTheSupply() {
        sim->Stop();
        if (Row().lan)
            return;
        ASSERT_TRUE(testsupport::WaitUntil([&] { return view.MissingCount() >= 1; }));
    }

    ConnectOutcome ConnectAsTheStation() { return Connect(acquisition, front, Target()); }

    // The run's CSV recording once it has rows.
    reliability::RecordingFile Recording() const {
        return reliability::ReadRecording(acquisition.RecordingPath());
    }

    // The recording's description of the supply (the .ini beside the CSV).
    std::string RecordingProfile() const {
        const std::string csv = acquisition.RecordingPath();
        return csv.empty() ? std::string()
                           : testsupport::ReadFile(csv.substr(0, csv.size() - 4) + ".ini");
    }

    testsupport::GlobalsGuard globals; // first in, last out
    testsupport::TempDir dir;
    int tcpPort_ = 0;
    std::string tcpHost_ = "127.0.0.1";
    int starts_ = 0;
    std::string transcript_;
    std::unique_ptr<testsupport::SimProcess> sim;
    workertest::RecordingView view{workertest::RecordingView::Keep::PointsAndCounts};
    workertest::WindowThread window;
    StationFront front{[this] { return Received().size(); }};
    Acquisition acquisition{window, view};
};

std::string RowName(const ::testing::TestParamInfo<Family>& info) {
    return info.param.name;
}

// ---- Reconnect ---------------------------------------------------------------------------------

TEST_P(Conformance, AReturningSupplyHasTheConnectsSessionBackBeforeAnyOtherLine) {
    StartSim();
    ASSERT_EQ(ConnectAsTheStation(), ConnectOutcome::Connected);
    const std::vector<std::string> connect = Received();
    ASSERT_GT(front.linesAtRatings, 0u);
    const std::vector<std::string> established(connect.begin(),
                                               connect.begin() + long(front.linesAtRatings));
    ASSERT_TRUE(WaitForPolls(2));

    ASSERT_NO_FATAL_FAILURE(LoseTheSupply());
    const std::size_t shown = view.ShownCount();
    StartSim();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return view.ShownCount() > shown + 1; },
                                       std::chrono::seconds(20)))
        << "no reading after the supply came back";

    const std::vector<std::string> again = Received();
    ASSERT_GE(again.size(), established.size());
    EXPECT_EQ(std::vector<std::string>(again.begin(), again.begin() + long(established.size())),
              established)
        << "what the connect established is not established again first";
}

TEST_P(Conformance, AnotherSupplyBehindTheLinkEndsAcquisition) {
    StartSim();
    ASSERT_EQ(ConnectAsTheStation(), ConnectOutcome::Connected);
    ASSERT_TRUE(WaitForPolls(1));
    ASSERT_NO_FATAL_FAILURE(LoseTheSupply());
    StartSim({}, Row().another);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !acquisition.Workers().Running(); },
                                       std::chrono::seconds(20)))
        << "acquisition went on with another supply";
    EXPECT_EQ(Polls(), 0u) << "another supply was polled as if it were the one connected";
}

// ---- Setpoints ---------------------------------------------------------------------------------

TEST_P(Conformance, ASetpointIsRoundedToTheStepThenJudgedAndGoesOutRounded) {
    StartSim();
    ASSERT_EQ(ConnectAsTheStation(), ConnectOutcome::Connected);
    const SettingFacts facts = FactsOf(acquisition.Identity());
    for (const SetpointCase& setpoint : Row().setpoints) {
        SCOPED_TRACE(FixedText(setpoint.value, 4));
        const SettingVerdict verdict = JudgeSetting({setpoint.kind, setpoint.value}, facts);
        if (!setpoint.wire) {
            EXPECT_FALSE(verdict.Accepted()) << verdict.line;
            continue;
        }
        ASSERT_TRUE(verdict.Accepted()) << verdict.reason;
        std::atomic<bool> done{false};
        acquisition.Session()->Append(
            QueuedSetting(verdict, "remote:c", [&done](const CommandOutcome&) { done = true; }));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return done.load(); }));
        EXPECT_EQ(Count(*setpoint.wire), 1u) << "sent as " << verdict.line;
    }
}

// The families whose supplies can be asked what they are set to.
bool AsksSetpoints(const std::string& driver) {
    return driver != "psu";
}

TEST_P(Conformance, TheConnectShowsWhatTheSupplyIsSetToWhereItsFamilyCanAsk) {
    StartSim();
    ASSERT_EQ(ConnectAsTheStation(), ConnectOutcome::Connected);
    if (!AsksSetpoints(Row().driver)) {
        EXPECT_FALSE(front.setpoints.has_value());
        return;
    }
    // The simulated supply starts on its first preset: 5 V, 1 A.
    ASSERT_TRUE(front.setpoints.has_value());
    EXPECT_DOUBLE_EQ(front.setpoints->volts, 5);
    EXPECT_DOUBLE_EQ(front.setpoints->amperes, 1);
}

// ---- Readings ----------------------------------------------------------------------------------

TEST_P(Conformance, AReadingBeyondTheRatingIsDroppedCountedAndNeverRecorded) {
    // Every third measurement reads twice the rated voltage (SCPI: its overflow value).
    StartSim({"--overrange-every", "3"});
    ASSERT_EQ(ConnectAsTheStation(), ConnectOutcome::Connected);
    ASSERT_TRUE(WaitForPolls(8));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Recording().rows.size() >= 3; }));
    // Time, sample, volts, …; numbers read with "." whatever the locale.
    std::size_t readings = 0;
    double lastSample = 0;
    for (const std::string& row : Recording().rows) {
        std::vector<std::string> fields;
        std::istringstream in(row);
        for (std::string field; std::getline(in, field, ',');)
            fields.push_back(field);
        if (fields.size() < 3 || fields[2].empty())
            continue;
        ++readings;
        const double volts = NumberOf(fields[2]);
        EXPECT_LE(volts, 1.1 * Row().ratedVolts) << "recorded: " << row;
        lastSample = NumberOf(fields[1]);
    }
    EXPECT_GT(readings, 0u) << "the readings within range were lost too";
    EXPECT_LT(double(readings), lastSample) << "no sample number shows the dropped reading";
}

// ---- Ratings -----------------------------------------------------------------------------------

TEST_P(Conformance, ASupplyWithoutARatingsAnswerIsUsableThroughSuppliesIni) {
    if (Row().ratingsQuery.empty())
        GTEST_SKIP() << "the family takes its ratings from the identity or the model table";
    StartSim({"--no-ratings"});
    try {
        ConnectAsTheStation();
        ADD_FAILURE() << "connected without ratings";
    } catch (const EConvertError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find(Row().ratingsQuery), std::string::npos) << message;
        EXPECT_NE(message.find("supplies.ini"), std::string::npos) << message;
        // Our own Chinese text: no sentence of a library's English.
        EXPECT_FALSE(std::regex_search(message, std::regex("[A-Za-z]{2,} [a-z]{2,}"))) << message;
    }
    testsupport::WriteFile(AppDir + "supplies.ini", Row().suppliesEntry);
    ASSERT_TRUE(drivers::LoadSupplyModels().empty());
    ASSERT_EQ(ConnectAsTheStation(), ConnectOutcome::Connected);
    EXPECT_EQ(front.rated.ratedVoltage, 30);
    EXPECT_EQ(front.rated.ratedCurrent, 10);
}

// ---- Trip --------------------------------------------------------------------------------------

TEST_P(Conformance, ATripGoesOutAsOneBurstBeforeTheNextPoll) {
    StartSim();
    ASSERT_EQ(ConnectAsTheStation(), ConnectOutcome::Connected);
    const std::string file = AppDir + "hold.csv";
    testsupport::WriteFile(file, "step,voltage_V,current_A,seconds\nhold,5.00,1.00,600\n");
    SequenceRun run(acquisition, "psu-test");
    ASSERT_EQ(run.Start(LoadSequence(file), "", "", {}), "");
    // The run's own lines are out and polled after, so that only the trip is left to send.
    const std::size_t pollsBefore = Polls();
    ASSERT_TRUE(WaitForPolls(pollsBefore + 3));
    run.Stop();
    ASSERT_TRUE(run.WaitEnded(std::chrono::seconds(20)));
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        const auto lines = Received();
        const auto zero = std::find(lines.begin(), lines.end(), Row().zeroVolts);
        return zero != lines.end() && std::find(zero, lines.end(), Row().poll) != lines.end();
    })) << "no trip, or no poll after it";

    const std::vector<std::string> lines = Received();
    const auto zero = std::find(lines.begin(), lines.end(), Row().zeroVolts);
    auto first = zero;
    if (Row().off) {
        const auto off = std::find(lines.begin(), lines.end(), *Row().off);
        ASSERT_NE(off, lines.end()) << "the output was not switched off";
        EXPECT_LT(off, zero) << "the output goes off first";
        first = std::min(off, zero);
    }
    const auto last = std::max(zero, first);
    EXPECT_EQ(std::find(first, last, Row().poll), last) << "a poll between the trip's lines";
}

// ---- Identity ----------------------------------------------------------------------------------

TEST_P(Conformance, ASpoiledIdentityIsAskedAgainAndOnlyAValidAnswerChoosesTheModel) {
    StartSim({"--spoil-identity"});
    if (Row().identityAskedOnce) {
        // Never a supply made of garbage: the connect ends with the family's own refusal.
        EXPECT_THROW(ConnectAsTheStation(), EConvertError);
        EXPECT_EQ(front.rated.ratedVoltage, 0) << "no ratings were taken from the spoiled answer";
        EXPECT_FALSE(acquisition.Workers().Running());
        EXPECT_EQ(Received().size(), 1u) << "the identity line alone went out";
        return;
    }
    ASSERT_EQ(ConnectAsTheStation(), ConnectOutcome::Connected);
    EXPECT_EQ(front.model, Row().expectedModel);
    EXPECT_EQ(front.rated.ratedVoltage, Row().ratedVolts);
}

// ---- Where -------------------------------------------------------------------------------------

TEST_P(Conformance, TheRecordingAndTheMessagesNameTheLinkAsConfigured) {
    const testsupport::StderrCapture messages(dir.Path() + "stderr.txt");
    StartSim();
    ASSERT_EQ(ConnectAsTheStation(), ConnectOutcome::Connected);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !RecordingProfile().empty(); }));
    EXPECT_NE(RecordingProfile().find("port=" + Target().portName + "\r\n"), std::string::npos)
        << RecordingProfile();
    sim->Stop();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return view.MissingCount() >= 1; }));
    acquisition.Workers().RequestStop();
    ASSERT_TRUE(acquisition.Workers().WaitEnded(std::chrono::seconds(10)));
    EXPECT_NE(messages.Text().find(Target().portName + ": "), std::string::npos) << messages.Text();
}

TEST_P(Conformance, ALanSupplyOnTheIpv6LoopbackConnects) {
    if (!Row().lan)
        GTEST_SKIP() << "a serial supply";
    if (!testsupport::HasIpv6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    tcpHost_ = "::1";
    Supply.address = "tcp:[::1]:" + std::to_string(tcpPort_);
    StartSim();
    ASSERT_EQ(ConnectAsTheStation(), ConnectOutcome::Connected);
    EXPECT_EQ(front.model, Row().expectedModel);
    EXPECT_TRUE(WaitForPolls(1));
}

INSTANTIATE_TEST_SUITE_P(Families, Conformance, ::testing::ValuesIn(Families()), RowName);

} // namespace

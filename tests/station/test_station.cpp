// psu-station as a process, as a service manager runs it: a copy in a folder of its own with a
// config.ini, against psu-sim (and a broker on the loopback), ended by a signal.

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <numeric>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

#include "reliability/RecordingFile.h"
#include "support/Language.h"
#include "support/LogCount.h"
#include "support/TestSupport.h"
#include "support/posix/MqttBroker.h"
#include "support/posix/PortHolder.h"
#include "support/posix/Process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::WaitUntil;

// The issue's bound on the end after a stop request.
constexpr auto kEndLimit = 3s;
// A connect that failed is tried again 5 s later: a wait for its success allows for it.
constexpr auto kRetryLimit = 15s;

constexpr int kPort = 31;
const std::string kPortName = "COM31";

// The program, started from its folder's copy with its output in files there.
class StationProcess {
public:
    StationProcess(const std::string& appDir, const std::vector<std::string>& options = {}) {
        const std::string program = appDir + "psu-station";
        fs::copy_file(PSU_STATION_PATH, program, fs::copy_options::overwrite_existing);
        std::vector<std::string> args = {program};
        args.insert(args.end(), options.begin(), options.end());
        pid_ = fork();
        if (pid_ == 0) {
            Redirect(appDir + "out.txt", STDOUT_FILENO);
            Redirect(appDir + "err.txt", STDERR_FILENO);
            std::vector<char*> argv;
            for (std::string& arg : args)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~StationProcess() {
        if (pid_ > 0 && !exitStatus_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t Pid() const { return pid_; }
    bool Running() { return !Exited(0ms); }
    // Whether the process has ended within the limit; its status is then ExitStatus.
    bool Exited(std::chrono::milliseconds limit) {
        WaitUntil([this] { return Reaped(); }, limit);
        return exitStatus_.has_value();
    }
    int ExitStatus() const { return *exitStatus_; }

private:
    static void Redirect(const std::string& file, int fd) {
        const int opened = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(opened, fd);
        close(opened);
    }
    bool Reaped() {
        if (exitStatus_)
            return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_)
            return false;
        exitStatus_ = status;
        return true;
    }

    pid_t pid_ = -1;
    std::optional<int> exitStatus_;
};

bool ExitedWith(int status, int code) {
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

class StationTest : public ::testing::Test {
protected:
    // The speed is left at its default (115200): a station that saved its settings would add it.
    void WriteConfig(const std::string& sections = {}) {
        config_ = "[com Info]\r\ncom=" + kPortName + "\r\n" + sections;
        testsupport::WriteFile(AppDir() + "config.ini", config_);
    }
    void StartSim(const std::vector<std::string>& options = {"--noise", "0"}) {
        sim_.emplace(AppDir(), kPort, options);
    }
    void StopSim() { sim_.reset(); }
    void StartStation() { station_.emplace(AppDir()); }

    // Sends the signal and expects the clean end: exit code 0 within the bound.
    void EndStation(int signal) {
        ASSERT_EQ(kill(station_->Pid(), signal), 0);
        ASSERT_TRUE(station_->Exited(kEndLimit))
            << "still running " << kEndLimit.count() << " s after the signal";
        EXPECT_TRUE(ExitedWith(station_->ExitStatus(), 0))
            << "status " << station_->ExitStatus() << "\n"
            << Err();
    }

    const std::string& AppDir() const { return dir_.Path(); }
    std::string Out() const { return ReadFile(AppDir() + "out.txt"); }
    std::string Err() const { return ReadFile(AppDir() + "err.txt"); }
    bool OutSays(const std::string& text, std::chrono::milliseconds limit = 10s) const {
        return WaitUntil([&] { return Out().find(text) != std::string::npos; }, limit);
    }
    std::size_t OutLines() const { return testsupport::CountOf(Out(), "\n"); }

    // The run's one recording, as it stands.
    reliability::RecordingFile Recording() const {
        const std::string data = AppDir() + "Data";
        if (fs::exists(data))
            for (const auto& entry : fs::recursive_directory_iterator(data))
                if (entry.path().extension() == ".csv")
                    return reliability::ReadRecording(entry.path().string());
        return {};
    }
    // The run's recording's identity file (the .ini beside the .csv).
    std::string RecordingIdentity() const {
        const std::string data = AppDir() + "Data";
        if (fs::exists(data))
            for (const auto& entry : fs::recursive_directory_iterator(data))
                if (entry.path().extension() == ".ini")
                    return ReadFile(entry.path().string());
        return {};
    }
    // Every file of the recordings' folder, by its path.
    std::vector<std::string> RecordingFiles() const {
        std::vector<std::string> files;
        const std::string data = AppDir() + "Data";
        if (fs::exists(data))
            for (const auto& entry : fs::recursive_directory_iterator(data))
                if (entry.is_regular_file())
                    files.push_back(entry.path().string());
        return files;
    }
    // A sequence's report, as the station named it on standard output. the station named on
    // standard output.
    std::string ReportPath() const {
        const std::string out = Out();
        const std::size_t at = out.find("报告：");
        if (at == std::string::npos)
            return {};
        const std::size_t start = at + std::string("报告：").size();
        return out.substr(start, out.find('\n', start) - start);
    }
    bool RowsAtLeast(std::size_t count, std::chrono::milliseconds limit = 10s) const {
        return WaitUntil([&] { return Recording().rows.size() >= count; }, limit);
    }
    // Replies the program logged: the identity, the connect's reading, then one per poll.
    std::size_t LoggedReplies() const { return testsupport::LogCount(AppDir(), "COMM", "rece:"); }

    // [mqtt] on the broker with prefix line/7 and [remote] on.
    static std::string RemoteSections(const testsupport::MosquittoBroker& broker) {
        return "[mqtt]\r\nhost=127.0.0.1\r\nport=" + std::to_string(broker.Port()) +
               "\r\nprefix=line/7\r\n[remote]\r\nenabled=1\r\ninsecure=1\r\n";
    }

    const std::string identified = "已识别电源：" + kPortName + "，115200 波特，型号 PSU3010N";
    std::string config_;
    testsupport::TempDir dir_;
    std::optional<testsupport::SimProcess> sim_;
    std::optional<StationProcess> station_;
};

// ---- Its life against the supply --------------------------------------------------------------

class StationEnd : public StationTest, public ::testing::WithParamInterface<int> {};

TEST_P(StationEnd, IdentifiesPollsRecordsAndEndsCleanlyLeavingTheRecordingWhole) {
    WriteConfig();
    StartSim();
    StartStation();
    ASSERT_TRUE(OutSays(identified)) << Out() << Err();
    ASSERT_TRUE(RowsAtLeast(3)) << Out() << Err();
    EXPECT_EQ(OutLines(), 2u) << "a line per change of state, none per reading:\n" << Out();

    EndStation(GetParam());
    EXPECT_NE(Out().find("采集站已结束。"), std::string::npos) << Out();
    EXPECT_EQ(Err(), "");
    // Every reply polled is a whole row, numbered from 1 on, and nothing follows the last.
    const reliability::RecordingFile recording = Recording();
    EXPECT_TRUE(recording.startsWithHeader);
    EXPECT_EQ(recording.tail, "");
    std::vector<long> expected(LoggedReplies() - 2);
    std::iota(expected.begin(), expected.end(), 1L);
    EXPECT_EQ(recording.Samples(), expected);
    EXPECT_EQ(ReadFile(AppDir() + "config.ini"), config_) << "the station writes no settings";
}

INSTANTIATE_TEST_SUITE_P(Signals, StationEnd, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) {
                             return std::string(info.param == SIGTERM ? "Sigterm" : "Sigint");
                         });

TEST_F(StationTest, SaysTheSupplyDoesNotAnswerAndIdentifiesItOnceItDoes) {
    WriteConfig();
    StartStation();
    ASSERT_TRUE(OutSays("连接失败：串口设备不存在")) << Out() << Err();
    StartSim();
    ASSERT_TRUE(OutSays(identified, kRetryLimit)) << Out() << Err();
    EXPECT_EQ(testsupport::CountOf(Out(), "连接失败："), 1u)
        << "a retry that fails alike is no change";
    ASSERT_TRUE(RowsAtLeast(1));
    EndStation(SIGTERM);
}

TEST_F(StationTest, SpeaksToASupplyOfAnotherFamilyOnTheLan) {
    const std::string port = std::to_string(testsupport::FreeLoopbackPort());
    WriteConfig("[supply]\r\ndriver=scpi\r\naddress=tcp:127.0.0.1:" + port + "\r\n");
    StartSim({"--family", "scpi", "--noise", "0", "--tcp", port});
    StartStation();
    // Named by its address, with no speed: the serial port of [com Info] was never used.
    const std::string address = "tcp:127.0.0.1:" + port;
    ASSERT_TRUE(OutSays("已识别电源：" + address + "，型号 PSU3010N")) << Out() << Err();
    ASSERT_TRUE(RowsAtLeast(2)) << Out() << Err();
    EndStation(SIGTERM);
    EXPECT_EQ(Err(), "");
    EXPECT_EQ(Out().find(kPortName), std::string::npos) << Out();
    const std::string device = RecordingIdentity();
    EXPECT_NE(device.find("port=" + address + "\r\n"), std::string::npos) << device;
    EXPECT_EQ(device.find("baud="), std::string::npos) << device;
    // The output of a SCPI supply starts off: its voltage column reads 0.
    const reliability::RecordingFile recording = Recording();
    const std::string row = recording.rows.front();
    const std::size_t volts = row.find(',', row.find(',') + 1) + 1;
    EXPECT_EQ(std::stod(row.substr(volts)), 0.0) << row;
    // It reports its output, which the columns after the event say; mode and protection it does
    // not report.
    EXPECT_EQ(recording.header,
              "time,sample,voltage_V,current_A,power_W,event,output,mode,protection");
    EXPECT_EQ(row.substr(row.size() - 4), ",0,,") << row;
}

// A supply that does not answer the ratings query: the station says which query and which file,
// in its own words; an entry of supplies.ini for the identity makes it usable.
TEST_F(StationTest, ASupplyWithoutRatingsIsNamedAndUsableThroughSuppliesIni) {
    const std::string port = std::to_string(testsupport::FreeLoopbackPort());
    WriteConfig("[supply]\r\ndriver=scpi\r\naddress=tcp:127.0.0.1:" + port + "\r\n");
    StartSim({"--family", "scpi", "--noise", "0", "--tcp", port, "--no-ratings"});
    StartStation();
    // Said at every attempt on standard error, and once on standard output, where an operator
    // following the station's state reads it.
    const std::string said = "连接出错：电源“SIM,PSU3010N,";
    ASSERT_TRUE(WaitUntil([&] { return testsupport::CountOf(Err(), said) >= 2; }, 20s))
        << Out() << Err();
    EndStation(SIGTERM);
    EXPECT_EQ(testsupport::CountOf(Out(), said), 1u) << Out();
    EXPECT_NE(Err().find("对 SOUR:VOLT? MAX 没有应答"), std::string::npos) << Err();
    EXPECT_EQ(Err().find("valid"), std::string::npos) << Err();

    testsupport::WriteFile(AppDir() + "supplies.ini",
                           "[PSU3010N]\r\nfamily=scpi\r\nidentity=SIM,PSU3010N\r\n"
                           "voltage=30\r\ncurrent=10\r\n");
    StartStation();
    ASSERT_TRUE(OutSays("型号 PSU3010N")) << Out() << Err();
    ASSERT_TRUE(RowsAtLeast(1)) << Out() << Err();
    EndStation(SIGTERM);
}

TEST_F(StationTest, WithDriverAutoFindsTheOwnFamilyByItsFirstLineAlone) {
    WriteConfig("[supply]\r\ndriver=auto\r\n");
    const std::string transcript = AppDir() + "transcript.txt";
    StartSim({"--noise", "0", "--transcript", transcript});
    StartStation();
    ASSERT_TRUE(OutSays(identified)) << Out() << Err();
    EXPECT_TRUE(OutSays("，驱动 psu。")) << Out();
    ASSERT_TRUE(RowsAtLeast(1)) << Out() << Err();
    EndStation(SIGTERM);
    // The lines on the wire are the family's own: the identity, then the polls.
    const std::string lines = ReadFile(transcript);
    EXPECT_NE(lines.find(" *IDN?\n"), std::string::npos) << lines;
    EXPECT_EQ(testsupport::CountOf(lines, "\n"), testsupport::CountOf(lines, " READ:ALL?\n") + 1)
        << lines;
}

TEST_F(StationTest, WithDriverAutoFindsARegisterSupplyThatDoesNotAnswerTheIdentityLine) {
    WriteConfig("[supply]\r\ndriver=auto\r\n");
    StartSim({"--family", "dps", "--noise", "0"});
    StartStation();
    ASSERT_TRUE(OutSays("型号 DPS5005")) << Out() << Err();
    EXPECT_TRUE(OutSays("，驱动 dps。")) << Out();
    ASSERT_TRUE(RowsAtLeast(2)) << Out() << Err();
    EndStation(SIGTERM);
    EXPECT_EQ(Err(), "");
    // The series comes up with its output off: its voltage column reads 0.
    const std::string row = Recording().rows.front();
    const std::size_t volts = row.find(',', row.find(',') + 1) + 1;
    EXPECT_EQ(std::stod(row.substr(volts)), 0.0) << row;
}

TEST_F(StationTest, GoesOnWhenARegisterSupplysPortVanishesAndComesBack) {
    WriteConfig("[supply]\r\ndriver=dps\r\n");
    StartSim({"--family", "dps", "--noise", "0"});
    StartStation();
    ASSERT_TRUE(OutSays("型号 DPS5005")) << Out() << Err();
    ASSERT_TRUE(RowsAtLeast(2));

    StopSim();
    ASSERT_TRUE(OutSays("连接中断：" + kPortName)) << Out();
    const std::size_t rowsWhileGone = Recording().rows.size();
    StartSim({"--family", "dps", "--noise", "0"});
    // The supply is asked who it is in its own terms, not by the identity line.
    ASSERT_TRUE(OutSays("连接恢复：" + kPortName)) << Out();
    ASSERT_TRUE(RowsAtLeast(rowsWhileGone + 2));
    EXPECT_EQ(testsupport::CountOf(Out(), "已识别电源："), 1u) << "the same worker goes on";
    EndStation(SIGTERM);
}

// The register family's port stays the worker's from one poll to the next, and is free once the
// station has ended; the program's own family opens it for each line, so it is free between polls.
TEST_F(StationTest, HoldsThePortOfAFamilyThatAsksAndOpensItsOwnFamilysForEachLine) {
    const std::string device = AppDir() + "ports/com" + std::to_string(kPort);
    for (const char* family : {"dps", "psu"}) {
        SCOPED_TRACE(family);
        const bool held = std::string(family) != "psu";
        WriteConfig(std::string("[supply]\r\ndriver=") + family + "\r\n");
        StartSim({"--family", family, "--noise", "0"});
        StartStation();
        ASSERT_TRUE(OutSays("已识别电源：")) << Out() << Err();
        ASSERT_TRUE(RowsAtLeast(1)) << Out() << Err();
        // Over more than one poll interval.
        EXPECT_EQ(WaitUntil([&] { return testsupport::PortIsFree(device); }, 1500ms), !held);
        EndStation(SIGTERM);
        EXPECT_TRUE(testsupport::PortIsFree(device));
        StopSim();
        // The next round's output and recording are its own.
        fs::remove(AppDir() + "out.txt");
        fs::remove_all(AppDir() + "Data");
    }
}

TEST_F(StationTest, WithDriverAutoFindsAKaSupplyByItsOwnIdentityRequest) {
    WriteConfig("[supply]\r\ndriver=auto\r\nchannel=1\r\n");
    const std::string transcript = AppDir() + "transcript.txt";
    StartSim({"--family", "ka", "--noise", "0", "--identity", "KORADKA3005PV2.0", "--transcript",
              transcript});
    StartStation();
    ASSERT_TRUE(OutSays("型号 KA3005P")) << Out() << Err();
    EXPECT_TRUE(OutSays("额定 30 V / 5 A，驱动 ka（厂商 KORAD），通道 1。")) << Out();
    ASSERT_TRUE(RowsAtLeast(2)) << Out() << Err();
    EndStation(SIGTERM);
    EXPECT_EQ(Err(), "");
    // The identity line, which the supply took with its line end as one command it did not
    // know, then its own request and the polls.
    const std::string lines = ReadFile(transcript);
    EXPECT_NE(lines.find(" *IDN?\\x0A\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find(" *IDN?\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find(" STATUS?\n"), std::string::npos) << lines;
}

TEST_F(StationTest, SpeaksToAnHcsSupplyThatTheProbeFinds) {
    WriteConfig("[supply]\r\ndriver=auto\r\n");
    StartSim({"--family", "hcs", "--noise", "0", "--identity", "HCS-3302"});
    StartStation();
    ASSERT_TRUE(OutSays("型号 HCS-3302")) << Out() << Err();
    EXPECT_TRUE(OutSays("额定 30 V / 10 A，驱动 hcs。")) << Out();
    ASSERT_TRUE(RowsAtLeast(2)) << Out() << Err();
    EndStation(SIGTERM);
    EXPECT_EQ(Err(), "");
    // The simulated supply's output is on with memory 1 (5 V, 1 A) into 10 Ω: 5 V.
    const std::string row = Recording().rows.front();
    const std::size_t volts = row.find(',', row.find(',') + 1) + 1;
    EXPECT_EQ(std::stod(row.substr(volts)), 5.0) << row;
}

TEST_F(StationTest, AStopCutsTheWaitBeforeTheNextTry) {
    WriteConfig();
    StartSim({"--silent"});
    StartStation();
    ASSERT_TRUE(OutSays("连接失败：")) << Out() << Err();
    EndStation(SIGTERM);
}

TEST_F(StationTest, GoesOnWhenThePortVanishesAndComesBack) {
    WriteConfig();
    // The same supply: its serial number follows the seed.
    StartSim({"--noise", "0", "--seed", "7"});
    StartStation();
    ASSERT_TRUE(OutSays(identified)) << Out() << Err();
    ASSERT_TRUE(RowsAtLeast(2));

    StopSim();
    ASSERT_TRUE(OutSays("连接中断：" + kPortName)) << Out();
    const std::size_t rowsWhileGone = Recording().rows.size();
    StartSim({"--noise", "0", "--seed", "7"});
    ASSERT_TRUE(OutSays("连接恢复：" + kPortName)) << Out();
    ASSERT_TRUE(RowsAtLeast(rowsWhileGone + 2));
    EXPECT_TRUE(station_->Running());
    EXPECT_EQ(testsupport::CountOf(Out(), "已识别电源："), 1u) << "the same worker goes on";
    // The cause went to standard error, once each way, naming the link that vanished.
    EXPECT_EQ(testsupport::CountOf(Err(), kPortName + ": 串口设备不存在：" + AppDir() +
                                              "ports/com" + std::to_string(kPort) + "。"),
              1u)
        << Err();
    EndStation(SIGTERM);
}

// Another supply behind the port when it comes back is a new supply: identified again, with a
// recording and a retained identity of its own.
TEST_F(StationTest, ASupplySwappedBehindAVanishedPortIsIdentifiedAsANewOne) {
    testsupport::MosquittoBroker broker;
    testsupport::MqttSubscriber subscriber(broker.Port(), "line/7/identity");
    WriteConfig("[mqtt]\r\nhost=127.0.0.1\r\nport=" + std::to_string(broker.Port()) +
                "\r\nprefix=line/7\r\n");
    StartSim({"--noise", "0", "--seed", "1"});
    StartStation();
    ASSERT_TRUE(OutSays(identified)) << Out() << Err();
    ASSERT_TRUE(RowsAtLeast(2));
    StopSim();
    ASSERT_TRUE(OutSays("连接中断：" + kPortName)) << Out();
    StartSim({"--noise", "0", "--seed", "2", "--model", "PSU6005N"});
    ASSERT_TRUE(OutSays("已识别电源：" + kPortName + "，115200 波特，型号 PSU6005N", kRetryLimit))
        << Out() << Err();
    EXPECT_NE(Err().find("电源已更换（型号 PSU6005N，序列号 SN00000002）"), std::string::npos)
        << Err();
    ASSERT_TRUE(subscriber.WaitForCount("line/7/identity", 2));
    EXPECT_EQ(nlohmann::json::parse(subscriber.Payloads("line/7/identity").at(1))["serial"],
              "SN00000002");
    const auto recordings = [this] {
        std::size_t count = 0;
        for (const auto& entry : fs::recursive_directory_iterator(AppDir() + "Data"))
            count += entry.path().extension() == ".csv";
        return count;
    };
    EXPECT_TRUE(WaitUntil([&] { return recordings() == 2; })) << "a recording for each supply";
    EndStation(SIGTERM);
}

// ---- Publishing --------------------------------------------------------------------------------

TEST_F(StationTest, PublishesReadingsAndEndsWithARetainedOfflineByACleanDisconnect) {
    testsupport::MosquittoBroker broker;
    testsupport::MqttSubscriber subscriber(broker.Port(), "line/7/#");
    const std::string address = "127.0.0.1:" + std::to_string(broker.Port());
    WriteConfig("[mqtt]\r\nhost=127.0.0.1\r\nport=" + std::to_string(broker.Port()) +
                "\r\nprefix=line/7\r\n");
    StartSim();
    StartStation();
    ASSERT_TRUE(OutSays("已连接 MQTT 服务器 " + address + "。")) << Out() << Err();
    ASSERT_TRUE(subscriber.WaitForCount("line/7/reading", 2)) << broker.Log();

    EndStation(SIGTERM);
    ASSERT_TRUE(subscriber.WaitForCount("line/7/status", 3));
    EXPECT_EQ(subscriber.Payloads("line/7/status"),
              (std::vector<std::string>{"waiting", "online", "offline"}));
    testsupport::MqttSubscriber late(broker.Port(), "line/7/status");
    ASSERT_TRUE(late.WaitForCount("line/7/status", 1));
    EXPECT_EQ(late.Payloads("line/7/status"), std::vector<std::string>{"offline"});
    // Said by the station itself before it left, not by the broker for it.
    EXPECT_TRUE(WaitUntil([&] {
        return broker.Log().find("Received DISCONNECT from line-7") != std::string::npos;
    })) << broker.Log();
}

// A dashboard tells "station down" from "supply missing": the station is on the broker, answering
// commands, before its supply answers.
TEST_F(StationTest, IsSeenWaitingBeforeItsSupplyAndRefusesCommandsWithNoSupply) {
    testsupport::MosquittoBroker broker;
    testsupport::MqttSubscriber subscriber(broker.Port(), "line/7/#");
    WriteConfig(RemoteSections(broker));
    StartStation();
    ASSERT_TRUE(subscriber.WaitForCount("line/7/status", 1)) << Out() << Err();
    ASSERT_TRUE(WaitUntil([&] { return broker.Log().find("line/7/set/#") != std::string::npos; }));
    testsupport::MqttPublishingClient commander(broker.Port());
    ASSERT_TRUE(commander.Publish("line/7/set/voltage", R"({"value": 5, "id": "early"})"));
    ASSERT_TRUE(subscriber.WaitForCount("line/7/ack", 1));
    EXPECT_EQ(nlohmann::json::parse(subscriber.Payloads("line/7/ack").at(0))["code"], "no_supply");

    StartSim();
    ASSERT_TRUE(OutSays(identified, kRetryLimit)) << Out() << Err();
    // The connect says who the supply is before its worker starts: "online" follows.
    ASSERT_TRUE(subscriber.WaitForCount("line/7/status", 2));
    EndStation(SIGTERM);
    ASSERT_TRUE(subscriber.WaitForCount("line/7/status", 3));
    EXPECT_EQ(subscriber.Payloads("line/7/status"),
              (std::vector<std::string>{"waiting", "online", "offline"}));
}

// Each command is said on standard output, and recorded: a refused one as an event of its own.
TEST_F(StationTest, SaysAndRecordsEachRemoteCommandItSentOrRefused) {
    testsupport::MosquittoBroker broker;
    testsupport::MqttSubscriber controller(broker.Port(), "line/7/#");
    WriteConfig(RemoteSections(broker));
    StartSim();
    StartStation();
    ASSERT_TRUE(OutSays("远程控制已开启")) << Out() << Err();
    ASSERT_TRUE(OutSays(identified)) << Out() << Err();
    // As a dashboard does: commands once the supply is said online.
    ASSERT_TRUE(controller.WaitForCount("line/7/status", 2));
    ASSERT_EQ(controller.Payloads("line/7/status")[1], "online");
    ASSERT_TRUE(WaitUntil([&] { return broker.Log().find("line/7/set/#") != std::string::npos; }))
        << broker.Log();

    testsupport::MqttPublishingClient commander(broker.Port());
    ASSERT_TRUE(commander.Publish("line/7/set/voltage", R"({"value": 12.5, "id": "7"})"));
    ASSERT_TRUE(commander.Publish("line/7/set/preset", R"({"value": 4, "id": "8"})"));
    ASSERT_TRUE(OutSays("远程命令：remote:7 SOUR:VOLT 12.50 -> OK")) << Out();
    ASSERT_TRUE(
        OutSays("远程命令被拒绝：remote:8 refused no_such_preset（数据组只能是 1、2 或 3）"))
        << Out();
    ASSERT_TRUE(controller.WaitForCount("line/7/ack", 2));
    const auto recorded = [this](const std::string& event) {
        for (const std::string& row : Recording().rows)
            if (row.find(event) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(WaitUntil([&] { return recorded("remote:7 SOUR:VOLT 12.50 -> OK"); }));
    EXPECT_TRUE(WaitUntil([&] { return recorded("remote:8 refused no_such_preset"); }))
        << "a refusal is recorded like an accepted command";
    EndStation(SIGTERM);
}

// A sink that cannot do its work is said once on standard output, and acquisition goes on.
struct SinkProblemCase {
    const char* name;
    bool brokerRefusesAnonymous;
    std::string record;  // the [record] section's lines
    std::string problem; // how the line names it
    std::string cause;   // how standard error names it, once
};

void PrintTo(const SinkProblemCase& c, std::ostream* out) {
    *out << c.name;
}

class StationSinkProblem : public StationTest,
                           public ::testing::WithParamInterface<SinkProblemCase> {};

TEST_P(StationSinkProblem, IsSaidOnceAndPollingGoesOn) {
    const SinkProblemCase& c = GetParam();
    testsupport::BrokerOptions brokerOptions;
    if (c.brokerRefusesAnonymous)
        brokerOptions.users = {{"line", "secret"}};
    testsupport::MosquittoBroker broker(brokerOptions);
    // A file where the recordings' folder should be.
    testsupport::WriteFile(AppDir() + "blocked", "");
    WriteConfig("[record]\r\n" + c.record +
                "[mqtt]\r\nhost=127.0.0.1\r\nport=" + std::to_string(broker.Port()) + "\r\n");
    StartSim();
    StartStation();
    ASSERT_TRUE(OutSays("记录或发布问题：")) << Out() << Err();
    ASSERT_TRUE(WaitUntil([&] { return LoggedReplies() >= 6; }));
    EXPECT_EQ(testsupport::CountOf(Out(), "记录或发布问题："), 1u) << Out();
    EXPECT_NE(Out().find(c.problem), std::string::npos) << Out();
    EXPECT_EQ(testsupport::CountOf(Err(), c.cause), 1u) << "said once, where it arose:\n" << Err();
    EXPECT_TRUE(station_->Running());
    EndStation(SIGTERM);
}

TEST_F(StationTest, AnUnwritableLogIsSaidOnceAsARecordingProblemAndPollingGoesOn) {
    testsupport::WriteFile(AppDir() + "Log", "");
    WriteConfig();
    StartSim();
    StartStation();
    ASSERT_TRUE(OutSays("记录或发布问题：无法写入日志：无法创建目录 " + AppDir() + "Log"))
        << Out() << Err();
    ASSERT_TRUE(RowsAtLeast(4));
    EXPECT_EQ(testsupport::CountOf(Out(), "记录或发布问题："), 1u) << Out();
    EXPECT_TRUE(station_->Running());
    EndStation(SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(
    Sinks, StationSinkProblem,
    ::testing::Values(SinkProblemCase{"BrokerRefuses", true, "", "127.0.0.1:", "拒绝连接"},
                      SinkProblemCase{"RecordingCannotBeWritten", false, "dir=blocked\r\n",
                                      "无法创建记录目录", "无法创建记录目录"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The command line -------------------------------------------------------------------------

struct CommandLineCase {
    const char* name;
    std::vector<std::string> options;
    int exitCode;
    std::string out; // what standard output holds, in part
    std::string err; // what standard error holds, in part; empty: nothing at all
};

void PrintTo(const CommandLineCase& c, std::ostream* out) {
    *out << c.name;
}

class StationCommandLine : public StationTest,
                           public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(StationCommandLine, AnswersAndEndsWithoutTouchingTheFolder) {
    const CommandLineCase& c = GetParam();
    station_.emplace(AppDir(), c.options);
    ASSERT_TRUE(station_->Exited(10s));
    EXPECT_TRUE(ExitedWith(station_->ExitStatus(), c.exitCode)) << station_->ExitStatus();
    EXPECT_NE(Out().find(c.out), std::string::npos) << Out();
    if (c.err.empty())
        EXPECT_EQ(Err(), "");
    else
        EXPECT_NE(Err().find(c.err), std::string::npos) << Err();
    EXPECT_FALSE(fs::exists(AppDir() + "Log")) << "it never began a run";
    EXPECT_FALSE(fs::exists(AppDir() + "config.ini"));
}

INSTANTIATE_TEST_SUITE_P(
    Options, StationCommandLine,
    ::testing::Values(
        CommandLineCase{"Help", {"--help"}, 0, "  --version", ""},
        CommandLineCase{
            "Version", {"--version"}, 0, std::string("psu-station ") + PSU_VERSION + "\n", ""},
        CommandLineCase{"Unknown", {"--port", "COM3"}, 2, "", "未知选项：--port\n\n用法："},
        CommandLineCase{"FlagWithAValue", {"--help=yes"}, 2, "", "选项 --help 不带值"},
        CommandLineCase{"UnitWithoutSequence", {"--unit", "SN1"}, 2, "", "须与 --sequence 同用"},
        CommandLineCase{"RepeatNotPositive",
                        {"--sequence", "x.csv", "--repeat", "0"},
                        2,
                        "",
                        "选项 --repeat 须为正整数：0"},
        CommandLineCase{"OnFailUnknown",
                        {"--sequence", "x.csv", "--on-fail", "later"},
                        2,
                        "",
                        "选项 --on-fail 须为 stop 或 continue"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- One test sequence, for a line's test executive -------------------------------------------

class StationSequence : public StationTest {
protected:
    void SetUp() override {
        WriteConfig();
        sim_.emplace(AppDir(), kPort,
                     std::vector<std::string>{"--noise", "0", "--transcript", TranscriptPath()});
    }
    // Runs the station on a sequence file of these rows (after the header) for this unit.
    void RunSequence(const std::string& rows, std::vector<std::string> options = {}) {
        testsupport::WriteFile(AppDir() + "seq.csv",
                               "step,voltage_V,current_A,seconds,settle_seconds,i_max_A\n" + rows);
        options.insert(options.begin(), {"--sequence", AppDir() + "seq.csv", "--unit", "SN-7"});
        station_.emplace(AppDir(), options);
    }
    std::string TranscriptPath() const { return AppDir() + "transcript.txt"; }
    std::string Transcript() const { return ReadFile(TranscriptPath()); }
};

// At 5 V the simulated 10 ohm load draws 0.5 A. A step that sets both sends them in two cycles,
// so its limits start after a settle time beyond them.
TEST_F(StationSequence, APassingRunSaysPassNamesItsReportAndEndsWithZero) {
    RunSequence("on,5.00,2.00,4,3,1.0\n");
    ASSERT_TRUE(station_->Exited(30s));
    EXPECT_TRUE(ExitedWith(station_->ExitStatus(), 0)) << Out() << Err();
    EXPECT_TRUE(OutSays("结论：PASS", 0ms)) << Out();
    ASSERT_TRUE(fs::exists(ReportPath())) << Out();
    EXPECT_EQ(nlohmann::json::parse(ReadFile(ReportPath()))["unit"], "SN-7");
    EXPECT_NE(Transcript().find("SOUR:CURR 2.00"), std::string::npos);
    EXPECT_NE(Transcript().find("SOUR:VOLT 5.00"), std::string::npos);
    EXPECT_EQ(ReadFile(AppDir() + "config.ini"), config_) << "the station never writes it";
}

TEST_F(StationSequence, ACurrentAboveItsLimitTripsTheSupplyAndEndsWithOne) {
    RunSequence("on,5.00,2.00,10,3,0.3\noff,0.00,,2,,\n", {"--operator", "张工"});
    ASSERT_TRUE(station_->Exited(30s));
    EXPECT_TRUE(ExitedWith(station_->ExitStatus(), 1)) << Out() << Err();
    EXPECT_TRUE(OutSays("结论：FAIL", 0ms)) << Out();
    // A line as each step begins and ends; the failed one names its limit and the reading.
    EXPECT_TRUE(OutSays("步骤 1/2 on 开始\n", 0ms)) << Out();
    EXPECT_TRUE(OutSays("步骤 1/2 on 结束：FAIL，电流上限 i_max_A 0.3 A，读数 0.5 A\n", 0ms))
        << Out();
    EXPECT_FALSE(OutSays("步骤 2/2", 0ms)) << "the trip ended the run before the second step";
    const nlohmann::json report = nlohmann::json::parse(ReadFile(ReportPath()));
    EXPECT_EQ(report["operator"], "张工");
    EXPECT_EQ(report["not_run"], nlohmann::json::parse(R"([{"step":"off","pass":1}])"));
    const std::string wire = Transcript();
    const std::size_t set = wire.find("SOUR:VOLT 5.00");
    ASSERT_NE(set, std::string::npos) << wire;
    EXPECT_NE(wire.find("SOUR:VOLT 0.00", set), std::string::npos) << wire;
    EXPECT_TRUE(fs::exists(ReportPath())) << Out();
}

// A SCPI supply switches its output: a step switches it on, and the trip switches it off before
// it sets 0 V.
TEST_F(StationTest, ASequenceTripSwitchesTheOutputOffOnASupplyThatHasASwitch) {
    const std::string port = std::to_string(testsupport::FreeLoopbackPort());
    WriteConfig("[supply]\r\ndriver=scpi\r\naddress=tcp:127.0.0.1:" + port + "\r\n");
    const std::string transcript = AppDir() + "transcript.txt";
    StartSim({"--family", "scpi", "--noise", "0", "--tcp", port, "--transcript", transcript});
    testsupport::WriteFile(AppDir() + "seq.csv",
                           "step,voltage_V,current_A,seconds,settle_seconds,i_max_A,output\n"
                           "on,5.00,2.00,12,5,0.3,1\n");
    station_.emplace(
        AppDir(), std::vector<std::string>{"--sequence", AppDir() + "seq.csv", "--unit", "SN-7"});
    ASSERT_TRUE(station_->Exited(30s));
    EXPECT_TRUE(ExitedWith(station_->ExitStatus(), 1)) << Out() << Err();
    const std::string wire = ReadFile(transcript);
    const std::size_t on = wire.find("OUTP ON");
    ASSERT_NE(on, std::string::npos) << wire;
    EXPECT_LT(wire.find("SOUR:VOLT 5.00"), on) << "on once the setpoints are set";
    const std::size_t off = wire.find("OUTP OFF", on);
    ASSERT_NE(off, std::string::npos) << wire;
    EXPECT_NE(wire.find("SOUR:VOLT 0.00", off), std::string::npos) << wire;
    const nlohmann::json report = nlohmann::json::parse(ReadFile(ReportPath()));
    EXPECT_EQ(report["supply"]["port"], "tcp:127.0.0.1:" + port) << "the link as configured";
}

TEST_F(StationSequence, ARefusedFileSendsNothingAndEndsWithTwo) {
    RunSequence("on,5,00,2.00,4,3,1.0\n");
    ASSERT_TRUE(station_->Exited(10s));
    EXPECT_TRUE(ExitedWith(station_->ExitStatus(), 2)) << Out() << Err();
    EXPECT_NE(Err().find("测试序列无法使用：第 2 行"), std::string::npos) << Err();
    EXPECT_EQ(Transcript().find("SOUR:"), std::string::npos) << Transcript();
}

// What keeps a run from starting ends with 2, never with a unit's FAIL, sends nothing and leaves
// no recording of the connect behind.
struct NotStartedCase {
    const char* name;
    std::string comInfo; // added to [com Info]
    std::vector<std::string> options;
    std::string err;
    std::string rows = "on,5.00,2.00,4,3,1.0\n";
};

void PrintTo(const NotStartedCase& c, std::ostream* out) {
    *out << c.name;
}

class StationSequenceNotStarted : public StationSequence,
                                  public ::testing::WithParamInterface<NotStartedCase> {};

TEST_P(StationSequenceNotStarted, EndsWithTwoAndSendsNothing) {
    WriteConfig(GetParam().comInfo);
    RunSequence(GetParam().rows, GetParam().options);
    ASSERT_TRUE(station_->Exited(10s));
    EXPECT_TRUE(ExitedWith(station_->ExitStatus(), 2)) << Out() << Err();
    EXPECT_NE(Err().find(GetParam().err), std::string::npos) << Err();
    EXPECT_EQ(Transcript().find("SOUR:"), std::string::npos) << Transcript();
    EXPECT_EQ(RecordingFiles(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Causes, StationSequenceNotStarted,
    ::testing::Values(NotStartedCase{"SpeedNotANumber", "baut=fast\r\n", {}, "采集站无法运行："},
                      NotStartedCase{"StepsTimesRepeatsOverflow",
                                     "",
                                     {"--repeat", "2000000000"},
                                     "步骤数乘以重复次数为 2000000000，超过上限 1000000"},
                      NotStartedCase{"AboveTheRating",
                                     "",
                                     {},
                                     "voltage_V 列：高于电源的额定电压 30 V",
                                     "on,50.00,2.00,4,3,1.0\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A sequence connects once: its failure promises no retry just before the run is given up.
TEST_F(StationTest, ASequenceWithoutASupplySaysOnceThatItCannotStart) {
    WriteConfig();
    testsupport::WriteFile(AppDir() + "seq.csv", "step,voltage_V,seconds\non,5.00,4\n");
    station_.emplace(
        AppDir(), std::vector<std::string>{"--sequence", AppDir() + "seq.csv", "--unit", "SN-7"});
    ASSERT_TRUE(station_->Exited(20s));
    EXPECT_TRUE(ExitedWith(station_->ExitStatus(), 2)) << Out() << Err();
    EXPECT_NE(Out().find("连接失败：串口设备不存在"), std::string::npos) << Out();
    EXPECT_EQ((Out() + Err()).find("重试"), std::string::npos) << Out() << Err();
    EXPECT_NE(Err().find("测试序列未能开始：电源无应答"), std::string::npos) << Err();
}

TEST_F(StationSequence, ASignalStopsTheRunTripsTheSupplyFirstAndEndsWithTwo) {
    RunSequence("on,5.00,2.00,60,1,1.0\n");
    ASSERT_TRUE(
        WaitUntil([&] { return Transcript().find("SOUR:VOLT 5.00") != std::string::npos; }, 20s));
    ASSERT_EQ(kill(station_->Pid(), SIGTERM), 0);
    ASSERT_TRUE(station_->Exited(5s));
    EXPECT_TRUE(ExitedWith(station_->ExitStatus(), 2)) << Out() << Err();
    EXPECT_TRUE(OutSays("结论：ABORTED", 0ms)) << Out();
    const std::string wire = Transcript();
    EXPECT_NE(wire.find("SOUR:VOLT 0.00", wire.find("SOUR:VOLT 5.00")), std::string::npos) << wire;
    EXPECT_TRUE(fs::exists(ReportPath())) << Out();
}

// An outside setpoint during a run is refused and never reaches the supply.
TEST_F(StationSequence, ARemoteCommandDuringTheRunIsRefusedAndNeverOnTheWire) {
    testsupport::MosquittoBroker broker;
    testsupport::MqttSubscriber controller(broker.Port(), "line/7/ack");
    WriteConfig(RemoteSections(broker));
    RunSequence("on,5.00,2.00,60,1,1.0\n");
    ASSERT_TRUE(
        WaitUntil([&] { return Transcript().find("SOUR:VOLT 5.00") != std::string::npos; }, 20s));
    ASSERT_TRUE(WaitUntil([&] { return broker.Log().find("line/7/set/#") != std::string::npos; }));
    testsupport::MqttPublishingClient commander(broker.Port());
    ASSERT_TRUE(commander.Publish("line/7/set/voltage", R"({"value": 12, "id": "outside"})"));
    ASSERT_TRUE(controller.WaitForCount("line/7/ack", 1));
    EXPECT_EQ(nlohmann::json::parse(controller.Payloads("line/7/ack").at(0))["code"],
              "sequence_running");
    ASSERT_EQ(kill(station_->Pid(), SIGTERM), 0);
    ASSERT_TRUE(station_->Exited(5s));
    EXPECT_EQ(Transcript().find("SOUR:VOLT 12.00"), std::string::npos) << Transcript();
}

// ---- A bench of supplies ---------------------------------------------------------------------

// config.ini's supply (the program's own family, named dut), a KA supply on another port, a SCPI
// supply on the LAN and a port with nothing behind it.
class StationBench : public StationTest {
protected:
    void SetUp() override {
        scpiPort_ = std::to_string(testsupport::FreeLoopbackPort());
        bench_ = "[supply 2]\r\nname=heater\r\nport=COM32\r\nbaud=9600\r\ndriver=ka\r\n"
                 "[supply 3]\r\nname=bias\r\naddress=tcp:127.0.0.1:" +
                 scpiPort_ +
                 "\r\ndriver=scpi\r\n"
                 "[supply 4]\r\nname=ghost\r\nport=COM39\r\nbaud=9600\r\ndriver=ka\r\n";
        testsupport::WriteFile(AppDir() + "bench.ini", bench_);
    }
    void StartSupplies() {
        StartSim();
        heater_.emplace(AppDir(), 32,
                        std::vector<std::string>{"--family", "ka", "--noise", "0", "--transcript",
                                                 AppDir() + "heater.txt"});
        bias_.emplace(AppDir(), 33,
                      std::vector<std::string>{"--family", "scpi", "--noise", "0", "--tcp",
                                               scpiPort_, "--transcript", AppDir() + "bias.txt"});
    }
    // The recording of the named supply, as it stands.
    reliability::RecordingFile RecordingOf(const std::string& name) const {
        for (const std::string& path : RecordingFiles())
            if (path.size() > name.size() + 5 &&
                path.compare(path.size() - name.size() - 5, std::string::npos,
                             "_" + name + ".csv") == 0)
                return reliability::ReadRecording(path);
        return {};
    }
    bool RowsOf(const std::string& name, std::size_t count) const {
        return WaitUntil([&] { return RecordingOf(name).rows.size() >= count; }, 15s);
    }

    std::string scpiPort_, bench_;
    std::optional<testsupport::SimProcess> heater_, bias_;
};

TEST_F(StationBench, EachSupplyRecordsAndSaysItsStateUnderItsNameWhileASilentOneRetries) {
    WriteConfig("[supply]\r\nname=dut\r\n");
    StartSupplies();
    StartStation();
    for (const char* line : {"[dut] 已识别电源：COM31", "[heater] 已识别电源：COM32，9600 波特",
                             "[bias] 已识别电源：tcp:127.0.0.1:", "[ghost] 连接失败："})
        ASSERT_TRUE(OutSays(line)) << line << "\n" << Out() << Err();
    // The silent one holds up none of the others: each records, in a file named by it.
    for (const char* name : {"dut", "heater", "bias"})
        ASSERT_TRUE(RowsOf(name, 3)) << name << "\n" << Out() << Err();
    EXPECT_EQ(RecordingOf("ghost").rows.size(), 0u);
    EndStation(SIGTERM);
    for (const char* line : {"[dut] 采集已停止。", "[heater] 采集已停止。", "[bias] 采集已停止。"})
        EXPECT_TRUE(OutSays(line, 0ms)) << line << "\n" << Out();
    for (const char* name : {"dut", "heater", "bias"})
        EXPECT_EQ(RecordingOf(name).tail, "") << name << ": every row whole at the end";
    EXPECT_EQ(ReadFile(AppDir() + "config.ini"), config_);
    EXPECT_EQ(ReadFile(AppDir() + "bench.ini"), bench_) << "the station never writes it";
}

// A section that cannot be driven is said with its line; the others run.
TEST_F(StationBench, ARefusedSectionIsSaidByItsLineAndTheOthersRun) {
    testsupport::WriteFile(AppDir() + "bench.ini",
                           "[supply 2]\r\nname=heater\r\nport=COM32\r\nbaud=9600\r\ndriver=ka\r\n"
                           "[supply 3]\r\nname=heater\r\nport=COM33\r\n");
    WriteConfig();
    StartSupplies();
    StartStation();
    ASSERT_TRUE(OutSays("[heater] 已识别电源：COM32")) << Out() << Err();
    ASSERT_TRUE(OutSays("[COM31] 已识别电源：COM31")) << "the first is named by its port" << Out();
    EXPECT_NE(Err().find("第 6 行"), std::string::npos) << Err();
    EXPECT_EQ(Out().find("COM33"), std::string::npos) << Out();
    EndStation(SIGTERM);
}

// One connection, a topic tree per supply: a command reaches only its own supply.
TEST_F(StationBench, EachSupplyPublishesAndTakesCommandsUnderItsOwnTopics) {
    testsupport::MosquittoBroker broker;
    testsupport::MqttSubscriber controller(broker.Port(), "line/7/#");
    WriteConfig("[supply]\r\nname=dut\r\n" + RemoteSections(broker));
    StartSupplies();
    StartStation();
    for (const char* topic : {"line/7/dut/reading", "line/7/heater/reading", "line/7/bias/reading"})
        ASSERT_TRUE(controller.WaitForCount(topic, 2)) << topic << "\n" << Out() << Err();
    ASSERT_TRUE(
        WaitUntil([&] { return broker.Log().find("line/7/heater/set/#") != std::string::npos; }));
    testsupport::MqttPublishingClient commander(broker.Port());
    ASSERT_TRUE(commander.Publish("line/7/heater/set/voltage", R"({"value": 7.5, "id": "h1"})"));
    ASSERT_TRUE(controller.WaitForCount("line/7/heater/ack", 1)) << Out();
    EXPECT_TRUE(nlohmann::json::parse(controller.Payloads("line/7/heater/ack").at(0))["accepted"]);
    EXPECT_TRUE(OutSays("[heater] 远程命令：remote:h1")) << Out();
    EXPECT_TRUE(WaitUntil([&] {
        return ReadFile(AppDir() + "heater.txt").find("VSET1:7.50") != std::string::npos;
    })) << ReadFile(AppDir() + "heater.txt");
    EXPECT_EQ(ReadFile(AppDir() + "bias.txt").find("7.50"), std::string::npos);
    EXPECT_EQ(controller.Payloads("line/7/dut/ack").size(), 0u);
    // The station's retained status lists every supply with its state.
    const nlohmann::json status =
        nlohmann::json::parse(controller.Payloads("line/7/status").back());
    ASSERT_EQ(status["supplies"].size(), 4u) << status.dump();
    EXPECT_EQ(status["supplies"][3]["name"], "ghost");
    EXPECT_NE(status["supplies"][3]["state"], "online");
    EndStation(SIGTERM);
}

TEST_F(StationBench, ASequenceRunsOnTheSupplyItNames) {
    WriteConfig("[supply]\r\nname=dut\r\n");
    StartSupplies();
    testsupport::WriteFile(AppDir() + "seq.csv",
                           "step,voltage_V,current_A,seconds\non,5.00,1.00,2\n");
    station_.emplace(AppDir(), std::vector<std::string>{"--sequence", AppDir() + "seq.csv",
                                                        "--unit", "SN-7", "--supply", "heater"});
    ASSERT_TRUE(station_->Exited(30s));
    EXPECT_TRUE(ExitedWith(station_->ExitStatus(), 0)) << Out() << Err();
    EXPECT_TRUE(OutSays("[heater] 结论：PASS", 0ms)) << Out();
    EXPECT_NE(ReadFile(AppDir() + "heater.txt").find("VSET1:5.00"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(ReadFile(ReportPath()))["supply"]["port"], "COM32");

    station_.emplace(AppDir(), std::vector<std::string>{"--sequence", AppDir() + "seq.csv",
                                                        "--supply", "nobody"});
    ASSERT_TRUE(station_->Exited(10s));
    EXPECT_TRUE(ExitedWith(station_->ExitStatus(), 2)) << Out() << Err();
    EXPECT_NE(Err().find("没有名为 nobody 的电源"), std::string::npos) << Err();
}

// ---- The language -----------------------------------------------------------------------------

// The lines of standard output and standard error that hold a Chinese character.
std::vector<std::string> ChineseLines(const std::string& output) {
    std::vector<std::string> found;
    std::size_t start = 0;
    while (start < output.size()) {
        const std::size_t end = std::min(output.find('\n', start), output.size());
        const std::string line = output.substr(start, end - start);
        if (testsupport::HasCjk(line))
            found.push_back(line);
        start = end + 1;
    }
    return found;
}

struct EnglishRunCase {
    const char* name;
    std::vector<std::string> options;
    std::string uiSection; // config.ini's [ui]
};

void PrintTo(const EnglishRunCase& c, std::ostream* out) {
    *out << c.name;
}

class StationInEnglish : public StationTest,
                         public ::testing::WithParamInterface<EnglishRunCase> {};

// A supply that is missing at first, refused settings and the run's end: every line English.
TEST_P(StationInEnglish, SaysEveryLineInEnglishRefusalsIncluded) {
    const EnglishRunCase& c = GetParam();
    WriteConfig(c.uiSection + "[record]\r\nenabled=x\r\n[mqtt]\r\nhost=127.0.0.1\r\nport=0\r\n");
    station_.emplace(AppDir(), c.options);
    ASSERT_TRUE(OutSays("Connection failed: ")) << Out() << Err();
    StartSim();
    ASSERT_TRUE(
        OutSays("Supply identified: " + kPortName + ", 115200 baud, model PSU3010N", kRetryLimit))
        << Out() << Err();
    EndStation(SIGTERM);
    EXPECT_NE(Out().find("The station has ended."), std::string::npos) << Out();
    EXPECT_NE(Err().find("config.ini [mqtt] port=0: is not a port number from 1 to 65535; no "
                         "MQTT messages are published."),
              std::string::npos)
        << Err();
    EXPECT_NE(Err().find("config.ini [record] enabled=x: "), std::string::npos) << Err();
    EXPECT_EQ(ChineseLines(Out() + Err()), std::vector<std::string>{}) << Out() << Err();
}

INSTANTIATE_TEST_SUITE_P(
    Language, StationInEnglish,
    ::testing::Values(EnglishRunCase{"TheOptionOverridesConfigIni",
                                     {"--language", "en"},
                                     "[ui]\r\nlanguage=zh\r\n"},
                      EnglishRunCase{"ConfigIniAlone", {}, "[ui]\r\nlanguage=en\r\n"},
                      EnglishRunCase{"TheOptionWithItsValueJoined", {"--language=en"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StationTest, ARefusedLanguageIsSaidInChineseWhichItThenSpeaks) {
    WriteConfig("[ui]\r\nlanguage=fr\r\n");
    StartSim();
    StartStation();
    ASSERT_TRUE(OutSays(identified)) << Out() << Err();
    EndStation(SIGTERM);
    EXPECT_EQ(testsupport::CountOf(
                  Err(), "config.ini [ui] language=fr：只能是 zh、en 或 system，界面使用中文。"),
              1u)
        << Err();
}

TEST_F(StationSequence, InEnglishSaysItsStepsAndWritesAnEnglishReport) {
    RunSequence("on,5.00,2.00,10,3,0.3\noff,0.00,,2,,\n", {"--language", "en"});
    ASSERT_TRUE(station_->Exited(30s));
    EXPECT_TRUE(ExitedWith(station_->ExitStatus(), 1)) << Out() << Err();
    EXPECT_TRUE(OutSays("Step 1/2 on begins\n", 0ms)) << Out();
    EXPECT_TRUE(
        OutSays("Step 1/2 on ends: FAIL, upper current limit i_max_A 0.3 A, reading 0.5 A\n", 0ms))
        << Out();
    EXPECT_TRUE(OutSays("Verdict: FAIL\n", 0ms)) << Out();
    EXPECT_EQ(ChineseLines(Out() + Err()), std::vector<std::string>{}) << Out() << Err();
    const std::string said = "Report: ";
    const std::size_t at = Out().find(said);
    ASSERT_NE(at, std::string::npos) << Out();
    std::string json = Out().substr(at + said.size());
    json.resize(json.find('\n'));
    const std::string html = ReadFile(json.substr(0, json.size() - 5) + ".html");
    EXPECT_NE(html.find("<h1>Test report</h1>"), std::string::npos) << html;
    EXPECT_FALSE(testsupport::HasCjk(html)) << html;
}

struct EnglishCommandLineCase {
    const char* name;
    std::vector<std::string> options;
    int exitCode;
    std::string out; // what standard output holds, in part
    std::string err; // what standard error holds, in part
};

void PrintTo(const EnglishCommandLineCase& c, std::ostream* out) {
    *out << c.name;
}

class StationCommandLineInEnglish : public StationTest,
                                    public ::testing::WithParamInterface<EnglishCommandLineCase> {};

TEST_P(StationCommandLineInEnglish, AnswersInEnglishOnly) {
    const EnglishCommandLineCase& c = GetParam();
    station_.emplace(AppDir(), c.options);
    ASSERT_TRUE(station_->Exited(10s));
    EXPECT_TRUE(ExitedWith(station_->ExitStatus(), c.exitCode)) << station_->ExitStatus();
    EXPECT_NE(Out().find(c.out), std::string::npos) << Out();
    EXPECT_NE(Err().find(c.err), std::string::npos) << Err();
    EXPECT_EQ(ChineseLines(Out() + Err()), std::vector<std::string>{}) << Out() << Err();
}

INSTANTIATE_TEST_SUITE_P(
    Options, StationCommandLineInEnglish,
    ::testing::Values(
        EnglishCommandLineCase{
            "Help", {"--language", "en", "--help"}, 0, "Usage: psu-station [options]\n", ""},
        EnglishCommandLineCase{"Unknown",
                               {"--port", "COM3", "--language", "en"},
                               2,
                               "",
                               "Unknown option: --port\n\nUsage: psu-station [options]\n"},
        EnglishCommandLineCase{"RepeatNotPositive",
                               {"--language", "en", "--sequence", "x.csv", "--repeat", "0"},
                               2,
                               "",
                               "The option --repeat needs a positive whole number: 0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StationTest, ALanguageNotOursIsRefusedAsAUsageError) {
    station_.emplace(AppDir(), std::vector<std::string>{"--language", "fr"});
    ASSERT_TRUE(station_->Exited(10s));
    EXPECT_TRUE(ExitedWith(station_->ExitStatus(), 2)) << station_->ExitStatus();
    EXPECT_EQ(Err().rfind("选项 --language 须为 zh 或 en：fr\n\n用法：", 0), 0u) << Err();
    EXPECT_EQ(Out(), "");
}

} // namespace

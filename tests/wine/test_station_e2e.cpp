// psu-station.exe run as a console program: a copy in a folder of its own whose config.ini names
// the answering psu-sim (COM41), identifying the supply and recording, then ended as Windows ends
// a console program, by a console control event. The same for each other supply family that
// [supply] names, on its psu-sim's COM port or, for SCPI, also on the loopback.
//
// How the event is sent is what Wine 8 does: the program runs in a console and a process group of
// its own, and the test attaches to that console and sends Ctrl+C to the group.
// GenerateConsoleCtrlEvent from the test's own console fails there (ERROR_INVALID_ACCESS), and
// Ctrl+Break to the group fails even from the program's console (ERROR_INVALID_HANDLE); on
// Windows both reach the handler, which treats the two alike.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Platform.h"
#include "reliability/RecordingFile.h"
#include "support/Language.h"
#include "support/MqttPublishingClient.h"
#include "support/MqttSubscriber.h"
#include "support/TestSupport.h"
#include "wine/ChineseFolder.h"
#include "wine/WineBench.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string ReadAll(const fs::path& path) {
    return testsupport::ReadFile(platform::Utf8Path(path));
}

// The run's recording, as it stands, of the one supply or of the bench's supply of that name;
// empty before there is one.
std::optional<reliability::RecordingFile> Recording(const fs::path& appDir,
                                                    const std::string& supplyName = "") {
    const std::wstring ending =
        (supplyName.empty() ? L"" : L"_" + platform::FilePath(supplyName).wstring()) + L".csv";
    std::error_code ec;
    for (fs::recursive_directory_iterator it(appDir / L"Data", ec), end; !ec && it != end;
         it.increment(ec))
        if (it->path().filename().wstring().ends_with(ending))
            return reliability::ReadRecording(platform::Utf8Path(it->path()));
    return std::nullopt;
}

bool HasRowWith(const reliability::RecordingFile& recording, const std::string& text) {
    return std::any_of(recording.rows.begin(), recording.rows.end(),
                       [&](const std::string& row) { return row.find(text) != std::string::npos; });
}

// The program in a console and a process group of its own, with its standard output and error in
// files; ended when the test leaves without having stopped it.
class StationProcess {
public:
    StationProcess(const fs::path& executable, const fs::path& outFile, const fs::path& errFile) {
        out_ = Inheritable(outFile);
        err_ = Inheritable(errFile);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = out_;
        startup.hStdError = err_;
        std::wstring commandLine = L"\"" + executable.wstring() + L"\"";
        const std::wstring folder = executable.parent_path().wstring();
        started_ = CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                  CREATE_NEW_CONSOLE | CREATE_NEW_PROCESS_GROUP, nullptr,
                                  folder.c_str(), &startup, &info_);
    }
    ~StationProcess() {
        if (started_) {
            if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT)
                TerminateProcess(info_.hProcess, 99);
            CloseHandle(info_.hThread);
            CloseHandle(info_.hProcess);
        }
        CloseHandle(out_);
        CloseHandle(err_);
    }
    bool Started() const { return started_; }
    // Ctrl+C as its console delivers it: this process joins that console, ignoring the event
    // itself, and sends it to the program's group.
    bool SendCtrlC() {
        FreeConsole();
        if (!AttachConsole(info_.dwProcessId))
            return false;
        SetConsoleCtrlHandler(nullptr, TRUE);
        return GenerateConsoleCtrlEvent(CTRL_C_EVENT, info_.dwProcessId);
    }
    // The exit code, or nothing when the program is still running after the limit.
    std::optional<DWORD> WaitForExit(std::chrono::milliseconds limit) {
        if (WaitForSingleObject(info_.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(info_.hProcess, &code);
        return code;
    }

private:
    static HANDLE Inheritable(const fs::path& file) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        return CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    HANDLE out_ = INVALID_HANDLE_VALUE;
    HANDLE err_ = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION info_{};
    bool started_ = false;
};

// A copy of the station in a folder named in Chinese with the given settings, run until it has
// identified its supply and recorded two readings.
class StationUnderWine : public ::testing::Test {
protected:
    // Starts the program and waits for its identified line with every fragment, then for two
    // recorded readings; a failed step ends the test.
    void RunUntilRecorded(const std::string& settings, const std::vector<std::string>& fragments) {
        Start(settings);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(testsupport::WaitUntil([&] { return Identified(fragments); }, 30s))
            << Out() << ReadAll(appDir / L"err.txt");
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] {
                const auto recording = Recording(appDir);
                return recording && recording->rows.size() >= 2;
            },
            30s));
    }

    // Copies the program, writes its settings (and bench.ini when given) and starts it.
    void Start(const std::string& settings, const std::string& benchFile = "") {
        station =
            testsupport::CopyIntoChineseFolder(temp.Path(), "psu-station.exe", PSU_STATION_EXE);
        appDir = station.parent_path();
        config = settings;
        testsupport::WriteFile(platform::Utf8Path(appDir / L"config.ini"), config);
        if (!benchFile.empty())
            testsupport::WriteFile(platform::Utf8Path(appDir / L"bench.ini"), benchFile);
        program =
            std::make_unique<StationProcess>(station, appDir / L"out.txt", appDir / L"err.txt");
        ASSERT_TRUE(program->Started()) << GetLastError();
    }

    // Ctrl+C, then the exit code and how long the end took; a program still running 20 s later
    // ends the test.
    std::pair<DWORD, std::chrono::milliseconds> EndWithCtrlC() {
        const auto sent = Clock::now();
        EXPECT_TRUE(program->SendCtrlC()) << GetLastError();
        const std::optional<DWORD> exitCode = program->WaitForExit(20s);
        EXPECT_TRUE(exitCode.has_value()) << "still running 20 s after Ctrl+C\n" << Out();
        return {exitCode.value_or(~DWORD{0}),
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent)};
    }

    std::string Out() const { return ReadAll(appDir / L"out.txt"); }

    // A line of the standard output says the text right after its time
    // ("[2026-12-14 12:48:58:344] ").
    bool Says(const std::string& text) const {
        return Out().find("] " + text) != std::string::npos;
    }

    // The identified line holds every fragment.
    bool Identified(const std::vector<std::string>& fragments) const {
        const std::string out = Out();
        const std::size_t at = out.find("已识别电源：");
        if (at == std::string::npos)
            return false;
        const std::string line = out.substr(at, out.find('\n', at) - at);
        return std::all_of(fragments.begin(), fragments.end(), [&](const std::string& fragment) {
            return line.find(fragment) != std::string::npos;
        });
    }

    testsupport::TempDir temp;
    fs::path station, appDir;
    std::string config;
    std::unique_ptr<StationProcess> program;
};

TEST_F(StationUnderWine, IdentifiesRecordsAndEndsCleanlyOnAConsoleControlEvent) {
    const char* port = std::getenv("PSU_WINE_ANSWERING");
    ASSERT_NE(port, nullptr) << "run through with-sims.sh";
    RunUntilRecorded("[com Info]\r\ncom=" + std::string(port) + "\r\nbaut=115200\r\n",
                     {"已识别电源：" + std::string(port) + "，115200 波特"});
    if (HasFatalFailure())
        return;

    const auto [exitCode, ended] = EndWithCtrlC();
    std::cout << "psu-station.exe: ended " << ended.count() << " ms after Ctrl+C\n";
    RecordProperty("end_ms", static_cast<int>(ended.count()));
    EXPECT_EQ(exitCode, 0u) << ReadAll(appDir / L"err.txt");
    EXPECT_NE(Out().find("采集站已结束。"), std::string::npos) << Out();

    const auto recording = Recording(appDir);
    ASSERT_TRUE(recording);
    EXPECT_TRUE(recording->startsWithHeader);
    EXPECT_EQ(recording->tail, "");
    EXPECT_GE(recording->rows.size(), 2u);
    EXPECT_EQ(ReadAll(appDir / L"config.ini"), config) << "the station writes no settings";
}

// With [ui] language=en every line is English: the refusal of a setting, the identified supply,
// the end.
TEST_F(StationUnderWine, InEnglishEveryLineIsEnglish) {
    const char* port = std::getenv("PSU_WINE_ANSWERING");
    ASSERT_NE(port, nullptr) << "run through with-sims.sh";
    Start("[com Info]\r\ncom=" + std::string(port) +
          "\r\nbaut=115200\r\n[ui]\r\nlanguage=en\r\n[record]\r\nenabled=yes\r\n");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return Says("Supply identified: " + std::string(port) + ", 115200 baud"); }, 30s))
        << Out() << ReadAll(appDir / L"err.txt");
    const auto [exitCode, ended] = EndWithCtrlC();
    EXPECT_EQ(exitCode, 0u);
    std::string said = Out() + ReadAll(appDir / L"err.txt");
    // The folder is named in Chinese on purpose: the operator's own name, not our text.
    const std::string folderSaid = "started, folder ";
    if (const std::size_t at = said.find(folderSaid); at != std::string::npos)
        said.erase(at + folderSaid.size(), said.find('\n', at) - at - folderSaid.size());
    EXPECT_NE(
        said.find("config.ini [record] enabled=yes: is not a whole number; recording stays on."),
        std::string::npos)
        << said;
    EXPECT_TRUE(Says("The station has ended.")) << said;
    EXPECT_FALSE(testsupport::HasCjk(said)) << said;
}

// Each other supply family as [supply] names it, on the port or the address the driver script
// serves it at.
struct StationFamily {
    const char* family;
    const char* where; // the variable naming its COM port, or its tcp: address
    const char* baud;
    const char* model;
};

class StationFamilyUnderWine : public StationUnderWine,
                               public ::testing::WithParamInterface<StationFamily> {};

TEST_P(StationFamilyUnderWine, IdentifiesWithItsDriverRecordsAndEnds) {
    const StationFamily& supply = GetParam();
    const char* where = std::getenv(supply.where);
    ASSERT_NE(where, nullptr) << "run through with-sims.sh";
    const bool socket = std::string(where).rfind("tcp:", 0) == 0;
    const std::string port = socket ? "COM1" : where;
    const std::string settings = "[com Info]\r\ncom=" + port + "\r\nbaut=" + supply.baud +
                                 "\r\n[supply]\r\ndriver=" + supply.family + "\r\n" +
                                 (socket ? "address=" + std::string(where) + "\r\n" : "");
    std::vector<std::string> fragments = {"型号 " + std::string(supply.model),
                                          "，驱动 " + std::string(supply.family)};
    // The line names the link as configured: the address, not a serial port.
    if (socket)
        fragments.push_back("已识别电源：" + std::string(where) + "，");
    RunUntilRecorded(settings, fragments);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(EndWithCtrlC().first, 0u) << ReadAll(appDir / L"err.txt");
    EXPECT_NE(Out().find("采集站已结束。"), std::string::npos) << Out();
}

const StationFamily kStationFamilies[] = {
    {"scpi", "PSU_WINE_SCPI", "115200", "PSU3010N"},
    {"scpi", "PSU_WINE_SCPI_TCP", "115200", "PSU3010N"},
    {"ka", "PSU_WINE_KA", "9600", "KA3005P"},
    {"hcs", "PSU_WINE_HCS", "9600", "HCS-3302"},
    {"dps", "PSU_WINE_DPS", "9600", "DPS5005"},
};

INSTANTIATE_TEST_SUITE_P(Families, StationFamilyUnderWine, ::testing::ValuesIn(kStationFamilies),
                         [](const auto& info) {
                             const std::string where = info.param.where;
                             return std::string(info.param.family) +
                                    (where.find("TCP") != std::string::npos ? "OverTcp" : "");
                         });

// One SCPI client's connection, a plain socket; every call waits at most 5 s.
class ScpiClient {
public:
    explicit ScpiClient(int port)
        : stream_(platform::ConnectTcp("127.0.0.1", std::to_string(port), 5000).stream) {}
    bool Connected() const { return stream_ != nullptr; }
    // The answer line of one message; empty when none came.
    std::string Ask(const std::string& message) {
        if (!stream_ || stream_->SendAll(message + "\n", 5000))
            return "";
        std::string received;
        const auto limit = Clock::now() + 5s;
        while (received.find('\n') == std::string::npos && Clock::now() < limit)
            if (stream_->Receive(received, 100))
                return "";
        return received.substr(0, received.find('\n'));
    }

private:
    std::unique_ptr<platform::TcpStream> stream_;
};

// The port the station says its SCPI server listens on; 0 before it has said so.
int ScpiPortSaid(const std::string& out) {
    const std::string said = "SCPI 服务在 127.0.0.1 端口 ";
    const std::size_t at = out.find(said);
    return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + said.size());
}

// The station's SCPI server over the Win32 sockets: a KA supply identified, set, read back and
// refused through it, the setting recorded as the supply's event.
TEST_F(StationUnderWine, AnswersScpiForItsSupplyOnTheLoopback) {
    const char* ka = std::getenv("PSU_WINE_KA");
    ASSERT_NE(ka, nullptr) << "run through with-sims.sh";
    RunUntilRecorded("[com Info]\r\ncom=" + std::string(ka) +
                         "\r\nbaut=9600\r\n[supply]\r\ndriver=ka\r\n[scpi]\r\n"
                         "listen=127.0.0.1:0\r\n",
                     {"型号 KA3005P"});
    if (HasFatalFailure())
        return;
    const int port = ScpiPortSaid(Out());
    ASSERT_GT(port, 0) << Out();
    ScpiClient client(port);
    ASSERT_TRUE(client.Connected());

    EXPECT_NE(client.Ask("*IDN?").find(",KA3005P,"), std::string::npos);
    // Before any setting, the setpoint the connect read from the supply.
    const std::string before = client.Ask("VOLT?");
    EXPECT_FALSE(before.empty() || before == "9.91E+37") << before;
    EXPECT_EQ(client.Ask("VOLT 5;*OPC?;VOLT?;SYST:ERR?"), "1;5;0,\"No error\"");
    EXPECT_EQ(client.Ask("VOLT 99;SYST:ERR?"), "-222,\"Data out of range\"");
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            const auto recording = Recording(appDir);
            return recording && HasRowWith(*recording, "scpi:127.0.0.1 SOUR:VOLT 5.00");
        },
        10s));

    EXPECT_EQ(EndWithCtrlC().first, 0u) << ReadAll(appDir / L"err.txt");
}

// The bench of four supplies in one station (WineBench.h), over one broker connection with remote
// control on.
class StationBenchUnderWine : public StationUnderWine {
protected:
    void SetUp() override {
        const std::optional<testsupport::WineBench> bench = testsupport::BenchOfTheDriverScript();
        ASSERT_TRUE(bench) << "run through with-sims.sh";
        const char* broker = std::getenv("PSU_WINE_BROKER_PORT");
        ASSERT_NE(broker, nullptr) << "run through with-broker.sh";
        brokerPort = std::atoi(broker);
        identified = {"[dut] 已识别电源：" + bench->ownPort + "，115200 波特，型号 ",
                      "[heater] 已识别电源：" + bench->kaPort + "，9600 波特，型号 KA3005P",
                      "[lab] 已识别电源：" + bench->lanAddress + "，型号 PSU3010N"};
        settings = bench->Settings() + "[mqtt]\r\nhost=127.0.0.1\r\nport=" + std::string(broker) +
                   "\r\nprefix=" + kPrefix + "\r\n[remote]\r\nenabled=1\r\ninsecure=1\r\n";
        benchFile = bench->BenchFile();
    }

    static constexpr const char* kPrefix = "wine/bench";
    int brokerPort = 0;
    // How each answering supply's identified line begins, in the bench's order.
    std::vector<std::string> identified;
    std::string settings, benchFile;
};

// The station's status while it runs: the supplies in the bench's order, the silent one waiting.
bool ListsTheBench(const std::string& payload) {
    const nlohmann::json status = nlohmann::json::parse(payload, nullptr, false);
    if (status.is_discarded() || !status.is_object())
        return false;
    const nlohmann::json expected = nlohmann::json::parse(
        R"({"state":"online","supplies":[{"name":"dut","state":"online"},)"
        R"({"name":"heater","state":"online"},{"name":"lab","state":"online"},)"
        R"({"name":"silent","state":"waiting"}]})");
    return status == expected;
}

TEST_F(StationBenchUnderWine, EachSupplyIsIdentifiedRecordedPublishedAndCommandedOnItsOwn) {
    const std::string prefix = kPrefix;
    testsupport::MqttSubscriber broker(brokerPort, prefix + "/#");
    Start(settings, benchFile);
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        return Says("电源 4 台：dut、heater、lab、silent。");
    })) << Out();
    for (std::size_t i = 0; i < identified.size(); ++i) {
        const std::string name = testsupport::kAnsweringBenchSupplies[i];
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] {
                const auto recording = Recording(appDir, name);
                return Says(identified[i]) && recording && recording->rows.size() >= 2 &&
                       !broker.Payloads(prefix + "/" + name + "/reading").empty();
            },
            30s))
            << name << "\n"
            << Out();
    }
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Says("[silent] 连接失败："); }, 30s)) << Out();
    EXPECT_TRUE(broker.WaitFor(
        [&](const std::vector<testsupport::ReceivedMessage>& messages) {
            return std::any_of(messages.begin(), messages.end(), [&](const auto& message) {
                return message.topic == prefix + "/status" && ListsTheBench(message.payload);
            });
        },
        10s));

    testsupport::MqttPublishingClient controller(brokerPort);
    ASSERT_TRUE(
        controller.Publish(prefix + "/heater/set/voltage", R"({"value": 5, "id": "wine-7"})"));
    ASSERT_TRUE(broker.WaitForCount(prefix + "/heater/ack", 1, 30s)) << Out();
    const nlohmann::json ack = nlohmann::json::parse(broker.Payloads(prefix + "/heater/ack")[0]);
    EXPECT_EQ(ack["id"], "wine-7");
    // The program's own line, which the KA driver puts on the wire as VSET1:5.00 (psu-sim's
    // transcript of the KA port shows it).
    EXPECT_EQ(ack["sent"], "SOUR:VOLT 5.00") << ack.dump();
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            const auto heater = Recording(appDir, "heater");
            return heater && HasRowWith(*heater, "remote:wine-7");
        },
        30s));

    EXPECT_EQ(EndWithCtrlC().first, 0u) << ReadAll(appDir / L"err.txt");
    EXPECT_NE(Out().find("采集站已结束。"), std::string::npos) << Out();
    const auto last = [&](const std::string& topic) {
        const std::vector<std::string> payloads = broker.Payloads(prefix + topic);
        return payloads.empty() ? std::string() : payloads.back();
    };
    // The station's own offline is its last message: everything it sent has arrived by then, and
    // the command reached the heater alone.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return last("/status") == "offline"; }));
    for (const char* other : {"dut", "lab", "silent"})
        EXPECT_TRUE(broker.Payloads(prefix + "/" + other + "/ack").empty()) << other;
    for (const std::string name : testsupport::kAnsweringBenchSupplies) {
        const auto recording = Recording(appDir, name);
        ASSERT_TRUE(recording) << name;
        EXPECT_TRUE(recording->startsWithHeader) << name;
        EXPECT_EQ(recording->tail, "") << name;
        EXPECT_EQ(HasRowWith(*recording, "remote:wine-7"), name == "heater") << name;
        EXPECT_EQ(last("/" + name + "/status"), "offline") << name;
    }
    EXPECT_FALSE(Recording(appDir, "silent"));
    EXPECT_TRUE(broker.Payloads(prefix + "/silent/reading").empty());
}

} // namespace

// psu-host.exe run as an operator runs it: copied into a folder named in Chinese, connected to the
// simulated supply on COM41, a setpoint sent, closed; and connected to each other supply family
// that [supply] names, polling and recording, closed. The code page is the one the environment
// gives Wine (the test runs under 936 and 1252). The controls are reached by their places in the
// window, which the layout fixes.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "support/TestSupport.h"
#include "wine/ChineseFolder.h"
#include "wine/WineBench.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Client coordinates of the controls' centres (group box or panel origin plus the control's).
constexpr POINT kConnect{7 + 356 + 39, 0 + 23 + 17};
constexpr POINT kVoltageUpArrow{7 + 286 + 81 - 8, 88 + 45 + 7};
constexpr POINT kSetVoltage{7 + 371 + 28, 88 + 44 + 14};
// A bench's window: a tab strip above the panel (of the client size below), a tab per supply and
// the overview's last; 全部连接 at the overview's top left, below the strip.
constexpr int kPanelWidth = 945;
constexpr int kPanelHeight = 564;
constexpr int kBenchTabs = 5;
constexpr POINT kConnectAll{7 + 50, 8 + 16};

std::string ReadAll(const fs::path& path) {
    return testsupport::ReadFile(platform::Utf8Path(path));
}

// The files under the folder whose names end in the suffix.
std::vector<fs::path> FilesEndingIn(const fs::path& folder, const std::wstring& suffix) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::wstring name = it->path().filename().wstring();
        if (name.size() >= suffix.size() && name.ends_with(suffix))
            found.push_back(it->path());
    }
    return found;
}

// The recording's reading rows: those with a sample number; of the files whose names end so.
std::vector<std::string> ReadingRows(const fs::path& appDir, const std::wstring& ending = L".csv") {
    std::vector<std::string> rows;
    for (const fs::path& csv : FilesEndingIn(appDir / "Data", ending)) {
        std::istringstream lines(ReadAll(csv));
        std::string line;
        std::getline(lines, line); // the header
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string time, sample;
            std::getline(fields, time, ',');
            std::getline(fields, sample, ',');
            if (!sample.empty())
                rows.push_back(line);
        }
    }
    return rows;
}

// Seconds and milliseconds of a row's time ("2026-12-13T09:41:07.250+08:00") as milliseconds
// since midnight.
long MillisecondsOfDay(const std::string& row) {
    const std::size_t t = row.find('T');
    const int hour = std::stoi(row.substr(t + 1, 2));
    const int minute = std::stoi(row.substr(t + 4, 2));
    const int second = std::stoi(row.substr(t + 7, 2));
    const int millisecond = std::stoi(row.substr(t + 10, 3));
    return ((hour * 60L + minute) * 60L + second) * 1000L + millisecond;
}

struct FindWindowOf {
    DWORD processId;
    const wchar_t* title; // null: the main window, which no other window owns
    HWND found = nullptr;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<FindWindowOf*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId || !IsWindowVisible(window))
        return TRUE;
    wchar_t title[64] = L"";
    GetWindowTextW(window, title, 64);
    if (search->title ? std::wstring(title) == search->title
                      : GetWindow(window, GW_OWNER) == nullptr) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND VisibleWindowOf(DWORD processId, const wchar_t* title = nullptr) {
    FindWindowOf search{processId, title};
    EnumWindows(&MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Turns the mouse wheel toward the user over the point, notch by notch: over a tab strip each
// notch shows the next tab, and the last one stays. Wheel messages carry screen coordinates.
void WheelDown(HWND window, POINT at, int notches) {
    ClientToScreen(window, &at);
    for (int i = 0; i < notches; ++i)
        PostMessageW(window, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)),
                     MAKELPARAM(at.x, at.y));
}

void Click(HWND window, POINT at) {
    const LPARAM where = MAKELPARAM(at.x, at.y);
    PostMessageW(window, WM_MOUSEMOVE, 0, where);
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, where);
    PostMessageW(window, WM_LBUTTONUP, 0, where);
}

// The program, started in its folder with its standard error in a file; ended when the test
// leaves without having closed it.
class HostProcess {
public:
    HostProcess(const fs::path& executable, const fs::path& errorFile) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        error_ = CreateFileW(errorFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdError = error_;
        startup.hStdOutput = error_;
        std::wstring commandLine = L"\"" + executable.wstring() + L"\"";
        const std::wstring folder = executable.parent_path().wstring();
        started_ = CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                  nullptr, folder.c_str(), &startup, &info_);
    }
    ~HostProcess() {
        if (started_) {
            if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT)
                TerminateProcess(info_.hProcess, 99);
            CloseHandle(info_.hThread);
            CloseHandle(info_.hProcess);
        }
        CloseHandle(error_);
    }
    bool Started() const { return started_; }
    DWORD Id() const { return info_.dwProcessId; }
    // The exit code, or nothing when the program is still running after the limit.
    std::optional<DWORD> WaitForExit(std::chrono::milliseconds limit) {
        if (WaitForSingleObject(info_.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(info_.hProcess, &code);
        return code;
    }

private:
    HANDLE error_ = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION info_{};
    bool started_ = false;
};

// A copy of the program in a folder named in Chinese with the given settings, started until its
// window shows.
class HostEndToEnd : public ::testing::Test {
protected:
    // Writes config.ini, starts the program and waits for its window; a failed step ends the test.
    void Launch(const std::string& settings, const std::string& benchFile = "") {
        host = testsupport::CopyIntoChineseFolder(temp.Path(), "psu-host.exe", PSU_HOST_EXE);
        appDir = host.parent_path();
        std::ofstream(appDir / L"config.ini", std::ios::binary) << settings;
        if (!benchFile.empty())
            std::ofstream(appDir / L"bench.ini", std::ios::binary) << benchFile;
        const auto launched = Clock::now();
        program = std::make_unique<HostProcess>(host, appDir / L"stderr.txt");
        ASSERT_TRUE(program->Started()) << GetLastError();
        // The first window program in a fresh Wine prefix also waits for Wine's own desktop to
        // start.
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] { return (window = VisibleWindowOf(program->Id())); }, std::chrono::seconds(60)));
        const auto mapped =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - launched);
        std::cout << "psu-host.exe: window mapped " << mapped.count() << " ms after the start\n";
        RecordProperty("startup_ms", static_cast<int>(mapped.count()));
    }

    // Presses 连接 and waits for as many recorded readings.
    void ConnectUntilRecorded(std::size_t readings) {
        Click(window, kConnect);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return ReadingRows(appDir).size() >= readings; },
                                           std::chrono::seconds(30)))
            << ReadAll(appDir / L"stderr.txt");
    }

    // Closes the window as the system does and expects the program to end with code 0.
    void CloseAndExpectACleanEnd() {
        PostMessageW(window, WM_CLOSE, 0, 0);
        const std::optional<DWORD> exitCode = program->WaitForExit(std::chrono::seconds(20));
        ASSERT_TRUE(exitCode.has_value()) << "still running after the close\n"
                                          << ReadAll(appDir / L"stderr.txt");
        EXPECT_EQ(*exitCode, 0u) << ReadAll(appDir / L"stderr.txt");
    }

    testsupport::TempDir temp;
    fs::path host, appDir;
    std::unique_ptr<HostProcess> program;
    HWND window = nullptr;
};

TEST_F(HostEndToEnd, InAChineseFolderItConnectsPollsSendsASetpointRecordsLogsSavesAndCloses) {
    const char* port = std::getenv("PSU_WINE_ANSWERING");
    ASSERT_NE(port, nullptr) << "run through with-sims.sh";
    // Lower case on purpose: the connect's save writes the drop-down's text, "COM41".
    const std::string lowerPort = "com" + std::string(port).substr(3);
    Launch("[com Info]\r\ncom=" + lowerPort + "\r\nbaut=115200\r\n");
    if (HasFatalFailure())
        return;
    ConnectUntilRecorded(3);
    if (HasFatalFailure())
        return;
    for (int i = 0; i < 3; ++i)
        Click(window, kVoltageUpArrow);
    Click(window, kSetVoltage);
    const auto setpointRecorded = [&] {
        for (const fs::path& csv : FilesEndingIn(appDir / "Data", L".csv"))
            if (ReadAll(csv).find("SOUR:VOLT 0.03") != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(testsupport::WaitUntil(setpointRecorded, std::chrono::seconds(30)));
    CloseAndExpectACleanEnd();

    const std::vector<std::string> rows = ReadingRows(appDir);
    ASSERT_GE(rows.size(), 3u);
    for (std::size_t i = 1; i < 3; ++i)
        EXPECT_GE(MillisecondsOfDay(rows[i]) - MillisecondsOfDay(rows[i - 1]), 900)
            << rows[i - 1] << "\n"
            << rows[i];
    const std::vector<fs::path> logs = FilesEndingIn(appDir / "Log", L".log");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(ReadAll(logs.front()).find("rece:"), std::string::npos);
    EXPECT_NE(ReadAll(appDir / L"config.ini").find("com=" + std::string(port)), std::string::npos);
}

// [ui] language=en: the window's title in English, and the program connects, records and closes
// as in Chinese.
TEST_F(HostEndToEnd, InEnglishTheWindowSpeaksEnglishConnectsRecordsAndCloses) {
    const char* port = std::getenv("PSU_WINE_ANSWERING");
    ASSERT_NE(port, nullptr) << "run through with-sims.sh";
    Launch("[com Info]\r\ncom=" + std::string(port) + "\r\nbaut=115200\r\n[ui]\r\nlanguage=en\r\n");
    if (HasFatalFailure())
        return;
    wchar_t title[64] = L"";
    GetWindowTextW(window, title, 64);
    EXPECT_EQ(std::wstring(title), L"Adjustable DC Power Supply Host");
    ConnectUntilRecorded(2);
    if (HasFatalFailure())
        return;
    CloseAndExpectACleanEnd();
}

// Each other supply family as [supply] names it, on the port or the address the driver script
// serves it at.
struct HostFamily {
    const char* family;
    const char* where; // the variable naming its COM port, or its tcp: address
    const char* baud;
};

class HostFamilyEndToEnd : public HostEndToEnd, public ::testing::WithParamInterface<HostFamily> {};

TEST_P(HostFamilyEndToEnd, ConnectsWithItsDriverRecordsAndCloses) {
    const HostFamily& supply = GetParam();
    const char* where = std::getenv(supply.where);
    ASSERT_NE(where, nullptr) << "run through with-sims.sh";
    const bool socket = std::string(where).rfind("tcp:", 0) == 0;
    const std::string port = socket ? "COM1" : where;
    Launch("[com Info]\r\ncom=" + port + "\r\nbaut=" + supply.baud + "\r\n[supply]\r\ndriver=" +
           supply.family + "\r\n" + (socket ? "address=" + std::string(where) + "\r\n" : ""));
    if (HasFatalFailure())
        return;
    ConnectUntilRecorded(2);
    if (HasFatalFailure())
        return;
    CloseAndExpectACleanEnd();
}

const HostFamily kHostFamilies[] = {
    {"scpi", "PSU_WINE_SCPI", "115200"}, {"scpi", "PSU_WINE_SCPI_TCP", "115200"},
    {"ka", "PSU_WINE_KA", "9600"},       {"hcs", "PSU_WINE_HCS", "9600"},
    {"dps", "PSU_WINE_DPS", "9600"},
};

INSTANTIATE_TEST_SUITE_P(Families, HostFamilyEndToEnd, ::testing::ValuesIn(kHostFamilies),
                         [](const auto& info) {
                             const std::string where = info.param.where;
                             return std::string(info.param.family) +
                                    (where.find("TCP") != std::string::npos ? "OverTcp" : "");
                         });

// The bench of four supplies (WineBench.h) in the window: a tab strip above the first supply's
// panel, the overview's 全部连接 connecting each supply, the silent one said in its row (no box
// holds the others up), and each answering supply recording on its own.
TEST_F(HostEndToEnd, ABenchConnectsEverySupplyFromTheOverviewAndEachRecords) {
    const std::optional<testsupport::WineBench> bench = testsupport::BenchOfTheDriverScript();
    ASSERT_TRUE(bench) << "run through with-sims.sh";
    Launch(bench->Settings(), bench->BenchFile());
    if (HasFatalFailure())
        return;
    RECT client{};
    GetClientRect(window, &client);
    const int strip = client.bottom - kPanelHeight;
    ASSERT_GT(strip, 0) << "no tab strip above the panel";
    const auto recordedBy = [&](const std::string& name) {
        return ReadingRows(appDir, L"_" + platform::FilePath(name).wstring() + L".csv").size();
    };
    // The window centres itself once it shows, and a wheel message is placed on the screen: the
    // tab and the press are tried again until the first supply records. Neither does anything
    // twice: the wheel stays on the last tab, and 全部连接 leaves a connected supply alone; on a
    // supply's tab the press lands on the empty top of its first group.
    for (int round = 0; round < 3 && recordedBy("dut") == 0; ++round) {
        WheelDown(window, {kPanelWidth / 2, strip / 2}, kBenchTabs);
        Click(window, {kConnectAll.x, strip + kConnectAll.y});
        testsupport::WaitUntil([&] { return recordedBy("dut") > 0; }, std::chrono::seconds(20));
    }
    for (const std::string name : testsupport::kAnsweringBenchSupplies) {
        const std::size_t before = recordedBy(name);
        EXPECT_GT(before, 0u) << name;
        EXPECT_TRUE(testsupport::WaitUntil([&] { return recordedBy(name) > before; },
                                           std::chrono::seconds(30)))
            << name;
    }
    EXPECT_TRUE(FilesEndingIn(appDir / "Data", L"_silent.csv").empty());
    EXPECT_EQ(VisibleWindowOf(program->Id(), L"提示"), nullptr) << "a box for the silent supply";
    CloseAndExpectACleanEnd();
}

} // namespace

// The Win32 serial layer against psu-sim, as Wine serves it: the driver script links one psu-sim
// per COM port into the prefix and names them in the environment.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/uCheckAll.h"
#include "support/GlobalsGuard.h"
#include "support/LogCount.h"
#include "support/TestSupport.h"

namespace {

// What the driver set up; an empty text when the test runs without it.
std::string Given(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

class SerialUnderWine : public ::testing::Test {
protected:
    void SetUp() override {
        if (Given("PSU_WINE_ANSWERING").empty())
            GTEST_SKIP() << "run through with-sims.sh, which starts the supplies";
        AppDir = dir.Path();
    }

    std::string Transact(const std::string& port, const std::string& command,
                         const std::string& baud = "115200") {
        std::string reply = "stale";
        ComTransact(PortNumberText(port), baud, command, true, reply);
        return reply;
    }

    testsupport::GlobalsGuard globals;
    testsupport::TempDir dir;
};

TEST_F(SerialUnderWine, IdentityReadingsAndSetpointsRoundTripAndAreLogged) {
    const std::string port = Given("PSU_WINE_ANSWERING");
    const std::string identity = Transact(port, "*IDN?");
    EXPECT_EQ(identity.rfind("PSU,SIM,1,SN", 0), 0u) << identity;
    EXPECT_EQ(LastTransactCause().failure, TransactFailure::None);
    EXPECT_EQ(Transact(port, "SOUR:APPLY M2"), "OK");
    EXPECT_EQ(Transact(port, "READ:ALL?"), "12.00,1.20,14.40");
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(Transact(port, "READ:ALL?"), "12.00,1.20,14.40") << "round trip " << i;

    const std::string log = testsupport::LogText(AppDir, "comm");
    EXPECT_EQ(testsupport::CountOf(log, "] rece:"), 23u);
    EXPECT_EQ(testsupport::CountOf(log, "] rece:12.00,1.20,14.40"), 21u);
    EXPECT_EQ(testsupport::LogCount(AppDir, "COMM", "send bad."), 0u);
    std::printf("the comm log of this run begins:\n%s",
                log.substr(0, log.find("\n", 200) + 1).c_str());
}

TEST_F(SerialUnderWine, ASilentSupplyEndsTheWaitAtTheLimit) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Transact(Given("PSU_WINE_SILENT"), "READ:ALL?"), "");
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_EQ(LastTransactCause().failure, TransactFailure::NoReply);
    // The limit is one second; the upper bound only shows that the wait ended.
    EXPECT_GE(waited.count(), 990);
    EXPECT_LT(waited.count(), 3000);
    EXPECT_EQ(testsupport::LogText(AppDir, "comm"), "");
}

// That supply answers after half a second; the driver ends it once the marker file appears, so
// that it goes while the transaction waits for its reply, and its device goes with it.
TEST_F(SerialUnderWine, AVanishedPortEndsTheWaitAndIsThenMissing) {
    const std::string port = Given("PSU_WINE_VANISHING");
    ASSERT_EQ(Transact(port, "*IDN?").rfind("PSU,SIM", 0), 0u);
    testsupport::WriteFile(Given("PSU_WINE_VANISH_MARKER"), "now");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Transact(port, "*IDN?"), "");
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    std::printf("the transaction the port vanished in: %s after %lld ms\n",
                DescribeTransactCause(LastTransactCause()).c_str(),
                static_cast<long long>(waited.count()));
    // Wine does not hand a pseudo-terminal's hang-up on to the program, so there the wait runs to
    // the limit; a real adapter pulled out fails the read at once instead (the port is lost).
    const TransactFailure failure = LastTransactCause().failure;
    EXPECT_TRUE(failure == TransactFailure::NoReply || failure == TransactFailure::PortLost);
    EXPECT_LT(waited.count(), 3000);
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        Transact(port, "*IDN?");
        return LastTransactCause().failure == TransactFailure::DeviceMissing;
    })) << DescribeTransactCause(LastTransactCause());
    EXPECT_EQ(LastTransactCause().devicePath, "\\\\.\\" + port);
}

TEST_F(SerialUnderWine, ABaudRateTheTableLacksIsRefusedBeforeAnythingIsSent) {
    const std::string port = Given("PSU_WINE_ANSWERING");
    EXPECT_EQ(Transact(port, "*IDN?", "12345"), "");
    EXPECT_EQ(LastTransactCause().failure, TransactFailure::SettingsRefused);
    // The port is free again and the supply got nothing half-sent.
    EXPECT_EQ(Transact(port, "READ:ALL?").empty(), false);
}

TEST_F(SerialUnderWine, DiscoveryFindsTheRegisteredPortInOrder) {
    const std::vector<SerialPortInfo> ports = ListSerialPorts();
    const std::string port = Given("PSU_WINE_ANSWERING");
    const auto found = std::find_if(ports.begin(), ports.end(),
                                    [&](const SerialPortInfo& info) { return info.name == port; });
    ASSERT_NE(found, ports.end()) << "the registry's serial map lacks " << port;
    EXPECT_EQ(found->devicePath, "\\\\.\\" + port);
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end(), [](const auto& a, const auto& b) {
        return std::stoi(a.name.substr(3)) < std::stoi(b.name.substr(3));
    }));
}

} // namespace

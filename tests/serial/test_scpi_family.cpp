// The SCPI driver against psu-sim's SCPI family over a pseudo-terminal: the lines it sends are
// understood, the replies it reads are the supply's state, and refusals come back as errors.

#include <gtest/gtest.h>

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "FamilyOnSim.h"
#include "common/Errors.h"
#include "drivers/ModelTable.h"
#include "drivers/ScpiDriver.h"
#include "drivers/SerialLink.h"
#include "drivers/SupplySettings.h"
#include "support/GlobalsGuard.h"
#include "support/TestSupport.h"
#include "support/posix/MqttBroker.h"
#include "support/posix/Process.h"

namespace {

class ScpiFamily : public FamilyOnSim<drivers::ScpiDriver> {
protected:
    // The driver gets no channel number here, unlike the one built with 2 in
    // AChannelTheSupplyLacksEndsTheRatings; the simulator speaks at 115200 baud.
    ScpiFamily()
        : FamilyOnSim(41, {"--family", "scpi", "--noise", "0"}, "115200",
                      drivers::ScpiDriver{std::nullopt}) {}
};

TEST_F(ScpiFamily, IdentifiesAndAsksForTheRatings) {
    std::optional<drivers::SupplyInfo> info = driver.Identify(link);
    ASSERT_TRUE(info);
    driver.TakeRatings(*info, link);
    EXPECT_EQ(info->maker, "SIM");
    EXPECT_EQ(info->fields.model, "PSU3010N");
    EXPECT_EQ(info->fields.serialNumber.substr(0, 2), "SN");
    EXPECT_EQ(info->fields.version, "1.0");
    EXPECT_EQ(info->rating.ratedVoltage, 30);
    EXPECT_EQ(info->rating.ratedCurrent, 10);
}

TEST_F(ScpiFamily, SettingsOutputAndMemoriesShowInTheReadings) {
    EXPECT_EQ(Poll().outputOn, false);
    // Before any setting the output is off and the voltage reads zero, written with three
    // decimals.
    EXPECT_EQ(Poll().texts.voltage, "0.000");

    EXPECT_EQ(driver.Send("SOUR:VOLT 5.00", link), "OK");
    EXPECT_EQ(driver.Send("SOUR:CURR 1.00", link), "OK");
    EXPECT_EQ(driver.Send("OUTP ON", link), "OK");
    drivers::PolledReading reading = Poll();
    EXPECT_EQ(reading.outputOn, true);
    EXPECT_EQ(reading.texts.voltage, "5.000");
    // 5 V gives 0.5 A, well under the 1 A limit, so the output holds its voltage; power is 5 × 0.5
    // = 2.5 W.
    EXPECT_EQ(reading.texts.current, "0.500");
    EXPECT_EQ(reading.texts.power, "2.500");

    // Memory 2 holds 12 V and 2 A: constant voltage into the load.
    EXPECT_EQ(driver.Send("SOUR:APPLY M2", link), "OK");
    // 12 V from memory 2 draws 1.2 A from the same load, under the memory's 2 A limit.
    EXPECT_EQ(Poll().texts.current, "1.200");

    EXPECT_EQ(driver.Send("OUTP OFF", link), "OK");
    EXPECT_EQ(Poll().texts.voltage, "0.000");
}

TEST_F(ScpiFamily, ARefusedSettingRepliesWithTheSupplysErrorAndAForeignLineIsNotSent) {
    // A value beyond the rating gets the supply's error text back from Send instead of "OK".
    EXPECT_EQ(driver.Send("SOUR:VOLT 99.00", link), "-224,\"Illegal parameter value\"");
    EXPECT_EQ(driver.Send("SOUR:APPLY M7", link), "-224,\"Illegal parameter value\"");
    // READ:ALL? is not a setting line, so Send returns nothing rather than passing it to the
    // supply.
    EXPECT_EQ(driver.Send("READ:ALL?", link), std::nullopt);
    // The error queue was read empty by each confirmation.
    EXPECT_EQ(link.Transact("SYST:ERR?"), "0,\"No error\"");
}

// The simulator keeps the thresholds (10 % above the ratings at first), refuses one beyond that,
// and switches the output off once it is beyond one.
TEST_F(ScpiFamily, ThresholdsAreStoredAnsweredAndTripTheOutput) {
    // The first thresholds are 10 % above the 30 V and 10 A ratings: 33 V and 11 A.
    std::optional<drivers::ProtectionLimits> limits = driver.Protection(link);
    ASSERT_TRUE(limits);
    EXPECT_DOUBLE_EQ(limits->volts, 33);
    EXPECT_DOUBLE_EQ(limits->amperes, 11);

    EXPECT_EQ(driver.Send("SOUR:VOLT:PROT 8.00", link), "OK");
    // 40 A is beyond the 11 A allowed, so it is refused and the current threshold stays at 11 A,
    // as the query below shows.
    EXPECT_EQ(driver.Send("SOUR:CURR:PROT 40.00", link), "-224,\"Illegal parameter value\"");
    // A lowercase long form with a leading colon reads the same stored threshold as the short
    // form.
    EXPECT_EQ(link.Transact(":volt:protection?"), "8.000");
    EXPECT_EQ(link.Transact("CURR:PROT?"), "11.000");

    EXPECT_EQ(driver.Send("SOUR:VOLT 12.00", link), "OK");
    EXPECT_EQ(driver.Send("SOUR:CURR 2.00", link), "OK");
    EXPECT_EQ(driver.Send("OUTP ON", link), "OK");
    // 12 V is beyond the 8 V voltage threshold set above, so switching on trips the output
    // straight back off.
    EXPECT_EQ(Poll().outputOn, false);
    EXPECT_EQ(driver.Send("SOUR:CURR:PROT 0.50", link), "OK");
    EXPECT_EQ(driver.Send("SOUR:VOLT:PROT 30.00", link), "OK");
    EXPECT_EQ(driver.Send("OUTP ON", link), "OK");
    // With the voltage threshold raised to 30 V, the 1.2 A that 12 V draws now trips the 0.5 A
    // current threshold instead.
    EXPECT_EQ(Poll().outputOn, false) << "1.2 A is beyond 0.5 A";
}

TEST_F(ScpiFamily, TheSimulatorTakesLongFormsInAnyCase) {
    // Long forms with their optional parts, and lowercase short forms, are each accepted; the
    // queries after it read back what they set and an empty error queue.
    EXPECT_TRUE(link.Post(":SOURce:VOLTage:LEVel:IMMediate 7.5"));
    EXPECT_TRUE(link.Post("outp:stat on"));
    EXPECT_EQ(link.Transact("volt?"), "7.500");
    EXPECT_EQ(link.Transact(":OUTPut:STATe?"), "1");
    EXPECT_EQ(link.Transact(":SYSTem:ERRor:NEXT?"), "0,\"No error\"");
}

TEST_F(ScpiFamily, TheSimulatorAnswersACompoundMessageInOneReply) {
    // A unit without a leading colon continues the path of the one before; a common command
    // keeps it.
    EXPECT_EQ(link.Transact("SOUR:VOLT 5;CURR 1;:OUTP ON;*OPC?;:MEAS:VOLT?;CURR?"),
              "1;5.000;0.500");
    EXPECT_EQ(link.Transact("SYST:ERR?"), "0,\"No error\"");
    // The unknown header ends the answers after the first and leaves -113 in the error queue for
    // the next SYST:ERR?.
    EXPECT_EQ(link.Transact("MEAS:VOLT?;BOGUS?"), "5.000");
    EXPECT_EQ(link.Transact("SYST:ERR?"), "-113,\"Undefined header\"");
}

TEST_F(ScpiFamily, OnceTheRatingsAreTakenAPollIsOneCompoundExchange) {
    std::optional<drivers::SupplyInfo> info = driver.Identify(link);
    ASSERT_TRUE(info);
    driver.TakeRatings(*info, link);
    EXPECT_EQ(driver.Send("SOUR:VOLT 5.00", link), "OK");
    EXPECT_EQ(driver.Send("OUTP ON", link), "OK");
    const drivers::PolledReading reading = Poll();
    EXPECT_EQ(reading.texts.voltage, "5.000");
    EXPECT_EQ(reading.texts.current, "0.500");
    EXPECT_EQ(reading.outputOn, true);
    // The reply as the comm log has it: the three answers in one.
    std::string logged;
    // The log files are found by walking the whole Log directory under the temp dir, and every
    // regular file is joined into one text to search.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path() + "Log"))
        if (entry.is_regular_file())
            logged += testsupport::ReadFile(entry.path().string());
    // Voltage, current and output state come back as one line, separated by semicolons, after the
    // ratings are taken.
    EXPECT_NE(logged.find("rece:5.000;0.500;1\r\n"), std::string::npos) << logged;
}

TEST_F(ScpiFamily, AChannelTheSupplyLacksEndsTheRatings) {
    // The simulator has one channel, so asking for channel 2 identifies fine but throws
    // EConvertError once the ratings are taken.
    drivers::ScpiDriver second(2);
    std::optional<drivers::SupplyInfo> info = second.Identify(link);
    ASSERT_TRUE(info);
    EXPECT_THROW(second.TakeRatings(*info, link), EConvertError);
}

} // namespace

namespace {

// A LAN supply's raw socket: the same driver over a connection that stays open, and is made again
// once the supply is back.
TEST(ScpiOverTcp, SpeaksOverTheSocketAndConnectsAgainAfterTheSupplyWasGone) {
    testsupport::GlobalsGuard globals;
    testsupport::TempDir dir;
    // The simulator listens on a free loopback port instead of a pseudo-terminal, and PortName
    // gives the "tcp:" form that MakeLink reads.
    const std::string port = std::to_string(testsupport::FreeLoopbackPort());
    const std::vector<std::string> options = {"--family", "scpi", "--noise", "0", "--tcp", port};
    auto sim = std::make_unique<testsupport::SimProcess>(dir.Path(), 43, options);
    EXPECT_EQ(sim->PortName(), "tcp:127.0.0.1:" + port);
    std::shared_ptr<drivers::ILink> link = drivers::MakeLink(sim->PortName(), "9600");
    drivers::ScpiDriver driver(std::nullopt);

    std::optional<drivers::SupplyInfo> info = driver.Identify(*link);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->fields.model, "PSU3010N");
    EXPECT_EQ(driver.Send("SOUR:VOLT 5.00", *link), "OK");
    EXPECT_EQ(driver.Send("OUTP ON", *link), "OK");
    std::optional<drivers::PolledReading> reading = driver.Poll(*link);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->texts.voltage, "5.000");

    // Interruptions counts connections lost, not connects made.
    EXPECT_EQ(link->Interruptions(), 0u) << "the first connection is no interruption";

    // Destroying the SimProcess ends the server while the link still holds its connection.
    sim.reset();
    EXPECT_FALSE(driver.Poll(*link));
    EXPECT_EQ(link->Interruptions(), 1u) << "the lost connection is counted as it is found";
    EXPECT_NE(link->Cause().failure, TransactFailure::None);
    EXPECT_EQ(link->Cause().devicePath, "tcp:127.0.0.1:" + port);
    EXPECT_EQ(link->Where(), "tcp:127.0.0.1:" + port);
    // Our words for a connection the supply refuses, naming the address, never a serial port.
    EXPECT_FALSE(driver.Identify(*link));
    EXPECT_EQ(DescribeTransactCause(link->Cause()),
              "无法连接 tcp:127.0.0.1:" + port + "：对方拒绝连接（该端口没有服务）。");
    EXPECT_EQ(link->Interruptions(), 1u) << "a refused connect loses nothing more";

    // A new simulator on the same port; the same link object connects again without being rebuilt.
    sim = std::make_unique<testsupport::SimProcess>(dir.Path(), 43, options);
    EXPECT_TRUE(driver.Identify(*link));
    EXPECT_EQ(link->Cause().failure, TransactFailure::None);
    EXPECT_EQ(link->Interruptions(), 1u) << "the server that came back is no new interruption";
    EXPECT_TRUE(driver.Poll(*link));
    EXPECT_EQ(link->Interruptions(), 1u);
}

TEST(ScpiOverTcp, ReachesAnIpv6AddressWrittenInBrackets) {
    if (!testsupport::HasIpv6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    testsupport::GlobalsGuard globals;
    testsupport::TempDir dir;
    const std::string port = std::to_string(testsupport::FreeLoopbackPort());
    testsupport::SimProcess sim(dir.Path(), 44,
                                {"--family", "scpi", "--tcp", port, "--tcp-host", "::1"});
    // An IPv6 address is written in brackets so that its colons are not taken for the one before
    // the port.
    ASSERT_EQ(sim.PortName(), "tcp:[::1]:" + port);
    std::shared_ptr<drivers::ILink> link = drivers::MakeLink(sim.PortName(), "9600");
    drivers::ScpiDriver driver(std::nullopt);
    const std::optional<drivers::SupplyInfo> info = driver.Identify(*link);
    ASSERT_TRUE(info) << DescribeTransactCause(link->Cause());
    EXPECT_EQ(info->fields.model, "PSU3010N");
    EXPECT_EQ(link->Where(), "tcp:[::1]:" + port);
}

// A name that resolves to both loopbacks: the server listens on the one the resolver gives second,
// so the first refuses and the second must be tried.
TEST(ScpiOverTcp, TriesEveryAddressTheNameResolvesTo) {
    // The lookup of localhost only shows which address families it resolves to; the service "5025"
    // just gives getaddrinfo a port to fill in.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    ASSERT_EQ(getaddrinfo("localhost", "5025", &hints, &found), 0);
    std::vector<int> families;
    for (const addrinfo* address = found; address; address = address->ai_next)
        if (std::find(families.begin(), families.end(), address->ai_family) == families.end())
            families.push_back(address->ai_family);
    freeaddrinfo(found);
    // With one family there is no second address to fall back to, so the test cannot show the link
    // trying past the first.
    if (families.size() < 2)
        GTEST_SKIP() << "localhost resolves to one address family here";

    testsupport::GlobalsGuard globals;
    testsupport::TempDir dir;
    const std::string port = std::to_string(testsupport::FreeLoopbackPort());
    // The server listens only on the loopback of the family the resolver lists second, so the
    // link's first address is refused.
    const char* second = families[1] == AF_INET6 ? "::1" : "127.0.0.1";
    testsupport::SimProcess sim(dir.Path(), 48,
                                {"--family", "scpi", "--tcp", port, "--tcp-host", second});
    std::shared_ptr<drivers::ILink> link = drivers::MakeLink("tcp:localhost:" + port, "9600");
    // Identify succeeds only if the link moves on to the next resolved address after the refusal.
    EXPECT_TRUE(drivers::ScpiDriver(std::nullopt).Identify(*link))
        << DescribeTransactCause(link->Cause());
}

// A supply that does not answer the ratings query: the connect says which query and which file;
// an entry of supplies.ini for its identity makes it usable.
TEST(ScpiWithoutRatings, IsUsableThroughAnEntryOfSuppliesIni) {
    testsupport::GlobalsGuard globals;
    testsupport::TempDir dir;
    AppDir = dir.Path();
    // With --no-ratings the simulator gives no answer to the ratings query, though it still
    // identifies itself.
    testsupport::SimProcess sim(dir.Path(), 49,
                                {"--family", "scpi", "--noise", "0", "--no-ratings"});
    drivers::SerialLink link(sim.PortName(), "115200");
    drivers::ScpiDriver driver(std::nullopt);
    link.KeepPortOpen(driver.KeepsPortOpen());
    std::optional<drivers::SupplyInfo> info = driver.Identify(link);
    ASSERT_TRUE(info);
    try {
        driver.TakeRatings(*info, link);
        ADD_FAILURE() << "ratings without an answer";
    } catch (const EConvertError& error) {
        const std::string message = error.what();
        // The message names the unanswered query, SOUR:VOLT? MAX, and points to supplies.ini.
        EXPECT_NE(message.find("SOUR:VOLT? MAX 没有应答"), std::string::npos) << message;
        EXPECT_NE(message.find("supplies.ini"), std::string::npos) << message;
    }

    // The entry matches the unit by its identity text and supplies the 30 V and 10 A ratings the
    // unit does not report.
    testsupport::WriteFile(dir.Path() + "supplies.ini",
                           "[PSU3010N]\r\nfamily=scpi\r\nidentity=SIM,PSU3010N\r\n"
                           "voltage=30\r\ncurrent=10\r\n");
    // The file is loaded before identifying again; the test expects an empty result from loading
    // this entry.
    EXPECT_TRUE(drivers::LoadSupplyModels().empty());
    // Identifying again lets TakeRatings find the entry for this identity instead of asking the
    // unit for its ratings.
    info = driver.Identify(link);
    ASSERT_TRUE(info);
    driver.TakeRatings(*info, link);
    EXPECT_EQ(info->rating.ratedVoltage, 30);
    EXPECT_EQ(driver.Send("SOUR:VOLT 5.00", link), "OK");
    EXPECT_EQ(driver.Send("OUTP ON", link), "OK");
    const std::optional<drivers::PolledReading> reading = driver.Poll(link);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->texts.voltage, "5.000");
}

} // namespace

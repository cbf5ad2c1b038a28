// Every supply family through its real driver over the Win32 serial layer, and the SCPI family
// over the Win32 sockets, against psu-sim as Wine serves it: the driver script links one psu-sim
// per family into the prefix's COM ports, serves one on the loopback, and names them in the
// environment.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "common/uCheckAll.h"
#include "drivers/Command.h"
#include "drivers/Driver.h"
#include "drivers/Probe.h"
#include "drivers/SupplySettings.h"
#include "protocol/Protocol.h"
#include "support/GlobalsGuard.h"
#include "support/TestSupport.h"

namespace {

// What the driver script set up; an empty text when the test runs without it.
std::string Given(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// One family's supply as psu-sim emulates it without noise into 10 Ω, and what its driver
// makes of 5 V with a 1 A limit (constant voltage: 0.5 A).
struct FamilyCase {
    const char* name;
    const char* family;
    const char* where; // the variable naming its COM port, or its tcp: address
    const char* baud;
    const char* model;
    int ratedVolts;
    int ratedAmperes;
    const char* atFiveVolts; // voltage, current and power as the read-outs show them
    const char* zeroVolts;   // the voltage with the output off (a family with a switch)
};

const FamilyCase kOnSerialPorts[] = {
    {"Psu", "psu", "PSU_WINE_ANSWERING", "115200", "PSU3010N", 30, 10, "5.00,0.50,2.50", ""},
    {"Scpi", "scpi", "PSU_WINE_SCPI", "115200", "PSU3010N", 30, 10, "5.000,0.500,2.500", "0.000"},
    {"Ka", "ka", "PSU_WINE_KA", "9600", "KA3005P", 30, 5, "05.00,0.500,2.500", "00.00"},
    {"Hcs", "hcs", "PSU_WINE_HCS", "9600", "HCS-3302", 30, 10, "5.00,0.50,2.50", "0.00"},
    {"Dps", "dps", "PSU_WINE_DPS", "9600", "DPS5005", 50, 5, "5.00,0.500,2.50", "0.00"},
};

const FamilyCase kOnSockets[] = {
    {"ScpiOverTcp", "scpi", "PSU_WINE_SCPI_TCP", "", "PSU3010N", 30, 10, "5.000,0.500,2.500",
     "0.000"},
};

class FamilyUnderWine : public ::testing::TestWithParam<FamilyCase> {
protected:
    void SetUp() override {
        const std::string where = Given(GetParam().where);
        if (where.empty())
            GTEST_SKIP() << "run through with-sims.sh, which starts the supplies";
        AppDir = dir.Path();
        const bool socket = where.rfind("tcp:", 0) == 0;
        settings.driver = GetParam().family;
        settings.address = socket ? where : "";
        link = drivers::MakeLink(where, GetParam().baud);
    }

    // The reading's three texts joined by commas, or why there was none.
    std::string Polled(drivers::ISupplyDriver& driver) {
        const std::optional<drivers::PolledReading> reading = driver.Poll(*link);
        if (!reading)
            return DescribeTransactCause(link->Cause());
        const ReadingsTexts& texts = reading->texts;
        return texts.voltage + "," + texts.current + "," + texts.power;
    }

    testsupport::GlobalsGuard globals;
    testsupport::TempDir dir;
    SupplySettings settings;
    std::shared_ptr<drivers::ILink> link;
};

TEST_P(FamilyUnderWine, IdentifiesSetsSwitchesAndReads) {
    const FamilyCase& supply = GetParam();
    const std::shared_ptr<drivers::ISupplyDriver> driver =
        drivers::MakeDriver(settings, CmdReadAll);
    std::optional<drivers::SupplyInfo> info = driver->Identify(*link);
    ASSERT_TRUE(info) << DescribeTransactCause(link->Cause());
    driver->TakeRatings(*info, *link);
    EXPECT_EQ(info->fields.model, supply.model);
    EXPECT_EQ(info->rating.ratedVoltage, supply.ratedVolts);
    EXPECT_EQ(info->rating.ratedCurrent, supply.ratedAmperes);

    EXPECT_EQ(driver->Send("SOUR:VOLT 5.00", *link), "OK");
    EXPECT_EQ(driver->Send("SOUR:CURR 1.00", *link), "OK");
    const bool switches = driver->Has().outputSwitch;
    if (switches) {
        EXPECT_EQ(driver->Send(drivers::OutputLine(true), *link), "OK");
    }
    EXPECT_EQ(Polled(*driver), supply.atFiveVolts);
    if (!switches)
        return;
    EXPECT_EQ(driver->Send(drivers::OutputLine(false), *link), "OK");
    const std::string off = Polled(*driver);
    EXPECT_EQ(off.substr(0, off.find(',')), supply.zeroVolts) << off;
}

// driver=auto over the Win32 serial layer: each family's probe, with its own framing, finds
// the supply without upsetting one of another family.
class ProbeUnderWine : public FamilyUnderWine {};

TEST_P(ProbeUnderWine, FindsTheFamily) {
    settings.driver = "auto";
    const std::optional<drivers::Probed> probed = drivers::ProbeSupply(*link, settings, CmdReadAll);
    ASSERT_TRUE(probed) << DescribeTransactCause(link->Cause());
    EXPECT_EQ(probed->driver->Family(), GetParam().family);
    EXPECT_EQ(probed->info.fields.model, GetParam().model);
}

std::string CaseName(const ::testing::TestParamInfo<FamilyCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Serial, FamilyUnderWine, ::testing::ValuesIn(kOnSerialPorts), CaseName);
INSTANTIATE_TEST_SUITE_P(Socket, FamilyUnderWine, ::testing::ValuesIn(kOnSockets), CaseName);
INSTANTIATE_TEST_SUITE_P(Serial, ProbeUnderWine, ::testing::ValuesIn(kOnSerialPorts), CaseName);

} // namespace

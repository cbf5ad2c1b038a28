// The model table: entries of supplies.ini as the drivers see them, a bad entry refused whole
// with its file, section and key while the rest stands, and supplies.ini's entries found before
// the built-in ones.

#include <gtest/gtest.h>

#include <cstdio>

#include "common/SettingsRefusal.h"
#include "drivers/DpsDriver.h"
#include "drivers/KaDriver.h"
#include "drivers/ModelTable.h"
#include "support/Language.h"
#include "support/SettingsFixture.h"
#include "support/TestSupport.h"

namespace {

using drivers::ParseModelTable;
using drivers::RegisterMap;

// An entry that stands beside every bad one below.
const std::string kGoodEntry = "[PSU-305]\r\nfamily=ka\r\nidentity=ACME PSU-305\r\n"
                               "voltage=30\r\ncurrent=5\r\n";

TEST(ModelTable, TakesAnEntryOfEachFamilyWithItsDefaults) {
    const drivers::ModelTable table =
        ParseModelTable(kGoodEntry + "; an RD60xx unit that the table lacks\r\n"
                                     "[RD6030]\r\nfamily=dps\r\nmap=rd\r\nregister=60301\r\n"
                                     "voltage=60\r\ncurrent=30\r\ncurrent_step=0.01\r\n"
                                     "power_step=0.1\r\nchannels=2\r\n",
                        "supplies.ini");
    EXPECT_TRUE(table.refusals.empty());
    // Models come out in file order, so index 0 is PSU-305 and index 1 is RD6030.
    ASSERT_EQ(table.models.size(), 2u);
    const drivers::SupplyModel& ka = table.models[0];
    EXPECT_EQ(ka.name, "PSU-305");
    EXPECT_EQ(ka.family, "ka");
    EXPECT_EQ(ka.identity, "ACME PSU-305");
    EXPECT_DOUBLE_EQ(ka.rating.maxVolts, 30);
    EXPECT_DOUBLE_EQ(ka.rating.maxAmperes, 5);
    EXPECT_DOUBLE_EQ(ka.rating.voltStep, 0.01);
    EXPECT_DOUBLE_EQ(ka.rating.ampereStep, 0.001);
    EXPECT_EQ(ka.channels, 1);
    const drivers::SupplyModel& rd = table.models[1];
    EXPECT_EQ(rd.map, RegisterMap::Rd);
    EXPECT_EQ(rd.modelRegister, 60301);
    // The key current_step=0.01 lands in rating.ampereStep, and power_step lands in powerStep
    // outside the rating.
    EXPECT_DOUBLE_EQ(rd.rating.ampereStep, 0.01);
    EXPECT_DOUBLE_EQ(rd.powerStep, 0.1);
    EXPECT_EQ(rd.channels, 2);
}

// The scpi and hcs entries are both matched by identity. A step such as current_step=0.0005 is
// taken as written for scpi, while for hcs the BadEntries cases show a voltage_step being refused.
TEST(ModelTable, TakesSuppliesThatAskForTheirRatingsByTheirIdentity) {
    const drivers::ModelTable table = ParseModelTable(
        "[PS-6010]\r\nfamily=scpi\r\nidentity=ACME,PS-6010\r\nvoltage=60\r\ncurrent=10\r\n"
        "voltage_step=0.001\r\ncurrent_step=0.0005\r\n"
        "[HCS-3300]\r\nfamily=hcs\r\nidentity=HCS-3300\r\nvoltage=16\r\ncurrent=30\r\n",
        "supplies.ini");
    EXPECT_TRUE(table.refusals.empty());
    ASSERT_EQ(table.models.size(), 2u);
    EXPECT_EQ(table.models[0].family, "scpi");
    EXPECT_EQ(table.models[0].identity, "ACME,PS-6010");
    EXPECT_DOUBLE_EQ(table.models[0].rating.ampereStep, 0.0005);
    EXPECT_EQ(table.models[1].family, "hcs");
    EXPECT_DOUBLE_EQ(table.models[1].rating.maxAmperes, 30);
}

// The built-in text goes through the same parser as supplies.ini. Each refusal becomes its own
// failure with its full description, so every fault in the table shows at once.
TEST(ModelTable, TheBuiltInTableIsWrittenWithoutAFault) {
    const drivers::ModelTable table = ParseModelTable(drivers::BuiltInModelText(), "built-in");
    for (const SettingsRefusal& refusal : table.refusals)
        ADD_FAILURE() << DescribeRefusal(refusal);
    // Both lookups go by register map and model register. Register 5005 also appears in
    // supplies.ini further down, where the file's entry is found first.
    EXPECT_TRUE(drivers::FindDpsModel(RegisterMap::Rd, 60062));
    EXPECT_TRUE(drivers::FindDpsModel(RegisterMap::Dps, 5005));
}

// name becomes the case's test name through the lambda given to INSTANTIATE_TEST_SUITE_P.
struct BadEntry {
    const char* name;
    std::string entry; // the lines after "[BAD]"
    const char* key;   // the key the refusal names
};

// Each of these two strings holds the least a family asks for, so a case built on it is refused
// for its own key alone.
const std::string kKa = "family=ka\r\nidentity=X\r\n";
const std::string kDps = "family=dps\r\nregister=1234\r\n";

class BadEntries : public ::testing::TestWithParam<BadEntry> {};

// The bad entry sits between two copies of PSU-305. The test expects exactly one refusal and one
// model, so the repeated PSU-305 section neither adds a second model nor raises a refusal of its
// own.
TEST_P(BadEntries, AreRefusedWholeAndTheOthersStand) {
    const drivers::ModelTable table = ParseModelTable(
        kGoodEntry + "[BAD]\r\n" + GetParam().entry + "\r\n" + kGoodEntry, "supplies.ini");
    ASSERT_EQ(table.refusals.size(), 1u);
    const SettingsRefusal& refusal = table.refusals[0];
    EXPECT_EQ(refusal.section, "BAD");
    EXPECT_EQ(refusal.key, GetParam().key);
    const std::string said = DescribeRefusal(refusal);
    // rfind(…, 0) == 0 checks a prefix, so for NoVoltage the description must begin with
    // "supplies.ini [BAD] voltage=".
    EXPECT_EQ(said.rfind("supplies.ini [BAD] " + std::string(GetParam().key) + "=", 0), 0u) << said;
    ASSERT_EQ(table.models.size(), 1u);
    EXPECT_EQ(table.models[0].name, "PSU-305");
}

// Chosen English, every kind of refusal is one English sentence.
TEST_P(BadEntries, AreRefusedInEnglishWhereEnglishIsChosen) {
    testsupport::LanguageScope english(Language::English);
    const drivers::ModelTable table =
        ParseModelTable("[BAD]\r\n" + GetParam().entry + "\r\n", "supplies.ini");
    ASSERT_EQ(table.refusals.size(), 1u);
    const std::string said = DescribeRefusal(table.refusals[0]);
    EXPECT_EQ(said.rfind("supplies.ini [BAD] " + std::string(GetParam().key) + "=", 0), 0u) << said;
    EXPECT_TRUE(said.ends_with("; this model is not added to the model table.")) << said;
    // The sentence must also carry no CJK characters, as the English words alone could not show
    // that.
    EXPECT_FALSE(testsupport::HasCjk(said)) << said;
}

// Cases of note: "30,5" is refused even though a comma might read as a decimal mark. Register
// 65536 is refused where 60301 is taken, and a dps current_step of 0.005 is refused where RD6030's
// 0.01 stands. Failures show as SuppliesIni/BadEntries.AreRefusedWholeAndTheOthersStand/NoVoltage.
INSTANTIATE_TEST_SUITE_P(
    SuppliesIni, BadEntries,
    ::testing::Values(
        BadEntry{"NoFamily", "identity=X\r\nvoltage=30\r\ncurrent=5", "family"},
        BadEntry{"FamilyWithoutATable", "family=psu\r\nvoltage=30\r\ncurrent=5", "family"},
        BadEntry{"ScpiWithoutIdentity", "family=scpi\r\nvoltage=30\r\ncurrent=5", "identity"},
        BadEntry{"HcsWithAStepItsModelFixes",
                 "family=hcs\r\nidentity=X\r\nvoltage=30\r\ncurrent=5\r\nvoltage_step=0.01",
                 "voltage_step"},
        BadEntry{"NoVoltage", kKa + "current=5", "voltage"},
        BadEntry{"VoltageNoNumber", kKa + "voltage=30V\r\ncurrent=5", "voltage"},
        BadEntry{"VoltageWithComma", kKa + "voltage=30,5\r\ncurrent=5", "voltage"},
        BadEntry{"CurrentNotAboveZero", kKa + "voltage=30\r\ncurrent=0", "current"},
        BadEntry{"StepNegative", kKa + "voltage=30\r\ncurrent=5\r\nvoltage_step=-0.01",
                 "voltage_step"},
        BadEntry{"NoChannels", kKa + "voltage=30\r\ncurrent=5\r\nchannels=0", "channels"},
        BadEntry{"KaWithoutIdentity", "family=ka\r\nvoltage=30\r\ncurrent=5", "identity"},
        BadEntry{"KeyOfAnotherFamily", kKa + "voltage=30\r\ncurrent=5\r\nregister=5", "register"},
        BadEntry{"MisspeltKey", kKa + "voltage=30\r\ncurrent=5\r\nvoltge=30", "voltge"},
        BadEntry{"DpsWithoutRegister", "family=dps\r\nvoltage=30\r\ncurrent=5", "register"},
        BadEntry{"RegisterBeyondARegister",
                 "family=dps\r\nregister=65536\r\nvoltage=30\r\n"
                 "current=5",
                 "register"},
        BadEntry{"UnknownMap", kDps + "map=rd6006\r\nvoltage=30\r\ncurrent=5", "map"},
        BadEntry{"StepARegisterCannotCount", kDps + "voltage=30\r\ncurrent=5\r\ncurrent_step=0.005",
                 "current_step"}),
    [](const auto& info) { return info.param.name; });

// Write puts supplies.ini into the fixture's folder, where LoadSupplyModels picks it up.
class SuppliesIni : public testsupport::SettingsFixture {
protected:
    void Write(const std::string& content) {
        testsupport::WriteFile(dir.Path() + "supplies.ini", content);
    }
};

TEST_F(SuppliesIni, ItsEntriesComeBeforeTheBuiltInOnes) {
    // The lookup fails before the file exists, since no built-in entry matches this reply.
    EXPECT_FALSE(drivers::KaModelOf("ACME  psu-305 V1.0"));
    Write(kGoodEntry + "[DPS5005]\r\nfamily=dps\r\nregister=5005\r\nvoltage=51\r\ncurrent=5\r\n");
    // An empty list of refusals means every entry of the file was taken.
    EXPECT_TRUE(drivers::LoadSupplyModels().empty());
    // Blanks and letter case do not count; the entry's text may sit anywhere in the reply.
    const std::optional<drivers::SupplyModel> ka = drivers::KaModelOf("ACME  psu-305 V1.0");
    // The reply "ACME  psu-305 V1.0" has doubled blanks, lower case and a trailing version, yet it
    // still matches identity "ACME PSU-305".
    ASSERT_TRUE(ka);
    EXPECT_EQ(ka->name, "PSU-305");
    // 51 comes from the file, not from the built-in entry for the same register.
    EXPECT_EQ(drivers::FindDpsModel(RegisterMap::Dps, 5005)->maxVolts, 51);
    // The built-in entries stand beside it.
    EXPECT_EQ(drivers::KaModelOf("TENMA 72-2535 V2.1")->rating.maxAmperes, 3);
}

// The [BAD] entry lacks identity and limits. It is refused with the file's name, while the good
// entry and the built-ins still resolve.
TEST_F(SuppliesIni, ABadEntryLosesNothingElseAndNoFileAddsNothing) {
    Write(kGoodEntry + "[BAD]\r\nfamily=ka\r\n");
    const std::vector<SettingsRefusal> refusals = drivers::LoadSupplyModels();
    ASSERT_FALSE(refusals.empty());
    EXPECT_EQ(refusals[0].file, "supplies.ini");
    EXPECT_TRUE(drivers::KaModelOf("ACME PSU-305"));
    EXPECT_TRUE(drivers::FindDpsModel(RegisterMap::Dps, 5005));

    // After the file is removed, a fresh load gives no refusals and drops PSU-305. Each load
    // replaces the file's entries instead of adding to them.
    std::remove((dir.Path() + "supplies.ini").c_str());
    EXPECT_TRUE(drivers::LoadSupplyModels().empty());
    EXPECT_FALSE(drivers::KaModelOf("ACME PSU-305"));
}

} // namespace

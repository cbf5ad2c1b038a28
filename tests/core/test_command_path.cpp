// The command path: a setting is put on the supply's grid first and judged after, so that the
// value judged is the value that goes out; a recall is judged by what its memory holds where the
// supply can tell, and refused where it cannot while a ceiling is set.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "support/Language.h"
#include "worker/CommandPath.h"

namespace {

using Kind = drivers::SupplyCommand::Kind;

// The program's own family as the window and a remote controller see it: 30 V, 10 A, 0.01.
SettingFacts Psu() {
    // Only the ratings are set. The steps stay at their defaults, which give the two-decimal lines
    // seen in the table below.
    SettingFacts facts;
    facts.ratedVolts = 30;
    facts.ratedAmperes = 10;
    return facts;
}

// An HCS supply: 36.2 V and 15 A in steps of 0.1.
SettingFacts Hcs(std::optional<double> ceilingVolts, std::optional<double> ceilingAmperes) {
    SettingFacts facts;
    // Both grids are a tenth, so values go out rounded to 0.1 even though the line still shows two
    // decimals.
    facts.voltStep = facts.ampereStep = 0.1;
    facts.ratedVolts = 36.2;
    facts.ratedAmperes = 15;
    facts.ceilingVolts = ceilingVolts;
    // An empty ceiling means no limit is judged for that quantity.
    facts.ceilingAmperes = ceilingAmperes;
    return facts;
}

// A KA supply: 30 V and 5 A, current in milliamperes.
SettingFacts Ka() {
    SettingFacts facts;
    // Only the current grid changes, giving three decimals on the wire. The voltage keeps two.
    facts.ampereStep = 0.001;
    facts.ratedVolts = 30;
    facts.ratedAmperes = 5;
    return facts;
}

// Adds a 15 V ceiling and sets whether the supply can read a memory's setpoints. These are the two
// facts that decide how a recall is judged.
SettingFacts WithCeiling(SettingFacts facts, bool memorySetpoints) {
    facts.ceilingVolts = 15;
    facts.memorySetpoints = memorySetpoints;
    return facts;
}

// A supply with memory 1 only, so recalling memory 2 is refused.
SettingFacts SingleMemory() {
    SettingFacts facts = Psu();
    facts.singleMemory = true;
    return facts;
}

// Without protectionLimits, OverVoltage and OverCurrent commands are refused outright.
SettingFacts WithThresholds(SettingFacts facts) {
    facts.protectionLimits = true;
    return facts;
}

// Without outputSwitch, an Output command is refused.
SettingFacts WithSwitch() {
    SettingFacts facts = Psu();
    facts.outputSwitch = true;
    return facts;
}

// One JudgeSetting case: the command kind and value, the supply's facts, and the expected refusal
// and line.
struct SettingRow {
    const char* name;
    Kind kind;
    double value;
    SettingFacts facts;
    SettingRefusal refusal;
    const char* line;      // accepted: the line; refused: ""
    bool judgedBeforeSend; // a recall whose memory is read just before it goes out
};

class JudgeSettingTable : public ::testing::TestWithParam<SettingRow> {};

TEST_P(JudgeSettingTable, RoundsToTheStepThenJudges) {
    const SettingRow& row = GetParam();
    // JudgeSetting rounds the value to the grid first and then compares the rounded value with the
    // rating and the ceiling. On refusal the line is empty, and on acceptance the reason is empty.
    const SettingVerdict verdict = JudgeSetting({row.kind, row.value}, row.facts);
    EXPECT_EQ(verdict.refusal, row.refusal) << verdict.reason;
    EXPECT_EQ(verdict.line, row.line);
    EXPECT_EQ(verdict.reason.empty(), row.refusal == SettingRefusal::None) << verdict.reason;
    // beforeSend is set only for a recall judged by its stored setpoints. It is a callable run
    // against the driver and link just before the recall is sent.
    EXPECT_EQ(static_cast<bool>(verdict.beforeSend), row.judgedBeforeSend);
}

// Traced rows: on the 0.1 grid, 12.25 rounds to 12.3, above its 12.25 ceiling, while 12.24 rounds
// to 12.2 and goes out. 36.24 rounds to 36.2, equal to the rating, and 36.25 rounds to 36.3, above
// it. On the 0.01 grid, 10.005 rounds to 10.01, above the 10 A rating, and 10.004 rounds to 10.00.
// -0.001 is refused as negative even though it rounds to zero. Memory must be a whole number from
// 1 to 3.
INSTANTIATE_TEST_SUITE_P(
    Settings, JudgeSettingTable,
    ::testing::Values(
        // 0.05 A becomes 0.1 A on the HCS grid, and 0.1 A is above the 0.05 A ceiling.
        SettingRow{"HcsCurrentThatRoundsAboveItsCeiling", Kind::Current, 0.05,
                   Hcs(std::nullopt, 0.05), SettingRefusal::AboveCeiling, "", false},
        SettingRow{"HcsVoltageThatRoundsAboveItsCeiling", Kind::Voltage, 12.25,
                   Hcs(12.25, std::nullopt), SettingRefusal::AboveCeiling, "", false},
        SettingRow{"HcsVoltageThatRoundsDownGoesAsRounded", Kind::Voltage, 12.24,
                   Hcs(12.25, std::nullopt), SettingRefusal::None, "SOUR:VOLT 12.20", false},
        SettingRow{"HcsVoltageAtItsPreciseRating", Kind::Voltage, 36.24,
                   Hcs(std::nullopt, std::nullopt), SettingRefusal::None, "SOUR:VOLT 36.20", false},
        // The whole volts (36) would refuse this; the channel's 36.2 V does not.
        SettingRow{"HcsVoltageAboveTheWholeVoltsWithinThePreciseRating", Kind::Voltage, 36.1,
                   Hcs(std::nullopt, std::nullopt), SettingRefusal::None, "SOUR:VOLT 36.10", false},
        SettingRow{"HcsVoltageThatRoundsAboveItsRating", Kind::Voltage, 36.25,
                   Hcs(std::nullopt, std::nullopt), SettingRefusal::AboveRated, "", false},
        SettingRow{"KaCurrentGoesInMilliamperes", Kind::Current, 1.2345, Ka(), SettingRefusal::None,
                   "SOUR:CURR 1.235", false},
        // 1.0005 is 1.000499999… in binary: still a half, rounded away from zero.
        SettingRow{"KaCurrentAtABinaryHalf", Kind::Current, 1.0005, Ka(), SettingRefusal::None,
                   "SOUR:CURR 1.001", false},
        SettingRow{"KaVoltageKeepsTwoDecimals", Kind::Voltage, 12.5, Ka(), SettingRefusal::None,
                   "SOUR:VOLT 12.50", false},
        SettingRow{"PsuVoltageByteForByte", Kind::Voltage, 12.5, Psu(), SettingRefusal::None,
                   "SOUR:VOLT 12.50", false},
        SettingRow{"PsuCurrentHalfACentUp", Kind::Current, 2.345, Psu(), SettingRefusal::None,
                   "SOUR:CURR 2.35", false},
        SettingRow{"PsuCurrentAtItsRating", Kind::Current, 10, Psu(), SettingRefusal::None,
                   "SOUR:CURR 10.00", false},
        SettingRow{"PsuCurrentThatRoundsAboveItsRating", Kind::Current, 10.005, Psu(),
                   SettingRefusal::AboveRated, "", false},
        SettingRow{"PsuCurrentThatRoundsDownToItsRating", Kind::Current, 10.004, Psu(),
                   SettingRefusal::None, "SOUR:CURR 10.00", false},
        SettingRow{"NoRatingsNothingAboveIsRefused", Kind::Voltage, 60, SettingFacts{},
                   SettingRefusal::None, "SOUR:VOLT 60.00", false},
        SettingRow{"NegativeZeroIsZero", Kind::Voltage, -0.0, Psu(), SettingRefusal::None,
                   "SOUR:VOLT 0.00", false},
        SettingRow{"NegativeEvenIfItRoundsToZero", Kind::Voltage, -0.001, Psu(),
                   SettingRefusal::Negative, "", false},
        SettingRow{"RecallWithoutACeilingGoesAsAlways", Kind::Memory, 3, Psu(),
                   SettingRefusal::None, "SOUR:APPLY M3", false},
        SettingRow{"RecallWithACeilingThatTheSupplyCannotTell", Kind::Memory, 3,
                   WithCeiling(Psu(), false), SettingRefusal::MemoryUnknown, "", false},
        SettingRow{"RecallWithACeilingJudgedWhenItsMemoryIsRead", Kind::Memory, 2,
                   WithCeiling(Psu(), true), SettingRefusal::None, "SOUR:APPLY M2", true},
        SettingRow{"RecallOfNoSuchMemory", Kind::Memory, 4, Psu(), SettingRefusal::NoSuchMemory, "",
                   false},
        SettingRow{"RecallOfAMemoryNotWhole", Kind::Memory, 1.5, Psu(),
                   SettingRefusal::NoSuchMemory, "", false},
        SettingRow{"RecallOfMemory2WithOnlyOne", Kind::Memory, 2, SingleMemory(),
                   SettingRefusal::SingleMemory, "", false},
        SettingRow{"OutputOn", Kind::Output, 1, WithSwitch(), SettingRefusal::None, "OUTP ON",
                   false},
        SettingRow{"OutputWithoutASwitch", Kind::Output, 0, Psu(), SettingRefusal::NoOutputSwitch,
                   "", false},
        SettingRow{"OverVoltageOnTheVoltsGrid", Kind::OverVoltage, 12.345,
                   WithThresholds(Hcs(std::nullopt, std::nullopt)), SettingRefusal::None,
                   "SOUR:VOLT:PROT 12.30", false},
        SettingRow{"OverCurrentOnTheAmperesGrid", Kind::OverCurrent, 1.2345, WithThresholds(Ka()),
                   SettingRefusal::None, "SOUR:CURR:PROT 1.235", false},
        // A ceiling bounds the output; a threshold above it never raises the output.
        SettingRow{"OverVoltageAboveTheCeilingWithinTheRating", Kind::OverVoltage, 20,
                   WithThresholds(Hcs(12, 1)), SettingRefusal::None, "SOUR:VOLT:PROT 20.00", false},
        SettingRow{"OverVoltageThatRoundsAboveItsRating", Kind::OverVoltage, 36.25,
                   WithThresholds(Hcs(std::nullopt, std::nullopt)), SettingRefusal::AboveRated, "",
                   false},
        SettingRow{"OverCurrentNegative", Kind::OverCurrent, -1, WithThresholds(Psu()),
                   SettingRefusal::Negative, "", false},
        SettingRow{"ThresholdWithoutThresholds", Kind::OverVoltage, 10, Psu(),
                   SettingRefusal::NoProtectionLimits, "", false}),
    [](const ::testing::TestParamInfo<SettingRow>& info) { return std::string(info.param.name); });

// A supply whose memories hold what the test says; one it was not told of cannot be read.
class MemoryDriver : public drivers::ISupplyDriver {
public:
    // The map goes from memory number to stored voltage and current. MemorySetpoints looks a
    // memory up there and reports it as unreadable when it is absent.
    explicit MemoryDriver(std::map<int, drivers::StoredSetpoints> memories)
        : memories_(std::move(memories)) {}
    // Every member except MemorySetpoints returns an empty or false result, because the recall
    // check reads only memories.
    std::string Family() const override { return "memories"; }
    bool KeepsPortOpen() const override { return false; }
    drivers::Capabilities Has() const override { return {}; }
    std::optional<drivers::SupplyInfo> Identify(drivers::ILink&) override { return {}; }
    std::optional<drivers::SupplyInfo> FromIdentityReply(const std::string&) const override {
        return {};
    }
    void TakeRatings(drivers::SupplyInfo&, drivers::ILink&) override {}
    std::optional<drivers::PolledReading> Poll(drivers::ILink&) override { return {}; }
    std::optional<std::string> Send(const std::string&, drivers::ILink&) override { return {}; }
    // A memory missing from the map yields nullopt, the same as a supply that cannot read it.
    std::optional<drivers::StoredSetpoints> MemorySetpoints(int memory, drivers::ILink&) override {
        const auto found = memories_.find(memory);
        if (found == memories_.end())
            return std::nullopt;
        return found->second;
    }

private:
    std::map<int, drivers::StoredSetpoints> memories_;
};

// Every call returns an empty value or false. MemoryDriver never uses the link it is handed.
class NoLink : public drivers::ILink {
public:
    std::string Transact(const std::string&) override { return {}; }
    bool Post(const std::string&) override { return false; }
    std::string Exchange(const std::string&, const ReplyFrame&) override { return {}; }
    TransactCause Cause() const override { return {}; }
};

// One recall case: the memory to recall, the supply's facts, and an expected fragment of the
// refusal.
struct StoredRow {
    const char* name;
    int memory;
    SettingFacts facts;
    const char* refusal; // "" when the recall may go out; else a part of the reason
};

class StoredMemoryTable : public ::testing::TestWithParam<StoredRow> {};

TEST_P(StoredMemoryTable, IsJudgedLikeASetpointJustBeforeTheRecall) {
    const StoredRow& row = GetParam();
    // M1 5 V / 1 A, M2 12 V / 2 A, M3 24 V / 3 A; M4 cannot be read.
    MemoryDriver driver({{1, {5, 1}}, {2, {12, 2}}, {3, {24, 3}}});
    NoLink link;
    SettingFacts facts = row.facts;
    // memorySetpoints is forced on, so every row passes the first judgement and is decided by its
    // stored values at send time.
    facts.memorySetpoints = true;
    // The recall itself is accepted. Only beforeSend, run with the driver, can refuse it by
    // returning a non-empty reason.
    const SettingVerdict recall = JudgeSetting({Kind::Memory, double(row.memory)}, facts);
    ASSERT_TRUE(recall.Accepted()) << recall.reason;
    ASSERT_TRUE(recall.beforeSend);
    const std::string refusal = recall.beforeSend(driver, link);
    // An empty row.refusal means the recall must pass. Otherwise the expected fragment only has to
    // appear somewhere in the reason.
    if (std::string(row.refusal).empty())
        EXPECT_EQ(refusal, "");
    else
        EXPECT_NE(refusal.find(row.refusal), std::string::npos) << refusal;
}

// Psu's ratings of 30 V and 10 A, with the given ceilings.
SettingFacts Ceilings(std::optional<double> volts, std::optional<double> amperes) {
    SettingFacts facts = Psu();
    facts.ceilingVolts = volts;
    facts.ceilingAmperes = amperes;
    return facts;
}

// In the first row, M2's 12 V and 2 A fit a 15 V and 2 A ceiling, so a value equal to a ceiling
// passes. M3's 24 V exceeds 15 V, and M2's 2 A exceeds 1.5 A. In the last row, M3's 24 V is
// checked against the 20 V rating before the 30 V ceiling, so the rating is what gets named.
INSTANTIATE_TEST_SUITE_P(
    Memories, StoredMemoryTable,
    ::testing::Values(StoredRow{"WithinTheCeilings", 2, Ceilings(15, 2), ""},
                      StoredRow{"VoltageAboveTheCeiling", 3, Ceilings(15, std::nullopt),
                                "数据组 3 的电压 24.00 V 高于 config.ini [remote] 的上限 15.00V"},
                      StoredRow{"CurrentAboveTheCeiling", 2, Ceilings(std::nullopt, 1.5),
                                "数据组 2 的电流 2.00 A 高于 config.ini [remote] 的上限 1.50A"},
                      StoredRow{"AboveTheRatingBeforeTheCeiling", 3,
                                [] {
                                    SettingFacts facts = Ceilings(30, std::nullopt);
                                    facts.ratedVolts = 20;
                                    return facts;
                                }(),
                                "高于电源的额定值 20V"}),
    [](const ::testing::TestParamInfo<StoredRow>& info) { return std::string(info.param.name); });

// With an empty memory map the read fails. Under a ceiling, that failure refuses the recall
// instead of letting it go unchecked.
TEST(StoredMemory, ThatCannotBeReadIsNotRecalledUnderACeiling) {
    MemoryDriver driver({});
    NoLink link;
    const SettingVerdict recall = JudgeSetting({Kind::Memory, 2}, WithCeiling(Psu(), true));
    ASSERT_TRUE(recall.beforeSend);
    EXPECT_EQ(recall.beforeSend(driver, link), "读不出数据组 2 中的设定值");
}

// Chosen English, every refusal of a setting or a recall is an English sentence, numbers and
// units in their places.
TEST(JudgeSetting, RefusesInEnglishWhereEnglishIsChosen) {
    // Each reason is compared exactly, and HasCjk confirms that no Chinese characters remain in
    // it.
    testsupport::LanguageScope english(Language::English);
    const struct {
        Kind kind;
        double value;
        SettingFacts facts;
        const char* reason;
    } settings[] = {
        {Kind::Voltage, 36.3, Hcs(std::nullopt, std::nullopt),
         "above the supply's rating of 36.2 V"},
        {Kind::Current, 2.5, Hcs(std::nullopt, 2),
         "above the limit of 2.00 A in config.ini [remote]"},
        {Kind::Voltage, -1, Psu(), "the value cannot be negative"},
        {Kind::Memory, 4, Psu(), "the memory must be 1, 2 or 3"},
        {Kind::Memory, 2, SingleMemory(), "this supply has memory 1 only"},
        {Kind::Memory, 2, WithCeiling(Psu(), false),
         "this supply cannot read a memory's setpoints before recalling it, so they cannot be held "
         "to the limits of config.ini [remote]"},
        {Kind::Output, 1, Psu(), "this supply has no output switch"},
    };
    for (const auto& s : settings) {
        const SettingVerdict verdict = JudgeSetting({s.kind, s.value}, s.facts);
        EXPECT_EQ(verdict.reason, s.reason);
        EXPECT_FALSE(testsupport::HasCjk(verdict.reason)) << verdict.reason;
    }
    MemoryDriver driver({{3, {24, 3}}});
    NoLink link;
    // Runs a recall's pre-send check against a driver that holds only memory 3, at 24 V and 3 A.
    const auto refusalOfRecall = [&](int memory, const SettingFacts& facts) {
        return JudgeSetting({Kind::Memory, double(memory)}, facts).beforeSend(driver, link);
    };
    // Memory 3 is read, and its 24 V exceeds the 15 V ceiling that WithCeiling sets.
    EXPECT_EQ(refusalOfRecall(3, WithCeiling(Psu(), true)),
              "memory 3 holds a voltage of 24.00 V, above the limit of 15.00 V in config.ini "
              "[remote]");
    // Memory 2 is not in the map, so its setpoints cannot be read and the recall is refused.
    EXPECT_EQ(refusalOfRecall(2, WithCeiling(Psu(), true)),
              "the setpoints of memory 2 cannot be read");
}

// What the connect took: the channel's precise ratings and steps before the whole volts.
TEST(SettingFacts, OfASupplyAreItsChannelsOwn) {
    // The identity carries both whole ratings and a channel rating of 36.2 V and 15 A with 0.1
    // steps. FactsOf must take the channel's values.
    SupplyIdentity hcs;
    hcs.ratedVoltage = 36;
    hcs.ratedCurrent = 15;
    hcs.channelRating = drivers::ChannelRating{36.2, 15, 0.1, 0.1};
    hcs.has = drivers::Capabilities{};
    // Three memories, so singleMemory must come out false.
    hcs.has->memories = 3;
    hcs.has->outputSwitch = true;
    const SettingFacts facts = FactsOf(hcs);
    EXPECT_EQ(facts.ratedVolts, 36.2);
    EXPECT_EQ(facts.voltStep, 0.1);
    EXPECT_FALSE(facts.singleMemory);
    EXPECT_TRUE(facts.outputSwitch);
    // FactsOf sets no ceiling from an identity.
    EXPECT_FALSE(facts.ceilingVolts);

    // Without a channel rating, the whole ratings are used and the steps fall back to 0.01.
    SupplyIdentity psu;
    psu.ratedVoltage = 30;
    psu.ratedCurrent = 10;
    EXPECT_EQ(FactsOf(psu).ratedVolts, 30);
    EXPECT_EQ(FactsOf(psu).ampereStep, 0.01);
    // No ratings known: none judged.
    EXPECT_FALSE(FactsOf(SupplyIdentity{}).ratedVolts);
}

} // namespace

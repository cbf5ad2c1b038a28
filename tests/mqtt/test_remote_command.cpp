// The remote command's judgement: every payload rule as a row, with the line it gives or the
// refusal it meets; and the acknowledgements' texts.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

#include "publish/RemoteCommand.h"
#include "publish/RemoteControl.h"
#include "support/Language.h"

namespace {

// A 30 V / 10 A supply with three presets, a 24 V ceiling, nothing waiting.
RemoteContext Identified() {
    // The ratings and ceiling the rows lean on: 31 V and 10.01 A are above the rating, 10 A is
    // accepted at it, and 24 V passes the 24 V ceiling while 24.01 V is refused above it. Values
    // go with two decimals here, so " 2.345 " is sent as SOUR:CURR 2.35 and -0.0 as SOUR:VOLT
    // 0.00.
    RemoteContext context;
    context.identified = true;
    context.ratedVoltage = 30;
    context.ratedCurrent = 10;
    context.maxVoltage = 24.0;
    return context;
}

// Without ceilings a preset is recalled as it always was.
RemoteContext NoCeilings() {
    // Without a voltage ceiling, preset 3 is sent as SOUR:APPLY M3; with the ceiling and no way to
    // read the preset, the same payload is refused PresetUnknown.
    RemoteContext context = Identified();
    context.maxVoltage.reset();
    return context;
}

RemoteContext SinglePreset() {
    // With one preset, 1 is recalled as M1 and 2 is refused SinglePreset rather than NoSuchPreset.
    RemoteContext context = NoCeilings();
    context.singlePreset = true;
    return context;
}

// The 24 V ceiling on a supply whose driver tells what a preset holds before its recall.
RemoteContext TellsItsPresets() {
    RemoteContext context = Identified();
    // Keeps the 24 V ceiling and adds memorySetpoints; a preset here is accepted with beforeSend
    // set, leaving the check of what it holds for later.
    context.memorySetpoints = true;
    return context;
}

// An HCS supply, 36.2 V and 15 A in steps of 0.1, with these ceilings.
RemoteContext Hcs(std::optional<double> maxVoltage, std::optional<double> maxCurrent) {
    // The rating checked is the channel's 36.2 V, not ratedVoltage 36, so 36.1 V is accepted.
    // Values are rounded to the 0.1 step before the ceiling is compared: 12.24 goes as SOUR:VOLT
    // 12.20, while 12.25 under a 12.25 ceiling rounds above it and is refused, as is 0.05 A under
    // a 0.05 A ceiling.
    RemoteContext context = Identified();
    context.ratedVoltage = 36;
    context.ratedCurrent = 15;
    context.channel = drivers::ChannelRating{36.2, 15, 0.1, 0.1};
    context.maxVoltage = maxVoltage;
    context.maxCurrent = maxCurrent;
    return context;
}

// A KA supply, 30 V and 5 A, its current in milliamperes.
RemoteContext Ka() {
    // The 0.001 A step gives the current three decimals: 1.2345 goes as SOUR:CURR 1.235, and the
    // same holds for ocp.
    RemoteContext context = Identified();
    context.ratedCurrent = 5;
    context.channel = drivers::ChannelRating{30, 5, 0.01, 0.001};
    return context;
}

RemoteContext WithOutputSwitch() {
    // The output topic is judged only on a supply with an output switch: true and false go as OUTP
    // ON and OUTP OFF, a number such as 1 is refused NotABoolean, and without the switch the
    // refusal is Unsupported.
    RemoteContext context = Identified();
    context.outputSwitch = true;
    return context;
}

// The 30 V / 10 A supply with its 24 V ceiling, and thresholds that can be set.
RemoteContext WithThresholds(RemoteContext context = Identified()) {
    // Takes any context so the threshold rows can combine it with Ka, a running sequence, a full
    // queue or no supply. Thresholds are checked against the rating but not the 24 V ceiling: ovp
    // 26.005 is accepted as SOUR:VOLT:PROT 26.01 though above 24, while 30.01 is refused
    // AboveRated. Without protectionLimits, ovp and ocp are refused Unsupported.
    context.protectionLimits = true;
    return context;
}

RemoteContext NotIdentified() {
    // A default context, which the rows show is refused NoSupply, for values and for the output
    // switch alike.
    return {};
}

RemoteContext Retained() {
    // Retained is checked before the supply: it is refused even on a context with no supply, where
    // NoSupply would otherwise come.
    RemoteContext context = Identified();
    context.retained = true;
    return context;
}

RemoteContext SequenceRunning() {
    // A running sequence refuses presets, output and threshold commands with SequenceRunning.
    RemoteContext context = Identified();
    context.sequenceRunning = true;
    return context;
}

RemoteContext Waiting(std::size_t commands) {
    // waiting counts the commands already queued; at kRemoteWaitingLimit the verdict is QueueFull,
    // and one fewer is accepted.
    RemoteContext context = Identified();
    context.waiting = commands;
    return context;
}

// One judgement case: level is the command name, "voltage", "current", "preset", "output", "ovp"
// or "ocp"; any other, such as "power", is refused UnknownTopic before the payload is read, so
// even "twelve" gives that code. id is the id the verdict must carry, "" when none.
struct JudgeRow {
    const char* name;
    const char* level;
    std::string payload;
    RemoteContext context;
    RemoteRefusal refusal;
    const char* line; // accepted: the line; refused: ""
    const char* id;
};

class RemoteJudgeTable : public ::testing::TestWithParam<JudgeRow> {};

TEST_P(RemoteJudgeTable, GivesTheLineOrTheRefusal) {
    const JudgeRow& row = GetParam();
    // The verdict gives the line to send, the id, a refusal code and a reason, all checked against
    // the row.
    const RemoteVerdict verdict = JudgeRemoteCommand(row.level, row.payload, row.context);
    // One side is made a std::string so EXPECT_EQ compares the code texts, whatever type
    // RemoteRefusalCode returns, and prints them on a mismatch.
    EXPECT_EQ(RemoteRefusalCode(verdict.refusal), std::string(RemoteRefusalCode(row.refusal)));
    EXPECT_EQ(verdict.line, row.line);
    EXPECT_EQ(verdict.id, row.id);
    // The reason is empty exactly when the command is accepted, and filled for every refusal.
    EXPECT_EQ(verdict.reason.empty(), row.refusal == RemoteRefusal::None) << verdict.reason;
}

// One character over kRemoteIdLimit, the shortest id refused for length. Other id rows refuse an
// empty id, a space, a line feed and a ';' that could make the id read as a joined event, and
// allow letters, digits, '-', '.', '_' and ':'.
const std::string kLongId(kRemoteIdLimit + 1, 'x');

// A payload is a bare number, spaces around it allowed, or a JSON object with value and id, where
// a numeric id such as 42 becomes "42". Text, "12,5", an empty payload, an array, a string value
// or no value are NotANumber; NaN, -Infinity and 1e400 are NotFinite. A payload of exactly
// kRemotePayloadLimit characters is accepted, a longer one refused Oversize. An id is echoed only
// when it could be read and passed, so BadId rows and the 1e400 row carry none.
INSTANTIATE_TEST_SUITE_P(Payloads, RemoteJudgeTable,
                         ::testing::Values(JudgeRow{"JsonVoltage", "voltage",
                                                    R"({"value": 12.5, "id": "7"})", Identified(),
                                                    RemoteRefusal::None, "SOUR:VOLT 12.50", "7"},
                                           JudgeRow{"BareNumber", "current", " 2.345 ",
                                                    Identified(), RemoteRefusal::None,
                                                    "SOUR:CURR 2.35", ""},
                                           JudgeRow{"WholeNumberAndNumericId", "voltage",
                                                    R"({"id": 42, "value": 5})", Identified(),
                                                    RemoteRefusal::None, "SOUR:VOLT 5.00", "42"},
                                           JudgeRow{"NegativeZeroIsZero", "voltage", "-0.0",
                                                    Identified(), RemoteRefusal::None,
                                                    "SOUR:VOLT 0.00", ""},
                                           JudgeRow{"AtTheCeiling", "voltage", "24", Identified(),
                                                    RemoteRefusal::None, "SOUR:VOLT 24.00", ""},
                                           JudgeRow{"CurrentAtItsRating", "current", "10",
                                                    Identified(), RemoteRefusal::None,
                                                    "SOUR:CURR 10.00", ""},
                                           JudgeRow{"Preset3", "preset",
                                                    R"({"value": 3, "id": "p"})", NoCeilings(),
                                                    RemoteRefusal::None, "SOUR:APPLY M3", "p"},
                                           JudgeRow{"PresetUnderACeilingThatItsSupplyCannotTell",
                                                    "preset", "3", Identified(),
                                                    RemoteRefusal::PresetUnknown, "", ""},
                                           JudgeRow{"PresetUnderACeilingReadBeforeItsRecall",
                                                    "preset", "3", TellsItsPresets(),
                                                    RemoteRefusal::None, "SOUR:APPLY M3", ""},
                                           JudgeRow{"HcsCurrentThatRoundsAboveTheCeiling",
                                                    "current", "0.05", Hcs(std::nullopt, 0.05),
                                                    RemoteRefusal::AboveCeiling, "", ""},
                                           JudgeRow{"HcsVoltageThatRoundsAboveTheCeiling",
                                                    "voltage", "12.25", Hcs(12.25, std::nullopt),
                                                    RemoteRefusal::AboveCeiling, "", ""},
                                           JudgeRow{"HcsVoltageGoesAsRounded", "voltage",
                                                    "12.24", Hcs(12.25, std::nullopt),
                                                    RemoteRefusal::None, "SOUR:VOLT 12.20", ""},
                                           JudgeRow{"HcsVoltageWithinItsPreciseRating", "voltage",
                                                    "36.1", Hcs(std::nullopt, std::nullopt),
                                                    RemoteRefusal::None, "SOUR:VOLT 36.10", ""},
                                           JudgeRow{"KaCurrentInMilliamperes", "current",
                                                    "1.2345", Ka(), RemoteRefusal::None,
                                                    "SOUR:CURR 1.235", ""},
                                           JudgeRow{"Preset1OnASinglePresetSupply", "preset", "1",
                                                    SinglePreset(), RemoteRefusal::None,
                                                    "SOUR:APPLY M1", ""},
                                           JudgeRow{"Text", "voltage", "twelve", Identified(),
                                                    RemoteRefusal::NotANumber, "", ""},
                                           JudgeRow{"ValueAsString", "voltage",
                                                    R"({"value": "12.5", "id": "a"})", Identified(),
                                                    RemoteRefusal::NotANumber, "", "a"},
                                           JudgeRow{"NoValue", "voltage", R"({"id": "a"})",
                                                    Identified(), RemoteRefusal::NotANumber, "",
                                                    "a"},
                                           JudgeRow{"CommaDecimal", "voltage", "12,5", Identified(),
                                                    RemoteRefusal::NotANumber, "", ""},
                                           JudgeRow{"Empty", "voltage", "", Identified(),
                                                    RemoteRefusal::NotANumber, "", ""},
                                           JudgeRow{"Array", "voltage", "[12]", Identified(),
                                                    RemoteRefusal::NotANumber, "", ""},
                                           JudgeRow{"NaN", "voltage", "NaN", Identified(),
                                                    RemoteRefusal::NotFinite, "", ""},
                                           JudgeRow{"MinusInfinity", "current", "-Infinity",
                                                    Identified(), RemoteRefusal::NotFinite, "", ""},
                                           JudgeRow{"TooLargeForADouble", "voltage",
                                                    R"({"value": 1e400, "id": "b"})", Identified(),
                                                    RemoteRefusal::NotFinite, "", ""},
                                           JudgeRow{"Negative", "current", "-0.01", Identified(),
                                                    RemoteRefusal::Negative, "", ""},
                                           JudgeRow{"AboveRatedCurrent", "current", "10.01",
                                                    Identified(), RemoteRefusal::AboveRated, "",
                                                    ""},
                                           JudgeRow{"AboveRatedVoltageBeforeTheCeiling", "voltage",
                                                    "31", Identified(), RemoteRefusal::AboveRated,
                                                    "", ""},
                                           JudgeRow{"AboveTheCeiling", "voltage",
                                                    R"({"value": 24.01, "id": "c"})", Identified(),
                                                    RemoteRefusal::AboveCeiling, "", "c"},
                                           JudgeRow{"Preset0", "preset",
                                                    "0", Identified(), RemoteRefusal::NoSuchPreset,
                                                    "", ""},
                                           JudgeRow{
                                               "Preset4",
                                               "preset", "4", Identified(), RemoteRefusal::NoSuchPreset,
                                               "", ""},
                                           JudgeRow{
                                               "PresetNotWhole",
                                               "preset", "1.5", Identified(), RemoteRefusal::NoSuchPreset,
                                               "", ""},
                                           JudgeRow{
                                               "Preset2OnASinglePresetSupply",
                                               "preset", "2", SinglePreset(), RemoteRefusal::SinglePreset,
                                               "", ""},
                                           JudgeRow{"NoSupplyIdentified",
                                                    "voltage", R"({"value": 1, "id": "d"})",
                                                    NotIdentified(), RemoteRefusal::NoSupply,
                                                    "", "d"},
                                           JudgeRow{"QueueFull",
                                                    "voltage", "1", Waiting(kRemoteWaitingLimit), RemoteRefusal::QueueFull, "",
                                                    ""},
                                           JudgeRow{"OneBelowTheWaitingLimit", "voltage", "1",
                                                    Waiting(kRemoteWaitingLimit - 1),
                                                    RemoteRefusal::None, "SOUR:VOLT 1.00", ""},
                                           JudgeRow{
                                               "Oversize", "voltage",
                                               R"({"value": 1, "id": ")" + std::string(kRemotePayloadLimit, 'x') +
                                                   R"("})",
                                               Identified(), RemoteRefusal::Oversize, "", ""},
                                           JudgeRow{
                                               "AtThePayloadLimit", "voltage",
                                               std::string(kRemotePayloadLimit - 1, ' ') + "1",
                                               Identified(), RemoteRefusal::None, "SOUR:VOLT 1.00",
                                               ""},
                                           JudgeRow{
                                               "IdTooLong",
                                               "voltage", R"({"value": 1, "id": ")" + kLongId + R"("})",
                                               Identified(), RemoteRefusal::BadId, "", ""},
                                           JudgeRow{
                                               "IdWithALineFeed", "voltage",
                                               R"({"value": 1, "id": "a\nb"})",
                                               Identified(), RemoteRefusal::BadId, "", ""},
                                           JudgeRow{"UnknownTopic", "power",
                                                    R"({"value": 1, "id": "e"})",
                                                    Identified(), RemoteRefusal::UnknownTopic, "", "e"},
                                           JudgeRow{
                                               "UnknownTopicBeforeThePayload",
                                               "power", "twelve", Identified(), RemoteRefusal::UnknownTopic,
                                               "", ""},
                                           JudgeRow{
                                               "IdThatWouldForgeAJoinedEvent", "voltage",
                                               R"({"value": 1, "id": "x; sequence PASS"})",
                                               Identified(), RemoteRefusal::BadId, "", ""},
                                           JudgeRow{
                                               "EmptyId", "voltage", R"({"value": 1, "id": ""})",
                                               Identified(), RemoteRefusal::BadId, "", ""},
                                           JudgeRow{
                                               "IdOfEveryAllowedKind", "voltage", R"({"value": 1, "id": "Run-4.2_b:7"})",
                                               Identified(), RemoteRefusal::None, "SOUR:VOLT 1.00",
                                               "Run-4.2_b:7"},
                                           JudgeRow{
                                               "Retained", "voltage",
                                               R"({"value": 1, "id": "old"})", Retained(),
                                               RemoteRefusal::Retained, "", "old"},
                                           JudgeRow{"RetainedEvenWithoutASupply", "current", "1",
                                                    [] {
                                                        // Only retained is set, as on a default context that
                                                        // the rows refuse NoSupply; the refusal is still
                                                        // Retained.
                                                        RemoteContext context;
                                                        context.retained = true;
                                                        return context;
                                                    }(),
                                                    RemoteRefusal::Retained, "", ""},
                                           JudgeRow{"DuringASequence", "preset", "1",
                                                    SequenceRunning(),
                                                    RemoteRefusal::SequenceRunning, "", ""},
                                           JudgeRow{"OutputOn", "output",
                                                    R"({"value": true, "id": "o1"})",
                                                    WithOutputSwitch(), RemoteRefusal::None,
                                                    "OUTP ON", "o1"},
                                           JudgeRow{"BareOutputOff", "output", "false",
                                                    WithOutputSwitch(), RemoteRefusal::None,
                                                    "OUTP OFF", ""},
                                           JudgeRow{"OutputAsANumber", "output",
                                                    R"({"value": 1, "id": "o2"})",
                                                    WithOutputSwitch(), RemoteRefusal::NotABoolean,
                                                    "", "o2"},
                                           JudgeRow{"OutputWithABadId", "output",
                                                    R"({"value": true, "id": "a b"})",
                                                    WithOutputSwitch(), RemoteRefusal::BadId, "",
                                                    ""},
                                           JudgeRow{"OutputWithoutASwitch", "output", "true",
                                                    Identified(), RemoteRefusal::Unsupported, "",
                                                    ""},
                                           JudgeRow{"OutputWithoutASupply", "output", "true",
                                                    NotIdentified(), RemoteRefusal::NoSupply, "",
                                                    ""},
                                           JudgeRow{"OutputDuringASequence", "output", "false",
                                                    [] {
                                                        // A sequence blocks the output switch as well, even
                                                        // on a supply that has one.
                                                        RemoteContext context = SequenceRunning();
                                                        context.outputSwitch = true;
                                                        return context;
                                                    }(),
                                                    RemoteRefusal::SequenceRunning, "", ""},
                                           JudgeRow{"OutputWhenTheQueueIsFull", "output", "true",
                                                    [] {
                                                        // A full queue refuses the output switch too;
                                                        // outputSwitch is set so that Unsupported cannot be
                                                        // the reason.
                                                        RemoteContext context =
                                                            Waiting(kRemoteWaitingLimit);
                                                        context.outputSwitch = true;
                                                        return context;
                                                    }(),
                                                    RemoteRefusal::QueueFull, "", ""}),
                         [](const ::testing::TestParamInfo<JudgeRow>& info) {
                             // Each row's name becomes its test's name, so names must be unique
                             // identifiers within the suite.
                             return std::string(info.param.name);
                         });

// set/ovp and set/ocp are judged as set/voltage and set/current are, on the same grid and
// against the same ratings, but not the ceilings: a threshold never raises the output.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, RemoteJudgeTable,
    ::testing::Values(JudgeRow{"OverVoltage", "ovp", R"({"value": 26.005, "id": "p1"})",
                               WithThresholds(), RemoteRefusal::None, "SOUR:VOLT:PROT 26.01", "p1"},
                      JudgeRow{"OverCurrentInMilliamperes", "ocp", "1.2345", WithThresholds(Ka()),
                               RemoteRefusal::None, "SOUR:CURR:PROT 1.235", ""},
                      JudgeRow{"OverVoltageAboveTheRating", "ovp", "30.01", WithThresholds(),
                               RemoteRefusal::AboveRated, "", ""},
                      JudgeRow{"OverCurrentNegative", "ocp", "-0.5", WithThresholds(),
                               RemoteRefusal::Negative, "", ""},
                      JudgeRow{"OverVoltageNotANumber", "ovp", "true", WithThresholds(),
                               RemoteRefusal::NotANumber, "", ""},
                      JudgeRow{"OverVoltageWithoutThresholds", "ovp", "12", Identified(),
                               RemoteRefusal::Unsupported, "", ""},
                      JudgeRow{"OverCurrentWithoutThresholds", "ocp", R"({"value": 1, "id": "p2"})",
                               Identified(), RemoteRefusal::Unsupported, "", "p2"},
                      JudgeRow{"OverVoltageDuringASequence", "ovp", "12",
                               WithThresholds(SequenceRunning()), RemoteRefusal::SequenceRunning,
                               "", ""},
                      JudgeRow{"OverCurrentWhenTheQueueIsFull", "ocp", "1",
                               WithThresholds(Waiting(kRemoteWaitingLimit)),
                               RemoteRefusal::QueueFull, "", ""},
                      JudgeRow{"OverVoltageWithoutASupply", "ovp", "12",
                               WithThresholds(NotIdentified()), RemoteRefusal::NoSupply, "", ""}),
    [](const ::testing::TestParamInfo<JudgeRow>& info) { return std::string(info.param.name); });

TEST(RemoteAck, RefusalAndSentAndDroppedSayWhatHappened) {
    using nlohmann::json;
    const RemoteVerdict refused =
        JudgeRemoteCommand("preset", R"({"value":9,"id":"z"})", Identified());
    // The refused acknowledgement carries the id back with accepted false, the fixed code text and
    // the verdict's reason.
    const json refusal = json::parse(RefusedAckPayload(refused));
    EXPECT_EQ(refusal["id"], "z");
    EXPECT_EQ(refusal["accepted"], false);
    EXPECT_EQ(refusal["code"], "no_such_preset");
    EXPECT_EQ(refusal["reason"], refused.reason);

    // The arguments are the id, the line, whether it was sent, the supply's reply and the time; a
    // non-empty reply gives the sent and reply keys.
    const json sent = json::parse(SentAckPayload("7", "SOUR:VOLT 12.50", true, "OK", "T"));
    EXPECT_EQ(sent, json::parse(R"({"id":"7","accepted":true,"sent":"SOUR:VOLT 12.50",)"
                                R"("reply":"OK","time":"T"})"));
    // A line the supply did not answer is never said as sent.
    const json silent = json::parse(SentAckPayload("7", "SOUR:VOLT 12.50", true, "", "T"));
    EXPECT_FALSE(silent.contains("sent"));
    // The line is reported under not_answered instead, beside a problem text.
    EXPECT_EQ(silent["not_answered"], "SOUR:VOLT 12.50");
    EXPECT_TRUE(silent.contains("problem"));
    // With the flag false the line is reported as dropped, and the problem is the language's "not
    // sent" text followed by the given cause.
    const json dropped =
        json::parse(SentAckPayload("7", "SOUR:VOLT 12.50", false, "", "T", "电源已更换"));
    EXPECT_FALSE(dropped.contains("sent"));
    EXPECT_EQ(dropped["dropped"], "SOUR:VOLT 12.50");
    EXPECT_EQ(dropped["problem"], "命令未发送：电源已更换");
}

// A person reads the reason and the problem, in the chosen language; a program reads the code and
// the line, which never change.
TEST(RemoteAck, TheReasonFollowsTheLanguageAndTheCodeNever) {
    using nlohmann::json;
    // English holds only for this test's scope.
    const testsupport::LanguageScope english(Language::English);
    // The payload is a JSON string, not a number, so the verdict is not_a_number.
    const RemoteVerdict refused = JudgeRemoteCommand("voltage", "\"12\"", Identified());
    const json refusal = json::parse(RefusedAckPayload(refused));
    EXPECT_EQ(refusal["code"], "not_a_number");
    EXPECT_EQ(refusal["reason"],
              "the content is neither a number nor {\"value\": number, \"id\": text}");
    // The report line is the label, "refused", the code and the reason in parentheses.
    EXPECT_EQ(
        RemoteReportText({"remote:8", "", false, "not_a_number", refused.reason, false, "", "T"}),
        "remote:8 refused not_a_number (the content is neither a number nor {\"value\": "
        "number, \"id\": text})");
    const json dropped =
        json::parse(SentAckPayload("7", "SOUR:VOLT 12.50", false, "", "T", "the supply changed"));
    EXPECT_EQ(dropped["dropped"], "SOUR:VOLT 12.50");
    EXPECT_EQ(dropped["problem"], "the command was not sent: the supply changed");
    const json silent = json::parse(SentAckPayload("7", "SOUR:VOLT 12.50", true, "", "T"));
    EXPECT_EQ(silent["not_answered"], "SOUR:VOLT 12.50");
    // In English an empty reply gives this fixed problem text.
    EXPECT_EQ(silent["problem"], "the supply did not answer");
}

// Under a ceiling, a preset is recalled only once what it holds was read and judged: the verdict
// carries that judgement to the worker; a supply that cannot tell is refused at once, by code.
TEST(RemotePreset, UnderACeilingIsJudgedByWhatItHolds) {
    using nlohmann::json;
    // A preset under the 24 V ceiling on a supply that cannot tell what it holds is refused at
    // once, and the reason points to the [remote] section.
    const RemoteVerdict unknown = JudgeRemoteCommand("preset", "2", Identified());
    EXPECT_EQ(json::parse(RefusedAckPayload(unknown))["code"], "preset_unknown");
    EXPECT_NE(unknown.reason.find("[remote]"), std::string::npos) << unknown.reason;

    // beforeSend is set only for the preset that must be judged by what it holds: not without a
    // ceiling, and not for a voltage even on the same supply.
    EXPECT_TRUE(JudgeRemoteCommand("preset", "2", TellsItsPresets()).beforeSend);
    EXPECT_FALSE(JudgeRemoteCommand("preset", "2", NoCeilings()).beforeSend);
    EXPECT_FALSE(JudgeRemoteCommand("voltage", "2", TellsItsPresets()).beforeSend);
}

} // namespace

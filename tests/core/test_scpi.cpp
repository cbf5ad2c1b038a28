// The SCPI server's core without a socket: the message parser as a table, numbers on the wire in
// any locale, who may connect, one connection's answers and error queue against a scripted
// instrument, and a setting's judgement and queueing for a supply session.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "scpi/Access.h"
#include "scpi/Connection.h"
#include "scpi/ScpiParser.h"
#include "scpi/SettingPath.h"
#include "scpi/SupplyInstrument.h"
#include "support/NumericLocale.h"

namespace {

using namespace scpi;
using Kind = drivers::SupplyCommand::Kind;

// ---- the parser ------------------------------------------------------------------------------

struct ParseCase {
    // Becomes the test's suffix through the name generator at the end of the table, so each entry
    // needs a unique name made of letters and digits.
    const char* name;
    // The whole program message given to ParseMessage, which may hold several units split by
    // semicolons.
    const char* message;
    // "Id?:p1|p2" per command, or "E<code>" for the unit that ended parsing.
    std::vector<std::string> expected;
};

// Turns a CommandId into the short tag used in the expected strings. at() throws std::out_of_range
// for an id missing from the map, so a new CommandId needs an entry here before any table case can
// describe it.
const char* IdName(CommandId id) {
    static const std::map<CommandId, const char*> names = {
        {CommandId::Identify, "IDN"},
        {CommandId::ClearStatus, "CLS"},
        {CommandId::OperationComplete, "OPC"},
        {CommandId::Wait, "WAI"},
        {CommandId::Reset, "RST"},
        {CommandId::Recall, "RCL"},
        {CommandId::SystemError, "ERR"},
        {CommandId::SystemVersion, "VERS"},
        {CommandId::Voltage, "VOLT"},
        {CommandId::Current, "CURR"},
        {CommandId::VoltageProtection, "VPROT"},
        {CommandId::CurrentProtection, "CPROT"},
        {CommandId::MeasureVoltage, "MVOLT"},
        {CommandId::MeasureCurrent, "MCURR"},
        {CommandId::MeasurePower, "MPOW"},
        {CommandId::Output, "OUTP"},
        {CommandId::OutputMode, "MODE"},
        {CommandId::OutputTrip, "TRIP"},
        {CommandId::InstrumentSelect, "SEL"},
        {CommandId::InstrumentNumber, "NSEL"},
        {CommandId::InstrumentCatalog, "CAT"},
    };
    return names.at(id);
}

// Builds one entry of the expected vector. A query for Voltage with the parameter MAX gives "VOLT"
// + "?" + ":MAX" = "VOLT?:MAX". The parameters 1 and 2 give "VOLT:1|2". A unit with no command
// gives "E" and its error code, for example "E-113".
std::string Describe(const ParsedUnit& unit) {
    if (!unit.command)
        return "E" + std::to_string(unit.error);
    std::string text = IdName(unit.command->id);
    if (unit.command->query)
        text += "?";
    // The first parameter follows a colon and each later one follows a bar, so "1,2" and a single
    // parameter "1|2" can't be told apart only if a parameter's text holds a bar.
    for (std::size_t i = 0; i < unit.command->parameters.size(); ++i)
        text += (i == 0 ? ":" : "|") + unit.command->parameters[i].text;
    return text;
}

class ScpiParse : public testing::TestWithParam<ParseCase> {};

// Compares the whole vector, so the count and order of units matter. A unit that ends parsing is
// the last one returned, as in ErrorEndsTheMessage, where "CURR 2" after the bad header yields
// nothing.
TEST_P(ScpiParse, ReadsEachCommandOrStopsAtTheFirstError) {
    std::vector<std::string> described;
    for (const ParsedUnit& unit : ParseMessage(GetParam().message))
        described.push_back(Describe(unit));
    // Streams the message so that a failure shows which input was parsed.
    EXPECT_EQ(described, GetParam().expected) << GetParam().message;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScpiParse,
    testing::Values(
        ParseCase{"CommonQuery", "*IDN?", {"IDN?"}}, ParseCase{"CommonAnyCase", "*idn?", {"IDN?"}},
        ParseCase{"ShortForm", "VOLT 12.5", {"VOLT:12.5"}},
        ParseCase{"OptionalRootKeyword", "SOUR:VOLT 12.5", {"VOLT:12.5"}},
        ParseCase{
            "LongFormsAndOptionalLeaves", "source:voltage:level:immediate:amplitude 3", {"VOLT:3"}},
        ParseCase{"MixedCaseLongForm", "VOLTage:LEV 3", {"VOLT:3"}},
        ParseCase{"NeitherShortNorLong", "VOLTA 3", {"E-113"}},
        ParseCase{"RootColon", ":sour:volt?", {"VOLT?"}},
        ParseCase{"BranchContinues", "SOUR:VOLT 1;CURR 2", {"VOLT:1", "CURR:2"}},
        ParseCase{"MeasureBranch", "MEAS:VOLT?;CURR?;:MEAS:POW?", {"MVOLT?", "MCURR?", "MPOW?"}},
        ParseCase{"CommonKeepsBranch", "MEAS:VOLT?;*OPC?;CURR?", {"MVOLT?", "OPC?", "MCURR?"}},
        ParseCase{"QueryWithBound", "VOLT? MAX", {"VOLT?:MAX"}},
        ParseCase{"Protection", "VOLT:PROT 5;:CURR:PROT:LEV 1", {"VPROT:5", "CPROT:1"}},
        ParseCase{"OutputForms", "OUTP ON;OUTP:STAT 0;OUTP?", {"OUTP:ON", "OUTP:0", "OUTP?"}},
        ParseCase{"OutputState", "OUTP:MODE?;:OUTP:PROT:TRIP?", {"MODE?", "TRIP?"}},
        ParseCase{"ErrorQuery", "SYST:ERR?;:SYSTem:ERRor:NEXT?", {"ERR?", "ERR?"}},
        ParseCase{"QuotedSemicolon", "INST:SEL \"bench;1\"", {"SEL:bench;1"}},
        ParseCase{"DoubledQuote", "INST:SEL 'a''b'", {"SEL:a'b"}},
        ParseCase{"Instrument", "INST:NSEL 2;CAT?", {"NSEL:2", "CAT?"}},
        ParseCase{"Recall", "*RCL 3", {"RCL:3"}}, ParseCase{"UnknownCommon", "*FOO?", {"E-113"}},
        ParseCase{"EmptyParameter", "VOLT 1,,2", {"E-102"}},
        ParseCase{"OpenQuote", "INST:SEL \"open", {"E-102"}},
        ParseCase{"EmptyKeyword", "SOUR::VOLT 1", {"E-102"}},
        ParseCase{"StrayCharacter", "VOLT 1$", {"E-102"}},
        ParseCase{"ErrorEndsTheMessage", "VOLT 1;BOGUS;CURR 2", {"VOLT:1", "E-113"}},
        ParseCase{"Empty", "", {}}, ParseCase{"OnlySeparators", " ; ;", {}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

struct NumberCase {
    const char* name;
    const char* text;
    // When set, NumberOf gets the bounds 0 to 30, so the words MAX and MIN, in short or long form,
    // resolve to those ends.
    bool bounded;
    // Empty when NumberOf must refuse the text.
    std::optional<double> expected;
};

class ScpiNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(ScpiNumber, ReadsDecimalAndBoundsOnly) {
    // With bounds {0, 30}, "MAX" gives 30 and "minimum" gives 0. Without bounds the same "MAX" is
    // refused, as BoundWhereNoneAllowed shows.
    const std::optional<NumberBounds> bounds =
        GetParam().bounded ? std::optional<NumberBounds>(NumberBounds{0, 30}) : std::nullopt;
    // The parameter is marked unquoted. The table then checks that only plain decimals and the
    // bound words are read: a unit suffix, "nan" and a value beyond double's range such as 1e400
    // are all refused.
    EXPECT_EQ(NumberOf({GetParam().text, false}, bounds), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScpiNumber,
    testing::Values(NumberCase{"Decimal", "12.5", false, 12.5},
                    NumberCase{"SignAndExponent", "+1.5e1", false, 15.0},
                    NumberCase{"Negative", "-2", false, -2.0},
                    NumberCase{"Maximum", "MAX", true, 30.0},
                    NumberCase{"MinimumLong", "minimum", true, 0.0},
                    NumberCase{"BoundWhereNoneAllowed", "MAX", false, std::nullopt},
                    NumberCase{"Word", "abc", false, std::nullopt},
                    NumberCase{"TrailingUnit", "12.5V", false, std::nullopt},
                    NumberCase{"NotANumber", "nan", false, std::nullopt},
                    NumberCase{"BeyondDouble", "1e400", false, std::nullopt}),
    [](const testing::TestParamInfo<NumberCase>& info) { return std::string(info.param.name); });

// Switches the process to a locale whose decimal separator is a comma for this scope. The test
// checks that WireNumber still writes a point and NumberOf still reads one. It is skipped when no
// such locale is installed.
TEST(ScpiWire, NumbersIgnoreTheLocaleBothWays) {
    testsupport::NumericLocale comma(testsupport::kCommaLocaleNames, ',');
    if (!comma.active())
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    EXPECT_EQ(WireNumber(12.5), "12.5");
    EXPECT_EQ(NumberOf({"0.125", false}), 0.125);
}

// A quoted "ON" is text, not a boolean. Only the words and the digits 0 and 1 count, so "2" is
// refused too.
TEST(ScpiWire, BooleansAndQuotedTextAreDistinct) {
    EXPECT_EQ(BooleanOf({"on", false}), true);
    EXPECT_EQ(BooleanOf({"0", false}), false);
    EXPECT_EQ(BooleanOf({"ON", true}), std::nullopt);
    EXPECT_EQ(BooleanOf({"2", false}), std::nullopt);
}

// ---- who may connect -------------------------------------------------------------------------

struct AccessCase {
    const char* name;
    std::vector<const char*> blocks; // empty: the default
    const char* peer;
    // The result Allowed must give for the peer against the chosen blocks.
    bool allowed;
};

class ScpiAccess : public testing::TestWithParam<AccessCase> {};

// An empty blocks list keeps LoopbackBlocks(). Otherwise the listed texts replace the defaults
// entirely. The ASSERT stops the case if a text in the table is not a valid block.
TEST_P(ScpiAccess, LetsInOnlyTheListedBlocks) {
    std::vector<AddressBlock> blocks = LoopbackBlocks();
    if (!GetParam().blocks.empty()) {
        blocks.clear();
        for (const char* text : GetParam().blocks) {
            const std::optional<AddressBlock> block = BlockOf(text);
            ASSERT_TRUE(block) << text;
            blocks.push_back(*block);
        }
    }
    EXPECT_EQ(Allowed(blocks, GetParam().peer), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScpiAccess,
    testing::Values(AccessCase{"LoopbackByDefault", {}, "127.0.0.1", true},
                    AccessCase{"AnyLoopbackByDefault", {}, "127.3.2.1", true},
                    AccessCase{"Ipv6LoopbackByDefault", {}, "::1", true},
                    AccessCase{"LanRefusedByDefault", {}, "192.168.1.20", false},
                    AccessCase{"InsideBlock", {"192.168.1.0/24"}, "192.168.1.20", true},
                    AccessCase{"OutsideBlock", {"192.168.1.0/24"}, "192.168.2.20", false},
                    AccessCase{"OddPrefix", {"10.0.0.0/9"}, "10.127.255.255", true},
                    AccessCase{"OddPrefixOutside", {"10.0.0.0/9"}, "10.128.0.1", false},
                    AccessCase{"SingleAddress", {"10.0.0.7"}, "10.0.0.8", false},
                    AccessCase{"Ipv6Block", {"fd00::/8"}, "fd12:3456::1", true},
                    AccessCase{"FamiliesDiffer", {"0.0.0.0/0"}, "::1", false},
                    AccessCase{"NoAddress", {"0.0.0.0/0"}, "localhost", false}),
    [](const testing::TestParamInfo<AccessCase>& info) { return std::string(info.param.name); });

// Each text fails for a different reason: empty, three octets, an octet of 256, a prefix over 32
// or 128, two "::", a bare word, a slash with no prefix, or a group of five hex digits.
TEST(ScpiAccess, RefusesWhatIsNoBlock) {
    for (const char* text : {"", "1.2.3", "1.2.3.256", "1.2.3.4/33", "::1/129", "1::2::3", "host",
                             "1.2.3.4/", "12345::1"})
        EXPECT_FALSE(BlockOf(text)) << text;
}

// ---- one connection --------------------------------------------------------------------------

// A supply that answers as scripted and keeps what was set.
class ScriptedInstrument : public IInstrument {
public:
    // The model is derived from the name, so "left" identifies as "left-model". The capabilities
    // start default-constructed with only outputState switched on, which makes the mode, trip and
    // protection commands answer Hardware missing.
    explicit ScriptedInstrument(std::string name) : name_(std::move(name)) {
        SupplyIdentity supply;
        supply.maker = "Maker";
        supply.model = name_ + "-model";
        supply.serialNumber = "SN1";
        supply.version = "FW2";
        supply.ratedVoltage = 30;
        supply.ratedCurrent = 5;
        supply.has = drivers::Capabilities{};
        supply.has->outputState = true;
        identity = supply;
    }
    std::string Name() const override { return name_; }
    std::optional<SupplyIdentity> Identity() const override { return identity; }
    std::optional<InstrumentReading> Reading() override { return reading; }
    std::optional<double> Setpoint(Kind kind) const override {
        const auto found = setpoints.find(kind);
        return found == setpoints.end() ? std::nullopt : std::optional<double>(found->second);
    }
    // Records every request, refused or not. A level listed in refusals returns its code at once
    // without changing a setpoint or calling done. Only the "voltage" level stores a setpoint,
    // parsed from the payload. With holdDone the completion is kept in held for the test to fire
    // later; otherwise it fires before Set returns.
    int Set(const SettingRequest& request, std::function<void(int)> done) override {
        requests.push_back(request);
        if (const auto refused = refusals.find(request.level); refused != refusals.end())
            return refused->second;
        if (request.level == "voltage")
            setpoints[Kind::Voltage] = std::stod(request.payload);
        if (holdDone)
            held = std::move(done);
        else
            done(0);
        return 0;
    }

    // Public so tests can change what the supply reports between messages, for example by
    // resetting it to simulate a supply that no longer answers.
    std::optional<SupplyIdentity> identity;
    std::optional<InstrumentReading> reading;
    std::map<Kind, double> setpoints;
    // Maps a level name to the SCPI error code that Set returns for it.
    std::map<std::string, int> refusals; // level -> SCPI error
    std::vector<SettingRequest> requests;
    bool holdDone = false;
    // Set only when holdDone is true; calling it with an error code completes the pending setting.
    std::function<void(int)> held;

private:
    std::string name_;
};

struct ConnectionFixture : testing::Test {
    std::shared_ptr<ScriptedInstrument> first = std::make_shared<ScriptedInstrument>("left");
    std::shared_ptr<ScriptedInstrument> second = std::make_shared<ScriptedInstrument>("right");
    Connection connection{{first, second}, "10.0.0.9"};

    // Drains the error queue one SYST:ERR? at a time until the no-error answer, adding a space
    // after each entry. An empty result means the queue was empty, and after the call it always
    // is.
    std::string Errors() {
        std::string all;
        for (std::string answer; (answer = connection.Execute("SYST:ERR?")) != "0,\"No error\"";)
            all += answer + " ";
        return all;
    }
};

TEST_F(ConnectionFixture, IdentifiesTheSelectedSupply) {
    EXPECT_EQ(connection.Execute("*IDN?"), "Maker,left-model,SN1,FW2");
    // Answers within one message are joined by semicolons, and commands with no answer add
    // nothing. NSEL 2 switches to "right" before *IDN? runs.
    EXPECT_EQ(connection.Execute("INST:NSEL 2;*IDN?;INST:NSEL?"), "Maker,right-model,SN1,FW2;2");
    EXPECT_EQ(connection.Execute("INST:SEL \"left\";INST:SEL?"), "\"left\"");
    EXPECT_EQ(connection.Execute("INST:CAT?"), "\"left\",\"right\"");
    // Number 3 and the name "nobody" both fall outside the two supplies. Neither answers; each
    // queues -222, as the next line reads back.
    EXPECT_EQ(connection.Execute("INST:NSEL 3;INST:SEL \"nobody\""), "");
    EXPECT_EQ(Errors(), "-222,\"Data out of range\" -222,\"Data out of range\" ");
}

TEST_F(ConnectionFixture, SetsThroughTheInstrumentAndReadsBack) {
    // The setting goes through Set before VOLT? reads the setpoint back, so the readback "12.5"
    // comes from the scripted instrument's stored value.
    EXPECT_EQ(connection.Execute("VOLT 12.5;VOLT?"), "12.5");
    ASSERT_EQ(first->requests.size(), 1u);
    EXPECT_EQ(first->requests[0].level, "voltage");
    // The request carries the command exactly as written, beside the parsed level and payload.
    EXPECT_EQ(first->requests[0].text, "VOLT 12.5");
    EXPECT_EQ(first->requests[0].client, "10.0.0.9");
    // VOLT MAX resolves to the 30 V rating and sends payload "30" with no answer. The queries'
    // bounds come from the ratings: MIN 0, MAX 30 V and 5 A, giving "0;30;5".
    EXPECT_EQ(connection.Execute("VOLT MAX;VOLT? MIN;VOLT? MAX;CURR? MAX"), "0;30;5");
    EXPECT_EQ(first->requests.back().payload, "30");
    // Requests 0 and 1 were the two voltage settings, so OUTP ON is request 2, with its boolean
    // sent as "true", and *RCL 2 is request 3, at level "preset".
    connection.Execute("OUTP ON;*RCL 2");
    EXPECT_EQ(first->requests[2].level, "output");
    EXPECT_EQ(first->requests[2].payload, "true");
    EXPECT_EQ(first->requests[3].level, "preset");
    EXPECT_EQ(Errors(), "");
}

TEST_F(ConnectionFixture, RefusalsAndMissingFeaturesGoToTheQueue) {
    first->refusals["voltage"] = kDataOutOfRange;
    first->refusals["ovp"] = kHardwareMissing;
    // Five faults in one message, each queued in order: the scripted -222 for voltage, the
    // scripted -241 for ovp, -221 for *RST, -104 because "maybe" is no boolean, and -109 for VOLT
    // with no value. The message is not cut short by any of them.
    connection.Execute("VOLT 99;VOLT:PROT 5;*RST;OUTP maybe;VOLT");
    EXPECT_EQ(Errors(), "-222,\"Data out of range\" -241,\"Hardware missing\" "
                        "-221,\"Settings conflict\" -104,\"Data type error\" "
                        "-109,\"Missing parameter\" ");
    // 9.91E+37 is the answer given in place of a value the supply lacks. Both queries also queue
    // -241, since only outputState is a capability.
    EXPECT_EQ(connection.Execute("OUTP:MODE?;OUTP:PROT:TRIP?"), "9.91E+37;9.91E+37");
    EXPECT_EQ(Errors(), "-241,\"Hardware missing\" -241,\"Hardware missing\" ");
}

TEST_F(ConnectionFixture, MeasuresTheReadingOrSaysTheSupplyIsSilent) {
    // No reading yet, so the measurement gets the placeholder and -240.
    EXPECT_EQ(connection.Execute("MEAS:VOLT?"), "9.91E+37");
    EXPECT_EQ(Errors(), "-240,\"Hardware error\" ");
    // The reading is 12.5 V × 0.25 A = 3.125 W, with the output on, which OUTP? answers as 1.
    first->reading = InstrumentReading{{12.5, 0.25, 3.125}, {true, {}, {}}};
    EXPECT_EQ(connection.Execute("MEAS:VOLT?;CURR?;POW?;:OUTP?"), "12.5;0.25;3.125;1");
    // Once there is no identity, *IDN? answers the placeholder just like a measurement does.
    first->identity.reset();
    EXPECT_EQ(connection.Execute("*IDN?;MEAS:CURR?"), "9.91E+37;9.91E+37");
    EXPECT_EQ(Errors(), "-240,\"Hardware error\" -240,\"Hardware error\" ");
}

TEST_F(ConnectionFixture, ErrorsInTheMessageAndTheQueueOverflow) {
    // BOGUS? ends the message, so only the first *IDN? is answered and the second never runs.
    EXPECT_EQ(connection.Execute("*IDN?;BOGUS?;*IDN?"), "Maker,left-model,SN1,FW2");
    EXPECT_EQ(Errors(), "-113,\"Undefined header\" ");
    // Each bad message queues one -102, more than the queue can hold.
    for (int i = 0; i < 20; ++i)
        connection.Execute("VOLT 1,,2");
    // The queue reads back kCapacity − 1 syntax errors and then the overflow marker in its last
    // slot.
    for (std::size_t i = 1; i < ErrorQueue::kCapacity; ++i)
        EXPECT_EQ(connection.Execute("SYST:ERR?"), "-102,\"Syntax error\"");
    EXPECT_EQ(connection.Execute("SYST:ERR?"), "-350,\"Queue overflow\"");
    // The queue is already drained, so SYST:ERR? reports no error before *CLS runs.
    EXPECT_EQ(connection.Execute("SYST:ERR?;*CLS"), "0,\"No error\"");
}

// The setting's completion is held, so *OPC?, run on another thread, must still be waiting after
// 100 ms. Firing the held completion with a hardware error releases it: OPC? answers 1 and the
// error lands in the queue as -240.
TEST_F(ConnectionFixture, OperationCompleteWaitsForTheSettingsOnTheirWay) {
    first->holdDone = true;
    connection.Execute("VOLT 3");
    std::future<std::string> complete =
        std::async(std::launch::async, [this] { return connection.Execute("*OPC?"); });
    EXPECT_EQ(complete.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    first->held(kHardwareError); // the line was dropped on its way
    EXPECT_EQ(complete.get(), "1");
    EXPECT_EQ(Errors(), "-240,\"Hardware error\" ");
}

// ---- a setting's path into the supply's session ------------------------------------------------

struct SettingPathFixture : testing::Test {
    // The desk takes the supply as a worker's start does.
    void SetUp() override {
        // The supply has only outputSwitch, so protection thresholds are unavailable. Begin marks
        // the worker as running; the last test ends it.
        SupplyIdentity supply;
        supply.model = "PSU3005";
        supply.ratedVoltage = 30;
        supply.ratedCurrent = 5;
        supply.has = drivers::Capabilities{};
        supply.has->outputSwitch = true;
        session = std::make_shared<SupplySession>(supply, windowLines);
        sink = desk->ForWorker(session);
        sink->Begin(supply, {});
    }

    RemoteVerdict Queue(const std::string& level, const std::string& payload) {
        return QueueSetting(*desk, level, payload, {"127.0.0.1", "VOLT " + payload}, nullptr,
                            [](int, const std::string&) {});
    }

    TCommandQueue windowLines;
    std::shared_ptr<CommandDesk> desk =
        std::make_shared<CommandDesk>(RemoteSettings{12.0, std::nullopt, false});
    std::shared_ptr<SupplySession> session;
    std::unique_ptr<IReadingSink> sink;
};

TEST_F(SettingPathFixture, QueuesAnAcceptedSettingWithTheClientAsOriginAndTellsItsLine) {
    int error = -1;
    std::string sentLine;
    EXPECT_TRUE(QueueSetting(*desk, "voltage", "5.004", {"127.0.0.1", "VOLT 5.004"}, nullptr,
                             [&](int e, const std::string& line) {
                                 error = e;
                                 sentLine = line;
                             })
                    .Accepted());
    // The payload 5.004 is queued as a line with two decimals, "SOUR:VOLT 5.00".
    EXPECT_EQ(session->Lines(), std::vector<std::string>{"SOUR:VOLT 5.00"});
    std::optional<QueuedCommand> queued = session->TakeNext();
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->origin, "scpi:127.0.0.1");
    // Completing the taken command with success reports kNoError and the sent line to the
    // QueueSetting callback.
    queued->done(CommandOutcome{true, "", ""});
    EXPECT_EQ(error, kNoError);
    EXPECT_EQ(sentLine, "SOUR:VOLT 5.00");
}

TEST_F(SettingPathFixture, RefusesAsRemoteCommandsAreRefusedAndNotesIt) {
    // 12.5 is above the 12.0 ceiling, and 31 is above the 30 V rating. Both give -222, while ovp
    // gives -241 and a running sequence gives -221.
    EXPECT_EQ(ScpiErrorOf(Queue("voltage", "12.5").refusal), kDataOutOfRange); // the ceiling
    EXPECT_EQ(ScpiErrorOf(Queue("voltage", "31").refusal), kDataOutOfRange);   // the rating
    EXPECT_EQ(ScpiErrorOf(Queue("ovp", "5").refusal), kHardwareMissing);       // no thresholds
    session->SetSequenceRunning(true);
    EXPECT_EQ(ScpiErrorOf(Queue("voltage", "5").refusal), kSettingsConflict);
    // None of the four refusals reached the session's lines, yet each left a note: origin, command
    // text, "refused" and a reason.
    EXPECT_TRUE(session->Lines().empty());
    const std::vector<std::string> notes = session->TakeNotes();
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_EQ(notes[0], "scpi:127.0.0.1 VOLT 12.5 refused above_ceiling");
    EXPECT_EQ(notes[3], "scpi:127.0.0.1 VOLT 5 refused sequence_running");
}

TEST_F(SettingPathFixture, NoRunningWorkerIsNoSupply) {
    // Once the worker has ended, the desk has no supply to queue to and refuses with a hardware
    // error.
    sink->End();
    EXPECT_EQ(ScpiErrorOf(Queue("voltage", "1").refusal), kHardwareError);
}

// ---- what VOLT? and CURR? answer before this run sent a setting -----------------------------

struct SetpointCase {
    const char* name;
    // The setpoints the supply reported when the worker connected, or nothing when the supply
    // cannot report them.
    std::optional<drivers::StoredSetpoints> atConnect;
    std::vector<std::string> events; // the worker's cycles after the connect
    const char* answer;              // VOLT?;CURR?
    // The queue's contents in the drained format, one space after each entry.
    const char* errors;
};

class ScpiSetpointsKnown : public testing::TestWithParam<SetpointCase> {};

// Each event becomes a CycleRecord fed through the instrument's own sink, as a worker's cycles
// would be. VOLT? and CURR? then answer from the setpoints the instrument can still vouch for.
TEST_P(ScpiSetpointsKnown, FromTheConnectUntilTheSupplyIsSetAgain) {
    const SetpointCase& c = GetParam();
    TCommandQueue windowLines;
    SupplyIdentity supply;
    supply.model = "KA3005P";
    supply.ratedVoltage = 30;
    supply.ratedCurrent = 5;
    supply.setpoints = c.atConnect;
    auto session = std::make_shared<SupplySession>(supply, windowLines);
    auto instrument = std::make_shared<SupplyInstrument>(
        "", std::make_shared<CommandDesk>(RemoteSettings{}), std::chrono::milliseconds(1000));
    std::unique_ptr<IReadingSink> sink = instrument->ForWorker(session);
    sink->Begin(supply, {});
    for (const std::string& event : c.events) {
        CycleRecord record;
        record.event = event;
        sink->Record(record);
    }
    Connection connection({instrument}, "127.0.0.1");
    EXPECT_EQ(connection.Execute("VOLT?;CURR?"), c.answer);
    std::string errors;
    for (std::string answer; (answer = connection.Execute("SYST:ERR?")) != "0,\"No error\"";)
        errors += answer + " ";
    EXPECT_EQ(errors, c.errors);
    sink->End();
}

// 5.5 V and 1.25 A as read at the connect.
const drivers::StoredSetpoints kReadAtConnect{5.5, 1.25};

// A voltage line replaces only the voltage, so "7;1.25" keeps the current from the connect. Sent
// lines alone make both known, printed without trailing zeros as "3.3;0.5". A recall makes both
// unknown, giving the placeholder and -230 for each.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScpiSetpointsKnown,
    testing::Values(SetpointCase{"ReadAtTheConnect", kReadAtConnect, {}, "5.5;1.25", ""},
                    SetpointCase{"FamilyCannotAsk",
                                 std::nullopt,
                                 {},
                                 "9.91E+37;9.91E+37",
                                 "-230,\"Data corrupt or stale\" -230,\"Data corrupt or stale\" "},
                    SetpointCase{"ASettingReplacesItsOwnOnly",
                                 kReadAtConnect,
                                 {"scpi:127.0.0.1 SOUR:VOLT 7.00 -> OK"},
                                 "7;1.25",
                                 ""},
                    SetpointCase{"KnownOnceSentWithoutTheConnect",
                                 std::nullopt,
                                 {"SOUR:CURR 0.50 -> OK; SOUR:VOLT 3.30 -> OK"},
                                 "3.3;0.5",
                                 ""},
                    SetpointCase{"ARecallMakesThemUnknown",
                                 kReadAtConnect,
                                 {"SOUR:APPLY M2 -> OK"},
                                 "9.91E+37;9.91E+37",
                                 "-230,\"Data corrupt or stale\" -230,\"Data corrupt or stale\" "}),
    [](const testing::TestParamInfo<SetpointCase>& info) { return info.param.name; });

} // namespace

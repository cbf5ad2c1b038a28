/*
 * Tests ParseSequence, which turns CSV text into SequenceStep records or a single refusal, and the
 * later checks CheckAgainstRatings and CheckOutputSwitch, which judge parsed steps against a
 * supply's SettingFacts. Refusal cases feed whole files and compare the refusal's Message(), which
 * names the line and the column, either by header name or by position. Accepted cases cover header
 * matching, comments, BOM, CRLF, quoting, and semicolon files with decimal commas.
 * ReadSequenceFile fills a string from disk and returns a refusal when the path cannot be opened.
 * Messages are Chinese unless a LanguageScope chooses English.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "common/Text.h"
#include "sequence/SequenceFile.h"
#include "support/Language.h"
#include "support/TestSupport.h"

namespace {

const std::string kHeader = "step,voltage_V,current_A,seconds\n";

// ---- Refused files ---------------------------------------------------------------------------

struct MalformedCase {
    // Becomes the test's name through the generator lambda at the end of the instantiation and
    // through PrintTo, so gtest requires it to be unique and made only of letters, digits and
    // underscores.
    const char* name;
    // The whole file content handed to ParseSequence, header and comments included.
    std::string text;
    // The exact Message() expected in the default language, prefix and punctuation included.
    std::string message;
};

// gtest finds this overload by argument-dependent lookup when it prints a parameter, so a failing
// case is shown by its short name instead of its long text and message.
void PrintTo(const MalformedCase& c, std::ostream* out) {
    *out << c.name;
}

class MalformedSequenceTest : public ::testing::TestWithParam<MalformedCase> {};

// Both the message and an empty step list are checked, so a file with one bad line yields nothing
// rather than the steps before that line.
TEST_P(MalformedSequenceTest, IsRefusedWholeWithLineColumnAndReason) {
    const ParsedSequence parsed = ParseSequence(GetParam().text);
    ASSERT_TRUE(parsed.refusal.has_value());
    EXPECT_EQ(parsed.refusal->Message(), GetParam().message);
    EXPECT_TRUE(parsed.steps.empty()) << "a refused file gives no step at all";
}

INSTANTIATE_TEST_SUITE_P(
    Files, MalformedSequenceTest,
    ::testing::Values(
        MalformedCase{"Empty", "", "文件：文件没有表头行"},
        MalformedCase{"OnlyComments", "# a\n\n#b\n", "文件：文件没有表头行"},
        MalformedCase{"NoSteps", "# c\nstep,seconds\n", "第 2 行：文件中没有步骤"},
        MalformedCase{"UnknownColumn", "step,seconds,volts\nx,1,2\n",
                      "第 1 行，volts 列：未知的列（可用的列：step, voltage_V, current_A, "
                      "seconds, ramp_seconds, settle_seconds, v_min_V, v_max_V, i_min_A, "
                      "i_max_A, p_max_W, output, ovp_V, ocp_A）"},
        MalformedCase{"DuplicateColumn", "step,seconds,Seconds\n", "第 1 行，Seconds 列：列重复"},
        MalformedCase{"OutputNeitherOneNorZero", "step,seconds,output\nx,1,on\n",
                      "第 2 行，output 列：'on' 须是 1（打开输出）或 0（关闭输出）"},
        MalformedCase{"NoSecondsColumn", "step,voltage_V\nx,1\n",
                      "第 1 行，seconds 列：缺少这一列"},
        MalformedCase{"NoStepColumn", "seconds\n5\n", "第 1 行，step 列：缺少这一列"},
        MalformedCase{"CommaDecimal", kHeader + "a,\"12,5\",1,5\n",
                      "第 2 行，voltage_V 列：'12,5' 不是数字（小数点须用 \".\"）"},
        MalformedCase{"Letters", kHeader + "a,12V,1,5\n", "第 2 行，voltage_V 列：'12V' 不是数字"},
        MalformedCase{"Exponent", kHeader + "a,1e1,1,5\n", "第 2 行，voltage_V 列：'1e1' 不是数字"},
        MalformedCase{"TwoDots", kHeader + "a,1.2.3,1,5\n",
                      "第 2 行，voltage_V 列：'1.2.3' 不是数字"},
        MalformedCase{"LoneSign", kHeader + "a,-,1,5\n", "第 2 行，voltage_V 列：'-' 不是数字"},
        MalformedCase{"Negative", kHeader + "a,1,-0.5,5\n",
                      "第 2 行，current_A 列：不能为负数：-0.5"},
        MalformedCase{"Huge", kHeader + "a,1,1,99999999\n",
                      "第 2 行，seconds 列：数值过大：99999999"},
        MalformedCase{"ShortStep", kHeader + "a,1,1,0.5\n",
                      "第 2 行，seconds 列：步骤时长至少 1 秒"},
        MalformedCase{"NoSeconds", kHeader + "a,1,1,\n", "第 2 行，seconds 列：步骤时长至少 1 秒"},
        MalformedCase{"NoName", kHeader + "ok,1,1,5\n  ,1,1,5\n",
                      "第 3 行，step 列：步骤名不能为空"},
        MalformedCase{"BeyondADouble", kHeader + "a," + std::string(400, '9') + ",1,5\n",
                      "第 2 行，voltage_V 列：数值过大：" + std::string(400, '9')},
        MalformedCase{"BeyondADoubleWithDecimals",
                      kHeader + "a,1," + std::string(310, '9') + ".5,5\n",
                      "第 2 行，current_A 列：数值过大：" + std::string(310, '9') + ".5"},
        MalformedCase{"ExtraField", kHeader + "a,1,1,5,7\n",
                      "第 2 行，第 5 列：有值，但表头中这一列没有名称"},
        MalformedCase{"ValueUnderAnEmptyHeaderCell", "step,,seconds\na,x,5\n",
                      "第 2 行，第 2 列：有值，但表头中这一列没有名称"},
        MalformedCase{"OpenQuote", kHeader + "a,\"1,1,5\n",
                      "第 2 行，第 2 列：引号没有闭合（字段内不能换行）"},
        MalformedCase{"SemicolonFileWithTwoMarks", "step;voltage_V;seconds\na;1.234,5;5\n",
                      "第 2 行，voltage_V 列：'1.234,5' 不是数字"},
        MalformedCase{"RampWithoutVoltage", "step,seconds,ramp_seconds\na,10,5\n",
                      "第 2 行，ramp_seconds 列：斜坡需要本步的 voltage_V"},
        MalformedCase{"RampLongerThanStep", "step,voltage_V,seconds,ramp_seconds\na,5,10,11\n",
                      "第 2 行，ramp_seconds 列：斜坡时间长于步骤时长"},
        MalformedCase{"VoltageLimitsCrossed", "step,seconds,v_min_V,v_max_V\na,5,12,11\n",
                      "第 2 行，v_min_V 列：下限大于 v_max_V"},
        MalformedCase{"CurrentLimitsCrossed", "step,seconds,i_max_A,i_min_A\na,5,1,2\n",
                      "第 2 行，i_min_A 列：下限大于 i_max_A"},
        MalformedCase{"NotUtf8", kHeader + "a,1,1,5\n\xff,1,1,5\n", "第 3 行：不是 UTF-8 文本"},
        MalformedCase{"CutUtf8", kHeader + "a\xe6\xad,1,1,5\n", "第 2 行：不是 UTF-8 文本"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each shape of a refusal (the file, a line, a named column, a column by its place) in English.
TEST(SequenceFile, RefusesInEnglishWhenEnglishIsChosen) {
    // The expected messages below are English while this scope object lives; the other tests in
    // the file expect Chinese.
    const testsupport::LanguageScope english(Language::English);
    // One case per refusal shape. In English the file-level refusal carries no "file:" prefix,
    // unlike the Chinese "文件：".
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"", "the file has no header line"},
        {"# c\nstep,seconds\n", "line 2: the file has no steps"},
        {kHeader + "a,\"12,5\",1,5\n",
         "line 2, column voltage_V: '12,5' is not a number (the decimal point must be \".\")"},
        {kHeader + "a,1,1,5,7\n",
         "line 2, column 5: holds a value, but the header gives this column no name"},
        {"step,seconds,i_max_A,i_min_A\na,5,1,2\n",
         "line 2, column i_min_A: the lower limit is above i_max_A"},
    };
    // Streaming the text names the input whose refusal was missing; the ASSERT stops before
    // dereferencing an empty refusal.
    for (const auto& c : cases) {
        const ParsedSequence parsed = ParseSequence(c.text);
        ASSERT_TRUE(parsed.refusal.has_value()) << c.text;
        EXPECT_EQ(parsed.refusal->Message(), c.message);
    }
}

TEST(SequenceFile, TooManyStepsOrBytesAreRefused) {
    std::string text = "step,seconds\n";
    for (std::size_t i = 0; i <= kMaxSequenceSteps; ++i)
        text += "s,1\n";
    const ParsedSequence parsed = ParseSequence(text);
    ASSERT_TRUE(parsed.refusal.has_value());
    EXPECT_EQ(parsed.refusal->line, static_cast<int>(kMaxSequenceSteps) + 2);
    // The file consists only of '#' bytes, which would otherwise be comments and give the "no
    // header" refusal. The size refusal wins, so size is judged before the lines are read.
    EXPECT_EQ(ParseSequence(std::string(kMaxSequenceFileBytes + 1, '#')).refusal->Message(),
              "文件：文件过大（超过 1 MiB）");
}

// ---- Accepted files --------------------------------------------------------------------------

TEST(SequenceFile, ReadsColumnsInAnyOrderWithDefaultsQuotesBomAndCrLf) {
    const ParsedSequence parsed =
        ParseSequence("\xEF\xBB\xBF# comment\r\n"
                      "I_MAX_A , seconds,step,voltage_V,settle_seconds\r\n"
                      "\r\n"
                      ",,,,\r\n"
                      "1.5,10,\"加热, \"\"慢\"\"\",+12,0\r\n"
                      "# between\r\n"
                      ",2,off\r\n");
    ASSERT_FALSE(parsed.refusal.has_value()) << parsed.refusal->Message();
    ASSERT_EQ(parsed.steps.size(), 2u);
    const SequenceStep& heat = parsed.steps[0];
    // Inside quotes, a doubled quote becomes one quote and the comma stays part of the name.
    EXPECT_EQ(heat.name, "加热, \"慢\"");
    EXPECT_EQ(heat.line, 5);
    // The leading '+' of "+12" is accepted.
    EXPECT_EQ(heat.voltage, 12.0);
    EXPECT_FALSE(heat.current.has_value());
    EXPECT_EQ(heat.seconds, 10.0);
    // A settle time written as 0 stays 0; only an empty or missing cell gets the default.
    EXPECT_EQ(heat.settleSeconds, 0.0);
    EXPECT_EQ(heat.limits.iMax, 1.5);
    EXPECT_FALSE(heat.limits.vMin.has_value());
    const SequenceStep& off = parsed.steps[1];
    // The row ",2,off" is matched by header order: I_MAX_A is empty, seconds is 2, and step is
    // "off".
    EXPECT_EQ(off.line, 7);
    EXPECT_FALSE(off.voltage.has_value()) << "a row may leave out its trailing empty fields";
    EXPECT_EQ(off.settleSeconds, 2.0) << "the default settle time";
    EXPECT_FALSE(off.limits.iMax.has_value());
}

// What a spreadsheet saves: columns it once held (empty header cells, empty columns), notes, and
// in a comma-decimal locale ";" between fields with a decimal comma.
TEST(SequenceFile, ReadsWhatASpreadsheetSaves) {
    // The same plan saved twice. In the second save, ';' separates fields, so "12,5" is a decimal
    // and the unquoted comma in the note stays text. In both saves, the header starting with '#'
    // marks a column whose values ("ZS") are dropped. Trailing empty header cells hold only empty
    // values, so they are not refused.
    const char* const files[] = {"step,voltage_V,notes,seconds,# by,current_A,,\n"
                                 "heat,12.5,\"warm up, slowly\",10,ZS,1.5,,\n"
                                 ",,,,,,,\n"
                                 "off,0,,2,,,,\n",
                                 "step;voltage_V;Notes;seconds;#by;current_A;;\r\n"
                                 "heat;12,5;warm up, slowly;10;ZS;1,5;;\r\n"
                                 ";;;;;;;\r\n"
                                 "off;0;;2;;;;\r\n"};
    // Each message carries the text, so a failure shows which of the two saves broke.
    for (const char* text : files) {
        const ParsedSequence parsed = ParseSequence(text);
        ASSERT_FALSE(parsed.refusal.has_value()) << parsed.refusal->Message() << "\n" << text;
        ASSERT_EQ(parsed.steps.size(), 2u) << text;
        EXPECT_EQ(parsed.steps[0].voltage, 12.5) << text;
        EXPECT_EQ(parsed.steps[0].current, 1.5) << text;
        EXPECT_EQ(parsed.steps[0].seconds, 10.0) << text;
        EXPECT_EQ(parsed.steps[1].voltage, 0.0) << text;
        EXPECT_EQ(parsed.steps[1].line, 4) << text;
        EXPECT_EQ(parsed.steps[0].notes, "warm up, slowly") << "for the report; # is not notes";
        EXPECT_EQ(parsed.steps[1].notes, "") << text;
    }
}

// PSU_SEQUENCES_DIR is pasted to "/" by string-literal concatenation; ReadSequenceFile returns an
// empty optional on success and leaves the file in content.
TEST(SequenceFile, TheDocumentedExamplesParse) {
    for (const char* name : {"burnin.csv", "battery-charge.csv"}) {
        std::string content;
        const auto unread = ReadSequenceFile(std::string(PSU_SEQUENCES_DIR "/") + name, content);
        ASSERT_FALSE(unread.has_value()) << unread->Message();
        const ParsedSequence parsed = ParseSequence(content);
        ASSERT_FALSE(parsed.refusal.has_value()) << name << ": " << parsed.refusal->Message();
        EXPECT_GE(parsed.steps.size(), 2u) << name;
    }
}

// A supply's ratings and steps as the connect took them.
SettingFacts Rated(double volts, double amperes, double step = 0.01) {
    SettingFacts facts;
    // Voltage and current share one grid size, 0.01 unless a test passes another.
    facts.voltStep = facts.ampereStep = step;
    facts.ratedVolts = volts;
    facts.ratedAmperes = amperes;
    return facts;
}

TEST(SequenceFile, SetpointsAboveTheRatingsAreRefused) {
    const ParsedSequence parsed =
        ParseSequence("step,voltage_V,current_A,seconds\na,30,1,5\nb,,10.01,5\n");
    ASSERT_FALSE(parsed.refusal.has_value());
    EXPECT_FALSE(CheckAgainstRatings(parsed.steps, Rated(30, 11)).has_value())
        << "the rating is fine";
    EXPECT_EQ(CheckAgainstRatings(parsed.steps, Rated(30, 10))->Message(),
              "第 3 行，current_A 列：高于电源的额定电流 10 A");
    // With 11 A allowed, only the first step's 30 V fails against a 29 V rating.
    EXPECT_EQ(CheckAgainstRatings(parsed.steps, Rated(29, 11))->Message(),
              "第 2 行，voltage_V 列：高于电源的额定电压 29 V");
}

// Judged as it will go out: on the supply's grid, against its precise rating.
TEST(SequenceFile, SetpointsAreJudgedOnceRoundedToTheSupplysStep) {
    // On a 0.1 V grid, 36.24 lands on 36.2, equal to the rating and accepted; 36.25 is refused, so
    // it lands above 36.2.
    const ParsedSequence within =
        ParseSequence("step,voltage_V,current_A,seconds\na,36.24,1,5\nb,36.1,,5\n");
    ASSERT_FALSE(within.refusal.has_value());
    EXPECT_FALSE(CheckAgainstRatings(within.steps, Rated(36.2, 15, 0.1)).has_value());
    const ParsedSequence above = ParseSequence("step,voltage_V,current_A,seconds\na,36.25,1,5\n");
    ASSERT_FALSE(above.refusal.has_value());
    EXPECT_EQ(CheckAgainstRatings(above.steps, Rated(36.2, 15, 0.1))->Message(),
              "第 2 行，voltage_V 列：高于电源的额定电压 36.2 V");
}

TEST(SequenceFile, AStepThatSwitchesTheOutputNeedsASupplyWithASwitch) {
    const ParsedSequence parsed =
        ParseSequence("step,voltage_V,seconds,output\na,5,5,\nb,5,5,1\nc,0,5,0\n");
    ASSERT_FALSE(parsed.refusal.has_value()) << parsed.refusal->Message();
    EXPECT_EQ(parsed.steps[0].output, std::nullopt);
    EXPECT_EQ(parsed.steps[1].output, true);
    EXPECT_EQ(parsed.steps[2].output, false);
    EXPECT_FALSE(CheckOutputSwitch(parsed.steps, true).has_value());
    EXPECT_EQ(CheckOutputSwitch(parsed.steps, false)->Message(),
              "第 3 行，output 列：这台电源没有输出开关");
}

TEST(SequenceFile, ThresholdColumnsNeedASupplyWithThresholdsAndItsRatings) {
    const ParsedSequence parsed =
        ParseSequence("step,voltage_V,seconds,ocp_A,ovp_V\na,5,5,,\nb,5,5,1.5,6\nc,5,5,11,\n");
    ASSERT_FALSE(parsed.refusal.has_value()) << parsed.refusal->Message();
    EXPECT_EQ(parsed.steps[0].overVolts, std::nullopt);
    EXPECT_EQ(parsed.steps[0].overAmperes, std::nullopt);
    EXPECT_EQ(parsed.steps[1].overVolts, 6);
    EXPECT_EQ(parsed.steps[1].overAmperes, 1.5);

    SettingFacts thresholds = Rated(30, 10);
    thresholds.protectionLimits = true;
    EXPECT_EQ(CheckAgainstRatings(parsed.steps, thresholds)->Message(),
              "第 4 行，ocp_A 列：高于电源的额定电流 10 A");
    EXPECT_EQ(CheckAgainstRatings(parsed.steps, Rated(30, 12))->Message(),
              "第 3 行，ovp_V 列：" + Text(TextId::SettingNoProtectionLimits));
    // Raising the rated current to 12 A lets step c's 11 A threshold through, so no step is
    // refused.
    thresholds.ratedAmperes = 12;
    EXPECT_FALSE(CheckAgainstRatings(parsed.steps, thresholds).has_value());
    // A negative threshold is refused by the parse itself, before any supply is consulted.
    EXPECT_TRUE(ParseSequence("step,seconds,ovp_V\na,5,-1\n").refusal.has_value());
}

TEST(SequenceFile, AFileThatCannotBeOpenedIsRefused) {
    testsupport::TempDir dir;
    std::string content;
    // Path() is joined to the file name directly, so it ends with a separator; the directory is
    // empty, so opening fails.
    const auto refusal = ReadSequenceFile(dir.Path() + "none.csv", content);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->Message(), "文件：无法打开文件 " + dir.Path() + "none.csv");
}

} // namespace

/*
 * Tests the SHA-256 helper, the cleaning of a unit serial for use in file names, and the JSON and
 * HTML reports built from a SequenceResult and a ReportContext. The fixture runs a three-step plan
 * through a Sequencer driven in one-second cycles until it finishes. The second step fails its
 * current limit and the third never runs. Tests then inspect ReportJson, ReportHtml or the files
 * WriteReport lays out. CommandQueue is not owned by the fixture, so it is cleared before, during
 * and after each run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "sequence/Report.h"
#include "sequence/Sha256.h"
#include "support/LogCount.h"
#include "support/SequenceDriver.h"
#include "support/TestSupport.h"

namespace {

using nlohmann::json;

// The four inputs need one, one, two and many 64-byte blocks once padded.
TEST(Sha256, MatchesTheStandardsVectorsAcrossThePaddingCases) {
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the length no longer fits the last block.
    EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million bytes carries the running hash state across many blocks.
    EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(ReportUnitName, IsTheSerialCleanedForAFileName) {
    // An empty serial falls back to "unit".
    EXPECT_EQ(ReportUnitName(""), "unit");
    EXPECT_EQ(ReportUnitName("SN-0042"), "SN-0042");
    EXPECT_EQ(ReportUnitName("SN 42/A:b*?\"<>|\\"), "SN_42_A_b_______");
    // Non-ASCII letters and '-' are kept.
    EXPECT_EQ(ReportUnitName("序列号-7"), "序列号-7");
    // 21 three-byte characters are 63 bytes; the 22nd would pass 64 and is left out whole.
    std::string han;
    // 30 characters are 90 bytes, past the 64-byte limit.
    for (int i = 0; i < 30; ++i)
        han += "电";
    EXPECT_EQ(ReportUnitName(han), han.substr(0, 63));
}

class SequenceReportTest : public ::testing::Test {
protected:
    // The ramp sets 6 V for 3 s with 1 s settle. The hold sets 12 V for 10 s with 2 s settle and
    // an i_max_A of 1.1. The off step sets 0 V for 2 s with the default settle. The hold's note
    // contains a comma, so it is quoted.
    void SetUp() override {
        CommandQueue.Clear();
        const ParsedSequence parsed =
            ParseSequence("step,voltage_V,seconds,settle_seconds,i_max_A,notes\n"
                          "ramp <1>,6,3,1,,\n"
                          "hold,12,10,2,1.1,\"load <10 Ω>, fan on\"\n"
                          "off,0,2,,,\n");
        ASSERT_FALSE(parsed.refusal);
        Sequencer sequencer(parsed.steps, {}, session_);
        seqtest::CycleDriver driver(sequencer, *session_);
        double t = 0;
        // t advances by 1.0 per cycle while the sequencer runs; the ASSERT below makes sure the
        // run ended inside the driver's loop.
        driver.CycleWhile(
            t, 1.0, [&] { return !sequencer.Finished(); }, 30);
        ASSERT_TRUE(sequencer.Finished());
        result = sequencer.Result();
        // Clears the commands the run queued so they don't reach the tests or the next fixture.
        CommandQueue.Clear();
        context.unit = "SN-0042";
        context.operatorName = "张工 <QA>";
        context.software = "psu-station 1.0";
        context.host = "bench-7";
        context.steps = parsed.steps;
        context.sequenceFile = "burnin.csv";
        context.sequenceSha256 = Sha256Hex("x");
        // The model ends in a 0x01 byte, which the JSON test expects as U+FFFD.
        context.supply = {"COM9", 9600, "PSU3010\x01", "SN77", "V1", 30, 10};
        context.recording = "Data/2026/12/2026-12-01_000000_COM9.csv";
    }
    void TearDown() override { CommandQueue.Clear(); }

    // Built from an empty identity on the shared queue and held by shared_ptr because the
    // Sequencer takes it that way.
    std::shared_ptr<SupplySession> session_ =
        std::make_shared<SupplySession>(SupplyIdentity{}, CommandQueue);
    SequenceResult result;
    ReportContext context;
};

TEST_F(SequenceReportTest, TheJsonHoldsEveryFieldOfTheFormat) {
    // Only the two steps that ran appear in steps; the hold's 3 s runs from its start at 3 s to
    // the failing reading at 6 s.
    const json report = json::parse(ReportJson(result, context));
    EXPECT_EQ(report["verdict"], "FAIL");
    EXPECT_EQ(report["unit"], "SN-0042");
    EXPECT_EQ(report["sequence"]["file"], "burnin.csv");
    EXPECT_EQ(report["sequence"]["sha256"], Sha256Hex("x"));
    EXPECT_EQ(report["supply"]["model"], "PSU3010\xEF\xBF\xBD") << "wire bytes made UTF-8";
    EXPECT_EQ(report["supply"]["serial"], "SN77");
    EXPECT_EQ(report["supply"]["port"], "COM9");
    EXPECT_EQ(report["started"], "2026-12-01T00:00:00.000+08:00");
    EXPECT_EQ(report["ended"], "2026-12-01T00:00:06.000+08:00");
    EXPECT_EQ(report["recording"], context.recording);
    ASSERT_EQ(report["steps"].size(), 2u);
    const json& ramp = report["steps"][0];
    EXPECT_EQ(ramp["step"], "ramp <1>");
    EXPECT_EQ(ramp["verdict"], "PASS");
    EXPECT_EQ(ramp["seconds"], 3.0);
    EXPECT_EQ(ramp["voltage_V"]["min"], 6.0);
    EXPECT_EQ(ramp["voltage_V"]["max"], 6.0);
    EXPECT_EQ(ramp["current_A"]["max"], 0.6);
    EXPECT_TRUE(ramp["power_W"].contains("mean"));
    const json& hold = report["steps"][1];
    EXPECT_EQ(hold["verdict"], "FAIL");
    EXPECT_EQ(hold["seconds"], 3.0) << "the step ends where the run did";
    EXPECT_EQ(report["failure"]["step"], "hold");
    EXPECT_EQ(report["failure"]["limit"], "i_max_A");
    EXPECT_EQ(report["failure"]["value"], 1.2);
    EXPECT_EQ(report["failure"]["time"], "2026-12-01T00:00:06.000+08:00");
    // The run's total energy is the sum of the per-step energies.
    const double steps = ramp["energy_Wh"].get<double>() + hold["energy_Wh"].get<double>();
    EXPECT_NEAR(report["energy_Wh"].get<double>(), steps, 1e-6);
    EXPECT_GT(report["charge_Ah"].get<double>(), 0);
}

// What a quality engineer signs: who, where, with what, each step's plan beside its readings,
// and the steps that never ran.
TEST_F(SequenceReportTest, TheFailReportIsAProductionRecord) {
    const json report = json::parse(ReportJson(result, context));
    EXPECT_EQ(report["operator"], "张工 <QA>");
    EXPECT_EQ(report["software"], "psu-station 1.0");
    EXPECT_EQ(report["host"], "bench-7");
    const json& hold = report["steps"][1];
    EXPECT_EQ(hold["setpoints"]["voltage_V"], 12.0);
    EXPECT_TRUE(hold["setpoints"]["current_A"].is_null());
    EXPECT_EQ(hold["limits"]["i_max_A"], 1.1);
    EXPECT_TRUE(hold["limits"]["v_min_V"].is_null());
    EXPECT_EQ(hold["failure"]["limit"], "i_max_A");
    // The step that never ran is listed apart from steps.
    EXPECT_EQ(report["not_run"], json::parse(R"([{"step":"off","pass":1}])"));

    const std::string html = ReportHtml(result, context);
    // Text from the context is HTML-escaped, so "<QA>" appears as "&lt;QA&gt;".
    for (const char* text : {"张工 &lt;QA&gt;", "bench-7", "psu-station 1.0", "电流 ≤ 1.1 A",
                             "电流上限 i_max_A 1.1 A，读数 1.2 A", "未运行", "class=\"limit\""})
        EXPECT_NE(html.find(text), std::string::npos) << text;
    EXPECT_EQ(testsupport::CountOf(html, "class=\"limit\""), 1u)
        << "one limit line, on the current chart, where the hold step ran";
}

// The ramp's 6 V goes out at 1 s and settles for 1 s; the hold's 12 V goes out at 4 s and settles
// for 2 s. Only what follows is judged, and only that is set beside the limits.
TEST_F(SequenceReportTest, EachStepsFiguresAreItsJudgedPeriodsAndTheSettlePeriodStandsApart) {
    // The ramp is judged only from 2 s to 3 s, 1 s in all; its settle period covers 0–2 s,
    // including the reading taken before 6 V went out.
    const json report = json::parse(ReportJson(result, context));
    const json& ramp = report["steps"][0];
    EXPECT_EQ(ramp["judged_seconds"], 1.0);
    EXPECT_EQ(ramp["settle"]["seconds"], 2.0);
    EXPECT_EQ(ramp["settle"]["voltage_V"]["min"], 0.0) << "the reading before the line went out";
    EXPECT_EQ(ramp["settle"]["voltage_V"]["max"], 6.0);
    const json& hold = report["steps"][1];
    EXPECT_EQ(hold["judged_seconds"], 0.0) << "the first judged reading failed and ended the run";
    // The hold's only judged reading is 1.2 A, the failing one.
    EXPECT_EQ(hold["current_A"]["min"], 1.2);
    EXPECT_EQ(hold["settle"]["current_A"]["min"], 0.6) << "still the ramp's 6 V at 3 s";

    const std::string html = ReportHtml(result, context);
    // One settle row per step that ran; each of the two steps is shaded on both charts.
    EXPECT_EQ(testsupport::CountOf(html, "<tr class=\"settle\">"), 2u);
    EXPECT_EQ(testsupport::CountOf(html, "<rect class=\"settle\""), 4u) << "two steps, two charts";
    EXPECT_NE(html.find("判定 2.0–3.0 s"), std::string::npos);
    EXPECT_NE(html.find("<td>0.0–2.0 s</td>"), std::string::npos) << "the ramp's settle period";
    // The hold's limit line starts where its settle period's shade ends, not at the step's start.
    const auto number = [&html](const std::string& before, std::size_t from) {
        const std::size_t at = html.find(before, from) + before.size();
        return std::stod(html.substr(at, html.find('"', at) - at));
    };
    const std::size_t limit = html.find("class=\"limit\"");
    ASSERT_NE(limit, std::string::npos);
    const std::size_t shade = html.rfind("<rect class=\"settle\"", limit);
    // The hold's limit line must start at the right edge of its settle shade, x plus width, within
    // 0.15 chart units.
    EXPECT_NEAR(number(" x1=\"", limit), number(" x=\"", shade) + number(" width=\"", shade), 0.15);
}

// What a signed record holds besides the figures: the file's notes, the output's setting, the
// supply's link as configured and the fields to sign.
TEST_F(SequenceReportTest, HoldsTheNotesTheOutputTheLinkAndFieldsToSign) {
    // The report reads setpoints from context.steps, so changing them after the run still shows in
    // the output.
    context.steps[0].output = true;
    context.supply.portName = "tcp:192.168.1.20:5025";
    const json report = json::parse(ReportJson(result, context));
    EXPECT_EQ(report["steps"][1]["notes"], "load <10 Ω>, fan on");
    EXPECT_EQ(report["steps"][0]["setpoints"]["output"], true);
    EXPECT_TRUE(report["steps"][1]["setpoints"]["output"].is_null());
    EXPECT_EQ(report["supply"]["port"], "tcp:192.168.1.20:5025");
    // Signature fields are always present and empty, ready to fill by hand.
    EXPECT_EQ(report["signatures"], json::parse(R"({"tested_by":"","checked_by":"","date":""})"));
    const std::string html = ReportHtml(result, context);
    for (const char* text : {"load &lt;10 Ω&gt;, fan on", "6.00 V，输出开", "tcp:192.168.1.20:5025",
                             "测试人<span></span>", "审核人<span></span>", "日期<span></span>"})
        EXPECT_NE(html.find(text), std::string::npos) << text;
}

TEST_F(SequenceReportTest, AnAbortedRunGivesItsReasonInChinese) {
    // Each reason is written verbatim in the JSON; the HTML must not contain the raw key, because
    // it shows the reason in Chinese.
    for (const char* reason : {"stopped", "supply-lost", "worker-ended"}) {
        result.verdict = Verdict::Aborted;
        result.abortReason = reason;
        EXPECT_EQ(json::parse(ReportJson(result, context))["aborted"], reason);
        EXPECT_EQ(ReportHtml(result, context).find(reason), std::string::npos) << reason;
    }
}

TEST_F(SequenceReportTest, TheHtmlStandsAloneWithItsTwoChartsAndEscapesText) {
    const std::string html = ReportHtml(result, context);
    // Counts every "<svg" occurrence; exactly two means one voltage chart and one current chart.
    std::size_t charts = 0;
    for (std::size_t at = html.find("<svg"); at != std::string::npos;
         at = html.find("<svg", at + 1))
        ++charts;
    EXPECT_EQ(charts, 2u);
    // None of these markers may appear, so the page needs no other file to display.
    for (const char* external : {"<script", "<link", "src=", "href=", "@import", "url("})
        EXPECT_EQ(html.find(external), std::string::npos) << external;
    EXPECT_NE(html.find("ramp &lt;1&gt;"), std::string::npos);
    EXPECT_EQ(html.find("ramp <1>"), std::string::npos);
    EXPECT_NE(html.find("class=\"verdict FAIL\""), std::string::npos);
}

TEST_F(SequenceReportTest, IsWrittenUnderYearAndMonthAndASecondRunKeepsTheFirst) {
    testsupport::TempDir dir;
    // Reports go under year and month folders taken from the run's start time.
    const std::string month =
        dir.Path() + "2026" + platform::PathSeparator() + "12" + platform::PathSeparator();
    const ReportFiles first = WriteReport(dir.Path(), result, context);
    ASSERT_TRUE(first.problem.empty()) << first.problem;
    EXPECT_EQ(first.json, month + "2026-12-01_000000_SN-0042.json");
    EXPECT_EQ(first.html, month + "2026-12-01_000000_SN-0042.html");
    // A name already taken gets "_2" rather than overwriting the first report.
    const ReportFiles second = WriteReport(dir.Path(), result, context);
    EXPECT_EQ(second.json, month + "2026-12-01_000000_SN-0042_2.json");
    std::ifstream file(platform::FilePath(first.json));
    std::stringstream text;
    text << file.rdbuf();
    // The written JSON matches ReportJson byte for byte.
    EXPECT_EQ(text.str(), ReportJson(result, context));

    // A run that ended before any reading still gets its report.
    SequenceResult aborted;
    aborted.verdict = Verdict::Aborted;
    aborted.abortReason = "worker-ended";
    // TimeAt(60) is 60 s after the fixture's base time, so the file name's time reads 000100, that
    // is 00:01:00.
    aborted.started = aborted.ended = seqtest::TimeAt(60);
    context.unit.clear();
    // With the unit cleared, ReportUnitName falls back to "unit".
    const ReportFiles early = WriteReport(dir.Path(), aborted, context);
    EXPECT_EQ(early.json, month + "2026-12-01_000100_unit.json");
    EXPECT_EQ(json::parse(ReportJson(aborted, context))["aborted"], "worker-ended");
}

} // namespace

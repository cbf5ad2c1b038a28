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

TEST(Sha256, MatchesTheStandardsVectorsAcrossThePaddingCases) {
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the length no longer fits the last block.
    EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(ReportUnitName, IsTheSerialCleanedForAFileName) {
    EXPECT_EQ(ReportUnitName(""), "unit");
    EXPECT_EQ(ReportUnitName("SN-0042"), "SN-0042");
    EXPECT_EQ(ReportUnitName("SN 42/A:b*?\"<>|\\"), "SN_42_A_b_______");
    EXPECT_EQ(ReportUnitName("序列号-7"), "序列号-7");
    // 21 three-byte characters are 63 bytes; the 22nd would pass 64 and is left out whole.
    std::string han;
    for (int i = 0; i < 30; ++i)
        han += "电";
    EXPECT_EQ(ReportUnitName(han), han.substr(0, 63));
}

class SequenceReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        CommandQueue.Clear();
        const ParsedSequence parsed =
            ParseSequence("step,voltage_V,seconds,settle_seconds,i_max_A\n"
                          "ramp <1>,6,3,1,\n"
                          "hold,12,10,2,1.1\n"
                          "off,0,2,,\n");
        ASSERT_FALSE(parsed.refusal);
        Sequencer sequencer(parsed.steps, {}, session_);
        seqtest::CycleDriver driver(sequencer, *session_);
        double t = 0;
        driver.CycleWhile(
            t, 1.0, [&] { return !sequencer.Finished(); }, 30);
        ASSERT_TRUE(sequencer.Finished());
        result = sequencer.Result();
        CommandQueue.Clear();
        context.unit = "SN-0042";
        context.operatorName = "张工 <QA>";
        context.software = "psu-station 1.0";
        context.host = "bench-7";
        context.steps = parsed.steps;
        context.sequenceFile = "burnin.csv";
        context.sequenceSha256 = Sha256Hex("x");
        context.supply = {"COM9", 9600, "PSU3010\x01", "SN77", "V1", 30, 10};
        context.recording = "Data/2026/12/2026-12-01_000000_COM9.csv";
    }
    void TearDown() override { CommandQueue.Clear(); }

    std::shared_ptr<SupplySession> session_ = std::make_shared<SupplySession>(SupplyIdentity{});
    SequenceResult result;
    ReportContext context;
};

TEST_F(SequenceReportTest, TheJsonHoldsEveryFieldOfTheFormat) {
    const json report = json::parse(ReportJson(result, context));
    EXPECT_EQ(report["verdict"], "FAIL");
    EXPECT_EQ(report["unit"], "SN-0042");
    EXPECT_EQ(report["sequence"]["file"], "burnin.csv");
    EXPECT_EQ(report["sequence"]["sha256"], Sha256Hex("x"));
    EXPECT_EQ(report["supply"]["model"], "PSU3010\xEF\xBF\xBD") << "wire bytes made UTF-8";
    EXPECT_EQ(report["supply"]["serial"], "SN77");
    EXPECT_EQ(report["supply"]["port"], "COM9");
    EXPECT_EQ(report["started"], "2026-12-01T00:00:00.000+08:00");
    EXPECT_EQ(report["ended"], "2026-12-01T00:00:05.000+08:00");
    EXPECT_EQ(report["recording"], context.recording);
    ASSERT_EQ(report["steps"].size(), 2u);
    const json& ramp = report["steps"][0];
    EXPECT_EQ(ramp["step"], "ramp <1>");
    EXPECT_EQ(ramp["verdict"], "PASS");
    EXPECT_EQ(ramp["seconds"], 3.0);
    EXPECT_EQ(ramp["voltage_V"]["min"], 0.0);
    EXPECT_EQ(ramp["voltage_V"]["max"], 6.0);
    EXPECT_EQ(ramp["current_A"]["max"], 0.6);
    EXPECT_TRUE(ramp["power_W"].contains("mean"));
    const json& hold = report["steps"][1];
    EXPECT_EQ(hold["verdict"], "FAIL");
    EXPECT_EQ(hold["seconds"], 2.0) << "the step ends where the run did";
    EXPECT_EQ(report["failure"]["step"], "hold");
    EXPECT_EQ(report["failure"]["limit"], "i_max_A");
    EXPECT_EQ(report["failure"]["value"], 1.2);
    EXPECT_EQ(report["failure"]["time"], "2026-12-01T00:00:05.000+08:00");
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
    EXPECT_EQ(report["not_run"], json::parse(R"([{"step":"off","pass":1}])"));

    const std::string html = ReportHtml(result, context);
    for (const char* text : {"张工 &lt;QA&gt;", "bench-7", "psu-station 1.0", "电流 ≤ 1.1 A",
                             "电流上限 i_max_A 1.1 A，读数 1.2 A", "未运行", "class=\"limit\""})
        EXPECT_NE(html.find(text), std::string::npos) << text;
    EXPECT_EQ(testsupport::CountOf(html, "class=\"limit\""), 1u)
        << "one limit line, on the current chart, where the hold step ran";
}

TEST_F(SequenceReportTest, AnAbortedRunGivesItsReasonInChinese) {
    for (const char* reason : {"stopped", "supply-lost", "worker-ended"}) {
        result.verdict = Verdict::Aborted;
        result.abortReason = reason;
        EXPECT_EQ(json::parse(ReportJson(result, context))["aborted"], reason);
        EXPECT_EQ(ReportHtml(result, context).find(reason), std::string::npos) << reason;
    }
}

TEST_F(SequenceReportTest, TheHtmlStandsAloneWithItsTwoChartsAndEscapesText) {
    const std::string html = ReportHtml(result, context);
    std::size_t charts = 0;
    for (std::size_t at = html.find("<svg"); at != std::string::npos;
         at = html.find("<svg", at + 1))
        ++charts;
    EXPECT_EQ(charts, 2u);
    for (const char* external : {"<script", "<link", "src=", "href=", "@import", "url("})
        EXPECT_EQ(html.find(external), std::string::npos) << external;
    EXPECT_NE(html.find("ramp &lt;1&gt;"), std::string::npos);
    EXPECT_EQ(html.find("ramp <1>"), std::string::npos);
    EXPECT_NE(html.find("class=\"verdict FAIL\""), std::string::npos);
}

TEST_F(SequenceReportTest, IsWrittenUnderYearAndMonthAndASecondRunKeepsTheFirst) {
    testsupport::TempDir dir;
    const std::string month =
        dir.Path() + "2026" + platform::PathSeparator() + "12" + platform::PathSeparator();
    const ReportFiles first = WriteReport(dir.Path(), result, context);
    ASSERT_TRUE(first.problem.empty()) << first.problem;
    EXPECT_EQ(first.json, month + "2026-12-01_000000_SN-0042.json");
    EXPECT_EQ(first.html, month + "2026-12-01_000000_SN-0042.html");
    const ReportFiles second = WriteReport(dir.Path(), result, context);
    EXPECT_EQ(second.json, month + "2026-12-01_000000_SN-0042_2.json");
    std::ifstream file(platform::FilePath(first.json));
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), ReportJson(result, context));

    // A run that ended before any reading still gets its report.
    SequenceResult aborted;
    aborted.verdict = Verdict::Aborted;
    aborted.abortReason = "worker-ended";
    aborted.started = aborted.ended = seqtest::TimeAt(60);
    context.unit.clear();
    const ReportFiles early = WriteReport(dir.Path(), aborted, context);
    EXPECT_EQ(early.json, month + "2026-12-01_000100_unit.json");
    EXPECT_EQ(json::parse(ReportJson(aborted, context))["aborted"], "worker-ended");
}

} // namespace

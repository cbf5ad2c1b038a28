// psu-station --summary as a script runs it: a recording in, one JSON object out.

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include "support/TestSupport.h"

namespace {

using testsupport::ReadFile;

// Two seconds at 12 V and 0.5 A, a row without a reading, the last row cut off by a crash.
const std::string kRecording = "time,sample,voltage_V,current_A,power_W,event\r\n"
                               "2026-12-11T23:59:59.000+08:00,1,12,0.5,6,\r\n"
                               "2026-12-12T00:00:00.000+08:00,2,12,0.5,6,SOUR:VOLT 12.00 -> OK\r\n"
                               "2026-12-12T00:00:00.500+08:00,,,,,\r\n"
                               "2026-12-12T00:00:01.000+08:00,3,12,0.5,6,\r\n"
                               "2026-12-12T00:00:02.000+08:00,4,12,0.";

// Each test gets a fresh TempDir holding run.csv, the recording, and other.csv, a CSV without a
// time column. Run puts the program's stdout and stderr into out and err.
class Summary : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::WriteFile(Path(), kRecording);
        // other.csv only serves the failure case in which a header without a time column must be
        // refused.
        testsupport::WriteFile(dir.Path() + "other.csv", "a,b\r\n1,2\r\n");
    }
    std::string Path() const { return dir.Path() + "run.csv"; }

    // Runs the program with the options; its exit code, output in out and err.
    int Run(const std::string& options) {
        // The shell sends both streams to files, so a run's output is read back whole. Each Run
        // overwrites the out.txt and err.txt of the run before.
        const std::string command = std::string(PSU_STATION_PATH) + " " + options + " >" +
                                    dir.Path() + "out.txt 2>" + dir.Path() + "err.txt";
        const int status = std::system(command.c_str());
        out = ReadFile(dir.Path() + "out.txt");
        err = ReadFile(dir.Path() + "err.txt");
        // A run ended by a signal gives -1, which matches neither 0 nor 2 in the assertions.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    testsupport::TempDir dir;
    std::string out, err;
};

TEST_F(Summary, PrintsTheIssuesFieldsForTheWholeFileAndNamesTheSkippedLine) {
    ASSERT_EQ(Run("--summary " + Path()), 0) << err;
    // ordered_json keeps the keys in the order they were printed. The plain json parsed below
    // would sort them.
    const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(out);
    std::vector<std::string> keys;
    for (const auto& [key, value] : ordered.items())
        keys.push_back(key);
    const std::vector<std::string> expected = {"file",      "from",      "to",        "duration_s",
                                               "readings",  "voltage_V", "current_A", "power_W",
                                               "energy_Wh", "charge_Ah", "events"};
    EXPECT_EQ(keys, expected);
    const nlohmann::json summary = nlohmann::json::parse(out);
    EXPECT_EQ(summary["file"], Path());
    EXPECT_EQ(summary["from"], "2026-12-11T23:59:59.000+08:00");
    // The row cut off at 00:00:02 is dropped, so to is the last whole row, and 23:59:59 to
    // 00:00:01 gives duration_s 2.
    EXPECT_EQ(summary["to"], "2026-12-12T00:00:01.000+08:00");
    EXPECT_EQ(summary["duration_s"], 2.0);
    // Samples 1, 2 and 3 are readings. The row with empty fields is not.
    EXPECT_EQ(summary["readings"], 3);
    EXPECT_EQ(summary["voltage_V"],
              nlohmann::json({{"min", 12}, {"max", 12}, {"mean", 12}, {"rms", 12}, {"std", 0}}));
    // 2 s at 6 W and 0.5 A, across the row without a reading.
    EXPECT_NEAR(summary["energy_Wh"].get<double>(), 12.0 / 3600, 1e-15);
    EXPECT_NEAR(summary["charge_Ah"].get<double>(), 1.0 / 3600, 1e-15);
    EXPECT_EQ(summary["events"], nlohmann::json::array({{{"time", "2026-12-12T00:00:00.000+08:00"},
                                                         {"text", "SOUR:VOLT 12.00 -> OK"}}}));
    // The row cut off mid-number is the sixth line of the recording, counting the header.
    EXPECT_NE(err.find("第 6 行已跳过"), std::string::npos) << err;
}

TEST_F(Summary, FromAndToSelectAStretchAndAnEmptyOneHasNoFigures) {
    ASSERT_EQ(Run("--summary " + Path() +
                  " --from 2026-12-12T00:00:00.200+08:00 --to "
                  "2026-12-12T00:00:05+08:00"),
              0)
        << err;
    nlohmann::json summary = nlohmann::json::parse(out);
    // The stretch from 00:00:00.200 to 00:00:05 holds the empty row at 00:00:00.500 and sample 3
    // at 00:00:01, so there is one reading. The event at 00:00:00.000 lies before the start.
    EXPECT_EQ(summary["readings"], 1);
    // from echoes the requested start, not the time of the first row in the stretch.
    EXPECT_EQ(summary["from"], "2026-12-12T00:00:00.200+08:00");
    EXPECT_EQ(summary["events"], nlohmann::json::array());
    EXPECT_EQ(summary["energy_Wh"], 0.0);

    // Between two rows: a stretch of the file without readings.
    ASSERT_EQ(Run("--summary " + Path() +
                  " --from 2026-12-12T00:00:00.200+08:00 --to 2026-12-12T00:00:00.700+08:00"),
              0)
        << err;
    summary = nlohmann::json::parse(out);
    // The stretch from 00:00:00.200 to 00:00:00.700 holds only the empty row, so there are no
    // readings and the figures are null.
    EXPECT_EQ(summary["readings"], 0);
    EXPECT_TRUE(summary["voltage_V"].is_null());
}

TEST_F(Summary, ExportWritesTheStretchsRowsAndTheIdentityBeside) {
    testsupport::WriteFile(dir.Path() + "run.ini", "[device]\r\nport=COM9\r\nmodel=PSU3005\r\n");
    const std::string target = dir.Path() + "part.csv";
    // A --from without seconds, 00:00, takes rows from 00:00:00.000 on: samples 2 and 3 and the
    // empty row between them.
    ASSERT_EQ(Run("--summary " + Path() + " --from 2026-12-12T00:00+08:00 --export " + target), 0)
        << err;
    EXPECT_EQ(nlohmann::json::parse(out)["readings"], 2);
    // Rows are copied as they stand, the empty row included, and the cut-off row is left out.
    EXPECT_EQ(ReadFile(target), "time,sample,voltage_V,current_A,power_W,event\r\n"
                                "2026-12-12T00:00:00.000+08:00,2,12,0.5,6,SOUR:VOLT 12.00 -> OK\r\n"
                                "2026-12-12T00:00:00.500+08:00,,,,,\r\n"
                                "2026-12-12T00:00:01.000+08:00,3,12,0.5,6,\r\n");
    // The .ini beside the recording is expected beside the export, under the target's stem.
    EXPECT_EQ(ReadFile(dir.Path() + "part.ini"), ReadFile(dir.Path() + "run.ini"));
}

TEST_F(Summary, EndsWithTwoForWhatItCannotReadOrUnderstand) {
    // Each pair holds the options and a piece of the expected message. The directory path is
    // expected to give a read failure, not an open failure.
    const std::string cases[][2] = {
        {"--summary " + dir.Path() + "missing.csv", "无法打开文件"},
        {"--summary " + dir.Path(), "读取失败"},
        {"--summary " + dir.Path() + "other.csv", "不是记录文件（标题行没有 time 列）"},
        {"--summary " + Path() + " --from yesterday", "须为 ISO 8601 时间"},
        {"--to 2026-12-12T00:00", "须与 --summary 同用"},
        {"--export " + dir.Path() + "x.csv", "须与 --summary 同用"},
        {"--summary " + Path() + " --from 2026-12-12T00:00:01+08:00 --to 2026-12-12T00:00+08:00",
         "时段的起点 2026-12-12T00:00:01.000+08:00 晚于终点 2026-12-12T00:00:00.000+08:00"},
        {"--summary " + Path() + " --from 2027-01-01T00:00", "时段不在文件的时间之内"},
        {"--summary " + Path() + " --to 2026-12-11T23:00", "时段不在文件的时间之内"},
        {"--summary " + Path() + " --export " + Path(), "不能覆盖所查看的记录"},
    };
    // Every failure must exit with 2 and leave stdout empty.
    for (const auto& [options, said] : cases) {
        EXPECT_EQ(Run(options), 2) << options;
        EXPECT_EQ(out, "") << options;
        EXPECT_NE(err.find(said), std::string::npos) << options << "\n" << err;
    }
}

} // namespace

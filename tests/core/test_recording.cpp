// The recording's format, its files and its settings.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "RecordingFixture.h"
#include "common/TextUtil.h"
#include "common/uCheckAll.h"
#include "platform/Platform.h"
#include "record/CompositeSink.h"
#include "record/CsvFormat.h"
#include "record/CsvRecordingSink.h"
#include "record/RecordingWriter.h"
#include "record/SinkFactory.h"
#include "support/Language.h"
#include "support/NumericLocale.h"
#include "support/SettingsFixture.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using coretest::At;
using coretest::kStarted;
using coretest::kSupply;
using coretest::RecordingFiles;

// ---- Format ----------------------------------------------------------------------------------

TEST(RecordingFormat, NamesTheFileFromTheStartAndThePort) {
    // The stem joins the start's date, its time of day as hhmmss and the port with underscores;
    // the second case shows month, day, hour and second padded to two digits, and the 999 in the
    // seventh field does not show up in the name.
    EXPECT_EQ(RecordingStem(kStarted, "COM9"), "2026-12-11_140327_COM9");
    EXPECT_EQ(RecordingStem({2027, 3, 5, 9, 0, 7, 999, 0}, "COM123"), "2027-03-05_090007_COM123");
    // A port name typed by hand cannot reach another directory or make a bad name.
    EXPECT_EQ(RecordingStem(kStarted, "../c:m 1"), "2026-12-11_140327_.._c_m_1");
    // The month without its leading zero, as the log's directories.
    const std::string base = testsupport::Native("/base/");
    // The base keeps its trailing separator and the result ends in one too, so a file name can be
    // appended straight after it.
    EXPECT_EQ(RecordingDirectory(base, {2027, 3, 5, 9, 0, 7, 0, 0}),
              testsupport::Native("/base/2027/3/"));
    EXPECT_EQ(RecordingDirectory(base, kStarted), testsupport::Native("/base/2026/12/"));
}

// One case per zone; the name becomes the suffix of the test's name.
struct TimeCase {
    const char* name;
    platform::LocalDateTime time;
    const char* text;
};

class RecordingTime : public ::testing::TestWithParam<TimeCase> {};

// The milliseconds take three digits and the offset is written as a sign with hh:mm. At(28, 5,
// -210), for example, gives ".005" and "-03:30".
TEST_P(RecordingTime, IsIsoWithMillisecondsAndOffset) {
    EXPECT_EQ(IsoLocalTime(GetParam().time), GetParam().text);
}

const TimeCase kTimes[] = {
    {"East", At(28, 512), "2026-12-11T14:03:28.512+08:00"},
    {"West", At(28, 5, -210), "2026-12-11T14:03:28.005-03:30"},
    {"Utc", {2027, 1, 2, 0, 0, 0, 0, 0}, "2027-01-02T00:00:00.000+00:00"},
};
// gtest accepts only names made of letters, digits and underscores that are unique within the
// suite, so each case's name must keep to that.
INSTANTIATE_TEST_SUITE_P(Zones, RecordingTime, ::testing::ValuesIn(kTimes),
                         [](const auto& info) { return std::string(info.param.name); });

// A cycle record and the exact text of its row, CR LF included.
struct RowCase {
    const char* name;
    CycleRecord record;
    const char* row;
};

class RecordingRows : public ::testing::TestWithParam<RowCase> {};

// RecordingRow writes time, sample, the three values and the event, with no state columns.
TEST_P(RecordingRows, HoldTheColumnsQuotedAsRfc4180) {
    EXPECT_EQ(RecordingRow(GetParam().record), GetParam().row);
}

// The cases show several rules. A missing measurement leaves three empty fields. An empty event
// still leaves a trailing comma. An event holding a comma or quotes is wrapped in quotes, with
// each inner quote doubled. The sample 1e6 is written as 1000000, while 1e-5 and 1e22 switch to
// exponent form.
const RowCase kRows[] = {
    {"Reading",
     {At(28, 512), 17, Measurement{12.5, 0.25, 3.125}, ""},
     "2026-12-11T14:03:28.512+08:00,17,12.5,0.25,3.125,\r\n"},
    {"ReadingWithEvent",
     {At(29, 1), 18, Measurement{12, 1.2, 14.4}, "SOUR:VOLT 12.50 -> OK"},
     "2026-12-11T14:03:29.001+08:00,18,12,1.2,14.4,SOUR:VOLT 12.50 -> OK\r\n"},
    {"DroppedReadingWithEvent",
     {At(30, 0), 19, std::nullopt, "SOUR:APPLY M2 -> "},
     "2026-12-11T14:03:30.000+08:00,19,,,,SOUR:APPLY M2 -> \r\n"},
    {"EventWithCommaAndQuotes",
     {At(31, 0), 20, std::nullopt, "SOUR:CURR 1.00 -> ERR,\"bad\""},
     "2026-12-11T14:03:31.000+08:00,20,,,,\"SOUR:CURR 1.00 -> ERR,\"\"bad\"\"\"\r\n"},
    // Bytes off the wire become characters one for one; control characters become U+FFFD.
    {"EventWithHighAndControlBytes",
     {At(32, 0), 21, std::nullopt, "x -> \xB0\x01"},
     "2026-12-11T14:03:32.000+08:00,21,,,,x -> \xC2\xB0\xEF\xBF\xBD\r\n"},
    {"LargeAndSmallNumbers",
     {At(33, 0), 1e6, Measurement{1e-5, 60, 1e22}, ""},
     "2026-12-11T14:03:33.000+08:00,1000000,1e-05,60,1e+22,\r\n"},
};
INSTANTIATE_TEST_SUITE_P(Cycles, RecordingRows, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The state of the supply at a cycle and the text that should follow the event column for it.
struct StateCase {
    const char* name;
    SupplyState state;
    const char* columns; // after event
};

class RecordingStateColumns : public ::testing::TestWithParam<StateCase> {};

TEST_P(RecordingStateColumns, FollowTheEventEmptyWhereUnknown) {
    // Any field of a row written without state columns counts as "the row every recording has".
    const CycleRecord record{At(28, 0), 1, Measurement{5, 0.5, 2.5}, "OUTP ON -> OK"};
    // A copy, so that the same cycle can be written with its state and without it.
    CycleRecord withState = record;
    withState.state = GetParam().state;
    // The second argument asks for the three state columns: output, mode and protection.
    EXPECT_EQ(RecordingRow(withState, true),
              "2026-12-11T14:03:28.000+08:00,1,5,0.5,2.5,OUTP ON -> OK" +
                  std::string(GetParam().columns) + "\r\n");
    // Without the columns the row is the one every recording has.
    EXPECT_EQ(RecordingRow(withState), RecordingRow(record));
}

// Output true gives 1, false gives 0 and an unknown output gives an empty field. ConstantVoltage
// and ConstantCurrent give CV and CC, Unknown gives an empty field, and the protection text is
// copied as it is.
const StateCase kStates[] = {
    {"OnInConstantVoltage", {true, drivers::Regulation::ConstantVoltage, ""}, ",1,CV,"},
    {"OffAfterATrip", {false, drivers::Regulation::ConstantCurrent, "OVP"}, ",0,CC,OVP"},
    {"NothingKnown", {std::nullopt, drivers::Regulation::Unknown, ""}, ",,,"},
};
INSTANTIATE_TEST_SUITE_P(States, RecordingStateColumns, ::testing::ValuesIn(kStates),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the identity's has->outputState decides the header. ScpiSupply reports it and gets the
// three extra columns, while kSupply and a ScpiSupply with the flag cleared get the plain header.
TEST(RecordingFormat, OnlyASupplyThatReportsItsStateGetsTheStateColumns) {
    EXPECT_EQ(RecordingHeader(kSupply), kRecordingHeader);
    // A copy of the SCPI identity, changed only in that one flag.
    SupplyIdentity silent = coretest::ScpiSupply();
    silent.has->outputState = false;
    EXPECT_EQ(RecordingHeader(silent), kRecordingHeader);
    EXPECT_EQ(RecordingHeader(coretest::ScpiSupply()),
              "time,sample,voltage_V,current_A,power_W,event,output,mode,protection\r\n");
}

// NumericLocale switches to a locale whose decimal separator is a comma for as long as it lives.
TEST(RecordingFormat, DecimalsArePointsInAnyLocale) {
    const testsupport::NumericLocale comma(testsupport::kCommaLocaleNames, ',');
    // Where no such locale is installed the test has nothing to show, so it is skipped rather than
    // passed.
    if (!comma.active())
        GTEST_SKIP() << "no locale with a decimal comma on this machine";
    // 12.5 still comes out with a point even though the locale would print "12,5".
    EXPECT_EQ(RecordingRow({At(28, 0), 1, Measurement{12.5, 0.5, 6.25}, ""}),
              "2026-12-11T14:03:28.000+08:00,1,12.5,0.5,6.25,\r\n");
}

// ---- Files -----------------------------------------------------------------------------------

TEST_F(RecordingFiles, WritesTheHeaderAndEveryRowWithTheDeviceBeside) {
    // The second cycle has an event but no measurement, so its row has empty value fields.
    const std::vector<CycleRecord> records = {
        {At(28, 512), 1, Measurement{12.5, 0.25, 3.125}, ""},
        {At(29, 513), 2, std::nullopt, "SOUR:VOLT 12.50 -> OK"},
    };
    // Record, from the RecordingFiles fixture, writes the cycles through a recording and returns
    // the path of the file it made.
    const std::string path = Record(records);
    // The path is the base, then year/month/, then the stem and ".csv", all under the fixture's
    // temporary directory.
    EXPECT_EQ(path, dir.Path() + testsupport::Native("2026/12/2026-12-11_140327_COM9.csv"));
    // Header first, no byte-order mark, CR LF throughout.
    EXPECT_EQ(testsupport::ReadFile(path),
              std::string(kRecordingHeader) + RecordingRow(records[0]) + RecordingRow(records[1]));

    // The device's description sits beside the CSV, with the same stem and ".ini".
    const std::string device =
        dir.Path() + testsupport::Native("2026/12/2026-12-11_140327_COM9.ini");
    const std::pair<const char*, const char*> keys[] = {
        {"port", "COM9"},        {"baud", "115200"},  {"model", "PSU3005"},
        {"serial", "SN0042"},    {"version", "V1.2"}, {"rated_voltage_V", "30"},
        {"rated_current_A", "5"}};
    // "<missing>" as the default tells a key that is absent apart from one whose value is empty.
    for (const auto& [key, value] : keys)
        EXPECT_EQ(IniReadString(device, "device", key, "<missing>"), value) << key;
}

// Both recordings have the same supply and start, so their stems collide.
TEST_F(RecordingFiles, ASecondWorkerInTheSameSecondGetsAFileOfItsOwn) {
    const std::string first = Record({});
    // The second file takes the suffix "_2", and its .ini follows the same suffixed stem.
    const std::string second = Record({});
    EXPECT_EQ(second, dir.Path() + testsupport::Native("2026/12/2026-12-11_140327_COM9_2.csv"));
    EXPECT_NE(first, second);
    EXPECT_TRUE(
        fs::exists(dir.Path() + testsupport::Native("2026/12/2026-12-11_140327_COM9_2.ini")));
}

// A plain file named "2026" stands where the year's directory must be created.
TEST_F(RecordingFiles, ARefusedDirectoryIsAProblemAndRecordsNothing) {
    // A file where the year's directory should be.
    testsupport::WriteFile(dir.Path() + "2026", "in the way");
    // Begin, Record and End are called in that order, as a worker calls them.
    CsvRecordingSink sink(dir.Path());
    sink.Begin(kSupply, kStarted);
    sink.Record({At(28, 0), 1, Measurement{1, 2, 3}, ""});
    sink.End();
    // The writing happens on another thread, so the test waits for it to finish, up to 10 s.
    ASSERT_TRUE(sink.Writer()->WaitDone(std::chrono::seconds(10)));
    // The one row that could not be written is counted, rather than lost without a trace.
    EXPECT_EQ(sink.Writer()->Unwritten(), 1u);
    // The problem text names the year/month directory that could not be made.
    EXPECT_NE(sink.Problem().find(dir.Path() + testsupport::Native("2026/12/")), std::string::npos)
        << sink.Problem();
    // No file was created, so there is no path to report.
    EXPECT_EQ(sink.Path(), "");
}

// ---- A disk that stops answering -------------------------------------------------------------

// A file whose writes hang until the test lets them go, as on a network share that went away.
class HangingDisk {
public:
    // Each call makes a new File that shares this disk's lock, flag and counter. The path is
    // ignored, so nothing is created on the real disk.
    RecordFileMaker Maker() {
        return [this](const std::string&) {
            return platform::CreatedRecordFile{std::make_unique<File>(*this), {}};
        };
    }
    // The flag is set under the lock and the waiters are woken after it is released. Appends that
    // are blocked then return, and later ones return at once because the flag stays set.
    void Release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        wake_.notify_all();
    }
    // Counts Appends that have started, including any still blocked, so the test can see that a
    // write has begun while it hangs.
    int Writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }

private:
    class File : public platform::RecordFile {
    public:
        explicit File(HangingDisk& disk) : disk_(disk) {}
        // The count goes up before the wait, so it shows the write has begun. The wait's predicate
        // covers both spurious wake-ups and a Release that came before this Append.
        std::error_code Append(const std::string&) override {
            std::unique_lock lock(disk_.mutex_);
            ++disk_.writes_;
            disk_.wake_.wait(lock, [this] { return disk_.released_; });
            return {};
        }
        // Sync returns success at once; only Append hangs.
        std::error_code Sync() override { return {}; }

    private:
        // The disk must outlive each File that the writer holds.
        HangingDisk& disk_;
    };

    // mutable so that the const Writes can lock it.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool released_ = false;
    int writes_ = 0;
};

TEST(RecordingOnAHangingDisk, NeitherTheRowsNorTheCloseWaitForIt) {
    HangingDisk disk;
    testsupport::TempDir dir;
    // The file maker replaces the real file creation, so every write of this writer goes to the
    // hanging disk.
    auto writer = std::make_shared<RecordingWriter>(dir.Path(), std::chrono::seconds(2),
                                                    kRecordingQueueCapacity, disk.Maker());
    // Start writes the header first, so a first write that hangs means the header is being
    // written.
    writer->Start(kSupply, kStarted);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return disk.Writes() == 1; })) << "the header";
    // The worker's side returns at once while the header's write hangs.
    for (int n = 1; n <= 3; ++n)
        writer->Append(RecordingRow({At(28, n), double(n), Measurement{1, 2, 3}, ""}));
    // Finish must not block even though the header is still hanging.
    writer->Finish();

    // The deadline is 200 ms from now; FinishRecordings returns one message for each writer that
    // has not finished by then.
    const std::vector<std::string> left = FinishRecordings(
        {writer}, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    ASSERT_EQ(left.size(), 1u);
    // The message counts the three rows but not the header, whose write was already under way.
    EXPECT_NE(left[0].find("：3 行未能写入（磁盘无响应，已放弃等待）"), std::string::npos)
        << left[0];

    // Once released, the hanging header returns and the queued rows follow.
    disk.Release();
    ASSERT_TRUE(writer->WaitDone(std::chrono::seconds(10)));
    EXPECT_EQ(writer->Unwritten(), 0u) << "the rows went out once the disk answered";
    // A finished writer gives no message, even with a deadline that has already passed.
    EXPECT_EQ(FinishRecordings({writer}, std::chrono::steady_clock::now()),
              std::vector<std::string>{});
}

// LanguageScope chooses English for the length of the test; one row and two rows check the
// singular and plural forms.
TEST(RecordingOnAHangingDisk, TheRowsLeftAreCountedInEnglishWhereEnglishIsChosen) {
    testsupport::LanguageScope english(Language::English);
    const struct {
        int rows;
        const char* said; // after "Recording <path>: "
    } cases[] = {
        {1, "1 row was not written (the disk did not respond; no more waiting)"},
        {2, "2 rows were not written (the disk did not respond; no more waiting)"},
    };
    // Each case uses its own disk and directory, so the write counts start again at zero.
    for (const auto& c : cases) {
        HangingDisk disk;
        testsupport::TempDir dir;
        auto writer = std::make_shared<RecordingWriter>(dir.Path(), std::chrono::seconds(2),
                                                        kRecordingQueueCapacity, disk.Maker());
        writer->Start(kSupply, kStarted);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return disk.Writes() == 1; })) << "the header";
        for (int n = 1; n <= c.rows; ++n)
            writer->Append(RecordingRow({At(28, n), double(n), Measurement{1, 2, 3}, ""}));
        writer->Finish();
        const std::vector<std::string> left = FinishRecordings(
            {writer}, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
        // The message is "Recording ", the writer's path, ": " and the count text.
        EXPECT_EQ(left, std::vector<std::string>{"Recording " + writer->Path() + ": " + c.said});
        // Releasing and waiting before the iteration ends lets the writer's thread leave Append
        // before the disk, which its File refers to, is destroyed.
        disk.Release();
        ASSERT_TRUE(writer->WaitDone(std::chrono::seconds(10)));
    }
}

// ---- Several sinks ---------------------------------------------------------------------------

class NotingSink : public IReadingSink {
public:
    // The notes string is held by reference, so several sinks can each write into a string the
    // test reads afterwards.
    NotingSink(std::string& notes, std::string problem)
        : notes_(notes), problem_(std::move(problem)) {}
    // "B" plus the port, so the notes show which identity arrived.
    void Begin(const SupplyIdentity& identity, const platform::LocalDateTime&) override {
        notes_ += "B" + identity.portName;
    }
    // "R" plus the sample as an integer; sample 7 gives "R7".
    void Record(const CycleRecord& record) override {
        notes_ += "R" + std::to_string(int(record.sample));
    }
    void End() override { notes_ += "E"; }
    // The problem text is fixed at construction, so the composite's joining can be checked.
    std::string Problem() const override { return problem_; }

private:
    std::string& notes_;
    std::string problem_;
};

// The notes "BCOM9R7E" show that Begin, Record and End reached each sink in order. The problem
// texts are joined with "\n", and the empty one adds nothing.
TEST(CompositeSink, ForwardsEachCallToEverySinkAndJoinsTheirProblems) {
    std::string first, second, third;
    std::vector<std::unique_ptr<IReadingSink>> sinks;
    sinks.push_back(std::make_unique<NotingSink>(first, "disk full"));
    sinks.push_back(std::make_unique<NotingSink>(second, ""));
    sinks.push_back(std::make_unique<NotingSink>(third, "broker refused"));
    // The composite takes ownership of the sinks.
    CompositeSink composite(std::move(sinks));
    composite.Begin(kSupply, kStarted);
    composite.Record({At(28, 0), 7, std::nullopt, "x -> y"});
    composite.End();
    for (const std::string* notes : {&first, &second, &third})
        EXPECT_EQ(*notes, "BCOM9R7E");
    EXPECT_EQ(composite.Problem(), "disk full\nbroker refused");
}

// ---- Settings --------------------------------------------------------------------------------

class RecordSettingsTest : public testsupport::SettingsFixture {
protected:
    // Writes the given text as config.ini and loads the [record] section from it, returning what
    // was refused.
    std::vector<SettingsRefusal> LoadFrom(const std::string& config) {
        testsupport::WriteFile(ConfigPath(), config);
        return LoadRecordSettings();
    }
};

struct RecordKeysCase {
    const char* name;
    const char* config;
    bool enabled;
    const char* base; // "@" stands for AppDir; "/" for the separator
};

class RecordKeys : public RecordSettingsTest,
                   public ::testing::WithParamInterface<RecordKeysCase> {};

// The absolute directory is chosen by the platform's separator, so the same cases run on Windows
// and elsewhere.
TEST_P(RecordKeys, SayWhetherAndWhereToRecord) {
    // "@" stands for AppDir, "%abs%" for an absolute directory of the platform.
    const std::string absolute = platform::PathSeparator() == '\\' ? "C:\\srv\\rec" : "/srv/rec";
    std::string config = GetParam().config;
    // Only the first "%abs%" is replaced; the 5 is its length.
    if (const std::size_t at = config.find("%abs%"); at != std::string::npos)
        config.replace(at, 5, absolute);
    // stderr is captured so the test can check that a refusal is also printed there, and that
    // nothing is printed otherwise.
    testing::internal::CaptureStderr();
    const std::vector<SettingsRefusal> refusals = LoadFrom(config);
    const std::string console = testing::internal::GetCapturedStderr();
    std::string base = testsupport::Native(GetParam().base);
    // "@Data/" becomes the fixture's directory followed by "Data/"; dir.Path() already ends in a
    // separator.
    if (base.front() == '@')
        base = dir.Path() + base.substr(1);
    if (base.starts_with("%abs%"))
        base = absolute + base.substr(5);
    EXPECT_EQ(Recording.enabled, GetParam().enabled);
    EXPECT_EQ(RecordingBase(), base);
    // A worker gets a sink only when recording is enabled.
    EXPECT_EQ(RunSinks(nullptr, {}).ForWorker(nullptr) != nullptr, GetParam().enabled);
    // Only a value that does not convert is refused, and the refusal names it, also on the
    // console.
    if (std::string(GetParam().name) == "JunkEnabledStaysOn") {
        ASSERT_EQ(refusals.size(), 1u);
        // The refusal names the file, the section and the key with its value.
        EXPECT_EQ(DescribeRefusal(refusals[0]),
                  "config.ini [record] enabled=yes：不是整数，记录保持开启。");
        EXPECT_NE(console.find(DescribeRefusal(refusals[0])), std::string::npos) << console;
    } else {
        EXPECT_TRUE(refusals.empty());
        EXPECT_EQ(console, "");
    }
}

// Section and key names match in any case, and any number other than 0 turns recording on. A value
// that is not a number is refused and leaves recording on. An empty or missing dir means Data/
// under the application directory, and a relative dir is taken from that directory too.
const RecordKeysCase kRecordKeys[] = {
    {"NoSection", "[com Info]\r\ncom=COM3\r\n", true, "@Data/"},
    {"Off", "[record]\r\nenabled=0\r\n", false, "@Data/"},
    {"OnAnyCase", "[RECORD]\r\nEnabled=1\r\n", true, "@Data/"},
    {"OtherNumberIsOn", "[record]\r\nenabled=2\r\n", true, "@Data/"},
    {"JunkEnabledStaysOn", "[record]\r\nenabled=yes\r\n", true, "@Data/"},
    {"AbsoluteDir", "[record]\r\ndir=%abs%\r\n", true, "%abs%/"},
    {"RelativeDirFromAppDir", "[record]\r\ndir=runs\r\n", true, "@runs/"},
    {"EmptyDirIsTheDefault", "[record]\r\ndir=\r\n", true, "@Data/"},
};
INSTANTIATE_TEST_SUITE_P(Config, RecordKeys, ::testing::ValuesIn(kRecordKeys),
                         [](const auto& info) { return std::string(info.param.name); });

// Saving the port settings rewrites [com Info] in place and leaves the [record] section byte for
// byte, CR LF included.
TEST_F(RecordSettingsTest, ASaveOfThePortSettingsKeepsTheSection) {
    const std::string record = "[record]\r\nenabled=0\r\ndir=/srv/rec\r\n";
    LoadFrom("[com Info]\r\ncom=COM3\r\nbaut=9600\r\n" + record);
    ComPortName = "COM4";
    ComBaudRate = 115200;
    SaveComSettings();
    EXPECT_EQ(testsupport::ReadFile(ConfigPath()),
              "[com Info]\r\ncom=COM4\r\nbaut=115200\r\n" + record);
    // Loading the saved file again shows that recording is still off.
    LoadRecordSettings();
    EXPECT_FALSE(Recording.enabled);
}

} // namespace

// A recording read on a thread of its own: the reader it hands over holds what the file holds,
// however many pieces it took, and a file that is no recording is refused with its reason.

#include <chrono>
#include <cstdio>
#include <future>
#include <gtest/gtest.h>
#include <string>

#include "record/CsvFormat.h"
#include "review/BackgroundRead.h"
#include "support/TestSupport.h"

namespace {

class BackgroundReadTest : public ::testing::Test {
protected:
    // Starts the reading and waits for its end.
    std::unique_ptr<BackgroundRead> ReadToEnd(const std::string& path) {
        std::promise<void> done;
        auto read = std::make_unique<BackgroundRead>(path, [&done] { done.set_value(); });
        EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return read;
    }

    testsupport::TempDir dir;
};

TEST_F(BackgroundReadTest, HandsOverEveryRowOfAFileOfManyPiecesAndKeepsAHalfWrittenRowWaiting) {
    // More than a piece of a mebibyte, and a last row still being written.
    constexpr int kRows = 30000;
    std::string content(kRecordingHeader);
    for (int n = 0; n < kRows; ++n) { // ten rows a second
        char row[100];
        std::snprintf(row, sizeof row,
                      "2026-12-01T00:%02d:%02d.%03d+08:00,%d,12.5,1.25,15.625,\r\n", n / 600,
                      n / 10 % 60, n % 10 * 100, n + 1);
        content += row;
    }
    content += "2026-12-01T01:";
    const std::string path = dir.Path() + "big.csv";
    testsupport::WriteFile(path, content);

    const auto read = ReadToEnd(path);
    EXPECT_EQ(read->BytesRead(), content.size());
    EXPECT_EQ(read->Error(), "");
    const std::unique_ptr<RecordingReader> reader = read->TakeReader();
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->Data().Size(), std::size_t(kRows));
    EXPECT_EQ(reader->Data().SkippedCount(), 0u) << "a row not yet whole is no bad line";

    // The writer ends the row: the reader that stayed open takes it.
    testsupport::WriteFile(path, content + "00:00.000+08:00,30001,12.5,1.25,15.625,\r\n");
    ASSERT_TRUE(reader->ReadMore()) << reader->Error();
    EXPECT_EQ(reader->Data().Size(), std::size_t(kRows + 1));
    EXPECT_EQ(reader->Data().SkippedCount(), 0u);
}

TEST_F(BackgroundReadTest, AFileThatIsNoRecordingOrIsMissingGivesNoReaderButItsReason) {
    const std::string notes = dir.Path() + "notes.csv";
    testsupport::WriteFile(notes, "a,b\r\n1,2\r\n");
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {{notes, "不是记录文件"}, {dir.Path() + "missing.csv", "无法打开文件"}};
    for (const auto& c : cases) {
        const auto read = ReadToEnd(c.path);
        EXPECT_EQ(read->TakeReader(), nullptr) << c.path;
        EXPECT_NE(read->Error().find(c.reason), std::string::npos) << read->Error();
    }
}

} // namespace

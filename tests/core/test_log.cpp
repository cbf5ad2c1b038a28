/*
 * Checks how WriteLog stores lines under a clock the fixture sets through now: each line goes to
 * year/month/date__channel.log, with an unpadded month directory and a millisecond stamp, and ends
 * in CR LF. The day's file is matched to the channel regardless of case unless a file of the exact
 * name exists. Writing a line also removes the tree of the year before last, anything in the way
 * drops only that line without throwing, and two threads never split a line. AddTrailingSeparator
 * and DeleteTree are checked after.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "LogFixture.h"
#include "common/Clock.h"
#include "common/uCheckAll.h"
#include "support/GlobalsGuard.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using coretest::LogTest;

TEST_F(LogTest, FirstLineCreatesTheTreeAndTheMonthDirectoryHasNoLeadingZero) {
    WriteLog("rece:OK", "comm");
    now.millisecond = 43;
    // The first write creates the year and month directories; the second, one millisecond later,
    // appends to the same file with its own stamp.
    WriteLog("rece:again", "comm");
    EXPECT_EQ(Read("2024/3/2024-03-07__comm.log"),
              "[2024-03-07 14:05:09:042] rece:OK\r\n[2024-03-07 14:05:09:043] rece:again\r\n");
}

// The day's file is found without regard to letter case, as on a file system that ignores it.
TEST_F(LogTest, ChannelsThatDifferOnlyInCaseShareOneFileNamedByTheFirstLine) {
    // Sorted, so the comparison does not depend on the order the directory lists its entries.
    auto filesOf = [this](const std::string& month) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(LogPath(month)))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    WriteLog("send bad.", "COMM");
    WriteLog("rece:OK", "comm");
    WriteLog("send bad.", "Comm");
    // All three spellings share the file named by the first, upper-case one.
    EXPECT_EQ(filesOf("2024/3"), std::vector<std::string>{"2024-03-07__COMM.log"});
    EXPECT_EQ(Read("2024/3/2024-03-07__COMM.log"), "[2024-03-07 14:05:09:042] send bad.\r\n"
                                                   "[2024-03-07 14:05:09:042] rece:OK\r\n"
                                                   "[2024-03-07 14:05:09:042] send bad.\r\n");
    // A new day's file takes the spelling of that day's first line, so the month ends with two
    // files.
    now.day = 8;
    WriteLog("rece:OK", "comm");
    WriteLog("send bad.", "COMM");
    EXPECT_EQ(Read("2024/3/2024-03-08__comm.log"),
              "[2024-03-08 14:05:09:042] rece:OK\r\n[2024-03-08 14:05:09:042] send bad.\r\n");
    EXPECT_EQ(filesOf("2024/3").size(), 2u);
}

TEST_F(LogTest, AFileOfExactlyTheChannelsNameWinsOverOneThatDiffersInCase) {
    if (testsupport::FileNamesIgnoreCase(dir.Path()))
        GTEST_SKIP() << "two names that differ in case are one file here";
    // Left by a version that kept the two channels apart.
    fs::create_directories(LogPath("2024/3"));
    testsupport::WriteFile(LogPath("2024/3/2024-03-07__COMM.log"), "");
    testsupport::WriteFile(LogPath("2024/3/2024-03-07__comm.log"), "");
    // With both spellings present, each channel writes into the file matching it exactly.
    WriteLog("send bad.", "COMM");
    WriteLog("rece:OK", "comm");
    EXPECT_EQ(Read("2024/3/2024-03-07__COMM.log"), "[2024-03-07 14:05:09:042] send bad.\r\n");
    EXPECT_EQ(Read("2024/3/2024-03-07__comm.log"), "[2024-03-07 14:05:09:042] rece:OK\r\n");
}

TEST_F(LogTest, PadsEveryFieldOfTheStamp) {
    now = {987, 10, 1, 0, 0, 0, 5};
    WriteLog("x", "c");
    // A three-digit year keeps its directory name but is padded to four digits in the file name
    // and the stamp, as are the single-digit fields.
    EXPECT_EQ(Read("987/10/0987-10-01__c.log"), "[0987-10-01 00:00:00:005] x\r\n");
}

TEST_F(LogTest, DayChangeLandsInTwoFiles) {
    now = {2024, 12, 31, 23, 59, 59, 999};
    WriteLog("before", "comm");
    now = {2025, 1, 1, 0, 0, 0, 0};
    WriteLog("after", "comm");
    EXPECT_EQ(Read("2024/12/2024-12-31__comm.log"), "[2024-12-31 23:59:59:999] before\r\n");
    EXPECT_EQ(Read("2025/1/2025-01-01__comm.log"), "[2025-01-01 00:00:00:000] after\r\n");
}

TEST_F(LogTest, TextIsWrittenByteForByte) {
    // The length argument keeps the embedded NUL, so all ten bytes reach the log.
    const std::string binary("rece:\0\xff\x80 \r", 10);
    WriteLog("", "c");
    WriteLog("rece:x\r", "c");
    WriteLog(binary, "c");
    // An empty text still gets its stamp and space, and a CR of the text's own stays in front of
    // the line's CR LF.
    EXPECT_EQ(Read("2024/3/2024-03-07__c.log"), "[2024-03-07 14:05:09:042] \r\n"
                                                "[2024-03-07 14:05:09:042] rece:x\r\r\n"
                                                "[2024-03-07 14:05:09:042] " +
                                                    binary + "\r\n");
}

TEST_F(LogTest, RetentionDeletesOnlyTheYearBeforeLastWithHiddenFiles) {
    for (const char* year : {"2021", "2022", "2023"}) {
        fs::create_directories(LogPath(year) + "/5/.hidden-dir");
        testsupport::WriteFile(LogPath(year) + "/5/.hidden", "h");
        testsupport::WriteFile(LogPath(year) + "/5/.hidden-dir/f.log", "f");
    }
    // Where a read-only file stops the walk, the DeleteTree tests cover that.
    if (testsupport::ReadOnlyFilesCanBeDeleted(dir.Path()))
        fs::permissions(LogPath("2022") + "/5/.hidden", fs::perms::owner_read);
    WriteLog("line", "comm");
    // Only the year before last goes, hidden entries included; the years on either side stay.
    EXPECT_FALSE(fs::exists(LogPath("2022")));
    EXPECT_TRUE(fs::exists(LogPath("2021/5/.hidden-dir/f.log")));
    EXPECT_TRUE(fs::exists(LogPath("2023/5/.hidden-dir/f.log")));
    EXPECT_EQ(Read("2024/3/2024-03-07__comm.log"), "[2024-03-07 14:05:09:042] line\r\n");
}

TEST_F(LogTest, WhatIsInTheWayDropsOnlyThatLine) {
    fs::create_directories(LogPath("2024"));
    testsupport::WriteFile(LogPath("2024/3"), "a file, not a month");
    // A file stands where the month directory belongs: the line is lost without throwing, and the
    // file is left as it was.
    EXPECT_NO_THROW(WriteLog("lost", "comm"));
    EXPECT_EQ(Read("2024/3"), "a file, not a month");

    now.month = 4;
    fs::create_directories(LogPath("2024/4/2024-04-07__comm.log")); // a directory named as the file
    EXPECT_NO_THROW(WriteLog("lost too", "comm"));
    // A directory bearing one channel's file name blocks only that channel; another channel of the
    // same month is still written.
    WriteLog("kept", "other");
    EXPECT_EQ(Read("2024/4/2024-04-07__other.log"), "[2024-04-07 14:05:09:042] kept\r\n");

    testsupport::WriteFile(dir.Path() + "a-file", "");
    // A log root below a plain file cannot be created at all; that too only drops the line.
    AppDir = dir.Path() + "a-file/";
    EXPECT_NO_THROW(WriteLog("nowhere", "comm"));
}

TEST_F(LogTest, TwoThreadsWriteWholeLines) {
    constexpr int kLines = 1000;
    // Each line carries its thread's letter and a running number, so a split or reordered line
    // shows in the walk below.
    auto writer = [](char tag) {
        for (int i = 0; i < kLines; ++i)
            WriteLog(std::string(1, tag) + std::to_string(i) + std::string(40, tag), "comm");
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();

    const std::string content = Read("2024/3/2024-03-07__comm.log");
    const std::string stamp = "[2024-03-07 14:05:09:042] ";
    int next[2] = {0, 0};
    size_t lines = 0;
    // Walks the file by CR LF, checking every line's stamp and that each thread's numbers arrive
    // in order without gaps.
    for (size_t at = 0; at < content.size();) {
        const size_t end = content.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "a line without its end";
        const std::string line = content.substr(at, end - at);
        ASSERT_EQ(line.compare(0, stamp.size(), stamp), 0) << line;
        const char tag = line[stamp.size()];
        ASSERT_TRUE(tag == 'a' || tag == 'b') << line;
        // next holds the number due for tag a at index 0 and for tag b at index 1.
        int& expected = next[tag - 'a'];
        EXPECT_EQ(line, stamp + tag + std::to_string(expected) + std::string(40, tag));
        ++expected;
        ++lines;
        at = end + 2;
    }
    EXPECT_EQ(lines, 2u * kLines);
    EXPECT_EQ(next[0], kLines);
    EXPECT_EQ(next[1], kLines);
}

// Written with "/", which stands for the platform's separator.
TEST(AddTrailingSeparator, TrimsControlCharactersThenAddsOneSeparator) {
    // Control characters and spaces go from both ends; a path left empty stays empty, and one
    // already ending in a separator gets no second one.
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b", "/a/b/"}, {"/a/b/", "/a/b/"}, {" \t/a/b \r\n", "/a/b/"}, {"", ""}, {" \x01 ", ""},
        {"/", "/"},        {"rel", "rel/"}};
    for (const auto& [path, expected] : cases) {
        const std::string native = testsupport::Native(path);
        EXPECT_EQ(AddTrailingSeparator(native), testsupport::Native(expected)) << native;
    }
}

TEST(DeleteTree, WhatIsNotADirectoryCountsAsGoneAndStays) {
    testsupport::TempDir dir;
    // A missing path and a plain file both count as deleted, and the file stays.
    EXPECT_TRUE(DeleteTree(dir.Path() + "missing"));
    testsupport::WriteFile(dir.Path() + "file", "x");
    EXPECT_TRUE(DeleteTree(dir.Path() + "file"));
    EXPECT_TRUE(fs::exists(dir.Path() + "file"));
}

TEST(DeleteTree, DeletesNestedDirectoriesAndHiddenOrReadOnlyFiles) {
    testsupport::TempDir dir;
    const std::string tree = dir.Path() + "tree";
    fs::create_directories(tree + "/a/b/.c");
    testsupport::WriteFile(tree + "/a/b/.c/.x", "x");
    testsupport::WriteFile(tree + "/top", "t");
    fs::permissions(tree + "/top", fs::perms::owner_read);
    fs::create_directories(tree + "/empty");
    // Whether a read-only file can be deleted depends on the platform, so both outcomes are
    // checked.
    if (testsupport::ReadOnlyFilesCanBeDeleted(dir.Path())) {
        EXPECT_TRUE(DeleteTree(tree + "/"));
        EXPECT_FALSE(fs::exists(tree));
    } else {
        // The file system refuses: the walk stops at that file, which stays with its directory.
        EXPECT_FALSE(DeleteTree(tree + "/"));
        EXPECT_EQ(testsupport::ReadFile(tree + "/top"), "t");
        // Gives back the write permission the test took away.
        fs::permissions(tree + "/top", fs::perms::owner_all);
    }
}

} // namespace

// Retention where links and file ownership exist.

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "../LogFixture.h"
#include "support/posix/Unprivileged.h"

namespace {

namespace fs = std::filesystem;
using coretest::LogTest;

TEST_F(LogTest, RetentionDeletesLinksButNotWhatTheyPointTo) {
    const std::string outside = dir.Path() + "outside/";
    fs::create_directories(outside);
    testsupport::WriteFile(outside + "precious", "p");
    fs::create_directories(LogPath("2022"));
    fs::create_directory_symlink(outside, LogPath("2022/dirlink"));
    fs::create_symlink(outside + "precious", LogPath("2022/filelink"));
    fs::create_directory_symlink(outside, LogPath("2020"));

    WriteLog("line", "comm");
    EXPECT_FALSE(fs::exists(LogPath("2022")));
    EXPECT_EQ(testsupport::ReadFile(outside + "precious"), "p");
    // A link in the place of the whole year is left as it is, and so is its target.
    now.year = 2022;
    WriteLog("line", "comm");
    EXPECT_TRUE(fs::is_symlink(LogPath("2020")));
    EXPECT_EQ(testsupport::ReadFile(outside + "precious"), "p");
}

void GiveToNobody(const std::string& path) {
    if (geteuid() != 0)
        return;
    ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0);
    if (!fs::is_directory(fs::symlink_status(path)))
        return;
    for (const auto& entry : fs::recursive_directory_iterator(path)) {
        ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0);
    }
}

// An entry that cannot be deleted ends the walk at once: entries listed before it are gone, the
// rest stays; the log line is still written.
class StuckRetentionTest : public LogTest {
protected:
    void SetUp() override {
        LogTest::SetUp();
        const std::string year = LogPath("2022");
        fs::create_directories(year + "/sub");
        testsupport::WriteFile(year + "/sub/deep", "d");
        for (const char* name : {"a", ".hidden", "b", "c"})
            testsupport::WriteFile(year + "/" + name, name);
        fs::create_directories(sealed());
        testsupport::WriteFile(sealed() + "/kept", "k");
        GiveToNobody(dir.Path() + "Log");
        ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
        ASSERT_EQ(chmod(sealed().c_str(), 0555), 0); // nothing in it can be deleted
        for (const auto& entry : fs::directory_iterator(year))
            listed.push_back(entry.path().filename().string());
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(sealed(), fs::perms::owner_all, ec);
        LogTest::TearDown();
    }
    std::string sealed() const { return LogPath("2022/sealed"); }

    std::vector<std::string> listed; // in the order the file system lists them
};

TEST_F(StuckRetentionTest, WalkStopsAtTheEntryThatCannotBeDeleted) {
    const auto result = testsupport::RunUnprivileged([this] {
        WriteLog("still written", "comm");
        return DeleteTree(LogPath("2022"));
    });
    ASSERT_TRUE(result.has_value()) << "could not run as an unprivileged user";
    EXPECT_FALSE(*result);
    EXPECT_EQ(Read("2024/3/2024-03-07__comm.log"), "[2024-03-07 14:05:09:042] still written\r\n");
    EXPECT_EQ(testsupport::ReadFile(sealed() + "/kept"), "k");
    bool beforeTheStuckEntry = true;
    for (const std::string& name : listed) {
        if (name == "sealed") {
            beforeTheStuckEntry = false;
            continue;
        }
        EXPECT_EQ(fs::exists(LogPath("2022/" + name)), !beforeTheStuckEntry) << name;
    }
}

} // namespace

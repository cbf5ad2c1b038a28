#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/uCheckAll.h"
#include "platform/Platform.h"
#include "support/GlobalsGuard.h"
#include "support/TestSupport.h"

namespace {

using testsupport::Native;
using testsupport::ReadFile;
using testsupport::TempDir;

// The path read as UTF-8 whatever the platform makes of narrow strings: the reference that the
// program's own calls are checked against.
std::filesystem::path Utf8Path(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

// An AppDir named in Chinese: the settings, the log, a recording file and the atomic replace all
// land in that one folder, and the tree walk finds them there. On Windows this holds only when
// every call reads a narrow path in the same code page, whatever the system's ANSI code page.
TEST(PathsBeyondAscii, EveryFileOfAFolderNamedInChineseLandsInThatFolder) {
    testsupport::GlobalsGuard globals;
    TempDir temp;
    const std::string appDir = temp.Path() + Native("测试/电源/");
    ASSERT_TRUE(std::filesystem::create_directories(Utf8Path(appDir)));
    AppDir = appDir;

    ComPortName = "COM7";
    ComBaudRate = 9600;
    SaveComSettings();
    ComPortName.clear();
    LoadComSettings();
    EXPECT_EQ(ComPortName, "COM7");

    WriteLog("rece:OK", "comm");
    platform::CreatedRecordFile record = platform::CreateRecordFile(appDir + "记录.csv");
    ASSERT_TRUE(record.file) << record.error.message();
    EXPECT_FALSE(record.file->Append("time,sample\r\n"));
    record.file.reset();
    EXPECT_TRUE(platform::ReplaceFileAtomically(appDir + "说明.txt", "一二三"));

    std::size_t logs = 0;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(Utf8Path(appDir + "Log")))
        logs += entry.is_regular_file();
    EXPECT_EQ(logs, 1u);
    EXPECT_TRUE(std::filesystem::is_regular_file(Utf8Path(appDir + "记录.csv")));
    EXPECT_TRUE(std::filesystem::is_regular_file(Utf8Path(appDir + "说明.txt")));
    EXPECT_TRUE(std::filesystem::is_regular_file(Utf8Path(appDir + "config.ini")));
    EXPECT_EQ(ReadFile(appDir + "记录.csv"), "time,sample\r\n");

    EXPECT_TRUE(DeleteTree(appDir));
    EXPECT_FALSE(std::filesystem::exists(Utf8Path(appDir)));
}

} // namespace

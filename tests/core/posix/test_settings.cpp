// Saving where symbolic links exist.

#include <gtest/gtest.h>

#include <filesystem>

#include "common/uCheckAll.h"
#include "support/SettingsFixture.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

using SettingsLinks = testsupport::SettingsFixture;

// ConfigPath() is turned into a symbolic link to real.ini before the save. A save that put a new
// file in place of the path would break the link and leave real.ini unchanged.
TEST_F(SettingsLinks, SaveWritesThroughASymbolicLink) {
    const std::string real = dir.Path() + "real.ini";
    testsupport::WriteFile(real, "[com Info]\r\ncom=COM1\r\n");
    fs::create_symlink(real, ConfigPath());
    ComPortName = "COM2";
    ComBaudRate = 9600;
    SaveComSettings();
    EXPECT_TRUE(fs::is_symlink(ConfigPath()));
    // The link's target must now hold COM2 and the added baut line, with the CRLF line endings of
    // the original file.
    EXPECT_EQ(testsupport::ReadFile(real), "[com Info]\r\ncom=COM2\r\nbaut=9600\r\n");
}

} // namespace

/*
 * Tests how the COM port name and baud rate are read from and written to config.ini in the
 * fixture's folder, and how the program's own folder is found. Loads match section and key names
 * whatever their case, accept several integer notations, and throw EConvertError quoting the
 * stored text when it does not convert. Saves change only the two port lines and keep every other
 * line, the file mode and the folder's contents as they were. A refused save throws EWriteError
 * and leaves the old file in place.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/Errors.h"
#include "common/uCheckAll.h"
#include "platform/Platform.h"
#include "support/SettingsFixture.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

class SettingsTest : public testsupport::SettingsFixture {
protected:
    // Puts raw text at the fixture's config path, so each test starts from exactly the lines it
    // names.
    void WriteConfig(const std::string& content) { testsupport::WriteFile(ConfigPath(), content); }

    // Everything in the directory, so a leftover temporary file shows.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // Passes only if SaveComSettings throws EWriteError naming the config path. A normal return
    // fails through ADD_FAILURE, and any other exception type escapes and fails the test.
    void ExpectSaveRefused() {
        try {
            SaveComSettings();
            ADD_FAILURE() << "the save was not refused";
        } catch (const EWriteError& e) {
            EXPECT_EQ(e.what(), "Unable to write to " + ConfigPath());
        }
    }
};

// The globals are set to non-default values first, so the test shows that a load without a file
// resets them rather than leaving them alone. The default port is the lowercase "com1".
TEST_F(SettingsTest, MissingFileGivesTheDefaultsAndCreatesNothing) {
    ComPortName = "COM9";
    ComBaudRate = 1;
    EXPECT_TRUE(LoadComSettings());
    EXPECT_EQ(ComPortName, "com1");
    EXPECT_EQ(ComBaudRate, 115200);
    EXPECT_TRUE(Entries().empty());
}

// The [other] section's baut=1 comes first as a decoy: only [COM INFO] may be read, though its
// name and keys differ in case from what a save writes. " 9600 " reading as 9600 shows the read
// drops surrounding spaces, because the conversion itself refuses a trailing space. "0" and "-5"
// show no range check on the baud.
TEST_F(SettingsTest, LoadsStoredValuesWhateverTheirCaseAndNotation) {
    const std::pair<const char*, int32_t> bauds[] = {
        {"9600", 9600}, {"$2580", 9600}, {"0x2580", 9600}, {" 9600 ", 9600},
        {"4800", 4800}, {"0", 0},        {"-5", -5}};
    for (const auto& [stored, expected] : bauds) {
        WriteConfig("[other]\r\nbaut=1\r\n[COM INFO]\r\nCOM=COM7\r\nBaut=" + std::string(stored) +
                    "\r\n");
        ASSERT_TRUE(LoadComSettings());
        EXPECT_EQ(ComPortName, "COM7");
        EXPECT_EQ(ComBaudRate, expected) << stored;
    }
}

// An empty value, trailing letters and a number beyond int32 each throw rather than fall back to
// the default, and the message quotes the text exactly as stored.
TEST_F(SettingsTest, BaudThatDoesNotConvertThrowsWithTheStoredText) {
    const std::pair<const char*, const char*> cases[] = {
        {"baut=\r\n", "'' is not a valid integer value"},
        {"baut=9600bps\r\n", "'9600bps' is not a valid integer value"},
        {"baut=99999999999\r\n", "'99999999999' is not a valid integer value"}};
    for (const auto& [line, message] : cases) {
        WriteConfig(std::string("[com Info]\r\ncom=COM3\r\n") + line);
        try {
            LoadComSettings();
            ADD_FAILURE() << line;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.what(), std::string(message));
        }
    }
}

// Neither a directory standing at the config path nor a file in a missing folder makes the read
// fail: both give the default passed in.
TEST_F(SettingsTest, UnreadableFileReadsAsDefault) {
    fs::create_directory(ConfigPath()); // a directory in the way
    EXPECT_EQ(IniReadString(ConfigPath(), "com Info", "com", "dflt"), "dflt");
    EXPECT_EQ(IniReadString(dir.Path() + "missing/config.ini", "s", "k", "dflt"), "dflt");
}

// With no file, a save creates one with CRLF line ends: the section header, then com, then baut.
// The folder then holds config.ini alone, so no temporary file is left behind.
TEST_F(SettingsTest, SaveIntoNoFileWritesExactlyThreeLines) {
    ComPortName = "COM3";
    ComBaudRate = 9600;
    EXPECT_TRUE(SaveComSettings());
    EXPECT_EQ(testsupport::ReadFile(ConfigPath()), "[com Info]\r\ncom=COM3\r\nbaut=9600\r\n");
    EXPECT_EQ(Entries(), std::vector<std::string>{"config.ini"});
}

// The file mixes LF and CRLF lines and has spaces around the "=" of baut. The save rewrites that
// line in place as "baut=-19200" and adds com as the section's last key line, before the blank
// line. Both other sections and the mode (owner rw, group r) stay the same.
TEST_F(SettingsTest, SaveKeepsEverythingElseAndTheFileMode) {
    WriteConfig("[first]\nx=1\n[Com Info]\r\nbaut = 115200\r\nextra=yes\r\n\r\n[last]\r\ny=2");
    fs::permissions(ConfigPath(),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const fs::perms mode = fs::status(ConfigPath()).permissions();
    ComPortName = "COM12";
    ComBaudRate = -19200;
    SaveComSettings();
    EXPECT_EQ(
        testsupport::ReadFile(ConfigPath()),
        "[first]\nx=1\n[Com Info]\r\nbaut=-19200\r\nextra=yes\r\ncom=COM12\r\n\r\n[last]\r\ny=2");
    EXPECT_EQ(fs::status(ConfigPath()).permissions(), mode);
    EXPECT_EQ(Entries(), std::vector<std::string>{"config.ini"});
}

// No one may write the file, so the save must throw. Afterwards the old content is unchanged, no
// temporary file is left, and a load of that same file still succeeds.
TEST_F(SettingsTest, RefusedSaveThrowsAndLeavesTheFileAsItWas) {
    const std::string old = "[com Info]\r\ncom=COM1\r\nbaut=115200\r\n";
    WriteConfig(old);
    // Read-only, even for root.
    fs::permissions(ConfigPath(),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    ComPortName = "COM3";
    ComBaudRate = 9600;
    ExpectSaveRefused();
    EXPECT_EQ(testsupport::ReadFile(ConfigPath()), old);
    EXPECT_EQ(Entries(), std::vector<std::string>{"config.ini"});
    // The read still works on a read-only file.
    EXPECT_TRUE(LoadComSettings());
    EXPECT_EQ(ComPortName, "COM1");
}

// A directory at the config path is refused and left empty.
TEST_F(SettingsTest, RefusedSaveWhenADirectoryIsInTheWayOrTheDirectoryIsMissing) {
    fs::create_directory(ConfigPath());
    ExpectSaveRefused();
    EXPECT_TRUE(fs::is_empty(ConfigPath()));

    // The config path follows AppDir with "config.ini" added. Pointed at a missing folder, the
    // save throws naming that path and does not create the folder.
    AppDir = dir.Path() + "gone/";
    try {
        SaveComSettings();
        ADD_FAILURE() << "the save was not refused";
    } catch (const EWriteError& e) {
        EXPECT_EQ(e.what(), "Unable to write to " + dir.Path() + "gone/config.ini");
    }
    EXPECT_FALSE(fs::exists(dir.Path() + "gone"));
}

// Each write replaces the same key, and every value reads back as plain decimal, including both
// int32 limits. The final file therefore holds one [s] section with only the last value.
TEST_F(SettingsTest, IniWriteIntegerWritesPlainDecimal) {
    const std::pair<int32_t, const char*> cases[] = {
        {0, "0"}, {7, "7"}, {-42, "-42"}, {INT32_MIN, "-2147483648"}, {INT32_MAX, "2147483647"}};
    for (const auto& [value, text] : cases) {
        IniWriteInteger(ConfigPath(), "s", "k", value);
        EXPECT_EQ(IniReadString(ConfigPath(), "s", "k", "none"), text);
    }
    EXPECT_EQ(testsupport::ReadFile(ConfigPath()), "[s]\r\nk=2147483647\r\n");
}

// Written with "/", which stands for the platform's separator. A ":" ends a drive name only
// where that separator is "\\".
TEST(DirectoryOfExecutable, CutsAfterTheLastSeparator) {
    // The expected directory keeps everything up to and including the last separator. With no
    // separator it is "", and a path ending in one comes back whole.
    const bool colonEndsADrive = platform::PathSeparator() == '\\';
    const std::pair<std::string, std::string> cases[] = {
        {"/opt/psu/psu-host", "/opt/psu/"},
        {"/psu-host", "/"},
        {"psu-host", ""},
        {"/opt/a:b/psu-host", "/opt/a:b/"},
        {"/opt/psu/my:host", colonEndsADrive ? "/opt/psu/my:" : "/opt/psu/"},
        {"C:psu-host", colonEndsADrive ? "C:" : ""},
        {"/opt/psu/", "/opt/psu/"}};
    for (const auto& [path, directory] : cases) {
        const std::string native = testsupport::Native(path);
        EXPECT_EQ(DirectoryOfExecutable(native), testsupport::Native(directory)) << native;
    }
}

// The current directory is changed to "/" before the call and restored before any ASSERT can
// return early. This keeps a failure from leaving the process in "/", and shows that AppDir does
// not come from the current directory.
TEST(InitAppDir, IsTheDirectoryHoldingTheRunningExecutable) {
    const testsupport::GlobalsGuard globals;
    const auto cwd = fs::current_path();
    fs::current_path("/"); // the current directory must not matter
    InitAppDir();
    const std::string found = AppDir;
    fs::current_path(cwd);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.back(), platform::PathSeparator());
    EXPECT_TRUE(fs::path(found).is_absolute()) << found;
    EXPECT_TRUE(fs::is_regular_file(found + PSU_TEST_EXECUTABLE)) << found;
    // Where the system names the running program itself, it is that very file.
    if (platform::PathSeparator() == '/' && fs::exists("/proc/self/exe")) {
        EXPECT_TRUE(fs::equivalent(found + PSU_TEST_EXECUTABLE, "/proc/self/exe"));
    }
}

} // namespace

/*
 * Tests platform::ReplaceFileAtomically. The function replaces a file's whole content, shrinking
 * it or emptying it as needed, and leaves no other entry in the folder. It returns false for a
 * read-only file, a directory, or a folder that does not exist, and leaves each of them as it was.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Platform.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

TEST(ReplaceFileAtomically, ReplacesTheWholeContent) {
    testsupport::TempDir dir;
    const std::string path = dir.Path() + "f.ini";
    testsupport::WriteFile(path, std::string(10000, 'o'));
    // The length of 13 keeps the embedded NUL and the text after it, so the test shows the content
    // is written by length, not up to a zero byte.
    const std::string content("new\0content\r\n", 13);
    EXPECT_TRUE(platform::ReplaceFileAtomically(path, content));
    EXPECT_EQ(testsupport::ReadFile(path), content);
    EXPECT_TRUE(platform::ReplaceFileAtomically(path, ""));
    EXPECT_EQ(testsupport::ReadFile(path), "");
    EXPECT_EQ(testsupport::CountEntries(dir.Path()), 1u);
}

TEST(ReplaceFileAtomically, RefusesReadOnlyFilesDirectoriesAndMissingDirectories) {
    testsupport::TempDir dir;
    const std::string readOnly = dir.Path() + "ro.ini";
    testsupport::WriteFile(readOnly, "old");
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read);
    fs::create_directory(dir.Path() + "adir");

    EXPECT_FALSE(platform::ReplaceFileAtomically(readOnly, "new"));
    EXPECT_EQ(testsupport::ReadFile(readOnly), "old");
    EXPECT_FALSE(platform::ReplaceFileAtomically(dir.Path() + "adir", "new"));
    EXPECT_TRUE(fs::is_directory(dir.Path() + "adir"));
    EXPECT_FALSE(platform::ReplaceFileAtomically(dir.Path() + "missing/f.ini", "new"));
    // The two entries are ro.ini and adir, so none of the refused replacements left a temporary
    // file behind.
    EXPECT_EQ(testsupport::CountEntries(dir.Path()), 2u);
}

} // namespace

#pragma once
// Helpers shared by the tests on every system: temporary directories, waiting for a condition,
// whole files.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace testsupport {

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // The directory path, ending in "/".
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Polls the condition until it holds or the limit passes; returns its last value.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

// How many entries the directory holds, so that a leftover temporary file shows.
std::size_t CountEntries(const std::string& directory);

// What the file system under the directory does, found by trying it there: whether two names that
// differ only in letter case name one file, and whether a file marked read-only can be deleted.
bool FileNamesIgnoreCase(const std::string& directory);
bool ReadOnlyFilesCanBeDeleted(const std::string& directory);

// The path written with "/" in the platform's own separator.
std::string Native(std::string path);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// The program a whole-program test runs: the one in the unpacked package that PSU_PACKAGE_DIR names
// when it is set (so that what users get is what is tested), else the build's own.
std::string ProgramUnderTest(const std::string& fileName, const std::string& builtPath);

} // namespace testsupport

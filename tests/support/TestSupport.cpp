/*
 * Test helpers built on the standard library and the platform's path conversions. TempDir claims a
 * fresh random directory and deletes it recursively when destroyed. The probes write a file into
 * the given directory, try an operation on it and remove it again. WaitUntil polls a condition
 * every 5 ms against a steady-clock deadline.
 */
#include "TestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/Platform.h"

namespace testsupport {

// A random name, created with create_directory, which fails for one that exists: as mkdtemp does,
// with the standard library alone.
TempDir::TempDir() {
    namespace fs = std::filesystem;
    std::random_device seed;
    std::mt19937_64 random(seed());
    // Up to 100 random names are tried before giving up, since create_directory returns false for
    // a name already taken.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate =
            fs::temp_directory_path() / ("psu-test-" + std::to_string(random() % 1000000000000));
        if (fs::create_directory(candidate)) {
            // Stored in generic form with a trailing "/", so callers can append file names with
            // "/" on any system.
            path_ = platform::Utf8Path(fs::path(candidate.generic_u8string())) + "/";
            return;
        }
    }
    throw std::runtime_error("no fresh temporary directory");
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(platform::FilePath(path_), ec);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::size_t CountEntries(const std::string& directory) {
    namespace fs = std::filesystem;
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(platform::FilePath(directory)), {}));
}

bool FileNamesIgnoreCase(const std::string& directory) {
    const std::string probe = directory + "case-probe";
    WriteFile(probe, "");
    const bool ignored = std::filesystem::exists(platform::FilePath(directory + "CASE-PROBE"));
    std::filesystem::remove(platform::FilePath(probe));
    return ignored;
}

bool ReadOnlyFilesCanBeDeleted(const std::string& directory) {
    namespace fs = std::filesystem;
    const std::string probe = directory + "read-only-probe";
    WriteFile(probe, "");
    // Owner read only; if the delete fails, full permissions are given back so the probe can still
    // be removed.
    fs::permissions(platform::FilePath(probe), fs::perms::owner_read);
    std::error_code ec;
    const bool deleted = fs::remove(platform::FilePath(probe), ec);
    if (!deleted) {
        fs::permissions(platform::FilePath(probe), fs::perms::owner_all);
        fs::remove(platform::FilePath(probe));
    }
    return deleted;
}

std::string Native(std::string path) {
    std::replace(path.begin(), path.end(), '/', platform::PathSeparator());
    return path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(platform::FilePath(path), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(platform::FilePath(path), std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string ProgramUnderTest(const std::string& fileName, const std::string& builtPath) {
    const char* package = std::getenv("PSU_PACKAGE_DIR");
    // An empty PSU_PACKAGE_DIR counts as unset.
    return package != nullptr && *package != '\0' ? std::string(package) + "/" + fileName
                                                  : builtPath;
}

} // namespace testsupport

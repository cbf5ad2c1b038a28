#pragma once
// The whole-program tests run the program as a user who keeps it in a folder with a Chinese name.

#include <filesystem>
#include <string>

#include "platform/Platform.h"
#include "support/TestSupport.h"

namespace testsupport {

// A copy of the program under test in <tempDir>/测试/电源/, its own folder; returns its path.
inline std::filesystem::path CopyIntoChineseFolder(const std::string& tempDir,
                                                   const std::string& fileName,
                                                   const std::string& builtPath) {
    const std::filesystem::path appDir =
        platform::FilePath(tempDir) / platform::FilePath("测试") / platform::FilePath("电源");
    std::filesystem::create_directories(appDir);
    const std::filesystem::path program = appDir / platform::FilePath(fileName);
    // The program's path is a Unix one; Wine's drive Z: is the Unix root.
    std::filesystem::copy_file(platform::FilePath("Z:" + ProgramUnderTest(fileName, builtPath)),
                               program);
    return program;
}

} // namespace testsupport

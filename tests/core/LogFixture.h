#pragma once
// The log tests' fixture, shared by the tests of every system and those that need POSIX.

#include <gtest/gtest.h>
#include <string>

#include "common/Clock.h"
#include "common/uCheckAll.h"
#include "support/GlobalsGuard.h"
#include "support/TestSupport.h"

namespace coretest {

// AppDir in a fresh directory and a clock the test sets; both put back afterwards.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppDir = dir.Path();
        SetLocalClock([this] { return now; });
    }

    std::string LogPath(const std::string& relative) const {
        return dir.Path() + "Log/" + relative;
    }
    std::string Read(const std::string& relative) const {
        return testsupport::ReadFile(LogPath(relative));
    }

    testsupport::GlobalsGuard globals;
    testsupport::TempDir dir;
    LocalDateTime now{2024, 3, 7, 14, 5, 9, 42};
};

} // namespace coretest

// The atomic replace where a process's file size can be limited.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Platform.h"
#include "support/TestSupport.h"

namespace {

// A write that runs out of room (here: the file size limit of a child process) must leave the old
// file whole and no temporary file behind.
TEST(ReplaceFileAtomically, FailedWriteLeavesTheOldFileAndNoTemporary) {
    testsupport::TempDir dir;
    const std::string path = dir.Path() + "f.ini";
    const std::string old = "[com Info]\r\ncom=COM1\r\n";
    testsupport::WriteFile(path, old);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(2);
        _exit(platform::ReplaceFileAtomically(path, std::string(100000, 'n')) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write must be reported as refused";
    EXPECT_EQ(testsupport::ReadFile(path), old);
    EXPECT_EQ(testsupport::CountEntries(dir.Path()), 1u);
}

} // namespace

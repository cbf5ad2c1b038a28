/*
 * Puts the file in place of descriptor 2 and puts the saved one back on destruction, so writes
 * through stderr and through the raw descriptor both land in path_; stdio's buffer is flushed
 * before each swap and each read, so no byte lands on the wrong side.
 */
#include "support/posix/StderrCapture.h"

#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include "support/TestSupport.h"

namespace testsupport {

StderrCapture::StderrCapture(std::string path) : path_(std::move(path)) {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int file = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (saved_ < 0 || file < 0 || dup2(file, STDERR_FILENO) < 0)
        throw std::runtime_error("cannot capture standard error in " + path_);
    close(file);
}

StderrCapture::~StderrCapture() {
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
}

std::string StderrCapture::Text() const {
    std::fflush(stderr);
    return ReadFile(path_);
}

} // namespace testsupport

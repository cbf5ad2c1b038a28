#pragma once
// What the process writes on standard error while it lives, kept in a file: the operator's
// messages that the core writes there (WriteConsoleLine). Made and destroyed while no other thread
// writes.

#include <string>

namespace testsupport {

class StderrCapture {
public:
    // path: the file that takes standard error meanwhile.
    explicit StderrCapture(std::string path);
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Everything written so far.
    std::string Text() const;

private:
    std::string path_;
    int saved_ = -1;
};

} // namespace testsupport

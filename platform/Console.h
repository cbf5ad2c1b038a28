#pragma once
// What a console program without a window needs of the system: its text shown as written, and the
// operator's or the system's request to end it, so that it can end cleanly.

#include <functional>
#include <memory>

namespace platform {

// Standard output and error show UTF-8 as such on a console (on Windows: its output code page).
void UseUtf8Console();

// While it exists, a request to end the program (SIGINT, SIGTERM; on Windows Ctrl+C, Ctrl+Break,
// the console's close and the system's shutdown) calls onStop, on a thread of its own, instead of
// ending the process; once per request. Made before any other thread starts: on Linux the two
// signals are then blocked in every thread but its own, and stay blocked after it is gone (the
// program is ending then).
class StopRequests {
public:
    explicit StopRequests(std::function<void()> onStop);
    ~StopRequests();
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace platform

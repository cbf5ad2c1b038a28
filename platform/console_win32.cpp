#include "platform/Console.h"

#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace platform {

struct StopRequests::State {
    std::function<void()> onStop;
};

namespace {

// The handler is a plain function: it finds the one StopRequests through this.
std::atomic<StopRequests::State*> Installed{nullptr};

BOOL WINAPI OnConsoleEvent(DWORD event) {
    StopRequests::State* const state = Installed.load();
    if (!state)
        return FALSE;
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        state->onStop();
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The system ends the process as soon as this returns: it waits here while the program
        // ends by itself, which ends this thread too (the system gives it a few seconds).
        state->onStop();
        Sleep(INFINITE);
        return TRUE;
    default:
        // A logoff of some user says nothing to a program run as a service.
        return FALSE;
    }
}

} // namespace

void UseUtf8Console() {
    // Without a console (output to a file or a pipe) there is nothing to set.
    SetConsoleOutputCP(CP_UTF8);
}

StopRequests::StopRequests(std::function<void()> onStop) : state_(std::make_unique<State>()) {
    state_->onStop = std::move(onStop);
    // A program started in a process group of its own ignores Ctrl+C until it says otherwise.
    SetConsoleCtrlHandler(nullptr, FALSE);
    Installed = state_.get();
    if (!SetConsoleCtrlHandler(&OnConsoleEvent, TRUE)) {
        Installed = nullptr;
        throw std::runtime_error("SetConsoleCtrlHandler failed: error " +
                                 std::to_string(GetLastError()));
    }
}

StopRequests::~StopRequests() {
    SetConsoleCtrlHandler(&OnConsoleEvent, FALSE);
    Installed = nullptr;
}

} // namespace platform

#include "platform/Console.h"

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <system_error>
#include <thread>

namespace platform {

struct StopRequests::State {
    std::function<void()> onStop;
    sigset_t signals{};
    std::atomic<bool> ending{false};
    std::thread waiter;
};

namespace {

// Takes the signals one by one; a signal sent by the destructor itself ends the wait.
void TakeSignals(StopRequests::State& state) {
    while (true) {
        int signal = 0;
        if (sigwait(&state.signals, &signal) != 0)
            continue;
        if (state.ending)
            return;
        state.onStop();
    }
}

} // namespace

void UseUtf8Console() {
    // A terminal on Linux takes the bytes as they are.
}

StopRequests::StopRequests(std::function<void()> onStop) : state_(std::make_unique<State>()) {
    state_->onStop = std::move(onStop);
    sigemptyset(&state_->signals);
    sigaddset(&state_->signals, SIGINT);
    sigaddset(&state_->signals, SIGTERM);
    // Blocked here, so in every thread started from now on: only the waiter takes them.
    if (const int error = pthread_sigmask(SIG_BLOCK, &state_->signals, nullptr); error != 0)
        throw std::system_error(error, std::generic_category(), "pthread_sigmask");
    state_->waiter = std::thread([state = state_.get()] { TakeSignals(*state); });
}

StopRequests::~StopRequests() {
    state_->ending = true;
    pthread_kill(state_->waiter.native_handle(), SIGTERM);
    state_->waiter.join();
}

} // namespace platform

/*
 * Supplies the local time, a steady tick and a sleep, each replaceable by an installed function
 * such as a test clock; with none installed, the platform's local time, steady_clock and sleep_for
 * serve. One mutex guards all three slots.
 */
#include "common/Clock.h"

#include <mutex>
#include <thread>
#include <utility>

#include "platform/Platform.h"

namespace {

std::mutex clockMutex;
LocalClock installedClock;
TickClock installedTickClock;
TickSleeper installedTickSleeper;

} // namespace

LocalDateTime LocalNow() {
    LocalClock clock;
    {
        std::lock_guard lock(clockMutex);
        // The function is copied under the lock and called after it is released, so a concurrent
        // SetLocalClock cannot destroy it mid-call, and an installed clock may itself call back in
        // without deadlock.
        clock = installedClock;
    }
    return clock ? clock() : platform::SystemLocalNow();
}

void SetLocalClock(LocalClock clock) {
    std::lock_guard lock(clockMutex);
    // Installing an empty function brings back the system's own time.
    installedClock = std::move(clock);
}

std::chrono::steady_clock::time_point TickNow() {
    TickClock clock;
    {
        std::lock_guard lock(clockMutex);
        clock = installedTickClock;
    }
    return clock ? clock() : std::chrono::steady_clock::now();
}

void SetTickClock(TickClock clock) {
    std::lock_guard lock(clockMutex);
    installedTickClock = std::move(clock);
}

void SleepTicks(std::chrono::steady_clock::duration time) {
    TickSleeper sleeper;
    {
        std::lock_guard lock(clockMutex);
        sleeper = installedTickSleeper;
    }
    // Tick clock and sleeper are installed separately, so a replaced clock does not make sleeps
    // follow it.
    if (sleeper)
        sleeper(time);
    else
        std::this_thread::sleep_for(time);
}

void SetTickSleeper(TickSleeper sleeper) {
    std::lock_guard lock(clockMutex);
    installedTickSleeper = std::move(sleeper);
}

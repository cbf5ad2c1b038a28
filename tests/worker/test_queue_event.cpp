/*
 * Checks the worker's command queue and its event through their public calls. The queue must hand
 * out lines oldest first. Front-pushed lines must go ahead of appended ones in their own order and
 * count as urgent until the last of them is taken. A clear must report each dropped command to its
 * callback in queue order. One producer thread and one taking thread must lose and reorder
 * nothing. The event must behave as manual-reset: a wait never consumes it, and a set from another
 * thread ends a wait.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "worker/ubaseThread.h"

namespace {

TEST(CommandQueue, TakesLinesOldestFirstAndNothingWhenEmpty) {
    TCommandQueue queue;
    // Taking from an empty queue returns at once with no value; the taking loop in the concurrent
    // test relies on this to retry.
    EXPECT_FALSE(queue.TakeFirst().has_value());
    queue.Append("SOUR:VOLT 12.50");
    queue.Append("SOUR:APPLY M1");
    EXPECT_EQ(queue.Count(), 2u);
    EXPECT_EQ(queue.TakeFirst()->line, "SOUR:VOLT 12.50");
    EXPECT_EQ(queue.TakeFirst()->line, "SOUR:APPLY M1");
    EXPECT_FALSE(queue.TakeFirst().has_value());
    queue.Append("x");
    queue.Clear();
    EXPECT_EQ(queue.Count(), 0u);
}

TEST(CommandQueue, AFrontLineGoesFirstAndAClearTellsEachDroppedCommand) {
    TCommandQueue queue;
    std::vector<std::string> told;
    // Makes one callback per command that records its name and whether it was sent, so the
    // record's order is the order the clear reported each drop.
    const auto tell = [&](const std::string& name) {
        return [&told, name](const CommandOutcome& outcome) {
            told.push_back(name + (outcome.sent ? " sent" : " dropped"));
        };
    };
    queue.Append(QueuedCommand{"SOUR:CURR 1.00", "remote:a", tell("a")});
    queue.PushFront(std::vector<QueuedCommand>{{"OUTP OFF", "sequence:trip", tell("off")},
                                               {"SOUR:VOLT 0.00", "sequence:trip", tell("zero")}});
    EXPECT_EQ(queue.Lines(),
              (std::vector<std::string>{"OUTP OFF", "SOUR:VOLT 0.00", "SOUR:CURR 1.00"}))
        << "the front lines keep their order";
    queue.Clear();
    EXPECT_EQ(told, (std::vector<std::string>{"off dropped", "zero dropped", "a dropped"}));
    EXPECT_EQ(queue.Count(), 0u);
}

TEST(CommandQueue, FrontLinesAreUrgentUntilTheLastOfThemIsTaken) {
    TCommandQueue queue;
    queue.Append("SOUR:CURR 1.00");
    EXPECT_FALSE(queue.UrgentWaiting());
    queue.PushFront(std::vector<QueuedCommand>{{"OUTP OFF", "", {}}, {"SOUR:VOLT 0.00", "", {}}});
    for (const char* line : {"OUTP OFF", "SOUR:VOLT 0.00"}) {
        EXPECT_TRUE(queue.UrgentWaiting()) << line;
        EXPECT_EQ(queue.TakeFirst()->line, line);
    }
    EXPECT_FALSE(queue.UrgentWaiting()) << "the ordinary line behind them is no trip";
}

TEST(CommandQueue, AnEventIsHeadedByItsOriginOnlyWhenItHasOne) {
    EXPECT_EQ(CommandEvent(QueuedCommand{"SOUR:VOLT 12.50", "", {}}, "OK"),
              "SOUR:VOLT 12.50 -> OK");
    EXPECT_EQ(CommandEvent(QueuedCommand{"SOUR:VOLT 12.50", "remote:7", {}}, ""),
              "remote:7 SOUR:VOLT 12.50 -> ");
}

TEST(CommandQueue, ConcurrentAppendAndTakeLoseAndReorderNothing) {
    constexpr int kLines = 20000;
    TCommandQueue queue;
    std::thread producer([&] {
        for (int i = 0; i < kLines; ++i)
            queue.Append(std::to_string(i));
    });
    std::vector<std::string> taken;
    // Spins on TakeFirst while the producer appends; an empty take just retries, so the loop ends
    // only after all 20000 lines are taken.
    while (taken.size() < kLines) {
        if (auto command = queue.TakeFirst())
            taken.push_back(command->line);
    }
    producer.join();
    for (int i = 0; i < kLines; ++i)
        ASSERT_EQ(taken[i], std::to_string(i));
    EXPECT_EQ(queue.Count(), 0u);
}

TEST(Event, ManualResetKeepsItsState) {
    TEvent event(true);
    EXPECT_TRUE(event.WaitFor(0));
    EXPECT_TRUE(event.WaitFor(0)) << "a wait must not reset the event";
    event.Reset();
    EXPECT_FALSE(event.WaitFor(0));
    // A negative timeout on an unset event must also report false.
    EXPECT_FALSE(event.WaitFor(-5));
    event.Set();
    EXPECT_TRUE(event.WaitFor(0));
}

TEST(Event, SetFromAnotherThreadEndsAWait) {
    TEvent event(false);
    std::atomic<bool> woke{false};
    // Whether the set lands before or after the waiter starts, a manual-reset event must end the
    // wait with true long before the sixty-second bound.
    std::thread waiter([&] { woke = event.WaitFor(60'000); });
    event.Set();
    waiter.join();
    EXPECT_TRUE(woke);
}

} // namespace

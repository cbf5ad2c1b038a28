// The transaction's text rules and its reply loop, against a scripted device.

#include <deque>
#include <filesystem>
#include <gtest/gtest.h>

#include "common/Clock.h"
#include "common/Errors.h"
#include "common/uCheckAll.h"
#include "platform/Platform.h"
#include "support/GlobalsGuard.h"
#include "support/TestSupport.h"

namespace {

TEST(HexPairsToText, DecodesPairsOfEitherCase) {
    using namespace std::string_literals;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"0A", "\n"}, {"414243", "ABC"}, {"4a4B", "JK"},       {"41F", "A"},     {"", ""},
        {"7", ""},    {"00", "\0"s},     {"FF80", "\xFF\x80"}, {"0D0A", "\r\n"},
    };
    for (const auto& [hex, text] : cases)
        EXPECT_EQ(HexPairsToText(hex), text) << hex;
}

TEST(HexPairsToText, NonHexPairThrowsConvertError) {
    for (const std::string hex : {"0G", "G0", " 1", "+1", "-1", "4142 Z"})
        EXPECT_THROW(HexPairsToText(hex), EConvertError) << hex;
}

TEST(PortNumberText, TakesUpToThreeCharactersFromTheFourth) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"COM3", "3"}, {"COM12", "12"}, {"COM123", "123"}, {"COM1234", "123"},
        {"LPT1", "1"}, {"CNCA0", "A0"}, {"COM", ""},       {"", ""},
    };
    for (const auto& [name, number] : cases)
        EXPECT_EQ(PortNumberText(name), number) << name;
}

// The transaction's tick clock, moved only by the device's waits and the transaction's sleeps,
// so that the reply limit costs no real time.
class ManualTicks {
public:
    ManualTicks() {
        SetTickClock([this] { return now_; });
        SetTickSleeper([this](std::chrono::steady_clock::duration time) {
            ++sleeps;
            now_ += time;
        });
    }
    ~ManualTicks() {
        SetTickClock({});
        SetTickSleeper({});
    }
    ManualTicks(const ManualTicks&) = delete;
    ManualTicks& operator=(const ManualTicks&) = delete;
    void Advance(std::chrono::steady_clock::duration by) { now_ += by; }
    std::chrono::steady_clock::time_point Now() const { return now_; }

    int sleeps = 0;

private:
    std::chrono::steady_clock::time_point now_{};
};

// A device whose input arrives in the scripted chunks, one chunk per wait. When the script is
// used up it either fails (gone) or stays silent for the whole wait, as a quiet line does.
class ScriptedDevice : public platform::SerialDevice {
public:
    ScriptedDevice(ManualTicks& ticks, std::deque<std::string> arrivals, bool goneAtEnd)
        : ticks_(ticks), arrivals_(std::move(arrivals)), goneAtEnd_(goneAtEnd) {}

    long Write(const char*, std::size_t size, int) override { return static_cast<long>(size); }
    long BytesWaiting() override { return failQueries_ ? -1 : static_cast<long>(queue_.size()); }
    long Read(char* buffer, std::size_t size) override {
        largestRead = std::max(largestRead, size);
        const std::size_t count = std::min(size, queue_.size());
        queue_.copy(buffer, count);
        queue_.erase(0, count);
        return static_cast<long>(count);
    }
    bool WaitReadable(int timeoutMs) override {
        ++waits;
        if (!arrivals_.empty()) {
            queue_ += arrivals_.front();
            arrivals_.pop_front();
            return true;
        }
        if (goneAtEnd_)
            return false;
        ticks_.Advance(std::chrono::milliseconds(timeoutMs));
        return true;
    }
    void PurgeInput() override {
        ++purges;
        queue_.clear();
    }

    void FailQueries() { failQueries_ = true; }
    std::size_t ChunksLeft() const { return arrivals_.size(); }

    int waits = 0;
    int purges = 0;
    std::size_t largestRead = 0;

private:
    ManualTicks& ticks_;
    std::deque<std::string> arrivals_;
    bool goneAtEnd_;
    bool failQueries_ = false;
    std::string queue_;
};

class ReadComReplyTest : public ::testing::Test {
protected:
    void SetUp() override { AppDir = dir_.Path(); }

    std::string Read(ScriptedDevice& device) {
        std::string reply = "stale";
        ReadComReply(device, 1, reply);
        return reply;
    }

    testsupport::GlobalsGuard globals_;
    testsupport::TempDir dir_;
    ManualTicks ticks;
};

TEST_F(ReadComReplyTest, EndsWithTheFirstChunkThatEndsInLineFeed) {
    ScriptedDevice device(ticks, {"1.00,", "2.0\n0,", "3.00\r\n", "late\n"}, true);
    EXPECT_EQ(Read(device), "1.00,2.00,3.00");
    EXPECT_EQ(device.ChunksLeft(), 1u);
}

TEST_F(ReadComReplyTest, BacklogOverLimitIsPurgedButExactlyLimitIsRead) {
    ScriptedDevice flooded(ticks, {std::string(1025, 'x'), "OK\n"}, true);
    EXPECT_EQ(Read(flooded), "OK");
    EXPECT_EQ(flooded.purges, 1);

    ScriptedDevice full(ticks, {std::string(1023, 'y') + "\n"}, true);
    EXPECT_EQ(Read(full), std::string(1023, 'y'));
    EXPECT_EQ(full.purges, 0);
    EXPECT_EQ(full.largestRead, 1024u);
}

TEST_F(ReadComReplyTest, GoneDeviceEndsAtOnceWithoutLog) {
    ScriptedDevice gone(ticks, {"partial"}, true);
    EXPECT_EQ(Read(gone), "");
    EXPECT_EQ(gone.waits, 2);
    EXPECT_EQ(LastTransactCause().failure, TransactFailure::PortLost);

    ScriptedDevice failing(ticks, {}, true);
    failing.FailQueries();
    EXPECT_EQ(Read(failing), "");
    EXPECT_EQ(failing.waits, 1);
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() + "Log"));
}

// A quiet line is waited on, not polled: a few waits cover the whole limit.
TEST_F(ReadComReplyTest, SilentLineBlocksUntilTheLimitInFewWaits) {
    for (const char* arrived : {"", "no end", "AB\nCD"}) {
        SCOPED_TRACE(arrived);
        ScriptedDevice silent(ticks, {arrived}, false);
        EXPECT_EQ(Read(silent), "");
        EXPECT_GE(silent.waits, 2);
        EXPECT_LE(silent.waits, 5);
        EXPECT_EQ(LastTransactCause().failure, TransactFailure::NoReply);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() + "Log"));
}

// Families without LF lines: a reply ends at its width, its own terminator or a pause.
TEST_F(ReadComReplyTest, AFramedReplyEndsAtItsWidthTerminatorOrPause) {
    using namespace std::string_literals;
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        ReplyFrame frame;
        std::deque<std::string> arrivals;
        std::string expected; // empty: no whole reply within the limit
    };
    const std::vector<Case> cases = {
        {"width", {5, "", {}}, {"12", ".34"}, "12.34"},
        {"terminator", {0, "OK\r", {}}, {"1234", "5678", "0\rOK\r"}, "123456780\rOK\r"},
        {"pause",
         {0, "", milliseconds(50)},
         {"\x01\x03\x02"s, "\x00\x05\x78\x45"s},
         "\x01\x03\x02\x00\x05\x78\x45"s},
        {"cut short", {5, "", {}}, {"12."}, ""},
        {"silent", {0, "", milliseconds(50)}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice device(ticks, c.arrivals, false);
        std::string reply = "stale";
        ReadFramedReply(device, c.frame, reply);
        EXPECT_EQ(reply, c.expected);
        EXPECT_EQ(LastTransactCause().failure,
                  c.expected.empty() ? TransactFailure::NoReply : TransactFailure::None);
        // A pause ends the reply at once, not at the limit.
        EXPECT_LE(device.waits, static_cast<int>(c.arrivals.size()) + 5);
    }
}

// A reply that arrives as a serial line delivers it: its first byte after the supply's turnaround,
// then one byte every byte time. A wait on the port returns with the next byte (one wake each);
// while the transaction sleeps, bytes pile up. After `delivered` bytes the line falls silent.
class PacedDevice : public platform::SerialDevice {
public:
    PacedDevice(ManualTicks& ticks, std::string reply, int32_t baudRate,
                std::size_t delivered = std::string::npos)
        : ticks_(ticks), reply_(std::move(reply)),
          byteTime_(std::chrono::nanoseconds(10'000'000'000LL / baudRate)),
          firstAt_(ticks.Now() + std::chrono::milliseconds(5)),
          delivered_(std::min(delivered, reply_.size())) {}

    long Write(const char*, std::size_t size, int) override { return static_cast<long>(size); }
    long BytesWaiting() override { return static_cast<long>(Arrived() - taken_); }
    long Read(char* buffer, std::size_t size) override {
        const std::size_t count = std::min(size, Arrived() - taken_);
        reply_.copy(buffer, count, taken_);
        taken_ += count;
        return static_cast<long>(count);
    }
    bool WaitReadable(int timeoutMs) override {
        ++waits;
        const auto limit = ticks_.Now() + std::chrono::milliseconds(timeoutMs);
        const std::size_t next = Arrived();
        const auto until = next < delivered_ ? std::min(ArrivalOf(next), limit) : limit;
        if (until > ticks_.Now())
            ticks_.Advance(until - ticks_.Now());
        return true;
    }
    void PurgeInput() override {}

    // The time the reply's last byte arrived.
    std::chrono::steady_clock::time_point LastByteAt() const { return ArrivalOf(delivered_ - 1); }

    int waits = 0;

private:
    std::chrono::steady_clock::time_point ArrivalOf(std::size_t index) const {
        return firstAt_ + byteTime_ * static_cast<long long>(index);
    }
    std::size_t Arrived() const {
        std::size_t count = 0;
        while (count < delivered_ && ArrivalOf(count) <= ticks_.Now())
            ++count;
        return count;
    }

    ManualTicks& ticks_;
    std::string reply_;
    std::chrono::nanoseconds byteTime_; // ten bits at the baud rate
    std::chrono::steady_clock::time_point firstAt_;
    std::size_t delivered_;
    std::size_t taken_ = 0;
};

// Once a reply has begun and its length is expected, its rest is awaited in one wait, not one
// for every byte, and a reply looked for first when it is due needs no other; the reply still
// comes whole when it is shorter or longer than expected, or slower to begin, and is late by no
// more than the bytes it lacks.
TEST_F(ReadComReplyTest, AnExpectedReplyIsAwaitedWholeInFewWakes) {
    using std::chrono::milliseconds;
    constexpr int32_t kBaud = 9600;
    const std::string line = "12.345,1.2345,15.234\n"; // 21 bytes
    struct Case {
        const char* name;
        ReplyFrame frame; // none: a line
        std::size_t expected;
        int maxWakes;
        std::size_t maxLateBytes;
        std::string reply;
        std::chrono::microseconds firstLook{}; // the first byte comes after 5 ms
    };
    const auto whenDue = std::chrono::milliseconds(5) + WireTime(20, kBaud);
    const std::vector<Case> cases = {
        {"line as long as expected", {}, 21, 2, 1, "12.345,1.2345,15.234"},
        {"line two bytes shorter", {}, 23, 2, 2, "12.345,1.2345,15.234"},
        {"line longer", {}, 15, 8, 1, "12.345,1.2345,15.234"},
        {"line without expectation", {}, 0, 21, 1, "12.345,1.2345,15.234"},
        {"frame of known width", {21, "", {}}, 0, 2, 1, line},
        {"frame that a pause ends", {0, "", milliseconds(5)}, 21, 3, 1, line},
        {"line first looked at when due", {}, 21, 1, 1, "12.345,1.2345,15.234", whenDue},
        {"line first looked at too soon",
         {},
         21,
         3,
         1,
         "12.345,1.2345,15.234",
         std::chrono::milliseconds(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PacedDevice device(ticks, line, kBaud);
        const int sleepsBefore = ticks.sleeps;
        std::string reply;
        const ReplyPace pace{c.expected, kBaud, c.firstLook};
        const std::size_t bytes = c.frame.AwaitsReply()
                                      ? ReadFramedReply(device, c.frame, reply, pace)
                                      : ReadComReply(device, 1, reply, pace);
        EXPECT_EQ(reply, c.reply);
        EXPECT_EQ(bytes, line.size());
        EXPECT_LE(device.waits + ticks.sleeps - sleepsBefore, c.maxWakes);
        // A pause that ends a frame is awaited after its last byte, as always.
        EXPECT_LE(ticks.Now() - device.LastByteAt(),
                  WireTime(c.maxLateBytes, kBaud) + c.frame.quiet);
    }
}

// An expected rest that does not come (the line fell silent, or the expectation is beyond the
// limit) ends at the limit as any missing reply does, never later.
TEST_F(ReadComReplyTest, AnExpectedRestNeverWaitsPastTheLimit) {
    using std::chrono::milliseconds;
    for (const std::size_t expected : {std::size_t(21), std::size_t(100000)}) {
        SCOPED_TRACE(expected);
        PacedDevice device(ticks, "12.345,1.2345,15.234\n", 9600, 3);
        const auto start = ticks.Now();
        std::string reply = "stale";
        EXPECT_EQ(ReadComReply(device, 1, reply, ReplyPace{expected, 9600}), 0u);
        EXPECT_EQ(reply, "");
        EXPECT_EQ(LastTransactCause().failure, TransactFailure::NoReply);
        EXPECT_GT(ticks.Now() - start, milliseconds(1000));
        EXPECT_LE(ticks.Now() - start, milliseconds(1002));
    }
}

TEST(WireTime, IsTenBitsAByteRoundedUp) {
    using std::chrono::microseconds;
    EXPECT_EQ(WireTime(1, 9600), microseconds(1042));
    EXPECT_EQ(WireTime(96, 9600), microseconds(100000));
    EXPECT_EQ(WireTime(27, 115200), microseconds(2344));
    EXPECT_EQ(WireTime(0, 9600), microseconds(0));
    EXPECT_EQ(WireTime(5, 0), microseconds(0));
}

TEST(ComBytesWaiting, CountsUpToTheLimitAndPurgesAbove) {
    struct Case {
        long waiting;
        unsigned expected;
        int purges;
    };
    ManualTicks ticks;
    for (const Case c : {Case{-1, 0, 0}, Case{0, 0, 0}, Case{1024, 1024, 0}, Case{1025, 0, 1}}) {
        struct Fixed : ScriptedDevice {
            Fixed(ManualTicks& ticks, long n) : ScriptedDevice(ticks, {}, true), n(n) {}
            long BytesWaiting() override { return n; }
            long n;
        } device(ticks, c.waiting);
        EXPECT_EQ(ComBytesWaiting(device), c.expected) << c.waiting;
        EXPECT_EQ(device.purges, c.purges) << c.waiting;
    }
}

} // namespace

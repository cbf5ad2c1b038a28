// ComTransact end to end over a pseudo-terminal whose far end the test scripts.

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <random>
#include <sys/file.h>
#include <thread>
#include <tuple>
#include <unistd.h>

#include "common/uCheckAll.h"
#include "platform/Platform.h"
#include "support/GlobalsGuard.h"
#include "support/LogCount.h"
#include "support/TestSupport.h"
#include "support/posix/PortHolder.h"
#include "support/posix/PtyPeer.h"

using serialtest::OpenDescriptorCount;
using serialtest::PtyPeer;
using testsupport::LogText;
using testsupport::PortIsFree;

namespace {

constexpr int kPort = 7;
constexpr TransactFailure kOk = TransactFailure::None;
const std::string kCommand = "READ:ALL?";

// The log text that appeared since `before` was taken.
std::string NewLogText(const std::string& channel, const std::string& before) {
    // Starts at the older text's length, clamped to the current length, so a log that shrank
    // yields "" instead of throwing; for example, before 40 bytes and now 25 gives substr(25),
    // which is empty.
    const std::string now = LogText(AppDir, channel);
    return now.substr(std::min(before.size(), now.size()));
}

// Each test gets a fresh temporary directory as AppDir and a pseudo-terminal peer linked as port
// 7; globals_ is declared first, so it is constructed before, and destroyed after, dir_ and peer_.
class TransactionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // AppDir must be set before LinkAs, because the peer's link is made under AppDir's ports
        // directory.
        AppDir = dir_.Path();
        peer_.LinkAs(AppDir, kPort);
    }

    // One transaction on `portText` while the peer answers the command with the chunks, each
    // sent once the host has taken the one before. `wire_` gets every byte the host wrote.
    std::string Transact(const std::vector<std::string>& chunks,
                         const std::string& portText = std::to_string(kPort)) {
        // Uses baud text "115200" and the command kCommand; Answered starts reply as "stale", so a
        // host that never writes it shows up as a mismatch.
        return Answered(chunks, [&](std::string& reply) {
            ComTransact(portText, "115200", kCommand, true, reply);
        });
    }

    // The same over a channel that the test keeps.
    std::string Transact(ComChannel& channel, const std::vector<std::string>& chunks) {
        return Answered(chunks,
                        [&](std::string& reply) { channel.Transact(kCommand, true, reply); });
    }

    // A new device comes back under the port's number; the thread answers its next line.
    static std::thread ComesBackAnswering(PtyPeer& again, const std::string& answer) {
        // The old link is removed first, so that the port's number names the new device rather
        // than the old one.
        std::filesystem::remove(AppDir + "ports/com" + std::to_string(kPort));
        again.LinkAs(AppDir, kPort);
        // Captures again by reference, so the caller must join the thread before that PtyPeer goes
        // out of scope; both callers join right after their next transaction.
        return std::thread([&again, answer] {
            again.ReadLine();
            again.Send(answer);
        });
    }

    // The host's side of a transaction while the peer answers with the chunks.
    std::string Answered(const std::vector<std::string>& chunks,
                         const std::function<void(std::string&)>& host) {
        // Drops bytes left over from an earlier exchange, so that ReadLine sees only this
        // transaction's command.
        peer_.DiscardPending();
        std::thread far([&] {
            wire_ = peer_.ReadLine();
            // With no chunks the peer stays silent, which is how the silence and NoReply cases are
            // made.
            for (std::size_t i = 0; i < chunks.size(); ++i) {
                // From the second chunk on, it waits until the host has drained the previous one,
                // so each chunk arrives separately; the two-second wait's result is ignored, so a
                // host that stops reading only delays the peer.
                if (i > 0)
                    testsupport::WaitUntil([&] { return peer_.SlaveBytesWaiting() == 0; },
                                           std::chrono::seconds(2));
                peer_.Send(chunks[i]);
            }
        });
        std::string reply = "stale";
        host(reply);
        // Joined before wire_ is touched, since the thread assigns it.
        far.join();
        // Appends whatever the host wrote after the first line, so comparing wire_ with kCommand
        // plus "\n" also proves that no second line was sent.
        wire_ += peer_.ReadAvailable();
        return reply;
    }

    // A transaction that must fail before anything reaches the wire.
    std::string TransactUnsent(const std::string& portText, const std::string& baudText) {
        peer_.DiscardPending();
        std::string reply = "stale";
        ComTransact(portText, baudText, kCommand, true, reply);
        // Anything read here means the host reached the wire even though the transaction had to
        // fail before sending.
        EXPECT_EQ(peer_.ReadAvailable(), "");
        return reply;
    }

    testsupport::GlobalsGuard globals_;
    testsupport::TempDir dir_;
    PtyPeer peer_;
    // Holds only the latest transaction's bytes, because Answered reassigns it each time.
    std::string wire_;
};

// A channel that holds its port keeps it between exchanges and serves the next one on it, still
// throwing away a reply that came late; a failed exchange lets the port go, so that the next one
// opens it again, and so does the channel's end. One that does not hold it (the program's own
// family) opens and frees the port around every exchange.
TEST_F(TransactionTest, AHeldPortServesEveryExchangeUntilOneFails) {
    // Runs the same scenario once with the port held and once with it opened for each exchange.
    for (const bool hold : {true, false}) {
        SCOPED_TRACE(hold ? "held" : "opened for each exchange");
        // The baseline; a held channel keeps exactly one descriptor above it between exchanges.
        const int descriptors = OpenDescriptorCount();
        {
            ComChannel channel(std::to_string(kPort), "115200");
            channel.HoldOpen(hold);
            EXPECT_EQ(Transact(channel, {"one\n"}), "one");
            EXPECT_EQ(PortIsFree(peer_.DevicePath()), !hold);
            EXPECT_EQ(OpenDescriptorCount(), descriptors + (hold ? 1 : 0));

            // "late\n" is five bytes; waiting until all five are queued ensures that the next
            // exchange has a stale reply to throw away before it returns "two".
            peer_.Send("late\n");
            ASSERT_TRUE(testsupport::WaitUntil([&] { return peer_.SlaveBytesWaiting() == 5; }));
            EXPECT_EQ(Transact(channel, {"two\n"}), "two");
            EXPECT_EQ(PortIsFree(peer_.DevicePath()), !hold);

            // No chunks, so the peer is silent; after this failure the port is expected free even
            // in the held mode.
            EXPECT_EQ(Transact(channel, {}), "");
            EXPECT_EQ(LastTransactCause().failure, TransactFailure::NoReply);
            EXPECT_TRUE(PortIsFree(peer_.DevicePath())) << "a failed exchange lets the port go";
            EXPECT_EQ(OpenDescriptorCount(), descriptors);

            EXPECT_EQ(Transact(channel, {"four\n"}), "four");
            EXPECT_EQ(PortIsFree(peer_.DevicePath()), !hold);
            EXPECT_EQ(wire_, kCommand + "\n");
        }
        // Leaving the block destroys the channel; in both modes the port is free and the
        // descriptor count is back to its baseline.
        EXPECT_TRUE(PortIsFree(peer_.DevicePath()));
        EXPECT_EQ(OpenDescriptorCount(), descriptors);
    }
}

// A held port whose device went away fails the exchange, and the port is found again once a
// device is back under its number.
TEST_F(TransactionTest, AHeldPortThatVanishedIsOpenedAgainOnceItIsBack) {
    ComChannel channel(std::to_string(kPort), "115200");
    channel.HoldOpen(true);
    EXPECT_EQ(Transact(channel, {"one\n"}), "one");
    // The device vanishes while the channel still holds it; only a non-OK cause is required, not a
    // particular one.
    peer_.CloseMaster();
    std::string reply = "stale";
    channel.Transact(kCommand, true, reply);
    EXPECT_EQ(reply, "");
    EXPECT_NE(LastTransactCause().failure, kOk);

    PtyPeer again;
    std::thread answer = ComesBackAnswering(again, "back\n");
    channel.Transact(kCommand, true, reply);
    answer.join();
    EXPECT_EQ(reply, "back");
    // After a success, the held channel keeps the new device open.
    EXPECT_FALSE(PortIsFree(again.DevicePath()));
}

// One reply scenario: the chunks the peer sends, the reply expected, whether a "rece:" log line is
// written, its text and the resulting cause.
struct ReplyCase {
    const char* what;
    std::vector<std::string> chunks;
    std::string reply;
    bool logged;
    std::string logText; // after "rece:"
    TransactFailure cause;
};

TEST_F(TransactionTest, ReplyBytesGiveTheirReplyAndLogLine) {
    using namespace std::string_literals;
    // In the CR LF case the reply loses "\r\n" but the log text keeps the "\r"; two lines join
    // into "ABCD" while the log keeps the inner line feed; the s literals keep the embedded zero
    // byte.
    const std::vector<ReplyCase> cases = {
        {"CR LF", {"1.00,2.00,3.00\r\n"}, "1.00,2.00,3.00", true, "1.00,2.00,3.00\r", kOk},
        {"chunks", {"1.00,", "2.00,", "3.00\n"}, "1.00,2.00,3.00", true, "1.00,2.00,3.00", kOk},
        {"two lines", {"AB\nCD\n"}, "ABCD", true, "AB\nCD", kOk},
        {"bare LF", {"\n"}, "", true, "", kOk},
        {"zero byte", {"A\0B\n"s}, "A\0B"s, true, "A\0B"s, kOk},
        {"high bytes", {"\xFF\x80\n"}, "\xFF\x80", true, "\xFF\x80", kOk},
        {"silence", {}, "", false, "", TransactFailure::NoReply},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string logBefore = LogText(AppDir, "comm");
        const int descriptors = OpenDescriptorCount();

        EXPECT_EQ(Transact(c.chunks), c.reply);

        EXPECT_EQ(LastTransactCause().failure, c.cause);
        EXPECT_EQ(wire_, kCommand + "\n");
        EXPECT_EQ(OpenDescriptorCount(), descriptors);
        const std::string logged = NewLogText("comm", logBefore);
        if (c.logged) {
            // For example, the CR LF case must end the log with "] rece:1.00,2.00,3.00\r\r\n".
            const std::string line = "] rece:" + c.logText + "\r\n";
            ASSERT_GE(logged.size(), line.size());
            EXPECT_EQ(logged.substr(logged.size() - line.size()), line);
            EXPECT_EQ(logged.front(), '[');
            // A single '[' means the transaction wrote exactly one log entry.
            EXPECT_EQ(logged.find('['), logged.rfind('[')) << "one line only";
        } else {
            EXPECT_EQ(logged, "");
        }
    }
    // None of the reply cases may count as a failed send.
    EXPECT_EQ(testsupport::LogCount(AppDir, "COMM", "send bad."), 0u);
}

TEST_F(TransactionTest, BacklogOverLimitIsPurgedAndTheNextLineStillRead) {
    // Sets the peer's terminal so that the 2000 bytes, none of them a line feed, stay queued for
    // the host as they are.
    peer_.MakeRaw();
    peer_.Send(std::string(2000, 'x'));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return peer_.SlaveBytesWaiting() == 2000; }));

    std::string reply;
    std::thread far([&] {
        wire_ = peer_.ReadLine();
        // The host throws the backlog away before it reads anything.
        testsupport::WaitUntil([&] { return peer_.SlaveBytesWaiting() == 0; });
        peer_.Send("OK\n");
    });
    ComTransact(std::to_string(kPort), "115200", kCommand, true, reply);
    far.join();

    EXPECT_EQ(reply, "OK");
    EXPECT_EQ(wire_, kCommand + "\n");
}

TEST_F(TransactionTest, NoiseWithoutLineFeedEndsEmptyWithoutLeaks) {
    // A fixed seed makes the 100 KiB of noise the same on every run.
    std::mt19937 random(42);
    std::string noise(100 * 1024, '\0');
    for (char& byte : noise)
        byte = static_cast<char>(random() % 256);
    // Swapping every line feed for 'x' means no line ever ends, so the reply must be empty and
    // nothing is logged.
    std::replace(noise.begin(), noise.end(), '\n', 'x');
    const int descriptors = OpenDescriptorCount();

    EXPECT_EQ(Transact({noise}), "");

    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_EQ(LogText(AppDir, "comm"), "");
}

TEST_F(TransactionTest, VanishedPortEndsEmptyAndANewOneServes) {
    std::string reply = "stale";
    const int descriptors = OpenDescriptorCount();
    std::thread far([&] {
        // The peer takes the command and then closes its end, so the device disappears in the
        // middle of the transaction.
        peer_.ReadLine();
        peer_.CloseMaster();
    });
    ComTransact(std::to_string(kPort), "115200", kCommand, true, reply);
    far.join();
    // The only descriptor gone is the peer's closed master; the host kept none of its own.
    EXPECT_EQ(OpenDescriptorCount(), descriptors - 1) << "only the peer's own end is gone";
    EXPECT_EQ(reply, "");
    EXPECT_EQ(LastTransactCause().failure, TransactFailure::PortLost);
    EXPECT_EQ(LogText(AppDir, "comm"), "");

    // The port comes back under the same number.
    PtyPeer again;
    std::thread answer = ComesBackAnswering(again, "back\n");
    ComTransact(std::to_string(kPort), "115200", kCommand, true, reply);
    answer.join();
    EXPECT_EQ(reply, "back");
}

TEST_F(TransactionTest, PortHeldElsewhereIsSendBadUntilReleased) {
    // The test opens the device itself and takes an exclusive non-blocking flock on it, so the
    // host's attempt finds the port locked.
    const int holder = open(peer_.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

    EXPECT_EQ(TransactUnsent(std::to_string(kPort), "115200"), "");
    EXPECT_NE(LogText(AppDir, "COMM").find("] send bad.\r\n"), std::string::npos);
    EXPECT_EQ(LastTransactCause().failure, TransactFailure::PortBusy);
    EXPECT_EQ(DescribeTransactCause(LastTransactCause()), "串口已被其他程序占用。");

    // Closing the descriptor drops the lock, so the next transaction succeeds.
    close(holder);
    EXPECT_EQ(Transact({"free\n"}), "free");
}

TEST_F(TransactionTest, AWriteThatMakesNoProgressFailsAtTheLimitAsSendBad) {
    // With the far end not reading, the host's write can make no progress.
    peer_.StopReading();
    const std::size_t sendBad = testsupport::LogCount(AppDir, "COMM", "send bad.");
    std::string reply = "stale";
    TransactCause cause;
    const auto start = std::chrono::steady_clock::now();
    auto transaction = std::async(std::launch::async, [&] {
        ComTransact(std::to_string(kPort), "115200", kCommand, true, reply);
        cause = LastTransactCause();
    });
    const bool ended = transaction.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended)
        peer_.DiscardPending(); // lets the stuck write go on, so that the test can end
    ASSERT_TRUE(ended) << "the write waited for ever on a port that takes nothing";
    // At least one second must pass, so the host waited before giving up rather than failing at
    // once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000))
        << "given up before the limit";
    EXPECT_EQ(reply, "");
    EXPECT_EQ(cause.failure, TransactFailure::SendFailed);
    // Exactly one more "send bad." entry, so the failed write is logged once.
    EXPECT_EQ(testsupport::LogCount(AppDir, "COMM", "send bad."), sendBad + 1);

    // Once the far end reads again, the port serves.
    peer_.DiscardPending();
    EXPECT_EQ(Transact({"again\n"}), "again");
}

struct OpenFailure {
    const char* what;
    std::string portText;
    std::string baudText;
    TransactFailure cause;
    std::string said; // what the operator is told
};

TEST_F(TransactionTest, OpenFailuresAreSendBadAndLeaveThePortUsable) {
    // ports/com8 points at a path that does not exist, which makes the dangling-link case.
    std::filesystem::create_symlink(AppDir + "no-such-device", AppDir + "ports/com8");
    const std::vector<OpenFailure> cases = {
        {"no device for the number", "200", "115200", TransactFailure::DeviceMissing,
         "该串口号没有对应的设备。"},
        {"dangling ports/ link", "8", "115200", TransactFailure::DeviceMissing,
         "串口设备不存在：" + AppDir + "ports/com8。"},
        {"baud termios cannot set", std::to_string(kPort), "12345",
         TransactFailure::SettingsRefused, "串口不接受通信设置（波特率 12345）。"},
        {"baud zero", std::to_string(kPort), "0", TransactFailure::SettingsRefused,
         "串口不接受通信设置（波特率 0）。"},
        {"negative baud", std::to_string(kPort), "-9600", TransactFailure::SettingsRefused,
         "串口不接受通信设置（波特率 -9600）。"},
    };
    for (const OpenFailure& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string logBefore = LogText(AppDir, "COMM");
        const int descriptors = OpenDescriptorCount();

        EXPECT_EQ(TransactUnsent(c.portText, c.baudText), "");

        EXPECT_EQ(LastTransactCause().failure, c.cause);
        EXPECT_EQ(DescribeTransactCause(LastTransactCause()), c.said);
        EXPECT_EQ(OpenDescriptorCount(), descriptors);
        const std::string logged = NewLogText("COMM", logBefore);
        // If ']' were missing, find returns npos and npos + 1 wraps to 0, so the whole text is
        // compared and the check fails instead of throwing.
        EXPECT_EQ(logged.substr(logged.find(']') + 1), " send bad.\r\n");
    }
    // A refused setting did not leave the port open or locked.
    EXPECT_EQ(Transact({"again\n"}), "again");
    EXPECT_EQ(LastTransactCause().failure, kOk) << "a success clears the cause";
}

TEST_F(TransactionTest, EachThreadKeepsTheCauseOfItsOwnLastTransaction) {
    // Empty port text leaves this thread's cause as NoPort; the other thread's DeviceMissing must
    // not overwrite it.
    TransactUnsent("", "115200");
    std::thread other([] {
        std::string reply;
        ComTransact("200", "115200", kCommand, true, reply);
        EXPECT_EQ(LastTransactCause().failure, TransactFailure::DeviceMissing);
    });
    other.join();
    EXPECT_EQ(LastTransactCause().failure, TransactFailure::NoPort);
    EXPECT_EQ(DescribeTransactCause(LastTransactCause()), "未选择串口。");
}

TEST_F(TransactionTest, TextsThatDoNotConvertLogNothing) {
    using enum TransactFailure;
    // Port texts that are empty or not a plain number give NoPort; empty or non-numeric baud texts
    // give SettingsRefused.
    const std::vector<std::tuple<std::string, std::string, TransactFailure>> cases = {
        {"", "115200", NoPort},
        {"A0", "115200", NoPort},
        {"7x", "115200", NoPort},
        {"7", "", SettingsRefused},
        {"7", "fast", SettingsRefused}};
    for (const auto& [portText, baudText, cause] : cases) {
        SCOPED_TRACE("port [" + portText + "] baud [" + baudText + "]");
        EXPECT_EQ(TransactUnsent(portText, baudText), "");
        EXPECT_EQ(LastTransactCause().failure, cause);
    }
    // Neither log channel may receive an entry for texts that fail to convert.
    EXPECT_EQ(LogText(AppDir, "COMM"), "");
    EXPECT_EQ(LogText(AppDir, "comm"), "");
}

TEST_F(TransactionTest, PortNameOpensThePortOfItsNumber) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"COM3", 3}, {"COM12", 12}, {"COM123", 123}, {"COM1234", 123}, {"LPT1", 1}, {"com1", 1}};
    for (const auto& [name, number] : cases) {
        SCOPED_TRACE(name);
        const std::string link = AppDir + "ports/com" + std::to_string(number);
        peer_.LinkAs(AppDir, number);
        // The peer answers with the name itself, so the reply equals the name only if the number's
        // link led to this peer.
        EXPECT_EQ(Transact({name + "\n"}, PortNumberText(name)), name);
        // Each case's link is removed, so later cases start from the fixture's single link.
        std::filesystem::remove(link);
    }
}

} // namespace

TEST_F(TransactionTest, LateReplyToAnEarlierTransactionIsNotTakenByTheNext) {
    peer_.MakeRaw();
    peer_.DiscardPending();
    std::string reply = "stale";
    // With no chunks scheduled, the host gives up with an empty reply.
    ComTransact(std::to_string(kPort), "115200", kCommand, true, reply); // nobody answers
    ASSERT_EQ(reply, "");
    // Consumes the command from the failed transaction, so the far thread below reads only the
    // next one.
    ASSERT_EQ(peer_.ReadLine(), kCommand + "\n");
    // The answer comes after the host gave up; the device's other end keeps it queued.
    peer_.Send("late\n");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return peer_.SlaveBytesWaiting() == 5; }));

    std::thread far([&] {
        // The host must skip the queued "late" and take "fresh" as its reply.
        peer_.ReadLine();
        peer_.Send("fresh\n");
    });
    ComTransact(std::to_string(kPort), "115200", kCommand, true, reply);
    far.join();
    EXPECT_EQ(reply, "fresh");
}

// The network thread's wait on a socket: readable once data arrives or the peer goes, writable
// only when asked.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Platform.h"

namespace {

// Each test gets a connected pair of Unix stream sockets. The waiter watches end 0, and the test
// writes to or closes end 1.
class SocketWaitOnASocket : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends_), 0);
        // The waiter is moved out of CreateSocketWaiter's result. A null waiter fails the setup
        // before any test body runs.
        waiter_ = std::move(platform::CreateSocketWaiter().waiter);
        ASSERT_NE(waiter_, nullptr);
    }
    void TearDown() override {
        // A test that closes an end itself sets that end to -1, so it is not closed a second time
        // here.
        for (const int end : ends_)
            if (end >= 0)
                close(end);
    }
    platform::SocketWait Wait(bool wantWrite) { return waiter_->Wait(ends_[0], wantWrite, 0); }

    int ends_[2] = {-1, -1};
    std::unique_ptr<platform::SocketWaiter> waiter_;
};

TEST_F(SocketWaitOnASocket, ReadableOnceDataArrivesWritableOnlyWhenAsked) {
    platform::SocketWait quiet = Wait(false);
    EXPECT_FALSE(quiet.readable || quiet.writable || quiet.woken);
    // An idle connected socket has room to send, so it counts as writable once writability is
    // asked for.
    EXPECT_TRUE(Wait(true).writable);

    ASSERT_EQ(write(ends_[1], "x", 1), 1);
    const platform::SocketWait data = Wait(false);
    EXPECT_TRUE(data.readable);
    EXPECT_FALSE(data.writable);
}

TEST_F(SocketWaitOnASocket, APeerThatHangsUpMakesItReadable) {
    // With the peer closed, a read on end 0 would return end of file, so the wait must report it
    // as readable.
    close(ends_[1]);
    ends_[1] = -1;
    EXPECT_TRUE(Wait(false).readable);
}

} // namespace

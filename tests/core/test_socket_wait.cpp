// The network side of the platform: the network thread's wait (a wake-up from another thread
// ends it and is used up by it), and the CAs the system trusts.

#include <gtest/gtest.h>
#include <thread>

#include "platform/Platform.h"
#include "support/TestSupport.h"

namespace {

using platform::SocketWaiter;

// Long enough that a wait which ends is one that was woken.
constexpr int kLongWaitMs = 60000;

std::unique_ptr<SocketWaiter> MakeWaiter() {
    platform::CreatedSocketWaiter created = platform::CreateSocketWaiter();
    EXPECT_FALSE(created.error) << created.error.message();
    return std::move(created.waiter);
}

TEST(SocketWait, AWakeFromAnotherThreadEndsTheWait) {
    const std::unique_ptr<SocketWaiter> waiter = MakeWaiter();
    ASSERT_NE(waiter, nullptr);
    std::thread waker([&] { waiter->Wake(); });
    const platform::SocketWait result = waiter->Wait(SocketWaiter::kNoSocket, false, kLongWaitMs);
    waker.join();
    EXPECT_TRUE(result.woken);
    EXPECT_FALSE(result.error) << result.error.message();
}

// However many wakes came, one wait uses them all up, so that the next one sleeps again rather
// than spinning.
TEST(SocketWait, OneWaitUsesUpEveryWakeBeforeIt) {
    for (const int wakes : {0, 1, 5}) {
        const std::unique_ptr<SocketWaiter> waiter = MakeWaiter();
        ASSERT_NE(waiter, nullptr);
        for (int i = 0; i < wakes; ++i)
            waiter->Wake();
        const platform::SocketWait first = waiter->Wait(SocketWaiter::kNoSocket, false, 0);
        const platform::SocketWait second = waiter->Wait(SocketWaiter::kNoSocket, false, 0);
        EXPECT_EQ(first.woken, wakes > 0) << wakes << " wakes";
        EXPECT_FALSE(second.woken) << wakes << " wakes";
        EXPECT_FALSE(first.readable || first.writable || first.error) << wakes << " wakes";
    }
}

// Either the TLS library's own default is the system's store, or the store is written out for
// it: then the file holds the system's trusted CAs.
TEST(SystemTrustedCas, AreTheTlsLibrarysDefaultOrAFileOfCertificates) {
    const platform::TrustedCaFile cas = platform::SystemTrustedCaFile();
    ASSERT_FALSE(cas.error) << cas.error.message();
    if (cas.path.empty())
        return;
    const std::string pem = testsupport::ReadFile(cas.path);
    EXPECT_NE(pem.find("-----BEGIN CERTIFICATE-----"), std::string::npos) << cas.path;
    EXPECT_NE(pem.find("-----END CERTIFICATE-----"), std::string::npos) << cas.path;
}

} // namespace

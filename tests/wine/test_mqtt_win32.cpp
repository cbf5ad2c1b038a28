// The publisher as built for Windows, over the Win32 socket layer and OpenSSL, against a broker
// of the build machine on the loopback (with-broker.sh): what a consumer receives, in order, what
// a late one finds retained, and TLS accepted or refused as the certificate says.

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "publish/MqttSink.h"
#include "support/MqttSubscriber.h"
#include "support/TestSupport.h"

namespace {

using nlohmann::json;
using testsupport::MqttSubscriber;

const SupplyIdentity kIdentity{"COM9", 115200, "PSU-3010", "SN0042", "V1.2", 30, 10};
const platform::LocalDateTime kTime{2026, 12, 11, 14, 3, 28, 512, 480};

// Returns an empty string for an unset variable, so Port then yields 0 through atoi, which SetUp
// takes as no broker.
std::string Given(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

int Port(const char* name) {
    return std::atoi(Given(name).c_str());
}

// The prefix doubles as the client id, so the plain test connects as "psu/wine/COM9" and every TLS
// publisher as "psu/tls".
MqttSettings Settings(int port, const std::string& prefix) {
    MqttSettings settings;
    settings.host = "127.0.0.1";
    settings.port = port;
    settings.prefix = prefix;
    settings.clientId = prefix;
    return settings;
}

// An empty caFile is what the refused row without the CA file passes in.
MqttSettings Tls(int port, const std::string& caFile) {
    MqttSettings settings = Settings(port, "psu/tls");
    settings.tls = true;
    settings.caFile = caFile;
    return settings;
}

// Begins a worker and waits until the publisher connects or says why it cannot.
std::string ProblemOnceSettled(MqttPublisher& publisher, IReadingSink& sink) {
    // Waits at most 20 s; if neither a connection nor a problem appears by then, the returned
    // problem is empty.
    sink.Begin(kIdentity, kTime);
    testsupport::WaitUntil([&] { return publisher.Connected() || !sink.Problem().empty(); },
                           std::chrono::seconds(20));
    return sink.Problem();
}

bool Mentions(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class WineMqtt : public ::testing::Test {
protected:
    // WineMqttTlsRefused derives from this fixture, so the TLS rows are skipped as well when the
    // plain broker port is unset.
    void SetUp() override {
        if (Port("PSU_WINE_BROKER_PORT") == 0)
            GTEST_SKIP() << "run by with-broker.sh, which starts the broker";
    }
};

TEST_F(WineMqtt, EveryReadingArrivesInOrderAndALateSubscriberFindsOfflineRetained) {
    const int port = Port("PSU_WINE_BROKER_PORT");
    // The live subscriber is connected before the publisher, so it can see every one of the 200
    // readings as they go out.
    MqttSubscriber live(port, "psu/#");
    MqttPublisher publisher(Settings(port, "psu/wine/COM9"));
    std::unique_ptr<IReadingSink> sink = publisher.ForWorker();
    constexpr int kReadings = 200;
    sink->Begin(kIdentity, kTime);
    for (int sample = 1; sample <= kReadings; ++sample)
        sink->Record({kTime, double(sample), Measurement{12.5, 0.5, 6.25}, ""});
    sink->End();
    // Called after End, with up to 10 s to send what is still queued; the test expects it to
    // return 0.
    EXPECT_EQ(publisher.Finish(std::chrono::seconds(10)), 0u);

    ASSERT_TRUE(live.WaitForCount("psu/wine/COM9/reading", kReadings));
    std::vector<int> samples;
    for (const std::string& payload : live.Payloads("psu/wine/COM9/reading"))
        samples.push_back(json::parse(payload)["sample"].get<int>());
    // The samples were recorded as 1 to 200, so the i-th payload must carry i + 1; any reordering
    // or gap fails here.
    for (int i = 0; i < kReadings; ++i)
        ASSERT_EQ(samples[i], i + 1);
    // Begin publishes "online" and End publishes "offline", in that order.
    ASSERT_TRUE(live.WaitForCount("psu/wine/COM9/status", 2));
    EXPECT_EQ(live.Payloads("psu/wine/COM9/status"),
              (std::vector<std::string>{"online", "offline"}));
    EXPECT_EQ(publisher.Undelivered(), 0u);

    // This subscriber connects only after Finish, so it can receive only retained messages: the
    // last status and the identity.
    MqttSubscriber late(port, "psu/wine/#");
    ASSERT_TRUE(late.WaitForCount("psu/wine/COM9/status", 1));
    ASSERT_TRUE(late.WaitForCount("psu/wine/COM9/identity", 1));
    EXPECT_EQ(late.Payloads("psu/wine/COM9/status"), std::vector<std::string>{"offline"});
    EXPECT_EQ(json::parse(late.Payloads("psu/wine/COM9/identity")[0])["serial"], "SN0042");
}

TEST_F(WineMqtt, ReadingsGoOutOverTlsWithTheRightCa) {
    const int port = Port("PSU_WINE_TLS_PORT");
    const std::string caFile = Given("PSU_WINE_CA_FILE");
    // The subscriber trusts the same CA file that the publisher is given; the second field is left
    // empty.
    MqttSubscriber subscriber(port, "psu/#", {caFile, ""});
    MqttPublisher publisher(Tls(port, caFile));
    std::unique_ptr<IReadingSink> sink = publisher.ForWorker();
    sink->Begin(kIdentity, kTime);
    sink->Record({kTime, 1, Measurement{1, 2, 2}, ""});
    // The sink's problem text is printed when the reading does not arrive, so a refused handshake
    // shows why.
    EXPECT_TRUE(subscriber.WaitForCount("psu/tls/reading", 1, std::chrono::seconds(20)))
        << sink->Problem();
    EXPECT_EQ(sink->Problem(), "");
}

struct RefusedRow {
    const char* name;
    const char* portVariable;
    bool withCaFile; // false: the system's trusted CAs, which do not include the test CA
};

class WineMqttTlsRefused : public WineMqtt, public ::testing::WithParamInterface<RefusedRow> {};

TEST_P(WineMqttTlsRefused, IsSaidAndNothingConnects) {
    const RefusedRow& row = GetParam();
    MqttPublisher publisher(
        Tls(Port(row.portVariable), row.withCaFile ? Given("PSU_WINE_CA_FILE") : ""));
    std::unique_ptr<IReadingSink> sink = publisher.ForWorker();
    EXPECT_TRUE(Mentions(ProblemOnceSettled(publisher, *sink), "certificate verify failed"))
        << sink->Problem();
    EXPECT_FALSE(publisher.Connected());
    // A zero limit is enough here, because the publisher never connected.
    publisher.Finish(std::chrono::milliseconds(0)); // nothing could go out
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WineMqttTlsRefused,
    ::testing::Values(RefusedRow{"NamingAnotherHost", "PSU_WINE_TLS_OTHER_PORT", true},
                      RefusedRow{"SystemStoreWithoutTheTestCa", "PSU_WINE_TLS_PORT", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

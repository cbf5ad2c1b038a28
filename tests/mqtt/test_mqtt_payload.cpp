// The payloads as a consumer reads them: field names, numbers, times, the event.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

#include "publish/MqttPayload.h"
#include "support/NumericLocale.h"

namespace {

// A fixed local wall-clock time with milliseconds 512 where only the UTC offset varies, so 480
// minutes is written as +08:00 in the payload's time field.
platform::LocalDateTime At(int offsetMinutes) {
    return {2026, 12, 11, 14, 3, 28, 512, offsetMinutes};
}

TEST(MqttPayload, ReadingWithAndWithoutEvent) {
    const CycleRecord plain{At(480), 42, Measurement{12.5, 1.25, 15.625}, ""};
    // An exact string comparison, so key order counts: serial, started, time, sample, then the
    // three measurements; with an empty event no event key is written at all.
    EXPECT_EQ(
        ReadingPayload(plain, "2026-12-11T09:00:00.000+08:00", "SN0042"),
        R"({"serial":"SN0042","started":"2026-12-11T09:00:00.000+08:00","time":"2026-12-11T14:03:28.512+08:00","sample":42,"voltage_V":12.5,)"
        R"("current_A":1.25,"power_W":15.625})");

    const CycleRecord withEvent{At(480), 43, Measurement{0, 0, 0}, "SOUR:VOLT 12.50 -> OK"};
    // The serial holds the lone byte 0xff, which is not valid UTF-8 by itself, yet the payload
    // must still parse as JSON.
    const auto parsed = nlohmann::json::parse(ReadingPayload(withEvent, "", "SN\xff"));
    EXPECT_EQ(parsed["event"], "SOUR:VOLT 12.50 -> OK");
    EXPECT_EQ(parsed["sample"], 43);
    EXPECT_EQ(parsed["serial"], "SN\u00ff") << "read as the identity's is";
}

TEST(MqttPayload, DecimalMarkIsAPointWhateverTheLocale) {
    std::string payload;
    {
        // The comma locale is held only inside this block, so the payload is built under it and
        // checked after the previous locale is back; without such a locale the test is skipped
        // rather than passed.
        const testsupport::NumericLocale locale(testsupport::kCommaLocaleNames, ',');
        if (!locale.active())
            GTEST_SKIP() << "no locale with a comma decimal mark is installed";
        payload = ReadingPayload({At(60), 1, Measurement{12.34, 0.5, 6.17}, ""}, "", "SN1");
    }
    EXPECT_NE(payload.find(R"("voltage_V":12.34,"current_A":0.5,"power_W":6.17)"),
              std::string::npos)
        << payload;
}

TEST(MqttPayload, IdentityBytesBeyondAsciiReadAsTheWindowShowsThem) {
    // The serial is split into two literals because a hex escape takes every following hex digit,
    // so a single "\xff01" would not be the byte 0xff followed by "01".
    const SupplyIdentity identity{"COM9",
                                  115200,
                                  "PSU-3010",
                                  "SN\xff"
                                  "01",
                                  "V1.2",
                                  30,
                                  10};
    // Parsed objects are compared, so key order does not matter here, unlike the exact string in
    // the reading test.
    const auto parsed = nlohmann::json::parse(IdentityPayload(identity));
    EXPECT_EQ(parsed, nlohmann::json::parse(
                          R"({"port":"COM9","baud":115200,"model":"PSU-3010",)"
                          R"("serial":"SN\u00ff01","version":"V1.2","rated_voltage_V":30,)"
                          R"("rated_current_A":10})"));
}

TEST(MqttPayload, ReadingCarriesTheSupplysStateWhereKnown) {
    CycleRecord record{At(480), 44, Measurement{5, 2, 10}, ""};
    // ConstantCurrent is written as "CC"; an empty protection text leaves its key out.
    record.state = {true, drivers::Regulation::ConstantCurrent, ""};
    auto parsed = nlohmann::json::parse(ReadingPayload(record, "", "SN1"));
    EXPECT_EQ(parsed["output"], true);
    EXPECT_EQ(parsed["mode"], "CC");
    EXPECT_FALSE(parsed.contains("protection"));

    // With Unknown regulation the mode key is dropped, while output false is still written.
    record.state = {false, drivers::Regulation::Unknown, "OVP"};
    parsed = nlohmann::json::parse(ReadingPayload(record, "", "SN1"));
    EXPECT_EQ(parsed["output"], false);
    EXPECT_FALSE(parsed.contains("mode"));
    EXPECT_EQ(parsed["protection"], "OVP");
}

TEST(MqttPayload, IdentityNamesADriverThatConfigIniNames) {
    // Baud 0 here is what the check below shows as no baud key.
    SupplyIdentity identity{"tcp:127.0.0.1:5025", 0, "E3631", "SN7", "1.0", 25, 1};
    identity.driver = "scpi";
    identity.maker = "ACME";
    identity.channel = 2;
    auto parsed = nlohmann::json::parse(IdentityPayload(identity));
    EXPECT_EQ(parsed["driver"], "scpi");
    EXPECT_EQ(parsed["maker"], "ACME");
    EXPECT_EQ(parsed["channel"], 2);
    // A LAN supply is named by its address and has no speed.
    EXPECT_EQ(parsed["port"], "tcp:127.0.0.1:5025");
    EXPECT_FALSE(parsed.contains("baud"));
    // channel is optional; once reset the key is omitted, not written as null.
    identity.channel.reset();
    parsed = nlohmann::json::parse(IdentityPayload(identity));
    EXPECT_FALSE(parsed.contains("channel"));
}

} // namespace

// The [remote] section: off unless enabled, the ceilings, and the connection it refuses.

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "publish/RemoteSettings.h"
#include "support/TestSupport.h"

namespace {

// Broker settings with only a host: no username and no TLS. The table expects ReadRemoteSettings
// to refuse enabling on this unless the section also says insecure=1.
MqttSettings Anonymous() {
    MqttSettings settings;
    settings.host = "broker.line";
    return settings;
}

// Broker settings with a username, a password and TLS; every row that enables remote control with
// these expects it to be accepted.
MqttSettings WithUserOverTls() {
    MqttSettings settings = Anonymous();
    settings.username = "station";
    settings.password = "s3cret";
    settings.tls = true;
    return settings;
}

// One table row. If publishing is nullopt, no broker is configured at all. refusedKeys lists the
// keys in the order the refusals come back, so the row InsecureNotASwitch expects insecure before
// enabled.
struct RemoteRow {
    const char* name;
    const char* section; // the lines after "[remote]"; nullptr: no section
    std::optional<MqttSettings> publishing;
    bool enabled;
    std::optional<double> maxVoltage, maxCurrent;
    std::vector<std::string> refusedKeys;
};

class RemoteSettingsTable : public ::testing::TestWithParam<RemoteRow> {};

TEST_P(RemoteSettingsTable, ReadsTheSection) {
    const RemoteRow& row = GetParam();
    testsupport::TempDir dir;
    const std::string ini = dir.Path() + "config.ini";
    // The header is written as [Remote], but refusals name the section remote, so the table relies
    // on the section being found whatever its case. The lines use CRLF endings after a leading
    // [com Info] section.
    testsupport::WriteFile(ini, std::string("[com Info]\r\ncom=COM3\r\n") +
                                    (row.section ? std::string("[Remote]\r\n") + row.section : ""));

    const RemoteSettingsRead read = ReadRemoteSettings(ini, row.publishing);

    // ASSERT rather than EXPECT, because the ceilings below dereference settings only when it is
    // present.
    ASSERT_EQ(read.settings.has_value(), row.enabled);
    if (row.enabled) {
        EXPECT_EQ(read.settings->maxVoltage, row.maxVoltage);
        EXPECT_EQ(read.settings->maxCurrent, row.maxCurrent);
    }
    std::vector<std::string> keys;
    for (const SettingsRefusal& refusal : read.refusals) {
        keys.push_back(refusal.key);
        EXPECT_EQ(refusal.section, "remote");
        // Every refusal, whatever its key, carries the same fallback text.
        EXPECT_EQ(refusal.instead, "不开放远程控制");
    }
    // Compared as a vector, so both the order and the number of refusals must match the row.
    EXPECT_EQ(keys, row.refusedKeys);
}

// The rows show these rules. With enabled=0, the invalid max_voltage is not reported. A zero
// ceiling or a comma decimal ("2,5") is refused, and either refusal leaves the section disabled.
// insecure=2 is refused first, and enabled is then refused too, since the broker is anonymous and
// in clear.
INSTANTIATE_TEST_SUITE_P(
    Sections, RemoteSettingsTable,
    ::testing::Values(
        RemoteRow{"NoSection", nullptr, WithUserOverTls(), false, {}, {}, {}},
        RemoteRow{
            "Disabled", "enabled=0\r\nmax_voltage=x\r\n", WithUserOverTls(), false, {}, {}, {}},
        RemoteRow{"EnabledWithCeilings",
                  "enabled=1\r\nmax_voltage=24.5\r\nmax_current=3\r\n",
                  WithUserOverTls(),
                  true,
                  24.5,
                  3.0,
                  {}},
        RemoteRow{"EnabledWithoutCeilings", "enabled=1\r\n", WithUserOverTls(), true, {}, {}, {}},
        RemoteRow{
            "EnabledNotASwitch", "enabled=yes\r\n", WithUserOverTls(), false, {}, {}, {"enabled"}},
        RemoteRow{"CeilingsRefused",
                  "enabled=1\r\nmax_voltage=0\r\nmax_current=2,5\r\n",
                  WithUserOverTls(),
                  false,
                  {},
                  {},
                  {"max_voltage", "max_current"}},
        RemoteRow{"NoBroker", "enabled=1\r\n", std::nullopt, false, {}, {}, {"enabled"}},
        RemoteRow{"AnonymousInClear", "enabled=1\r\n", Anonymous(), false, {}, {}, {"enabled"}},
        RemoteRow{"AnonymousInClearSaidInsecure",
                  "enabled=1\r\ninsecure=1\r\n",
                  Anonymous(),
                  true,
                  {},
                  {},
                  {}},
        RemoteRow{"InsecureNotASwitch",
                  "enabled=1\r\ninsecure=2\r\n",
                  Anonymous(),
                  false,
                  {},
                  {},
                  {"insecure", "enabled"}}),
    [](const ::testing::TestParamInfo<RemoteRow>& info) { return std::string(info.param.name); });

TEST(RemoteSettings, TheRefusedConnectionSaysWhyAndHowToAllowIt) {
    testsupport::TempDir dir;
    const std::string ini = dir.Path() + "config.ini";
    testsupport::WriteFile(ini, "[remote]\r\nenabled=1\r\n");
    const RemoteSettingsRead read = ReadRemoteSettings(ini, Anonymous());
    // An anonymous broker in clear with only enabled=1 yields exactly one refusal, so index 0 is
    // that one.
    ASSERT_EQ(read.refusals.size(), 1u);
    const std::string said = DescribeRefusal(read.refusals[0]);
    // The description must give the reason, both ways to allow the connection (a username with
    // tls=1, or insecure=1), and the fallback.
    for (const char* part :
         {"既无用户名也未加密", "username", "tls=1", "insecure=1", "不开放远程控制"})
        EXPECT_NE(said.find(part), std::string::npos) << said;
}

} // namespace

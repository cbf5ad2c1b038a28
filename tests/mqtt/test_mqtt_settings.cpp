// The [mqtt] section: defaults, every value it refuses, and the prefix and client id in force.

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "common/uCheckAll.h"
#include "publish/MqttSettings.h"
#include "support/GlobalsGuard.h"
#include "support/TestSupport.h"

namespace {

// One config case for the table; an empty expected means ReadMqttSettings gives no settings, and
// refusedKeys lists the keys in the order the refusals come back.
struct SettingsRow {
    const char* name;
    const char* section; // the lines after "[mqtt]"; nullptr: no section at all
    std::optional<MqttSettings> expected;
    std::vector<std::string> refusedKeys; // in the order refused
};

// Relative file names in a row are joined straight onto this, which is why it ends in a slash:
// certfile=station.pem becomes /opt/psu/station.pem.
const char* const kBaseDir = "/opt/psu/";

// Builds an expected result: TLS is on exactly when a CA file is given, and qos is 1 for rows that
// set none, as HostOnly shows.
MqttSettings With(std::string host, int32_t port, int32_t qos = 1, std::string caFile = "") {
    MqttSettings settings;
    settings.host = std::move(host);
    settings.port = port;
    settings.qos = qos;
    settings.tls = !caFile.empty();
    settings.caFile = std::move(caFile);
    return settings;
}

// The expected result of the EveryKey row: cafile was absolute and stays so, while certfile and
// keyfile were relative and get kBaseDir in front; tls follows from the CA file though the row
// never says tls.
MqttSettings Full() {
    MqttSettings settings = With("broker.line", 1884, 0, "/etc/ca.pem");
    settings.prefix = "line/7";
    settings.clientId = "station-7";
    settings.username = "psu";
    settings.password = "s3cret";
    settings.certFile = std::string(kBaseDir) + "station.pem";
    settings.keyFile = std::string(kBaseDir) + "keys/station.key";
    return settings;
}

// Adds the credentials the credential rows use and sets tls as given, since With cannot turn TLS
// on without a CA file.
MqttSettings WithUser(MqttSettings settings, bool tls) {
    settings.username = "psu";
    settings.password = "s3cret";
    settings.tls = tls;
    return settings;
}

// Field-by-field equality over the eleven fields the rows fill in; a field not compared here is
// not checked by the table.
bool Same(const MqttSettings& a, const MqttSettings& b) {
    return a.host == b.host && a.port == b.port && a.prefix == b.prefix &&
           a.clientId == b.clientId && a.username == b.username && a.password == b.password &&
           a.tls == b.tls && a.caFile == b.caFile && a.certFile == b.certFile &&
           a.keyFile == b.keyFile && a.qos == b.qos;
}

class MqttSettingsTable : public ::testing::TestWithParam<SettingsRow> {};

TEST_P(MqttSettingsTable, ReadsTheSection) {
    const SettingsRow& row = GetParam();
    testsupport::TempDir dir;
    const std::string ini = dir.Path() + "config.ini";
    // Another section comes first and lines end in CRLF; the header is written as [MQTT] while
    // refusals name the section "mqtt", so the section name is matched regardless of case.
    std::string content = "[com Info]\r\ncom=COM3\r\n";
    if (row.section)
        content += std::string("[MQTT]\r\n") + row.section;
    testsupport::WriteFile(ini, content);

    const MqttSettingsRead read = ReadMqttSettings(ini, kBaseDir);

    // An ASSERT, so the dereferences below never see an empty optional.
    ASSERT_EQ(read.settings.has_value(), row.expected.has_value());
    if (row.expected) {
        EXPECT_TRUE(Same(*read.settings, *row.expected));
    }
    std::vector<std::string> keys;
    // Each refusal must name the section, give the fallback that no MQTT messages are published
    // and a reason, and its printed form must never contain the password.
    for (const SettingsRefusal& refusal : read.refusals) {
        keys.push_back(refusal.key);
        EXPECT_EQ(refusal.section, "mqtt");
        EXPECT_EQ(refusal.instead, "不发布 MQTT 消息");
        EXPECT_FALSE(refusal.why.empty());
        EXPECT_EQ(DescribeRefusal(refusal).find("s3cret"), std::string::npos)
            << "the password leaked";
    }
    // Compared as a vector, so the order of refusals is part of what is tested.
    EXPECT_EQ(keys, row.refusedKeys);
}

// No section, no host or a blank host gives nothing and refuses nothing, not even qos=7. The port
// is 1883, or 8883 with tls=1 or a cafile; credentials need TLS or insecure=1; tls=0 beside a
// cafile is refused; a certfile needs a keyfile and a cafile; switches are 0 or 1; the port is
// plain decimal in 1..65535; qos=2 is refused; prefix and client_id must be UTF-8, the prefix
// without wildcards. EveryMistakeAtOnce shows username refused before port, qos and prefix.
INSTANTIATE_TEST_SUITE_P(
    Rows, MqttSettingsTable,
    ::testing::Values(
        SettingsRow{"NoSection", nullptr, std::nullopt, {}},
        SettingsRow{"NoHost", "port=1884\r\n", std::nullopt, {}},
        SettingsRow{"EmptyHost", "host= \r\nqos=7\r\n", std::nullopt, {}},
        SettingsRow{"HostOnly", "host=10.0.0.5\r\n", With("10.0.0.5", 1883), {}},
        SettingsRow{"CaFileMovesTheDefaultPort",
                    "host=h\r\ncafile=/etc/ca.pem\r\n",
                    With("h", 8883, 1, "/etc/ca.pem"),
                    {}},
        SettingsRow{"EveryKey",
                    "host = broker.line\r\nport=1884\r\nprefix=line/7\r\nclient_id=station-7\r\n"
                    "username=psu\r\npassword=s3cret\r\ncafile=/etc/ca.pem\r\nqos=0\r\n"
                    "certfile=station.pem\r\nkeyfile=keys/station.key\r\n",
                    Full(),
                    {}},
        SettingsRow{"RelativeCaFileIsBesideTheProgram",
                    "host=h\r\ncafile=ca.pem\r\n",
                    With("h", 8883, 1, "/opt/psu/ca.pem"),
                    {}},
        SettingsRow{"TlsWithTheSystemsCas",
                    "host=h\r\ntls=1\r\n",
                    [] {
                        // tls=1 with no cafile means the system's CAs; With leaves tls off when
                        // the CA file is empty, so it is set here, and the port still moves to
                        // 8883.
                        MqttSettings s = With("h", 8883);
                        s.tls = true;
                        return s;
                    }(),
                    {}},
        SettingsRow{"CredentialsOverTls",
                    "host=h\r\ntls=1\r\nusername=psu\r\npassword=s3cret\r\n",
                    WithUser(With("h", 8883), true),
                    {}},
        SettingsRow{"CredentialsInClearWhenSaidSo",
                    "host=h\r\ninsecure=1\r\nusername=psu\r\npassword=s3cret\r\n",
                    WithUser(With("h", 1883), false),
                    {}},
        SettingsRow{"CredentialsNotInClear",
                    "host=h\r\nusername=psu\r\npassword=s3cret\r\n",
                    std::nullopt,
                    {"username"}},
        SettingsRow{"CredentialsNotInClearWithTlsOff",
                    "host=h\r\ntls=0\r\nusername=psu\r\npassword=s3cret\r\n",
                    std::nullopt,
                    {"username"}},
        SettingsRow{"PasswordWithoutUser",
                    "host=h\r\ntls=1\r\npassword=s3cret\r\n",
                    std::nullopt,
                    {"username"}},
        SettingsRow{
            "TlsOffWithACaFile", "host=h\r\ncafile=ca.pem\r\ntls=0\r\n", std::nullopt, {"tls"}},
        SettingsRow{"SwitchesAreZeroOrOne",
                    "host=h\r\ntls=yes\r\ninsecure=2\r\n",
                    std::nullopt,
                    {"tls", "insecure"}},
        SettingsRow{"CertificateWithoutKey",
                    "host=h\r\ncafile=ca.pem\r\ncertfile=c.pem\r\n",
                    std::nullopt,
                    {"certfile"}},
        SettingsRow{"CertificateWithoutCaFile",
                    "host=h\r\ntls=1\r\ncertfile=c.pem\r\nkeyfile=c.key\r\n",
                    std::nullopt,
                    {"certfile"}},
        SettingsRow{"PortNotANumber", "host=h\r\nport=1883x\r\n", std::nullopt, {"port"}},
        SettingsRow{"PortZero", "host=h\r\nport=0\r\n", std::nullopt, {"port"}},
        SettingsRow{"PortTooLarge", "host=h\r\nport=65536\r\n", std::nullopt, {"port"}},
        SettingsRow{"PortHexadecimal", "host=h\r\nport=0x50\r\n", std::nullopt, {"port"}},
        SettingsRow{"PortSigned", "host=h\r\nport=+80\r\n", std::nullopt, {"port"}},
        SettingsRow{"QosTwo", "host=h\r\nqos=2\r\n", std::nullopt, {"qos"}},
        SettingsRow{"PrefixWithWildcard", "host=h\r\nprefix=psu/#\r\n", std::nullopt, {"prefix"}},
        SettingsRow{"PrefixNotUtf8", "host=h\r\nprefix=psu/\xb5\xe7\r\n", std::nullopt, {"prefix"}},
        SettingsRow{"ClientIdNotUtf8",
                    "host=h\r\nclient_id=\xb5\xe7\xd4\xb4\r\n",
                    std::nullopt,
                    {"client_id"}},
        SettingsRow{"EveryMistakeAtOnce",
                    "host=h\r\nport=1883x\r\nqos=2\r\nprefix=a/#\r\nusername=u\r\n",
                    std::nullopt,
                    {"username", "port", "qos", "prefix"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ClientIdRefusal gives an empty string for an id the library accepts and otherwise the library's
// own reason, which for these non-UTF-8 bytes mentions UTF-8.
TEST(MqttSettingsRefusal, AClientIdTheLibraryRefusesGivesTheLibrarysReason) {
    const std::string why = ClientIdRefusal("\xb5\xe7");
    EXPECT_NE(why.find("UTF-8"), std::string::npos) << "not the library's reason: " << why;
    EXPECT_EQ(ClientIdRefusal("station-7"), "");
}

TEST(MqttSettingsLoad, SaysEachRefusalOnStandardErrorAndReturnsThem) {
    // AppDir and Publishing are globals this test sets; the guard is held for the whole test.
    testsupport::GlobalsGuard globals;
    testsupport::TempDir dir;
    AppDir = dir.Path();
    testsupport::WriteFile(dir.Path() + "config.ini",
                           "[mqtt]\r\nhost=h\r\nusername=u\r\npassword=s3cret\r\nqos=x\r\n");

    ::testing::internal::CaptureStderr();
    // Two refusals are expected, the username without TLS and the qos that is not a number, and
    // Publishing is left empty.
    const std::vector<SettingsRefusal> refusals = LoadPublishSettings();
    const std::string written = ::testing::internal::GetCapturedStderr();

    EXPECT_FALSE(Publishing.has_value());
    ASSERT_EQ(refusals.size(), 2u);
    // Each refusal's description is written to standard error as a line of its own.
    for (const SettingsRefusal& refusal : refusals)
        EXPECT_NE(written.find(DescribeRefusal(refusal) + "\n"), std::string::npos) << written;
    // The bad value is quoted back as key=value, but the password never appears.
    EXPECT_NE(written.find("qos=x"), std::string::npos) << written;
    EXPECT_EQ(written.find("s3cret"), std::string::npos) << "the password leaked";
}

TEST(MqttSettingsLoad, TakesRelativeFilesFromTheProgramsFolder) {
    testsupport::GlobalsGuard globals;
    testsupport::TempDir dir, elsewhere;
    // LoadPublishSettings reads config.ini from AppDir and resolves relative files against it.
    AppDir = dir.Path();
    const std::string absolute = elsewhere.Path() + "c.pem";
    testsupport::WriteFile(dir.Path() + "config.ini",
                           "[mqtt]\r\nhost=h\r\ncafile=certs/ca.pem\r\ncertfile=" + absolute +
                               "\r\nkeyfile=c.key\r\n");

    EXPECT_TRUE(LoadPublishSettings().empty());

    ASSERT_TRUE(Publishing.has_value());
    // certs/ca.pem and c.key are relative and get the program's folder in front; the certfile is
    // absolute and is kept as written.
    EXPECT_EQ(Publishing->caFile, dir.Path() + "certs/ca.pem");
    EXPECT_EQ(Publishing->certFile, absolute);
    EXPECT_EQ(Publishing->keyFile, dir.Path() + "c.key");
}

// EffectiveBenchPrefix is given no port, so this is the prefix without the port level.
struct NameRow {
    const char* name;
    const char* prefix;
    const char* clientId;
    const char* hostName;
    const char* expectedPrefix;
    const char* expectedClientId;
    const char* expectedBenchPrefix; // whatever the supplies' ports
};

class MqttNamesTable : public ::testing::TestWithParam<NameRow> {};

TEST_P(MqttNamesTable, PrefixAndClientIdInForce) {
    const NameRow& row = GetParam();
    MqttSettings settings = With("h", 1883);
    settings.prefix = row.prefix;
    settings.clientId = row.clientId;

    // The client id is derived from the prefix computed here, so the two checks below depend on
    // each other.
    const std::string prefix = EffectivePrefix(settings, row.hostName, "COM9");

    EXPECT_EQ(prefix, row.expectedPrefix);
    EXPECT_EQ(EffectiveClientId(settings, prefix), row.expectedClientId);
    EXPECT_EQ(EffectiveBenchPrefix(settings, row.hostName), row.expectedBenchPrefix);
}

// Defaults build psu/<host>/<port>; '/', '+' and '#' in a host name become '_' so they cannot act
// as topic levels or wildcards, and the default client id is the prefix with '/' turned into '-'.
// A configured prefix is used as is, with no port added, and its client id follows the same rule;
// a configured client id wins outright.
INSTANTIATE_TEST_SUITE_P(
    Rows, MqttNamesTable,
    ::testing::Values(NameRow{"Defaults", "", "", "bench-07", "psu/bench-07/COM9",
                              "psu-bench-07-COM9", "psu/bench-07"},
                      NameRow{"HostNameWithTopicCharacters", "", "", "a/b+c#", "psu/a_b_c_/COM9",
                              "psu-a_b_c_-COM9", "psu/a_b_c_"},
                      NameRow{"ConfiguredPrefix", "line/7", "", "bench-07", "line/7", "line-7",
                              "line/7"},
                      NameRow{"ConfiguredClientId", "", "station-7", "bench-07",
                              "psu/bench-07/COM9", "station-7", "psu/bench-07"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

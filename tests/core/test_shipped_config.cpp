// The commented config.ini that the packages ship (packaging/config.ini): every value in it reads
// as its comments say, and the save at each connect changes the two port values and nothing else.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "common/uCheckAll.h"
#include "drivers/SupplySettings.h"
#include "platform/Platform.h"
#include "publish/MqttSettings.h"
#include "publish/RemoteSettings.h"
#include "support/SettingsFixture.h"
#include "support/TestSupport.h"

namespace {

std::string ShippedConfigPath() {
    return PSU_PACKAGING_DIR "/config.ini";
}

struct Setting {
    const char* section;
    const char* key;
    const char* value;
};

// Every setting of the shipped file, with the value it must read as: the defaults, spelt out.
const Setting kShippedSettings[] = {
    {"com Info", "com", "COM1"},   {"com Info", "baut", "115200"},
    {"supply", "driver", ""},      {"supply", "channel", ""},
    {"supply", "address", ""},     {"supply", "slave", ""},
    {"supply", "name", ""},        {"record", "enabled", "1"},
    {"record", "dir", ""},         {"mqtt", "host", ""},
    {"mqtt", "port", ""},          {"mqtt", "prefix", ""},
    {"mqtt", "client_id", ""},     {"mqtt", "username", ""},
    {"mqtt", "password", ""},      {"mqtt", "cafile", ""},
    {"mqtt", "qos", ""},           {"remote", "enabled", ""},
    {"remote", "max_voltage", ""}, {"remote", "max_current", ""},
    {"remote", "insecure", ""},
};

// The section and key of every line that is neither a comment nor a section header, taken
// apart plainly, so that a setting added to the file without a row above shows.
std::set<std::pair<std::string, std::string>> KeyLines(const std::string& content) {
    std::set<std::pair<std::string, std::string>> keys;
    std::string section;
    size_t at = 0;
    while (at < content.size()) {
        size_t end = content.find('\n', at);
        if (end == std::string::npos)
            end = content.size();
        const std::string line = content.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == ';' || line == "\r")
            continue;
        if (line[0] == '[')
            section = line.substr(1, line.find(']') - 1);
        else
            keys.emplace(section, line.substr(0, line.find('=')));
    }
    return keys;
}

class ShippedConfigTest : public testsupport::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        shipped = testsupport::ReadFile(ShippedConfigPath());
        ASSERT_FALSE(shipped.empty()) << ShippedConfigPath();
        testsupport::WriteFile(ConfigPath(), shipped);
    }

    std::string shipped;
};

TEST_F(ShippedConfigTest, EverySettingReadsAsItsDefault) {
    std::set<std::pair<std::string, std::string>> listed;
    for (const Setting& s : kShippedSettings) {
        EXPECT_EQ(IniReadString(ConfigPath(), s.section, s.key, "<missing>"), s.value)
            << "[" << s.section << "] " << s.key;
        listed.emplace(s.section, s.key);
    }
    EXPECT_EQ(KeyLines(shipped), listed);
    // Lines end as the program's own do, so a save adds no other kind of line end.
    for (size_t lf = shipped.find('\n'); lf != std::string::npos; lf = shipped.find('\n', lf + 1))
        ASSERT_EQ(shipped[lf - 1], '\r') << "at byte " << lf;

    // What the program then does: its own family on COM1 at 115200, recording into Data, no
    // publishing, no remote control.
    ComPortName = "COM9";
    ComBaudRate = 9600;
    LoadComSettings();
    EXPECT_EQ(ComPortName, "COM1");
    EXPECT_EQ(ComBaudRate, 115200);
    Supply = SupplySettings{"ka", 2, "tcp:elsewhere:5025", 7};
    EXPECT_TRUE(LoadSupplySettings().empty());
    EXPECT_EQ(Supply.driver, "psu");
    EXPECT_FALSE(Supply.channel.has_value());
    EXPECT_EQ(Supply.address, "");
    EXPECT_EQ(Supply.slave, 1);
    Recording = {false, "elsewhere"};
    EXPECT_TRUE(LoadRecordSettings().empty());
    EXPECT_TRUE(Recording.enabled);
    EXPECT_EQ(RecordingBase(), dir.Path() + "Data" + platform::PathSeparator());
    const MqttSettingsRead mqtt = ReadMqttSettings(ConfigPath(), dir.Path());
    EXPECT_FALSE(mqtt.settings.has_value());
    EXPECT_TRUE(mqtt.refusals.empty());
    const RemoteSettingsRead remote = ReadRemoteSettings(ConfigPath(), mqtt.settings);
    EXPECT_FALSE(remote.settings.has_value());
    EXPECT_TRUE(remote.refusals.empty());
}

TEST_F(ShippedConfigTest, SaveChangesOnlyThePortValues) {
    const std::pair<std::string, std::string> changes[] = {
        {"\r\ncom=COM1\r\n", "\r\ncom=COM12\r\n"}, {"\r\nbaut=115200\r\n", "\r\nbaut=9600\r\n"}};
    std::string expected = shipped;
    for (const auto& [before, after] : changes) {
        const size_t at = expected.find(before);
        ASSERT_NE(at, std::string::npos) << before;
        ASSERT_EQ(expected.find(before, at + 1), std::string::npos) << before;
        expected.replace(at, before.size(), after);
    }

    ComPortName = "COM12";
    ComBaudRate = 9600;
    SaveComSettings();
    EXPECT_EQ(testsupport::ReadFile(ConfigPath()), expected);
}

} // namespace

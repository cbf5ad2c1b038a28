/*
 * Tests the reading, writing and storing of bench.ini, where each [supply N] section describes one
 * extra supply. ParseBench turns text into supplies plus refusals, and a refused section costs
 * only itself. Its second argument is the first supply's name, which no section may reuse.
 * BenchText writes supplies that ParseBench must read back unchanged. BenchSupplyRefusals applies
 * the parser's checks to a single supply. LoadBench and SaveBench read and replace the file in the
 * fixture's directory, and LoadSupplySettings reads the first supply's [supply] section from the
 * config.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "drivers/BenchFile.h"
#include "support/Language.h"
#include "support/SettingsFixture.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Stands before every refused section, so that a refusal is seen to cost its own section only.
const std::string kGood = "[supply 2]\r\nname=heater\r\nport=COM8\r\ndriver=ka\r\nchannel=2\r\n";

// Checks every field a section can set. It also checks that settings.name mirrors the supply's own
// name, as Supplied builds it. The line field is compared separately by the tests that need it.
void ExpectSame(const BenchSupply& read, const BenchSupply& written) {
    EXPECT_EQ(read.name, written.name);
    EXPECT_EQ(read.portName, written.portName);
    EXPECT_EQ(read.baudRate, written.baudRate);
    EXPECT_EQ(read.settings.driver, written.settings.driver);
    EXPECT_EQ(read.settings.channel, written.settings.channel);
    EXPECT_EQ(read.settings.address, written.settings.address);
    EXPECT_EQ(read.settings.slave, written.settings.slave);
    EXPECT_EQ(read.settings.name, written.name);
}

// Builds the supply a section with these keys should yield. An empty port or address stands for
// that key being absent, and an empty channel stands for no channel= line.
BenchSupply Supplied(std::string name, std::string port, std::string address, int32_t baud,
                     std::string driver, std::optional<int> channel, int slave) {
    BenchSupply supply;
    supply.name = std::move(name);
    supply.portName = std::move(port);
    supply.baudRate = baud;
    supply.settings.driver = std::move(driver);
    supply.settings.channel = channel;
    supply.settings.address = std::move(address);
    supply.settings.slave = slave;
    // The settings keep their own copy of the name, so ExpectSame can check that the parser fills
    // both.
    supply.settings.name = supply.name;
    return supply;
}

TEST(ParseBench, ReadsEachSectionWithItsLineAndTheDefaults) {
    // The text covers several cases. A comment line comes before the first header. [supply 3] has
    // LF-only line endings. [supply 4] has an upper-case key, blanks around the key and value, and
    // a last line without a line ending.
    const std::string content = "; the bench\r\n" + kGood +
                                "\r\n[supply 3]\nname=Load-1\naddress=tcp:10.0.0.7:5025\n"
                                "driver=scpi\n"
                                "[supply 4]\r\nNAME = dps_17 \r\nport=COM9\r\nbaud=19200\r\n"
                                "driver=dps\r\nslave=17";
    const BenchRead read = ParseBench(content, "COM3");
    EXPECT_TRUE(read.refusals.empty());
    ASSERT_EQ(read.supplies.size(), 3u);
    // These rows show the defaults: baud 9600 and slave 1 where the keys are absent, and no
    // channel unless channel= is given.
    ExpectSame(read.supplies[0], Supplied("heater", "COM8", "", 9600, "ka", 2, 1));
    ExpectSame(read.supplies[1], Supplied("Load-1", "", "tcp:10.0.0.7:5025", 9600, "scpi", {}, 1));
    ExpectSame(read.supplies[2], Supplied("dps_17", "COM9", "", 19200, "dps", {}, 17));
    EXPECT_EQ(read.supplies[0].line, 2);
    EXPECT_EQ(read.supplies[1].line, 8);
    EXPECT_EQ(read.supplies[2].line, 12);
    // Empty text is an empty bench, not an error.
    EXPECT_TRUE(ParseBench("", "COM3").supplies.empty());
}

// One row of the refusal table. name becomes the test-name suffix, keys is the body of the bad
// section, and key and value are what the single refusal must name.
struct RefusedSection {
    const char* name;
    const char* keys; // the lines after "[supply 3]"
    const char* key;  // the refused key
    const char* value;
};

class ParseBenchRefusal : public ::testing::TestWithParam<RefusedSection> {};

TEST_P(ParseBenchRefusal, RefusesTheSectionByItsLineAndKeepsTheOthers) {
    const RefusedSection& refused = GetParam();
    const std::string content = kGood + "\r\n[supply 3]\r\n" + refused.keys + "[supply 4]\r\n" +
                                "name=tail\r\naddress=tcp:host:5025\r\n";
    const BenchRead read = ParseBench(content, "COM3");
    ASSERT_EQ(read.refusals.size(), 1u);
    const SettingsRefusal& refusal = read.refusals[0];
    EXPECT_EQ(refusal.file, "bench.ini");
    EXPECT_EQ(refusal.section, "supply 3");
    EXPECT_EQ(refusal.key, refused.key);
    EXPECT_EQ(refusal.value, refused.value);
    // The reason ends by naming the section's line, 7 here, in the Chinese wording.
    EXPECT_TRUE(refusal.why.ends_with("；此节在第 7 行")) << refusal.why;
    EXPECT_EQ(refusal.instead, "不驱动这台电源");
    ASSERT_EQ(read.supplies.size(), 2u);
    EXPECT_EQ(read.supplies[0].name, "heater");
    EXPECT_EQ(read.supplies[1].name, "tail");
}

// Each row breaks one rule. The rules are: a name in plain ASCII without blanks, at most 32
// characters (33 is refused), and unique regardless of case against the first supply and earlier
// sections. There must be exactly one of port and address, and baud must be a whole number above
// 0. The driver must be known, the channel from 1, the slave up to 247, and the address must start
// with tcp:. Only known keys are allowed.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ParseBenchRefusal,
    ::testing::Values(
        RefusedSection{"NoName", "port=COM9\r\n", "name", ""},
        RefusedSection{"NameWithABlank", "name=cold plate\r\nport=COM9\r\n", "name", "cold plate"},
        RefusedSection{"NameBeyondAscii", "name=电源\r\nport=COM9\r\n", "name", "电源"},
        RefusedSection{"NameTooLong", "name=abcdefghijklmnopqrstuvwxyz0123456\r\nport=COM9\r\n",
                       "name", "abcdefghijklmnopqrstuvwxyz0123456"},
        RefusedSection{"FirstSupplysName", "name=com3\r\nport=COM9\r\n", "name", "com3"},
        RefusedSection{"NameOfAnEarlierSection", "name=HEATER\r\nport=COM9\r\n", "name", "HEATER"},
        RefusedSection{"NeitherPortNorAddress", "name=x\r\nbaud=9600\r\n", "port", ""},
        RefusedSection{"PortAndAddress", "name=x\r\nport=COM9\r\naddress=tcp:h:1\r\n", "address",
                       "tcp:h:1"},
        RefusedSection{"BaudNoNumber", "name=x\r\nport=COM9\r\nbaud=9600bps\r\n", "baud",
                       "9600bps"},
        RefusedSection{"BaudZero", "name=x\r\nport=COM9\r\nbaud=0\r\n", "baud", "0"},
        RefusedSection{"UnknownDriver", "name=x\r\nport=COM9\r\ndriver=xyz\r\n", "driver", "xyz"},
        RefusedSection{"ChannelZero", "name=x\r\nport=COM9\r\nchannel=0\r\n", "channel", "0"},
        RefusedSection{"SlaveBeyond", "name=x\r\nport=COM9\r\nslave=248\r\n", "slave", "248"},
        RefusedSection{"AddressWithoutTcp", "name=x\r\naddress=10.0.0.7:5025\r\n", "address",
                       "10.0.0.7:5025"},
        RefusedSection{"MisspeltKey", "name=x\r\nport=COM9\r\nbuad=19200\r\n", "buad", "19200"}),
    [](const auto& info) { return std::string(info.param.name); });

// Read with English chosen, a refusal is one English sentence that names the file, the section,
// the key, the section's line and what is done instead.
TEST(ParseBench, RefusesInEnglishWhereEnglishIsChosen) {
    // Inside this scope the reasons come out in English. HasCjk then checks that no Chinese text
    // remains in any sentence.
    testsupport::LanguageScope english(Language::English);
    const struct {
        const char* keys; // the lines after "[supply 3]"
        const char* says; // after "bench.ini [supply 3] "
    } cases[] = {
        {"name=x\r\nport=COM9\r\nbaud=0\r\n", "baud=0: is not a whole baud rate above 0"},
        {"name=HEATER\r\nport=COM9\r\n",
         "name=HEATER: is already another supply's name (letter case aside)"},
        {"name=x\r\nport=COM9\r\ndriver=xyz\r\n",
         "driver=xyz: is not a known driver (psu, scpi, ka, hcs, dps, auto)"},
        {"name=x\r\nport=COM9\r\nchannel=0\r\n", "channel=0: is not a channel number from 1 to 99"},
        {"name=x\r\nbaud=9600\r\n",
         "port=: neither port= (a serial port) nor address= (tcp:host:port)"},
        {"name=x\r\nport=COM9\r\nbuad=19200\r\n",
         "buad=19200: is not a supply's key (name, port, address, baud, driver, channel, slave)"},
    };
    for (const auto& c : cases) {
        const BenchRead read = ParseBench(kGood + "\r\n[supply 3]\r\n" + c.keys, "COM3");
        ASSERT_EQ(read.refusals.size(), 1u) << c.keys;
        // DescribeRefusal joins the file, section, key=value, reason, the section's line and the
        // consequence into one sentence, as the expected strings show.
        const std::string said = DescribeRefusal(read.refusals[0]);
        EXPECT_EQ(said, std::string("bench.ini [supply 3] ") + c.says +
                            " (the section at line 7); this supply is not driven.");
        EXPECT_FALSE(testsupport::HasCjk(said)) << said;
    }
}

TEST(ParseBench, EveryBadKeyOfASectionIsNamed) {
    // One section has three bad keys and no port. Every bad key is reported, and no supply comes
    // out of it.
    const BenchRead read =
        ParseBench("[supply 2]\r\nname=a b\r\ndriver=xyz\r\nslave=0\r\n", "COM3");
    EXPECT_TRUE(read.supplies.empty());
    std::vector<std::string> keys;
    for (const SettingsRefusal& refusal : read.refusals)
        keys.push_back(refusal.key);
    // The order follows the keys as they appear in the section. The port-or-address rule is
    // reported last, after the keys that are present.
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "driver", "slave", "port"}));
}

// A repeated header is a section of its own; a repeated name is refused however its section fared.
TEST(ParseBench, RepeatedNamesAreRefusedAndRepeatedHeadersAreSectionsOfTheirOwn) {
    const std::string content = "[supply 2]\r\nname=a\r\nport=COM8\r\ndriver=nope\r\n"
                                "[supply 2]\r\nname=b\r\nport=COM9\r\n"
                                "[supply 4]\r\nname=A\r\nport=COM10\r\n"
                                "[supply 5]\r\nname=B\r\nport=COM11\r\n";
    const BenchRead read = ParseBench(content, "COM3");
    ASSERT_EQ(read.supplies.size(), 1u);
    EXPECT_EQ(read.supplies[0].name, "b");
    EXPECT_EQ(read.supplies[0].line, 5);
    ASSERT_EQ(read.refusals.size(), 3u);
    EXPECT_EQ(read.refusals[0].key, "driver");
    // Each pair holds the index of a refusal and the line of the section it names, which appears
    // in its why.
    const std::pair<size_t, const char*> repeats[] = {{1, "8"}, {2, "11"}};
    for (const auto& [i, line] : repeats) {
        EXPECT_EQ(read.refusals[i].key, "name");
        EXPECT_EQ(read.refusals[i].why,
                  std::string("已是另一台电源的名称（不分大小写）；此节在第 ") + line + " 行");
    }
}

TEST(BenchText, ReadsBackAsWritten) {
    // The round trip is checked at the edges the parser accepts: a bracketed IPv6 address, channel
    // 99, slave 247 and the auto driver.
    const std::vector<BenchSupply> supplies = {
        Supplied("heater", "COM8", "", 9600, "ka", 2, 1),
        Supplied("load", "", "tcp:[::1]:5025", 115200, "scpi", {}, 1),
        Supplied("dps_17", "COM9", "", 19200, "dps", {}, 17),
        Supplied("probe", "COM10", "", 9600, "auto", 99, 247)};
    const std::string text = BenchText(supplies);
    // rfind at position 0 checks that the text starts with the heater section, with the name
    // before the port.
    EXPECT_EQ(text.rfind("[supply 2]\r\nname=heater\r\nport=COM8\r\n", 0), 0u) << text;
    const BenchRead read = ParseBench(text, "COM3");
    EXPECT_TRUE(read.refusals.empty());
    ASSERT_EQ(read.supplies.size(), supplies.size());
    for (size_t i = 0; i < supplies.size(); ++i)
        ExpectSame(read.supplies[i], supplies[i]);
    EXPECT_EQ(read.supplies[3].line, 21);
    // No supplies give empty text, which ParseBench reads as an empty bench.
    EXPECT_EQ(BenchText({}), "");
}

// The dialog's check is the parser's: a supply passes exactly when its section would be read.
TEST(BenchSupplyRefusals, AreThoseOfItsSectionReadBack) {
    const BenchSupply good = Supplied("heater", "COM8", "", 9600, "ka", 2, 1);
    // The second argument lists the names already taken, here the first supply's COM3 and another
    // supply's load. heater clashes with neither.
    EXPECT_TRUE(BenchSupplyRefusals(good, {"COM3", "load"}).empty());

    // heater against Heater is refused because names compare without regard to case.
    const std::vector<SettingsRefusal> taken = BenchSupplyRefusals(good, {"COM3", "Heater"});
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].key, "name");
    // This why has no line suffix, since the supply is judged directly rather than read from a
    // section.
    EXPECT_EQ(taken[0].why, "已是另一台电源的名称（不分大小写）");

    BenchSupply nowhere = good;
    nowhere.portName.clear();
    // An address without tcp: is refused under its own key only. Having an address at all is
    // enough for the port rule.
    nowhere.settings.address = "tcp:host";
    std::vector<std::string> keys;
    for (const SettingsRefusal& refusal : BenchSupplyRefusals(nowhere, {}))
        keys.push_back(refusal.key);
    EXPECT_EQ(keys, std::vector<std::string>{"address"});

    nowhere.settings.address.clear();
    // With neither a port nor an address, the single refusal is filed under port, as the parser
    // files it.
    ASSERT_EQ(BenchSupplyRefusals(nowhere, {}).size(), 1u);
    EXPECT_EQ(BenchSupplyRefusals(nowhere, {})[0].key, "port");
}

// With no name and no address, the first supply is named after the port it is given.
TEST(FirstSupplyName, IsTheNamedOneElseTheAddressOrThePortMadeIntoAName) {
    SupplySettings settings;
    EXPECT_EQ(FirstSupplyName(settings, "COM3"), "COM3");
    settings.address = "tcp:[fe80::1]:5025";
    // Each :, [ and ] becomes _, one for one, so "tcp:[" gives "tcp__".
    EXPECT_EQ(FirstSupplyName(settings, "COM3"), "tcp__fe80__1__5025");
    settings.address = "tcp:a-very-long-host-name.example.com:5025";
    // Dots also become _, and the result is cut to 32 characters. The made-up name therefore
    // passes NameRefusal's length rule.
    EXPECT_EQ(FirstSupplyName(settings, "COM3"), "tcp_a-very-long-host-name_exampl");
    EXPECT_TRUE(NameRefusal(FirstSupplyName(settings, "COM3"), {}).empty());
    settings.name = "bench_1";
    // A name that is set wins over both the address and the port.
    EXPECT_EQ(FirstSupplyName(settings, "COM3"), "bench_1");
}

// Resets Supply after each test, so the values LoadSupplySettings left in it do not reach later
// tests.
class SupplyName : public testsupport::SettingsFixture {
protected:
    void TearDown() override { Supply = SupplySettings{}; }
};

// The name only labels the supply: a bad one is refused alone, a bad driver does not cost it.
TEST_F(SupplyName, IsReadApartFromTheKeysThatDriveTheSupply) {
    testsupport::WriteFile(ConfigPath(), "[supply]\r\nname=main\r\ndriver=ka\r\n");
    // An empty refusal list means both keys were taken as written.
    EXPECT_TRUE(LoadSupplySettings().empty());
    EXPECT_EQ(Supply.name, "main");
    EXPECT_EQ(Supply.driver, "ka");

    // A blank in the name refuses the name alone. The name falls back to empty, which stands for
    // the port-or-address default, and the driver still loads.
    testsupport::WriteFile(ConfigPath(), "[supply]\r\nname=main supply\r\ndriver=ka\r\n");
    std::vector<SettingsRefusal> refusals = LoadSupplySettings();
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].key, "name");
    EXPECT_EQ(refusals[0].instead, "以默认名称（端口名或地址）称呼第一台电源");
    EXPECT_EQ(Supply.name, "");
    EXPECT_EQ(Supply.driver, "ka");

    // An unknown driver is refused and falls back to psu, while the valid name is kept.
    testsupport::WriteFile(ConfigPath(), "[supply]\r\nname=main\r\ndriver=xyz\r\n");
    refusals = LoadSupplySettings();
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].key, "driver");
    EXPECT_EQ(Supply.name, "main");
    EXPECT_EQ(Supply.driver, "psu");
}

class BenchFileOnDisk : public testsupport::SettingsFixture {
protected:
    // bench.ini lives in the fixture's temporary directory.
    std::string BenchPath() const { return dir.Path() + "bench.ini"; }
};

// A missing bench.ini is simply an empty bench with no refusal.
TEST_F(BenchFileOnDisk, AMissingFileIsAnEmptyBenchAndAnUnreadableOneIsRefused) {
    BenchRead read = LoadBench("COM3");
    EXPECT_TRUE(read.supplies.empty());
    EXPECT_TRUE(read.refusals.empty());

    // A directory where the file should be cannot be read as a file. The whole file is then
    // refused with one file-level refusal.
    fs::create_directory(BenchPath());
    read = LoadBench("COM3");
    EXPECT_TRUE(read.supplies.empty());
    ASSERT_EQ(read.refusals.size(), 1u);
    // A file-level refusal is described in a short form that names only the file and the
    // consequence.
    EXPECT_EQ(DescribeRefusal(read.refusals[0]), "bench.ini：无法读取，不驱动其中的电源。");
}

TEST_F(BenchFileOnDisk, AnUnreadableFileOrAFailedSaveIsSaidInEnglishWhereEnglishIsChosen) {
    testsupport::LanguageScope english(Language::English);
    fs::create_directory(BenchPath());
    const BenchRead read = LoadBench("COM3");
    ASSERT_EQ(read.refusals.size(), 1u);
    EXPECT_EQ(DescribeRefusal(read.refusals[0]),
              "bench.ini: cannot be read; none of its supplies is driven.");
    // A directory where the file belongs cannot be replaced by the file.
    std::string why;
    // The save over the directory fails. why names the path and a system error and states that the
    // file stays unchanged.
    ASSERT_FALSE(SaveBench({}, why));
    EXPECT_TRUE(why.starts_with("Cannot write " + BenchPath() + " (system error ")) << why;
    EXPECT_TRUE(why.ends_with("); the file stays as it was")) << why;
}

TEST_F(BenchFileOnDisk, SaveReplacesTheWholeFileAndLoadReadsItBack) {
    testsupport::WriteFile(BenchPath(), kGood + "[supply 3]\r\nname=old\r\nport=COM9\r\n");
    const std::vector<BenchSupply> supplies = {
        Supplied("load", "", "tcp:h:5025", 9600, "scpi", {}, 1)};
    std::string why;
    // The old file's two sections are replaced by exactly BenchText's output, not merged with it.
    ASSERT_TRUE(SaveBench(supplies, why)) << why;
    EXPECT_EQ(testsupport::ReadFile(BenchPath()), BenchText(supplies));
    // One entry in the directory afterwards means no temporary file was left beside bench.ini.
    EXPECT_EQ(testsupport::CountEntries(dir.Path()), 1u);
    const BenchRead read = LoadBench("COM3");
    ASSERT_EQ(read.supplies.size(), 1u);
    ExpectSame(read.supplies[0], supplies[0]);
}

TEST_F(BenchFileOnDisk, ARefusedSaveSaysWhyAndLeavesTheFileAsItWas) {
    testsupport::WriteFile(BenchPath(), kGood);
    // Read-only, even for root.
    fs::permissions(BenchPath(),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    std::string why;
    // Saving the empty bench over a read-only file is refused. The Chinese reason starts with the
    // path and a system error, and both the file and the directory stay as they were.
    EXPECT_FALSE(SaveBench({}, why));
    EXPECT_EQ(why.rfind("无法写入 " + BenchPath() + "（系统错误 ", 0), 0u) << why;
    EXPECT_EQ(testsupport::ReadFile(BenchPath()), kGood);
    EXPECT_EQ(testsupport::CountEntries(dir.Path()), 1u);

    // Pointing AppDir at a directory that does not exist also makes SaveBench fail, so the save
    // depends on where AppDir points.
    AppDir = dir.Path() + "gone/";
    EXPECT_FALSE(SaveBench({}, why));
}

} // namespace

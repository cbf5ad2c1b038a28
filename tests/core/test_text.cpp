/*
 * Checks the message catalogues and language handling. Every TextId must have exactly one Chinese
 * and one English text, with matching placeholders in every singular|plural form. The core's
 * sources may hold Chinese only in the Catalogue files. The tests also cover how placeholders and
 * lists are filled in each language, how the system's locale list picks a language, and how the
 * [ui] language setting is read or refused.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "common/Text.h"
#include "common/TextUtil.h"
#include "support/Language.h"
#include "support/SettingsFixture.h"

namespace {

using testsupport::HasCjk;
using testsupport::LanguageScope;

// The placeholders of a text ("%1", "%2"…), each form of a singular|plural text apart.
std::multiset<char> Placeholders(std::string_view text) {
    // A "%%" is skipped as an escaped percent, so in "%%1" the 1 is not counted. For "%1 of %2%%"
    // the result is {'1','2'}. The loop needs a following character, so a "%" at the very end is
    // ignored.
    std::multiset<char> found;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '%' && text[i + 1] == '%')
            ++i;
        else if (text[i] == '%' && text[i + 1] >= '1' && text[i + 1] <= '9')
            found.insert(text[i + 1]);
    }
    return found;
}

// Splits at the first '|' only: "file|files" gives two forms, and a text without a bar gives one.
std::vector<std::string_view> Forms(std::string_view text) {
    const std::size_t bar = text.find('|');
    if (bar == std::string_view::npos)
        return {text};
    return {text.substr(0, bar), text.substr(bar + 1)};
}

// The table is indexed by TextId, with one slot per identifier up to Count. A second entry for a
// slot is reported, and an identifier without an entry stays nullptr for the caller to catch.
std::vector<const char*> TextsById(const std::vector<CatalogueEntry>& catalogue) {
    std::vector<const char*> texts(static_cast<std::size_t>(TextId::Count), nullptr);
    for (const CatalogueEntry& entry : catalogue) {
        EXPECT_EQ(texts[static_cast<std::size_t>(entry.id)], nullptr)
            << "identifier " << static_cast<int>(entry.id) << " has two texts";
        texts[static_cast<std::size_t>(entry.id)] = entry.text;
    }
    return texts;
}

} // namespace

// The Chinese text's placeholders are the reference. Each form in either language must use the
// same distinct digits, though a digit may repeat. English texts must hold no CJK at all.
TEST(Catalogue, EveryIdentifierHasATextInEachLanguageWithTheSamePlaceholders) {
    const std::vector<const char*> chinese = TextsById(ChineseCatalogue());
    const std::vector<const char*> english = TextsById(EnglishCatalogue());
    for (std::size_t id = 0; id < chinese.size(); ++id) {
        SCOPED_TRACE("identifier " + std::to_string(id));
        ASSERT_NE(chinese[id], nullptr);
        ASSERT_NE(english[id], nullptr);
        const std::multiset<char> expected = Placeholders(chinese[id]);
        std::set<char> distinct(expected.begin(), expected.end());
        for (std::string_view form : Forms(english[id])) {
            const std::multiset<char> inForm = Placeholders(form);
            EXPECT_EQ(std::set<char>(inForm.begin(), inForm.end()), distinct) << english[id];
        }
        for (std::string_view form : Forms(chinese[id])) {
            const std::multiset<char> inForm = Placeholders(form);
            EXPECT_EQ(std::set<char>(inForm.begin(), inForm.end()), distinct) << chinese[id];
        }
        EXPECT_FALSE(HasCjk(english[id])) << english[id];
    }
}

// Every sentence of the core comes from the catalogue: a Chinese character anywhere else in the
// core's sources (a message, a comment) is a text that English would not translate.
TEST(Catalogue, NoCoreSourceHoldsChineseOutsideTheCatalogue) {
#ifndef PSU_CORE_SOURCE_DIR
    GTEST_SKIP() << "the sources are read by the build for this system only";
#else
    namespace fs = std::filesystem;
    const std::vector<std::string> coreFolders{"platform", "common",  "protocol", "drivers",
                                               "worker",   "publish", "record",   "review",
                                               "sequence", "session", "station",  "scpi"};
    std::vector<std::string> offenders;
    std::size_t sourcesRead = 0;
    for (const std::string& folder : coreFolders) {
        for (const fs::directory_entry& entry :
             fs::directory_iterator(fs::path(PSU_CORE_SOURCE_DIR) / folder)) {
            const std::string name = entry.path().filename().string();
            // Files whose names start with "Catalogue" hold the Chinese texts on purpose, so they
            // are the only ones skipped.
            if (name.rfind("Catalogue", 0) == 0)
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string content{std::istreambuf_iterator<char>(in), {}};
            ++sourcesRead;
            if (HasCjk(content))
                offenders.push_back(folder + "/" + name);
        }
    }
    // Requiring more than 100 files read keeps the test from passing with nothing checked if the
    // source path is wrong.
    EXPECT_GT(sourcesRead, 100u);
    EXPECT_EQ(offenders, std::vector<std::string>{});
#endif
}

TEST(Catalogue, FillsPlaceholdersInTheChosenLanguage) {
    LanguageScope english(Language::English);
    EXPECT_EQ(Text(TextId::LinkDeviceMissing, {"/dev/ttyUSB7"}),
              "The serial device does not exist: /dev/ttyUSB7.");
    EXPECT_EQ(ListText({"dut", "heater", "bias"}), "dut, heater, bias");
    // In Chinese the list separator becomes "、", and an empty list gives "".
    SetLanguage(Language::Chinese);
    EXPECT_EQ(Text(TextId::LinkDeviceMissing, {"/dev/ttyUSB7"}), "串口设备不存在：/dev/ttyUSB7。");
    EXPECT_EQ(ListText({"dut", "heater"}), "dut、heater");
    EXPECT_EQ(ListText({}), "");
    // An argument holding "%1" is not filled again.
    EXPECT_EQ(Text(TextId::SystemError, {"%1"}), "系统错误 %1");
}

// The first system locale that is English or Chinese decides, so "de_DE.UTF-8" followed by "en_US"
// gives English. A list with neither, "C", or an empty list gives Chinese.
TEST(Catalogue, ChoosesTheSystemsLanguageWhereItIsOneOfOurs) {
    const struct {
        std::vector<std::string> system;
        Language expected;
    } cases[] = {
        {{"en_GB.UTF-8"}, Language::English},
        {{"en-US"}, Language::English},
        {{"zh-Hans-CN"}, Language::Chinese},
        {{"de_DE.UTF-8", "en_US"}, Language::English},
        {{"fr_FR"}, Language::Chinese},
        {{"C"}, Language::Chinese},
        {{}, Language::Chinese},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LanguageOfSystem(c.system), c.expected) << (c.system.empty() ? "" : c.system[0]);
}

namespace {
using LanguageSettingTest = testsupport::SettingsFixture;
}

// An empty value and "zh" give Chinese without a refusal, and "en" matches whatever its case. Any
// other value gives Chinese plus exactly one refusal, whose description quotes the file, section,
// key and the value as written. "system" is accepted without a refusal.
TEST_F(LanguageSettingTest, ReadsZhEnAndRefusesAnythingElseAsChinese) {
    const struct {
        const char* written;
        Language expected;
        bool refused;
    } cases[] = {
        {"", Language::Chinese, false},   {"zh", Language::Chinese, false},
        {"en", Language::English, false}, {"EN", Language::English, false},
        {"fr", Language::Chinese, true},  {"english", Language::Chinese, true},
    };
    for (const auto& c : cases) {
        testsupport::WriteFile(ConfigPath(), std::string("[ui]\r\nlanguage=") + c.written + "\r\n");
        const LanguageSetting setting = LoadLanguageSetting();
        EXPECT_EQ(setting.language, c.expected) << c.written;
        ASSERT_EQ(setting.refusals.size(), c.refused ? 1u : 0u) << c.written;
        if (c.refused) {
            EXPECT_EQ(DescribeRefusal(setting.refusals[0]),
                      std::string("config.ini [ui] language=") + c.written +
                          "：只能是 zh、en 或 system，界面使用中文。");
        }
    }
    testsupport::WriteFile(ConfigPath(), "[ui]\r\nlanguage=system\r\n");
    EXPECT_EQ(LoadLanguageSetting().refusals.size(), 0u);
}

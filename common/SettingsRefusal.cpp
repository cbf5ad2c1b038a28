/*
 * Reads one INI section, from a file or from text already read, and turns values it cannot use
 * into SettingsRefusal records rather than errors. The typed readers fetch text through Value and,
 * on a bad value, call Refuse, which stamps the reader's section, fallback and file name on each
 * record; TakeRefusals hands them all over once reading is done.
 */
#include "common/SettingsRefusal.h"

#include "common/ProfileFile.h"
#include "common/Text.h"
#include "common/TextUtil.h"
#include "common/uCheckAll.h"

std::string DescribeRefusal(const SettingsRefusal& refusal) {
    if (refusal.section.empty())
        return Text(TextId::RefusalOfFile, {refusal.file, refusal.why, refusal.instead});
    return Text(TextId::RefusalOfValue, {refusal.file, refusal.section, refusal.key, refusal.value,
                                         refusal.why, refusal.instead});
}

SettingsSectionReader::SettingsSectionReader(const std::string& iniFile, std::string section,
                                             std::string instead)
    : iniFile_(iniFile), section_(std::move(section)), instead_(std::move(instead)) {}

SettingsSectionReader::SettingsSectionReader(std::string_view content, std::string section,
                                             std::string instead, std::string fileName)
    : content_(std::string(content)), section_(std::move(section)), instead_(std::move(instead)),
      fileName_(std::move(fileName)) {}

std::string SettingsSectionReader::Value(const char* key) const {
    // Text, when given, is read instead of any file; a missing key and a key written empty both
    // come back empty, so every reader treats them alike.
    if (content_)
        return ProfileRead(*content_, section_, key).value_or("");
    return IniReadString(iniFile_, section_, key, "");
}

void SettingsSectionReader::Refuse(const std::string& key, const std::string& value,
                                   const std::string& why) {
    refusals_.push_back({section_, key, value, why, instead_, fileName_});
}

bool SettingsSectionReader::Switch(const char* key, bool byDefault) {
    const std::string value = Value(key);
    if (value.empty())
        return byDefault;
    // A value such as "yes" is refused but still read, and it reads as false rather than as the
    // default.
    if (value != "0" && value != "1")
        Refuse(key, value, Text(TextId::SettingNotZeroOrOne));
    return value == "1";
}

std::optional<int> SettingsSectionReader::WholeNumber(const char* key, int min, int max,
                                                      const std::string& why) {
    const std::string text = Value(key);
    if (text.empty())
        return std::nullopt;
    int32_t value = 0;
    // Hexadecimal forms pass too: with 1 to 65535, "0x50" gives 80, while "1883x" or "70000" is
    // refused and reads as missing.
    if (TryTextToInt(text, value) && value >= min && value <= max)
        return value;
    Refuse(key, text, why);
    return std::nullopt;
}

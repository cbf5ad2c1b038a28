#include "common/SettingsRefusal.h"

#include "common/uCheckAll.h"

std::string DescribeRefusal(const SettingsRefusal& refusal) {
    return refusal.file + " [" + refusal.section + "] " + refusal.key + "=" + refusal.value + "：" +
           refusal.why + "，" + refusal.instead + "。";
}

SettingsSectionReader::SettingsSectionReader(const std::string& iniFile, std::string section,
                                             std::string instead)
    : iniFile_(iniFile), section_(std::move(section)), instead_(std::move(instead)) {}

std::string SettingsSectionReader::Value(const char* key) const {
    return IniReadString(iniFile_, section_, key, "");
}

void SettingsSectionReader::Refuse(const std::string& key, const std::string& value,
                                   const std::string& why) {
    refusals_.push_back({section_, key, value, why, instead_});
}

bool SettingsSectionReader::Switch(const char* key, bool byDefault) {
    const std::string value = Value(key);
    if (value.empty())
        return byDefault;
    if (value != "0" && value != "1")
        Refuse(key, value, "只能是 0 或 1");
    return value == "1";
}

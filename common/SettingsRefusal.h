#pragma once
// A value of config.ini that the program refuses, and what it does instead. Every settings reader
// returns its refusals as data, so that the window can show them all in one box at start-up and
// standard error gets one line each.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SettingsRefusal {
    std::string section; // "mqtt"
    std::string key;     // "port"
    std::string value;   // as written ("1883x"); a password is never repeated here
    std::string why;     // "is not a port number from 1 to 65535", in the chosen language
    std::string instead; // "nothing is published over MQTT"
    std::string file = "config.ini";
};

// "config.ini [mqtt] port=1883x: is not a port number from 1 to 65535; nothing is published over
// MQTT." in the chosen language; a refusal of the whole file (no section) names the file alone.
std::string DescribeRefusal(const SettingsRefusal& refusal);

// One section's values as written, and every refusal met while reading them; each refusal says
// the same thing instead.
class SettingsSectionReader {
public:
    SettingsSectionReader(const std::string& iniFile, std::string section, std::string instead);
    // The same over a file's text already read; its refusals name that file ("bench.ini").
    SettingsSectionReader(std::string_view content, std::string section, std::string instead,
                          std::string fileName);

    std::string Value(const char* key) const;
    void Refuse(const std::string& key, const std::string& value, const std::string& why);
    // "0" or "1", or the default when absent; anything else is refused and reads as 0.
    bool Switch(const char* key, bool byDefault);
    // A whole number from min to max; anything else is refused (why), and empty like a missing key.
    std::optional<int> WholeNumber(const char* key, int min, int max, const std::string& why);

    std::vector<SettingsRefusal> TakeRefusals() { return std::move(refusals_); }

private:
    const std::string iniFile_;
    const std::optional<std::string> content_;
    const std::string section_, instead_, fileName_ = "config.ini";
    std::vector<SettingsRefusal> refusals_;
};

#pragma once
// A value of config.ini that the program refuses, and what it does instead. Every settings reader
// returns its refusals as data, so that the window can show them all in one box at start-up and
// standard error gets one line each.

#include <string>

struct SettingsRefusal {
    std::string section; // "mqtt"
    std::string key;     // "port"
    std::string value;   // as written ("1883x"); a password is never repeated here
    std::string why;     // "不是 1 到 65535 之间的端口号"
    std::string instead; // "不发布 MQTT 消息"
};

// "config.ini [mqtt] port=1883x：不是 1 到 65535 之间的端口号，不发布 MQTT 消息。"
std::string DescribeRefusal(const SettingsRefusal& refusal);

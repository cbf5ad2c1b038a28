#include "common/SettingsRefusal.h"

std::string DescribeRefusal(const SettingsRefusal& refusal) {
    return "config.ini [" + refusal.section + "] " + refusal.key + "=" + refusal.value + "：" +
           refusal.why + "，" + refusal.instead + "。";
}

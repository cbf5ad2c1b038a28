#include "drivers/SupplySettings.h"

#include <algorithm>

#include "common/uCheckAll.h"
#include "drivers/PsuDriver.h"

SupplySettings Supply;

namespace {

const char* const kSection = "supply";
const char* const kInstead = "按本程序自己的协议（psu）连接";

std::string JoinNames() {
    std::string joined;
    for (const std::string& name : DriverNames())
        joined += (joined.empty() ? "" : "、") + name;
    return joined;
}

} // namespace

std::vector<std::string> DriverNames() {
    return {"psu"};
}

std::vector<SettingsRefusal> LoadSupplySettings() {
    Supply = SupplySettings{};
    const std::string iniFile = AppDir + "config.ini";
    SettingsSectionReader reader(iniFile, kSection, kInstead);
    const std::string driver = reader.Value("driver");
    const std::vector<std::string> names = DriverNames();
    if (std::find(names.begin(), names.end(), driver) != names.end())
        Supply.driver = driver;
    else if (!driver.empty())
        reader.Refuse("driver", driver, "不是已知的驱动（" + JoinNames() + "）");
    std::vector<SettingsRefusal> refusals = reader.TakeRefusals();
    for (const SettingsRefusal& refusal : refusals)
        WriteConsoleLine(DescribeRefusal(refusal));
    return refusals;
}

namespace drivers {

std::shared_ptr<ISupplyDriver> MakeDriver(const SupplySettings&, const std::string& pollLine) {
    return std::make_shared<PsuDriver>(pollLine);
}

} // namespace drivers

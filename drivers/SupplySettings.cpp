#include "drivers/SupplySettings.h"

#include <algorithm>

#include "common/TextUtil.h"
#include "common/uCheckAll.h"
#include "drivers/BenchFile.h"
#include "drivers/DpsDriver.h"
#include "drivers/HcsDriver.h"
#include "drivers/KaDriver.h"
#include "drivers/PsuDriver.h"
#include "drivers/ScpiDriver.h"
#include "drivers/SerialLink.h"
#include "drivers/TcpLink.h"

SupplySettings Supply;

namespace {

const char* const kSection = "supply";
const char* const kInstead = "按本程序自己的协议（psu）连接";
const char* const kDefaultName = "以默认名称（端口名或地址）称呼第一台电源";

std::string JoinNames() {
    std::string joined;
    for (const DriverEntry& entry : DriverEntries())
        joined += (joined.empty() ? "" : "、") + entry.name;
    return joined;
}

bool KnownDriver(const std::string& name) {
    const std::vector<DriverEntry>& entries = DriverEntries();
    return std::any_of(entries.begin(), entries.end(),
                       [&](const DriverEntry& entry) { return entry.name == name; });
}

std::string ReadAddress(SettingsSectionReader& reader) {
    const std::string text = reader.Value("address");
    if (!text.empty() && !drivers::ParseTcpAddress(text))
        reader.Refuse("address", text,
                      "不是 tcp:主机:端口 的形式（端口 1 到 65535；IPv6 地址写在方括号中，如 "
                      "tcp:[::1]:5025）");
    return text;
}

} // namespace

const std::vector<DriverEntry>& DriverEntries() {
    static const std::vector<DriverEntry> entries = {
        {"psu", "本程序自己的电源协议（不设 driver= 时）"},
        {"scpi", "SCPI 电源：*IDN?、SOUR:VOLT、MEAS:VOLT?、OUTP ON…；串口或 address=tcp:主机:端口"},
        {"ka", "KA3005P 式电源（KA/KD 系列及其贴牌）：无结束符的 ASCII 命令，以停顿分隔"},
        {"hcs", "HCS-3xxx 式电源：以 CR 结尾的命令，应答以 OK 结束；SOUT0 为打开输出"},
        {"dps",
         "Modbus-RTU 寄存器电源（DPS/DPH 系列、RD60xx 系列）：功能码 03/06/16、CRC-16；从站地址 "
         "slave=（默认 1）"},
        {"auto", "先发 *IDN?，按应答选择上面的驱动；无人认领时再按 ka、hcs 的方式询问，最后用 "
                 "Modbus 读型号寄存器（dps）"},
    };
    return entries;
}

SupplySettings ReadSupplyKeys(SettingsSectionReader& reader) {
    SupplySettings settings;
    const std::string driver = reader.Value("driver");
    if (KnownDriver(driver))
        settings.driver = driver;
    else if (!driver.empty())
        reader.Refuse("driver", driver, "不是已知的驱动（" + JoinNames() + "）");
    settings.channel = reader.WholeNumber(
        "channel", 1, kMaxChannel, "不是 1 到 " + std::to_string(kMaxChannel) + " 之间的通道号");
    settings.slave =
        reader
            .WholeNumber("slave", 1, kMaxSlave,
                         "不是 1 到 " + std::to_string(kMaxSlave) + " 之间的 Modbus 从站地址")
            .value_or(settings.slave);
    settings.address = ReadAddress(reader);
    return settings;
}

std::vector<SettingsRefusal> LoadSupplySettings() {
    const std::string iniFile = AppDir + "config.ini";
    SettingsSectionReader reader(iniFile, kSection, kInstead);
    Supply = ReadSupplyKeys(reader);
    std::vector<SettingsRefusal> refusals = reader.TakeRefusals();
    if (!refusals.empty())
        Supply = SupplySettings{};
    // The name only labels the supply: a bad one costs the name, never the driver that works.
    SettingsSectionReader nameReader(iniFile, kSection, kDefaultName);
    const std::string name = nameReader.Value("name");
    const std::string why = name.empty() ? "" : NameRefusal(name, {});
    if (why.empty())
        Supply.name = name;
    else
        nameReader.Refuse("name", name, why);
    for (SettingsRefusal& refusal : nameReader.TakeRefusals())
        refusals.push_back(std::move(refusal));
    for (const SettingsRefusal& refusal : refusals)
        WriteConsoleLine(DescribeRefusal(refusal));
    return refusals;
}

namespace drivers {

std::shared_ptr<ISupplyDriver> MakeDriver(const SupplySettings& settings,
                                          const std::string& pollLine) {
    if (settings.driver == "scpi")
        return std::make_shared<ScpiDriver>(settings.channel);
    if (settings.driver == "dps")
        return std::make_shared<DpsDriver>(std::uint8_t(settings.slave));
    if (settings.driver == "ka")
        return std::make_shared<KaDriver>(settings.channel.value_or(1));
    if (settings.driver == "hcs")
        return std::make_shared<HcsDriver>();
    return std::make_shared<PsuDriver>(pollLine);
}

std::shared_ptr<ILink> MakeLink(const std::string& target, const std::string& baudRateText) {
    if (const std::optional<TcpAddress> address = ParseTcpAddress(target))
        return std::make_shared<TcpLink>(address->host, address->port);
    return std::make_shared<SerialLink>(target, baudRateText);
}

} // namespace drivers

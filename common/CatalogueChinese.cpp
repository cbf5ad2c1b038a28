// The core's sentences in Chinese: the program's own language and the default.
#include "common/Text.h"

// The table is built once, on the first call, as a function-local static, so the returned
// reference lives as long as the program and the first construction is thread-safe in C++11. Each
// entry pairs a TextId with its sentence; %1, %2 and so on are numbered places for values, which a
// translation may reorder but must all keep.
const std::vector<CatalogueEntry>& ChineseCatalogue() {
    // Entries follow the same TextId order as the English table. The separator is the ideographic
    // comma with no space, where English uses a comma and a space.
    static const std::vector<CatalogueEntry> catalogue{
        {TextId::ListSeparator, "、"},

        // common: the link
        {TextId::LinkNetworkOpenFailed, "无法连接 %1：%2。"},
        {TextId::LinkNetworkLost, "等待应答时连接断开。"},
        {TextId::LinkFine, "通信正常。"},
        {TextId::LinkNoPort, "未选择串口。"},
        {TextId::LinkNoDeviceForPort, "该串口号没有对应的设备。"},
        {TextId::LinkDeviceMissing, "串口设备不存在：%1。"},
        {TextId::LinkPortBusy, "串口已被其他程序占用。"},
        {TextId::LinkAccessDenied, "没有打开串口设备的权限：%1。"},
        {TextId::LinkSettingsRefused, "串口不接受通信设置（波特率 %1）。"},
        {TextId::LinkOpenFailed, "无法打开串口：%1。"},
        {TextId::LinkSendFailed, "命令未能完整发出。"},
        {TextId::LinkNoReply, "1 秒内没有收到完整的应答。"},
        {TextId::LinkPortLost, "等待应答时串口设备断开。"},
        {TextId::ConnectRefused, "对方拒绝连接（该端口没有服务）"},
        {TextId::ConnectTimedOut, "1 秒内未能连接"},
        {TextId::ConnectHostUnreachable, "找不到该主机，或无法到达"},
        {TextId::ConnectNetworkUnreachable, "网络不可达"},
        {TextId::SystemError, "系统错误 %1"},

        // common: settings and logs
        {TextId::RefusalOfValue, "%1 [%2] %3=%4：%5，%6。"},
        {TextId::RefusalOfFile, "%1：%2，%3。"},
        {TextId::SettingNotZeroOrOne, "只能是 0 或 1"},
        {TextId::SettingNotWholeNumber, "不是整数"},
        {TextId::RecordingStaysOn, "记录保持开启"},
        {TextId::LanguageNotOurs, "只能是 zh、en 或 system"},
        {TextId::LanguageStaysChinese, "界面使用中文"},
        {TextId::LogDirectoryFailed, "无法写入日志：无法创建目录 %1：%2"},
        {TextId::LogNameTakenByFile, "同名文件已存在"},
        {TextId::LogFileFailed, "无法写入日志：无法写入文件 %1"},

        // scpi
        {TextId::ScpiServerStaysOff, "不开启 SCPI 服务"},
        {TextId::ScpiListenNotHostPort, "不是 主机:端口（端口 0 到 65535）"},
        {TextId::ScpiAllowNotAddress, "%1 不是地址，也不是 地址/前缀 形式的网段"},
        {TextId::ScpiClientsOutOfRange, "不是 1 到 64 的整数"},
        {TextId::ScpiListening, "SCPI 服务在 %1 端口 %2 上等待连接"},
        {TextId::ScpiListenFailed, "SCPI 服务无法在 %1 端口 %2 上监听：%3"},
        {TextId::ScpiClientRefused, "SCPI：拒绝来自 %1 的连接（不在 allow= 之列）"},
        {TextId::ScpiClientsFull, "SCPI：拒绝来自 %1 的连接（已有 %2 个客户端）"},
    };
    // Callers get the same vector on every call; nothing here adds to it or changes it.
    return catalogue;
}

#include "StationOptions.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

#include "drivers/SupplySettings.h"

namespace {

int PositiveCount(const char* name, const std::string& value) {
    int count = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
    if (error != std::errc() || end != value.data() + value.size() || count < 1)
        throw UsageError(std::string("选项 ") + name + " 须为正整数：" + value);
    return count;
}

OnFail OnFailChoice(const std::string& value) {
    if (value == "stop")
        return OnFail::Stop;
    if (value == "continue")
        return OnFail::Continue;
    throw UsageError("选项 --on-fail 须为 stop 或 continue：" + value);
}

RecordingTime TimeChoice(const char* name, const std::string& value) {
    if (const std::optional<RecordingTime> time = ParseRecordingTime(value))
        return *time;
    throw UsageError(std::string("选项 ") + name +
                     " 须为 ISO 8601 时间（如 2026-12-11T14:03:28）：" + value);
}

struct OptionRow {
    std::string_view name;     // "--help"
    std::string_view argument; // empty for a flag; "FILE" for an option with a value
    std::string_view description;
    void (*apply)(StationOptions& options, const std::string& value);
};

constexpr OptionRow kOptions[] = {
    {"--help", "", "显示本说明并退出",
     [](StationOptions& options, const std::string&) { options.help = true; }},
    {"--version", "", "显示版本并退出",
     [](StationOptions& options, const std::string&) { options.version = true; }},
    {"--sequence", "FILE",
     "运行该测试序列一次，写出报告后退出（退出码 0 合格，1 不合格，2 未能完成）",
     [](StationOptions& options, const std::string& value) { options.sequenceFile = value; }},
    {"--unit", "SERIAL", "被测件的序列号，用于报告（与 --sequence 同用）",
     [](StationOptions& options, const std::string& value) { options.unit = value; }},
    {"--supply", "NAME", "在 bench.ini 中该名称的电源上运行（与 --sequence 同用；默认第一台）",
     [](StationOptions& options, const std::string& value) { options.supplyName = value; }},
    {"--operator", "NAME", "操作员姓名，用于报告（与 --sequence 同用）",
     [](StationOptions& options, const std::string& value) { options.operatorName = value; }},
    {"--repeat", "N", "整个序列重复 N 次（默认 1；步骤数乘以重复次数至多 1000000）",
     [](StationOptions& options, const std::string& value) {
         options.sequence.repeat = PositiveCount("--repeat", value);
     }},
    {"--on-fail", "stop|continue", "超限时：stop 输出归零并结束（默认），continue 继续",
     [](StationOptions& options, const std::string& value) {
         options.sequence.onFail = OnFailChoice(value);
     }},
    {"--summary", "FILE", "以 JSON 输出该记录文件的统计（时段见 --from、--to）后退出",
     [](StationOptions& options, const std::string& value) { options.summaryFile = value; }},
    {"--from", "TIME", "统计自该时刻起（与 --summary 同用；默认文件开头）",
     [](StationOptions& options, const std::string& value) {
         options.from = TimeChoice("--from", value);
     }},
    {"--to", "TIME", "统计至该时刻止（与 --summary 同用；默认文件末尾）",
     [](StationOptions& options, const std::string& value) {
         options.to = TimeChoice("--to", value);
     }},
    {"--export", "FILE",
     "另将该时段的行写入 FILE，设备信息写入其旁同名的 .ini（与 --summary 同用）",
     [](StationOptions& options, const std::string& value) { options.exportFile = value; }},
};

// CLI11 starts a message about an option with the option's name, without its dashes for a flag
// ("help was given a disallowed flag override", "--sequence: 1 required FILE missing").
const OptionRow* Named(const std::string& message) {
    for (const OptionRow& row : kOptions) {
        const std::string_view bare = row.name.substr(2);
        for (const std::string_view name : {row.name, bare})
            if (message.compare(0, name.size(), name) == 0 &&
                (message.size() == name.size() || message[name.size()] == ':' ||
                 message[name.size()] == ' '))
                return &row;
    }
    return nullptr;
}

// The one kind of mismatch for each kind of option: a value given to a flag, none to an option
// that takes one.
UsageError Mismatch(const CLI::ArgumentMismatch& error) {
    const OptionRow* row = Named(error.what());
    if (!row)
        return UsageError(error.what());
    if (row->argument.empty())
        return UsageError("选项 " + std::string(row->name) + " 不带值");
    return UsageError("选项 " + std::string(row->name) + " 缺少值 " + std::string(row->argument));
}

// Every row as CLI11 parses it: "--name value" or "--name=value", the last one given counting.
void Declare(CLI::App& app, StationOptions& options) {
    app.set_help_flag(); // --help is ours, with our usage text
    app.allow_extras();  // said as unknown, in our words
    for (const OptionRow& row : kOptions) {
        const auto apply = [&options, &row](const std::string& value) {
            row.apply(options, value);
        };
        if (row.argument.empty()) {
            app.add_flag_callback(std::string(row.name), [apply] { apply(""); })
                ->disable_flag_override();
        } else {
            app.add_option_function<std::string>(std::string(row.name), apply)
                ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        }
    }
}

} // namespace

StationOptions ParseStationOptions(int argc, const char* const* argv) {
    StationOptions options;
    CLI::App app;
    Declare(app, options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ArgumentMismatch& error) {
        throw Mismatch(error);
    } catch (const CLI::ParseError& error) {
        throw UsageError(error.what());
    }
    if (const std::vector<std::string> unknown = app.remaining(); !unknown.empty())
        throw UsageError("未知选项：" + unknown.front());
    const bool sequenceChoices = !options.unit.empty() || !options.operatorName.empty() ||
                                 !options.supplyName.empty() || options.sequence.repeat != 1 ||
                                 options.sequence.onFail != OnFail::Stop;
    if (options.sequenceFile.empty() && sequenceChoices)
        throw UsageError(
            "选项 --unit、--supply、--operator、--repeat 和 --on-fail 须与 --sequence 同用");
    if (options.summaryFile.empty() && (options.from || options.to || !options.exportFile.empty()))
        throw UsageError("选项 --from、--to 和 --export 须与 --summary 同用");
    return options;
}

std::string StationUsage() {
    std::string text =
        "用法：psu-station [选项]\n"
        "\n"
        "无窗口的采集站。设置取自本程序所在文件夹的 config.ini：串口与速率（[com Info]）、\n"
        "电源驱动（[supply]）、记录（[record]）和 MQTT 发布（[mqtt]）；本程序只读取，从不写入\n"
        "该文件。日志写入 Log/，记录写入 "
        "Data/。启动后识别电源并持续采集；电源无应答时每隔几秒重试。\n"
        "SIGINT、SIGTERM（Windows：Ctrl+C、Ctrl+Break）使其正常结束，退出码 0。\n"
        "经 MQTT 的远程控制（[remote]）见 docs/REMOTE.md。\n"
        "\n"
        "选项：\n";
    for (const OptionRow& row : kOptions) {
        std::string left = "  " + std::string(row.name);
        if (!row.argument.empty())
            left += " " + std::string(row.argument);
        left.resize(std::max<std::size_t>(left.size() + 2, 24), ' ');
        text += left + std::string(row.description) + "\n";
    }
    text += "\n电源驱动（config.ini 的 [supply] driver=；多通道电源用 channel= 选通道）：\n";
    for (const DriverEntry& entry : DriverEntries()) {
        std::string left = "  " + entry.name;
        left.resize(24, ' ');
        text += left + entry.description + "\n";
    }
    return text;
}

std::string StationVersion() {
    return std::string("psu-station ") + PSU_VERSION;
}

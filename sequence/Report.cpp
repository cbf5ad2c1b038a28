#include "sequence/Report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/TextUtil.h"
#include "platform/Platform.h"
#include "record/CsvFormat.h"

namespace {

using nlohmann::json;

double Rounded(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

// Fixed decimals with "." whatever the locale.
std::string Fixed(double value, int decimals) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

json StatsJson(const ValueStats& stats) {
    if (stats.count == 0)
        return nullptr;
    return {{"min", Rounded(stats.min, 4)},
            {"max", Rounded(stats.max, 4)},
            {"mean", Rounded(stats.Mean(), 4)}};
}

json StepJson(const StepResult& step) {
    return {{"step", step.name},
            {"pass", step.pass},
            {"verdict", VerdictText(step.verdict)},
            {"seconds", Rounded(step.ended - step.started, 3)},
            {"voltage_V", StatsJson(step.volts)},
            {"current_A", StatsJson(step.amperes)},
            {"power_W", StatsJson(step.watts)},
            {"energy_Wh", Rounded(step.energyWh, 6)},
            {"charge_Ah", Rounded(step.chargeAh, 6)}};
}

std::string UnitOrDefault(const std::string& unit) {
    return unit.empty() ? std::string("unit") : unit;
}

// ---- HTML ------------------------------------------------------------------------------------

std::string Escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A chart of a few thousand points at most, whatever the run's length: each of kBuckets slices of
// time keeps its lowest and highest reading, so that no spike is lost.
constexpr std::size_t kBuckets = 1000;

std::vector<std::pair<double, double>> ChartPoints(const std::vector<RunSample>& samples,
                                                   float RunSample::*value) {
    std::vector<std::pair<double, double>> points;
    const std::size_t per = std::max<std::size_t>(1, samples.size() / kBuckets + 1);
    for (std::size_t first = 0; first < samples.size(); first += per) {
        const std::size_t last = std::min(samples.size(), first + per);
        const auto [low, high] = std::minmax_element(
            samples.begin() + first, samples.begin() + last,
            [value](const auto& a, const auto& b) { return a.*value < b.*value; });
        for (const auto it : low < high ? std::array{low, high} : std::array{high, low}) {
            points.emplace_back(it->seconds, (*it).*value);
            if (low == high)
                break;
        }
    }
    return points;
}

// A time axis label in the unit that suits the run's length.
std::string TimeTick(double seconds, double span) {
    if (span > 7200)
        return Fixed(seconds / 3600, 1) + " h";
    if (span > 300)
        return Fixed(seconds / 60, 1) + " min";
    return Fixed(seconds, 0) + " s";
}

std::string Svg(const SequenceResult& result, float RunSample::*value, const char* title,
                const char* unit, const char* colour) {
    constexpr double W = 760, H = 220, left = 56, right = 12, top = 24, bottom = 28;
    const auto points = ChartPoints(result.samples, value);
    double tMax = 1, yMax = 0;
    for (const auto& [t, y] : points) {
        tMax = std::max(tMax, t);
        yMax = std::max(yMax, y);
    }
    for (const StepResult& step : result.steps)
        tMax = std::max(tMax, step.ended);
    yMax = yMax > 0 ? yMax * 1.1 : 1;
    const auto X = [&](double t) { return left + (W - left - right) * t / tMax; };
    const auto Y = [&](double y) { return top + (H - top - bottom) * (1 - y / yMax); };
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + Fixed(W, 0) +
                      " " + Fixed(H, 0) + "\" width=\"" + Fixed(W, 0) + "\" height=\"" +
                      Fixed(H, 0) + "\" font-size=\"11\">";
    svg += "<text x=\"" + Fixed(left, 0) + "\" y=\"14\" font-weight=\"bold\">" + title + " (" +
           unit + ")</text>";
    svg += "<rect x=\"" + Fixed(left, 1) + "\" y=\"" + Fixed(top, 1) + "\" width=\"" +
           Fixed(W - left - right, 1) + "\" height=\"" + Fixed(H - top - bottom, 1) +
           "\" fill=\"none\" stroke=\"#999\"/>";
    for (int k = 0; k <= 4; ++k) {
        const double y = yMax * k / 4;
        svg += "<text x=\"" + Fixed(left - 4, 1) + "\" y=\"" + Fixed(Y(y) + 4, 1) +
               "\" text-anchor=\"end\">" + Fixed(y, 2) + "</text>";
        const double t = tMax * k / 4;
        svg += "<text x=\"" + Fixed(X(t), 1) + "\" y=\"" + Fixed(H - 10, 1) +
               "\" text-anchor=\"middle\">" + TimeTick(t, tMax) + "</text>";
    }
    // Where each step began, so that a reader finds a step on the chart.
    for (const StepResult& step : result.steps)
        svg += "<line x1=\"" + Fixed(X(step.started), 1) + "\" x2=\"" + Fixed(X(step.started), 1) +
               "\" y1=\"" + Fixed(top, 1) + "\" y2=\"" + Fixed(H - bottom, 1) +
               "\" stroke=\"#ccc\" stroke-dasharray=\"3,3\"/>";
    svg += "<polyline fill=\"none\" stroke=\"" + std::string(colour) +
           "\" stroke-width=\"1.2\" points=\"";
    for (const auto& [t, y] : points)
        svg += Fixed(X(t), 1) + "," + Fixed(Y(y), 1) + " ";
    svg += "\"/></svg>";
    return svg;
}

std::string Row(const std::string& name, const std::string& value) {
    return "<tr><th>" + name + "</th><td>" + value + "</td></tr>";
}

std::string StatsCell(const ValueStats& stats, int decimals) {
    if (stats.count == 0)
        return "<td>—</td>";
    return "<td>" + Fixed(stats.min, decimals) + " / " + Fixed(stats.Mean(), decimals) + " / " +
           Fixed(stats.max, decimals) + "</td>";
}

std::string Summary(const SequenceResult& result, const ReportContext& context) {
    std::string html = "<table class=\"summary\">";
    html += Row("被测件", Escaped(UnitOrDefault(context.unit)));
    html += Row("序列文件", Escaped(context.sequenceFile) + "<br><small>SHA-256 " +
                                context.sequenceSha256 + "</small>");
    html += Row("重复 / 失败时", std::to_string(context.options.repeat) + " / " +
                                     (context.options.onFail == OnFail::Stop ? "停止" : "继续"));
    html += Row("电源", Escaped(WireBytesToUtf8(context.supply.model)) + "，序列号 " +
                            Escaped(WireBytesToUtf8(context.supply.serialNumber)) + "，" +
                            Escaped(context.supply.portName));
    html += Row("开始", IsoLocalTime(result.started));
    html += Row("结束", IsoLocalTime(result.ended));
    html += Row("能量", Fixed(result.energyWh, 4) + " Wh");
    html += Row("电荷", Fixed(result.chargeAh, 4) + " Ah");
    if (result.failure)
        html += Row("失败", Escaped(result.failure->step) + "：" + result.failure->limit + " = " +
                                Fixed(result.failure->value, 3) + "（限值 " +
                                Fixed(result.failure->bound, 3) + "），" +
                                IsoLocalTime(result.failure->time));
    if (!result.abortReason.empty())
        html += Row("中止原因", result.abortReason);
    if (!context.recording.empty())
        html += Row("记录文件", Escaped(context.recording));
    return html + "</table>";
}

std::string StepsTable(const SequenceResult& result) {
    std::string html = "<table class=\"steps\"><tr><th>#</th><th>步骤</th><th>轮次</th>"
                       "<th>结论</th><th>秒</th><th>电压 V 最小/平均/最大</th>"
                       "<th>电流 A 最小/平均/最大</th><th>功率 W 最小/平均/最大</th>"
                       "<th>Wh</th><th>Ah</th></tr>";
    int number = 0;
    for (const StepResult& step : result.steps) {
        const char* verdict = VerdictText(step.verdict);
        html += "<tr class=\"" + std::string(verdict) + "\"><td>" + std::to_string(++number) +
                "</td><td>" + Escaped(step.name) + "</td><td>" + std::to_string(step.pass) +
                "</td><td>" + verdict + "</td><td>" + Fixed(step.ended - step.started, 1) +
                "</td>" + StatsCell(step.volts, 3) + StatsCell(step.amperes, 3) +
                StatsCell(step.watts, 3) + "<td>" + Fixed(step.energyWh, 4) + "</td><td>" +
                Fixed(step.chargeAh, 4) + "</td></tr>";
    }
    return html + "</table>";
}

const char* const kStyle =
    "<style>body{font-family:sans-serif;margin:24px;color:#222}"
    "h1{margin:0 0 8px}.verdict{font-size:48px;font-weight:bold;padding:4px 16px;"
    "display:inline-block;color:#fff}.PASS{background:#2e7d32}.FAIL{background:#c62828}"
    ".ABORTED{background:#ef6c00}table{border-collapse:collapse;margin:12px 0}"
    "th,td{border:1px solid #bbb;padding:3px 8px;text-align:left;font-size:13px}"
    "tr.PASS td,tr.FAIL td,tr.ABORTED td{background:none}tr.FAIL td{color:#c62828}"
    "svg{display:block;margin:8px 0}@media print{body{margin:8mm}}</style>";

bool Exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(platform::FilePath(path), error);
}

} // namespace

std::string ReportUnitName(const std::string& unit) {
    std::string name = unit.empty() ? std::string("unit") : unit;
    if (name.size() > kMaxUnitNameBytes) {
        std::size_t cut = kMaxUnitNameBytes;
        // Back to the first byte of a UTF-8 character.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    // The stem's own rule for a port name cleans the unit the same way.
    const std::string stem = RecordingStem(platform::LocalDateTime{}, name);
    return stem.substr(stem.find('_', stem.find('_') + 1) + 1);
}

std::string ReportJson(const SequenceResult& result, const ReportContext& context) {
    json steps = json::array();
    for (const StepResult& step : result.steps)
        steps.push_back(StepJson(step));
    json report = {
        {"verdict", VerdictText(result.verdict)},
        {"unit", UnitOrDefault(context.unit)},
        {"sequence",
         {{"file", context.sequenceFile},
          {"sha256", context.sequenceSha256},
          {"repeat", context.options.repeat},
          {"on_fail", context.options.onFail == OnFail::Stop ? "stop" : "continue"}}},
        {"supply",
         {{"model", WireBytesToUtf8(context.supply.model)},
          {"serial", WireBytesToUtf8(context.supply.serialNumber)},
          {"version", WireBytesToUtf8(context.supply.version)},
          {"port", context.supply.portName}}},
        {"started", IsoLocalTime(result.started)},
        {"ended", IsoLocalTime(result.ended)},
        {"energy_Wh", Rounded(result.energyWh, 6)},
        {"charge_Ah", Rounded(result.chargeAh, 6)},
        {"steps", steps},
        {"failure", nullptr},
        {"recording", context.recording.empty() ? json(nullptr) : json(context.recording)},
    };
    if (!result.abortReason.empty())
        report["aborted"] = result.abortReason;
    if (result.failure)
        report["failure"] = {{"step", result.failure->step},
                             {"limit", result.failure->limit},
                             {"value", Rounded(result.failure->value, 4)},
                             {"bound", result.failure->bound},
                             {"time", IsoLocalTime(result.failure->time)}};
    // Text from the operator or a file may not be UTF-8: it is replaced, never a failed report.
    return report.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string ReportHtml(const SequenceResult& result, const ReportContext& context) {
    const std::string verdict = VerdictText(result.verdict);
    std::string html = "<!DOCTYPE html>\n<html lang=\"zh\"><head><meta charset=\"utf-8\"><title>" +
                       Escaped(UnitOrDefault(context.unit)) + " " + verdict + "</title>" + kStyle +
                       "</head><body>";
    html += "<h1>测试报告</h1><div class=\"verdict " + verdict + "\">" + verdict + "</div>";
    html += Summary(result, context);
    html += Svg(result, &RunSample::volts, "电压", "V", "#1565c0");
    html += Svg(result, &RunSample::amperes, "电流", "A", "#c62828");
    html += StepsTable(result);
    return html + "</body></html>\n";
}

ReportFiles WriteReport(const std::string& base, const SequenceResult& result,
                        const ReportContext& context) {
    ReportFiles files;
    const std::string directory = RecordingDirectory(base, result.started);
    std::error_code error;
    std::filesystem::create_directories(platform::FilePath(directory), error);
    if (error) {
        files.problem = "无法创建报告目录 " + directory + "：" + error.message();
        return files;
    }
    const std::string stem =
        directory + RecordingStem(result.started, ReportUnitName(context.unit));
    std::string path = stem;
    for (int n = 2; Exists(path + ".json") || Exists(path + ".html"); ++n)
        path = stem + "_" + std::to_string(n);
    if (!platform::ReplaceFileAtomically(path + ".json", ReportJson(result, context)) ||
        !platform::ReplaceFileAtomically(path + ".html", ReportHtml(result, context))) {
        files.problem = "无法写入报告 " + path;
        return files;
    }
    files.json = path + ".json";
    files.html = path + ".html";
    return files;
}

/*
 * Builds a sequence run's report from a SequenceResult and its ReportContext in two forms: a JSON
 * document (ReportJson) and a printable HTML page (ReportHtml) with a summary table, voltage and
 * current charts drawn as inline SVG, a steps table and signature lines. Each step's time is split
 * at JudgedStart into a settle period and a judged period, and both forms use the same helpers for
 * that split, so they agree. Plan steps the run never reached are found by counting past the run's
 * results over every repeat. WriteReport saves both files in the recording directory for the run's
 * start, under a stem that neither file already uses.
 */
#include "sequence/Report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "common/Decimal.h"
#include "common/Text.h"
#include "common/TextUtil.h"
#include "platform/Platform.h"
#include "record/CsvFormat.h"

namespace {

using nlohmann::json;

// Scales by 10^decimals, rounds half away from zero and scales back. For example, 1.23456 at 4
// decimals becomes 12345.6, then 12346, then 1.2346.
double Rounded(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

// A period with no readings gives null rather than zeros, so a reader can tell "nothing measured"
// apart from a real 0.
json StatsJson(const ValueStats& stats) {
    if (stats.count == 0)
        return nullptr;
    return {{"min", Rounded(stats.min, 4)},
            {"max", Rounded(stats.max, 4)},
            {"mean", Rounded(stats.Mean(), 4)}};
}

// An absent value becomes JSON null, so every key is present in the report whether or not the file
// set it.
template <class T> json Optional(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

// The three quantities' figures of one part of a step, under the report's keys.
json PeriodJson(const PeriodStats& period) {
    return {{"voltage_V", StatsJson(period.volts)},
            {"current_A", StatsJson(period.amperes)},
            {"power_W", StatsJson(period.watts)}};
}

// Where the step's judged period begins, within the step: its end when it never began.
double JudgedStart(const StepResult& step) {
    // The start is clamped into the step. With started 10 and ended 20, a judgedFrom of 25 gives
    // 20 and a judgedFrom of 5 gives 10. With no judgedFrom the result is 20, so the judged period
    // is empty.
    return std::clamp(step.judgedFrom.value_or(step.ended), step.started, step.ended);
}

// Whether any of the step was judged: a reading at the judged period's first instant counts.
bool Judged(const StepResult& step) {
    // When judgedFrom is absent, JudgedStart equals ended, so the step counts as judged only if a
    // voltage reading landed in the judged period.
    return step.judged.volts.count > 0 || JudgedStart(step) < step.ended;
}

// What the file asked of a step: its setpoints and limits, beside what was measured.
json PlanJson(const SequenceStep& step) {
    // None of these keys (setpoints, notes, limits) clash with StepJson's own, so the update there
    // adds them and overwrites nothing. Power has only an upper limit.
    return {{"setpoints",
             {{"voltage_V", Optional(step.voltage)},
              {"current_A", Optional(step.current)},
              {"output", Optional(step.output)}}},
            {"notes", step.notes},
            {"limits",
             {{"v_min_V", Optional(step.limits.vMin)},
              {"v_max_V", Optional(step.limits.vMax)},
              {"i_min_A", Optional(step.limits.iMin)},
              {"i_max_A", Optional(step.limits.iMax)},
              {"p_max_W", Optional(step.limits.pMax)}}}};
}

// Absent when the run or step broke no limit. The measured value is rounded, the bound is kept as
// the file gave it.
json FailureJson(const std::optional<LimitFailure>& failure) {
    if (!failure)
        return nullptr;
    return {{"step", failure->step},
            {"limit", failure->limit},
            {"value", Rounded(failure->value, 4)},
            {"bound", failure->bound},
            {"time", IsoLocalTime(failure->time)}};
}

// settle.seconds plus judged_seconds always equals seconds. For example, started 0, ended 12 and
// judgedFrom 2 give 2, 10 and 12.
json StepJson(const StepResult& step, const ReportContext& context) {
    const double judgedStart = JudgedStart(step);
    json settle = PeriodJson(step.settle);
    settle["seconds"] = Rounded(judgedStart - step.started, 3);
    json result = {{"step", step.name},
                   {"pass", step.pass},
                   {"verdict", VerdictText(step.verdict)},
                   {"seconds", Rounded(step.ended - step.started, 3)},
                   {"judged_seconds", Rounded(step.ended - judgedStart, 3)},
                   {"settle", settle},
                   {"energy_Wh", Rounded(step.energyWh, 6)},
                   {"charge_Ah", Rounded(step.chargeAh, 6)},
                   {"failure", FailureJson(step.failure)}};
    // The figures checked against the limits: the judged period's.
    result.update(PeriodJson(step.judged));
    // Only an index that falls inside the plan adds the plan's keys; any other index leaves them
    // out instead of reading past the plan.
    if (static_cast<std::size_t>(step.index) < context.steps.size())
        result.update(PlanJson(context.steps[static_cast<std::size_t>(step.index)]));
    return result;
}

// A step of the plan that the run never began: its place in the file and its repeat.
struct NotRun {
    std::size_t index;
    int pass;
};

// Relies on results arriving in plan order, pass after pass, so the number of results is the
// position of the first unrun step. With 3 steps, repeat 2 and 4 results, ordinals 4 and 5 give
// (index 1, pass 2) and (index 2, pass 2). An empty plan makes the total 0, so the loop never
// divides by zero.
std::vector<NotRun> StepsNotRun(const SequenceResult& result, const ReportContext& context) {
    std::vector<NotRun> notRun;
    const std::size_t perPass = context.steps.size();
    const std::size_t all = perPass * static_cast<std::size_t>(context.options.repeat);
    for (std::size_t ordinal = result.steps.size(); ordinal < all; ++ordinal)
        notRun.push_back({ordinal % perPass, static_cast<int>(ordinal / perPass) + 1});
    return notRun;
}

// The reason an ABORTED run gives, as the operator reads it.
std::string AbortWords(const std::string& reason) {
    if (reason == "stopped")
        return Text(TextId::ReportAbortStopped);
    if (reason == "supply-lost")
        return Text(TextId::ReportAbortSupplyLost);
    if (reason == "worker-ended")
        return Text(TextId::ReportAbortWorkerEnded);
    return reason;
}

// The same fallback name that ReportUnitName uses, so titles and file names agree.
std::string UnitOrDefault(const std::string& unit) {
    return unit.empty() ? std::string("unit") : unit;
}

// ---- HTML ------------------------------------------------------------------------------------

// Text from the operator or a file as HTML: invalid UTF-8 becomes U+FFFD, markup is escaped.
std::string Escaped(std::string_view text) {
    // The text is made valid first and then walked byte by byte. Bytes of multi-byte characters
    // are never ASCII markup, so they pass through unchanged.
    std::string out;
    for (const char c : ValidUtf8(text)) {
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

// Each slice holds size/1000 + 1 samples. For example, 2500 samples give slices of 3, so 834
// slices and at most 1668 points. 999 samples give slices of 1, so every sample is kept exactly
// once.
std::vector<std::pair<double, double>> ChartPoints(const std::vector<RunSample>& samples,
                                                   float RunSample::*value) {
    std::vector<std::pair<double, double>> points;
    const std::size_t per = std::max<std::size_t>(1, samples.size() / kBuckets + 1);
    for (std::size_t first = 0; first < samples.size(); first += per) {
        const std::size_t last = std::min(samples.size(), first + per);
        // Compares only the chosen field. Within a slice it returns the first lowest and the last
        // highest sample.
        const auto [low, high] = std::minmax_element(
            samples.begin() + first, samples.begin() + last,
            [value](const auto& a, const auto& b) { return a.*value < b.*value; });
        // The two are emitted in sample order, earlier iterator first, so the polyline never runs
        // backwards in time inside a slice.
        for (const auto it : low < high ? std::array{low, high} : std::array{high, low}) {
            points.emplace_back(it->seconds, (*it).*value);
            // A one-sample slice, or one whose values are all equal at a single position, adds
            // just one point.
            if (low == high)
                break;
        }
    }
    return points;
}

// A tick spacing of 1, 2 or 5 times a power of ten that cuts span into at most about five parts.
double RoundStep(double span) {
    // The target is a fifth of the span, then the first of 1, 2 or 5 times its power of ten that
    // reaches it. Span 13 gives raw 2.6, and 1 and 2 fall short, so the step is 5. Raw 7 passes
    // all three multiples and gives 10. A zero span is floored at 1e-9 so the log stays finite.
    const double raw = std::max(span, 1e-9) / 5;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double multiple : {1.0, 2.0, 5.0})
        if (multiple * magnitude >= raw)
            return multiple * magnitude;
    return 10 * magnitude;
}

// The decimals a tick of this spacing needs to show its value exactly.
int TickDecimals(double step) {
    // The negated floor of log10 gives the decimal places needed, clamped to 0–6. A step of 0.5
    // gives 1, 0.01 gives 2, and 5 or 20 give 0. The 1e-9 keeps an exact power of ten from
    // dropping a place to rounding.
    return std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 6);
}

// The time axis in the unit that suits the run's length.
struct TimeUnit {
    double seconds;
    const char* name;
};

// Over two hours the axis counts hours, over five minutes it counts minutes. For example, a 600 s
// run is labelled in min.
TimeUnit TimeUnitFor(double span) {
    if (span > 7200)
        return {3600, "h"};
    if (span > 300)
        return {60, "min"};
    return {1, "s"};
}

// The limits a chart draws: two of a step's limits (lower and upper) on one quantity.
struct ChartLimits {
    // Pointers to members of StepLimits, so one Svg routine draws either the voltage limits or the
    // current limits.
    std::optional<double> StepLimits::*low;
    std::optional<double> StepLimits::*high;
};

// Which text, unit and colour a chart uses, and which RunSample field it plots through a member
// pointer.
struct ChartStyle {
    TextId title;
    const char* unit;
    const char* colour;
    float RunSample::*value;
    ChartLimits limits;
};

// The highest limit drawn, so that the value axis shows it.
double HighestLimit(const SequenceResult& result, const ReportContext& context,
                    const ChartLimits& limits) {
    // Starts at 0, which is also the value axis' floor. Steps outside the plan carry no limits and
    // are skipped.
    double highest = 0;
    for (const StepResult& step : result.steps) {
        if (static_cast<std::size_t>(step.index) >= context.steps.size())
            continue;
        const StepLimits& plan = context.steps[static_cast<std::size_t>(step.index)].limits;
        for (const auto* bound : {&(plan.*limits.low), &(plan.*limits.high)})
            if (*bound)
                highest = std::max(highest, **bound);
    }
    return highest;
}

std::string Svg(const SequenceResult& result, const ReportContext& context,
                const ChartStyle& style) {
    // The chart's size in SVG units and its margins around the plot area, which holds the tick
    // labels and the title.
    constexpr double W = 760, H = 220, left = 56, right = 12, top = 24, bottom = 28;
    const auto points = ChartPoints(result.samples, style.value);
    // tEnd starts at 1 so that tMax, a divisor in X, is never zero, even for a run without
    // samples.
    double tEnd = 1, yTop = HighestLimit(result, context, style.limits);
    for (const auto& [t, y] : points) {
        tEnd = std::max(tEnd, t);
        yTop = std::max(yTop, y);
    }
    // The last step's end can come after the last sample, and its markers must still fit on the
    // axis.
    for (const StepResult& step : result.steps)
        tEnd = std::max(tEnd, step.ended);
    // Both axes end on a round tick.
    const double yStep = RoundStep(yTop > 0 ? yTop * 1.05 : 1);
    // The max with 1 keeps yMax above zero. An all-zero chart gets yStep 0.2 from RoundStep(1) and
    // yMax 0.2.
    const double yMax = std::max(1.0, std::ceil(yTop * 1.05 / yStep)) * yStep;
    const TimeUnit unit = TimeUnitFor(tEnd);
    // The step is rounded in the display unit and then converted back to seconds. 900 s is in
    // minutes, 15 min gives a step of 5 min (300 s), and tMax is 900.
    const double tStep = RoundStep(tEnd / unit.seconds) * unit.seconds;
    const double tMax = std::ceil(tEnd / tStep) * tStep;
    // Maps run seconds and values into the plot area. Y is flipped because SVG's y grows downward.
    const auto X = [&](double t) { return left + (W - left - right) * t / tMax; };
    const auto Y = [&](double y) { return top + (H - top - bottom) * (1 - y / yMax); };
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + FixedText(W, 0) +
                      " " + FixedText(H, 0) + "\" width=\"" + FixedText(W, 0) + "\" height=\"" +
                      FixedText(H, 0) + "\" font-size=\"11\">";
    // The title, then a legend on the right naming the grey settle shading and the red limit
    // lines.
    svg += "<text x=\"" + FixedText(left, 0) + "\" y=\"14\" font-weight=\"bold\">" +
           Text(TextId::ReportChartTitle, {Text(style.title), style.unit}) + "</text><text x=\"" +
           FixedText(W - right, 0) + "\" y=\"14\" text-anchor=\"end\"><tspan fill=\"#666\">" +
           Text(TextId::ReportChartSettle) + "</tspan><tspan fill=\"#b71c1c\">" +
           Text(TextId::ReportChartLimits) + "</tspan></text>";
    svg += "<rect x=\"" + FixedText(left, 1) + "\" y=\"" + FixedText(top, 1) + "\" width=\"" +
           FixedText(W - left - right, 1) + "\" height=\"" + FixedText(H - top - bottom, 1) +
           "\" fill=\"none\" stroke=\"#999\"/>";
    // Half a step of slack so that float accumulation in y cannot drop the top tick.
    for (double y = 0; y <= yMax + yStep / 2; y += yStep)
        svg += "<line x1=\"" + FixedText(left, 1) + "\" x2=\"" + FixedText(W - right, 1) +
               "\" y1=\"" + FixedText(Y(y), 1) + "\" y2=\"" + FixedText(Y(y), 1) +
               "\" stroke=\"#eee\"/><text x=\"" + FixedText(left - 4, 1) + "\" y=\"" +
               FixedText(Y(y) + 4, 1) + "\" text-anchor=\"end\">" +
               FixedText(y, TickDecimals(yStep)) + "</text>";
    // The same half-step slack keeps the last time tick. Labels are in the chosen unit.
    for (double t = 0; t <= tMax + tStep / 2; t += tStep)
        svg += "<text x=\"" + FixedText(X(t), 1) + "\" y=\"" + FixedText(H - 10, 1) +
               "\" text-anchor=\"middle\">" +
               FixedText(t / unit.seconds, TickDecimals(tStep / unit.seconds)) + " " + unit.name +
               "</text>";
    // Where each step began, so that a reader finds a step on the chart; its settle period shaded,
    // and its limits over the judged period, where they apply.
    for (const StepResult& step : result.steps) {
        const double judgedStart = JudgedStart(step);
        // Shaded only when the step has a settle period, that is, when the judged period starts
        // after the step does.
        if (judgedStart > step.started)
            svg += "<rect class=\"settle\" x=\"" + FixedText(X(step.started), 1) + "\" y=\"" +
                   FixedText(top, 1) + "\" width=\"" +
                   FixedText(X(judgedStart) - X(step.started), 1) + "\" height=\"" +
                   FixedText(H - top - bottom, 1) + "\" fill=\"#000\" fill-opacity=\"0.08\"/>";
        svg += "<line x1=\"" + FixedText(X(step.started), 1) + "\" x2=\"" +
               FixedText(X(step.started), 1) + "\" y1=\"" + FixedText(top, 1) + "\" y2=\"" +
               FixedText(H - bottom, 1) + "\" stroke=\"#ccc\" stroke-dasharray=\"3,3\"/>";
        // Limits are drawn only from JudgedStart to the step's end, and only for plan steps that
        // were judged.
        if (static_cast<std::size_t>(step.index) >= context.steps.size() || !Judged(step))
            continue;
        const StepLimits& plan = context.steps[static_cast<std::size_t>(step.index)].limits;
        for (const auto* bound : {&(plan.*style.limits.low), &(plan.*style.limits.high)})
            if (*bound)
                svg += "<line class=\"limit\" x1=\"" + FixedText(X(judgedStart), 1) + "\" x2=\"" +
                       FixedText(X(step.ended), 1) + "\" y1=\"" + FixedText(Y(**bound), 1) +
                       "\" y2=\"" + FixedText(Y(**bound), 1) +
                       "\" stroke=\"#b71c1c\" stroke-width=\"1.2\" stroke-dasharray=\"6,3\"/>";
    }
    // SVG paints in document order, so the trace is drawn last, over the shading and the limit
    // lines.
    svg += "<polyline fill=\"none\" stroke=\"" + std::string(style.colour) +
           "\" stroke-width=\"1.2\" points=\"";
    for (const auto& [t, y] : points)
        svg += FixedText(X(t), 1) + "," + FixedText(Y(y), 1) + " ";
    svg += "\"/></svg>";
    return svg;
}

// The value goes in as given, so callers escape any text that came from the operator or a file.
std::string Row(TextId name, const std::string& value) {
    return "<tr><th>" + Text(name) + "</th><td>" + value + "</td></tr>";
}

// Min / mean / max, in the order the column headers name. A dash marks a period with no readings.
std::string StatsCell(const ValueStats& stats, int decimals) {
    if (stats.count == 0)
        return "<td>—</td>";
    return "<td>" + FixedText(stats.min, decimals) + " / " + FixedText(stats.Mean(), decimals) +
           " / " + FixedText(stats.max, decimals) + "</td>";
}

std::string Summary(const SequenceResult& result, const ReportContext& context) {
    std::string html = "<table class=\"summary\">";
    // Escaped because the unit is typed by the operator.
    html += Row(TextId::ReportUnit, Escaped(UnitOrDefault(context.unit)));
    html += Row(TextId::ReportOperator, context.operatorName.empty()
                                            ? Text(TextId::ReportOperatorMissing)
                                            : Escaped(context.operatorName));
    html += Row(TextId::ReportStation, Text(TextId::ReportStationValue,
                                            {Escaped(context.host), Escaped(context.software)}));
    html += Row(TextId::ReportSequenceFile, Escaped(context.sequenceFile) + "<br><small>SHA-256 " +
                                                context.sequenceSha256 + "</small>");
    html += Row(TextId::ReportRepeatOnFail,
                std::to_string(context.options.repeat) + " / " +
                    Text(context.options.onFail == OnFail::Stop ? TextId::ReportOnFailStop
                                                                : TextId::ReportOnFailContinue));
    // The identity strings are converted from wire bytes to UTF-8 before they are escaped.
    html += Row(TextId::ReportSupply, Text(TextId::ReportSupplyValue,
                                           {Escaped(WireBytesToUtf8(context.supply.model)),
                                            Escaped(WireBytesToUtf8(context.supply.serialNumber)),
                                            Escaped(WireBytesToUtf8(context.supply.version)),
                                            Escaped(context.supply.portName)}));
    html += Row(TextId::ReportStarted, IsoLocalTime(result.started));
    html += Row(TextId::ReportEnded, IsoLocalTime(result.ended));
    html += Row(TextId::ReportEnergy, FixedText(result.energyWh, 4) + " Wh");
    html += Row(TextId::ReportCharge, FixedText(result.chargeAh, 4) + " Ah");
    if (result.failure)
        html += Row(TextId::ReportFailure,
                    Text(TextId::ReportFailureValue,
                         {Escaped(result.failure->step), BreachText(*result.failure),
                          IsoLocalTime(result.failure->time)}));
    if (!result.abortReason.empty())
        html += Row(TextId::ReportAbortReason, AbortWords(result.abortReason));
    if (!context.recording.empty())
        html += Row(TextId::ReportRecording, Escaped(context.recording));
    return html + "</table>";
}

// Empty when absent, so SetpointsCell can tell whether anything has been written yet.
std::string Decimal(const std::optional<double>& value, const char* unit) {
    return value ? FixedText(*value, 2) + " " + unit : std::string();
}

// "12.00 V, 1.50 A", a ramp with its time; "—" for a step that changes neither.
std::string SetpointsCell(const SequenceStep& step) {
    // A ramp wraps the voltage text together with its time in whole seconds.
    std::string text = Decimal(step.voltage, "V");
    if (step.rampSeconds > 0)
        text = Text(TextId::ReportRamp, {FixedText(step.rampSeconds, 0), text});
    const std::string separator = Text(TextId::ReportCellSeparator);
    if (step.current)
        text += (text.empty() ? "" : separator) + Decimal(step.current, "A");
    if (step.output)
        text += (text.empty() ? "" : separator) +
                Text(*step.output ? TextId::ReportOutputOn : TextId::ReportOutputOff);
    return text.empty() ? "—" : text;
}

// One line per limited quantity. Both bounds show as a range, one bound shows as ≥ or ≤, and power
// passes no lower bound.
std::string LimitsCell(const StepLimits& limits) {
    const auto range = [](TextId quantity, const std::optional<double>& low,
                          const std::optional<double>& high, const char* unit) -> std::string {
        const std::string name = Text(quantity);
        const std::string u = std::string(" ") + unit;
        if (low && high)
            return name + " " + CsvNumber(*low) + "–" + CsvNumber(*high) + u;
        if (low)
            return name + " ≥ " + CsvNumber(*low) + u;
        if (high)
            return name + " ≤ " + CsvNumber(*high) + u;
        return {};
    };
    std::string text;
    for (const std::string& part : {range(TextId::ReportVoltage, limits.vMin, limits.vMax, "V"),
                                    range(TextId::ReportCurrent, limits.iMin, limits.iMax, "A"),
                                    range(TextId::ReportPower, std::nullopt, limits.pMax, "W")})
        if (!part.empty())
            text += (text.empty() ? "" : "<br>") + part;
    return text.empty() ? "—" : text;
}

// Always returns two cells, so rows for steps outside the plan keep the columns aligned.
std::string PlanCells(const ReportContext& context, std::size_t index) {
    if (index >= context.steps.size())
        return "<td>—</td><td>—</td>";
    const SequenceStep& step = context.steps[index];
    return "<td>" + SetpointsCell(step) + "</td><td>" + LimitsCell(step.limits) + "</td>";
}

std::string NotesCell(const ReportContext& context, std::size_t index) {
    return "<td>" + (index < context.steps.size() ? Escaped(context.steps[index].notes) : "") +
           "</td>";
}

// "5.0–10.0 s": a stretch of the run's time, as the charts' axis counts it.
std::string Span(double from, double to) {
    return FixedText(from, 1) + "–" + FixedText(to, 1) + " s";
}

// Voltage, current and power, each at 3 decimals, filling the three min/mean/max columns.
std::string PeriodCells(const PeriodStats& period) {
    return StatsCell(period.volts, 3) + StatsCell(period.amperes, 3) + StatsCell(period.watts, 3);
}

// The step's row: its figures are the judged period's, the ones checked against the limits.
std::string StepRow(const StepResult& step, int number, const ReportContext& context) {
    const std::string why =
        step.failure ? "<br><small>" + BreachText(*step.failure) + "</small>" : std::string();
    const double judgedStart = JudgedStart(step);
    // Shows the judged span in run seconds, or says that none of the step was judged.
    const std::string judged = Judged(step)
                                   ? Text(TextId::ReportJudged, {Span(judgedStart, step.ended)})
                                   : Text(TextId::ReportNotJudged);
    const auto index = static_cast<std::size_t>(step.index);
    // The class comes from VerdictText, so that kStyle's tr.PASS, tr.FAIL and tr.ABORTED rules
    // colour the row.
    return "<tr class=\"" + std::string(VerdictText(step.verdict)) + "\"><td>" +
           std::to_string(number) + "</td><td>" + Escaped(step.name) + "</td><td>" +
           std::to_string(step.pass) + "</td><td class=\"v\">" + VerdictWords(step.verdict) + why +
           "</td><td>" + FixedText(step.ended - step.started, 1) + "<br><small>" + judged +
           "</small></td>" + PlanCells(context, index) + PeriodCells(step.judged) + "<td>" +
           FixedText(step.energyWh, 4) + "</td><td>" + FixedText(step.chargeAh, 4) + "</td>" +
           NotesCell(context, index) + "</tr>";
}

// Below the step's row, the settle period's figures apart, under the judged ones.
std::string SettleRow(const StepResult& step) {
    const double judgedStart = JudgedStart(step);
    // No row when the step had no settle period. Otherwise the cells span 1+3+1+2+3+3 = 13
    // columns, the same as a step row.
    if (judgedStart <= step.started)
        return {};
    return "<tr class=\"settle\"><td></td><td colspan=\"3\">" + Text(TextId::ReportSettle) +
           "</td><td>" + Span(step.started, judgedStart) + "</td><td colspan=\"2\"></td>" +
           PeriodCells(step.settle) + "<td colspan=\"3\"></td></tr>";
}

std::string StepsTable(const SequenceResult& result, const ReportContext& context) {
    // The header has 13 columns: #, six named ones, three min/mean/max, Wh, Ah and notes.
    std::string html = "<p class=\"note\">" + Text(TextId::ReportStepsNote) + "</p>";
    // The header repeats on each printed page that the table runs onto.
    html += "<table class=\"steps\"><thead><tr><th>#</th>";
    for (const TextId column :
         {TextId::ReportColumnStep, TextId::ReportColumnPass, TextId::ReportColumnVerdict,
          TextId::ReportColumnSeconds, TextId::ReportColumnSetpoints, TextId::ReportColumnLimits})
        html += "<th>" + Text(column) + "</th>";
    const std::string minMeanMax = Text(TextId::ReportColumnMinMeanMax);
    html += "<th>" + Text(TextId::ReportVoltage) + " V<br>" + minMeanMax + "</th><th>" +
            Text(TextId::ReportCurrent) + " A<br>" + minMeanMax + "</th><th>" +
            Text(TextId::ReportPower) + " W<br>" + minMeanMax + "</th><th>Wh</th><th>Ah</th><th>" +
            Text(TextId::ReportColumnNotes) + "</th></tr></thead>";
    int number = 0;
    for (const StepResult& step : result.steps)
        html += StepRow(step, ++number, context) + SettleRow(step);
    // Numbering continues after the run's steps. step.index is ordinal % plan size, so indexing
    // into the plan stays in range.
    for (const NotRun& step : StepsNotRun(result, context))
        html += "<tr class=\"NOTRUN\"><td>" + std::to_string(++number) + "</td><td>" +
                Escaped(context.steps[step.index].name) + "</td><td>" + std::to_string(step.pass) +
                "</td><td class=\"v\">" + Text(TextId::ReportNotRun) + "</td><td>—</td>" +
                PlanCells(context, step.index) +
                "<td>—</td><td>—</td><td>—</td><td>—</td><td>—</td>" +
                NotesCell(context, step.index) + "</tr>";
    return html + "</table>";
}

// Dark text on white everywhere, colour only in borders and the verdict's own text, so that the
// page reads on screen and prints the same without background colours.
const char* const kStyle =
    "<style>body{font-family:sans-serif;margin:24px;color:#222;background:#fff}"
    "h1{margin:0 0 8px}.verdict{font-size:44px;font-weight:bold;padding:2px 18px;"
    "display:inline-block;border:5px solid;background:#fff}"
    ".verdict.PASS{color:#1b5e20}.verdict.FAIL{color:#b71c1c}.verdict.ABORTED{color:#e65100}"
    "table{border-collapse:collapse;margin:12px 0}"
    "th,td{border:1px solid #bbb;padding:3px 8px;text-align:left;font-size:13px;"
    "vertical-align:top}th{background:#f2f2f2}"
    "tr.PASS td.v{color:#1b5e20;font-weight:bold}"
    "tr.FAIL td{border-top:2px solid #b71c1c;border-bottom:2px solid #b71c1c}"
    "tr.FAIL td.v{color:#b71c1c;font-weight:bold}tr.ABORTED td.v{color:#e65100;font-weight:bold}"
    "tr.NOTRUN td{color:#666;font-style:italic}"
    "tr.settle td{color:#666;font-size:12px;border-top:none}p.note{font-size:12px;color:#444}"
    ".sign{margin-top:28px;font-size:14px}.sign span{display:inline-block;width:200px;"
    "border-bottom:1px solid #222;margin:0 32px 0 6px}"
    "svg{display:block;margin:8px 0}"
    "@media print{body{margin:8mm}tr,svg{break-inside:avoid}}</style>";

// The error_code overload means a failed check counts as "absent" instead of throwing.
bool Exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(platform::FilePath(path), error);
}

} // namespace

// Cuts at kMaxUnitNameBytes, then steps back while the byte at the cut is a UTF-8 continuation
// byte (10xxxxxx), so no character is split.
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

// Steps that ran come first under steps, and planned steps never begun come under not_run with
// only their name and pass.
std::string ReportJson(const SequenceResult& result, const ReportContext& context) {
    json steps = json::array();
    for (const StepResult& step : result.steps)
        steps.push_back(StepJson(step, context));
    json notRun = json::array();
    for (const NotRun& step : StepsNotRun(result, context))
        notRun.push_back({{"step", context.steps[step.index].name}, {"pass", step.pass}});
    json report = {
        {"verdict", VerdictText(result.verdict)},
        {"unit", UnitOrDefault(context.unit)},
        {"operator", context.operatorName.empty() ? json(nullptr) : json(context.operatorName)},
        {"software", context.software},
        {"host", context.host},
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
        {"not_run", notRun},
        {"failure", FailureJson(result.failure)},
        {"recording", context.recording.empty() ? json(nullptr) : json(context.recording)},
        // Filled in by hand on the printed report; a tool may fill them in here.
        {"signatures", {{"tested_by", ""}, {"checked_by", ""}, {"date", ""}}},
    };
    // The key is present only for a run that was aborted, and it holds the raw reason rather than
    // the translated words.
    if (!result.abortReason.empty())
        report["aborted"] = result.abortReason;
    // Text from the operator or a file may not be UTF-8: it is replaced, never a failed report.
    return report.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string ReportHtml(const SequenceResult& result, const ReportContext& context) {
    const std::string verdict = VerdictWords(result.verdict);
    // Any language other than English is marked as zh.
    const char* const language = CurrentLanguage() == Language::English ? "en" : "zh";
    std::string html = "<!DOCTYPE html>\n<html lang=\"" + std::string(language) +
                       "\"><head><meta charset=\"utf-8\"><title>" +
                       Escaped(UnitOrDefault(context.unit)) + " " + verdict + "</title>" + kStyle +
                       "</head><body>";
    html += "<h1>" + Text(TextId::ReportTitle) + "</h1><div class=\"verdict " +
            VerdictText(result.verdict) + "\">" + verdict + "</div>";
    html += Summary(result, context);
    // Voltage and current each get a chart. Power has none, though the steps table shows it.
    html += Svg(result, context,
                {TextId::ReportVoltage,
                 "V",
                 "#1565c0",
                 &RunSample::volts,
                 {&StepLimits::vMin, &StepLimits::vMax}});
    html += Svg(result, context,
                {TextId::ReportCurrent,
                 "A",
                 "#2e7d32",
                 &RunSample::amperes,
                 {&StepLimits::iMin, &StepLimits::iMax}});
    html += StepsTable(result, context);
    html += "<div class=\"sign\">";
    // Blank underlined spaces for signing on paper, matching the empty signatures in the JSON.
    for (const TextId signature :
         {TextId::ReportTestedBy, TextId::ReportCheckedBy, TextId::ReportDate})
        html += Text(signature) + "<span></span>";
    html += "</div>";
    return html + "</body></html>\n";
}

ReportFiles WriteReport(const std::string& base, const SequenceResult& result,
                        const ReportContext& context) {
    ReportFiles files;
    // The directory is chosen from the run's start time, so every report from one run lands in the
    // same place.
    const std::string directory = RecordingDirectory(base, result.started);
    std::error_code error;
    // Failure is reported through the error code and returned as problem, with no paths set.
    std::filesystem::create_directories(platform::FilePath(directory), error);
    if (error) {
        files.problem = Text(TextId::ReportDirectoryFailed, {directory, error.message()});
        return files;
    }
    const std::string stem =
        directory + RecordingStem(result.started, ReportUnitName(context.unit));
    std::string path = stem;
    // Tries stem, then stem_2, stem_3 and so on until neither a .json nor an .html file has that
    // name, so an earlier report is never replaced.
    for (int n = 2; Exists(path + ".json") || Exists(path + ".html"); ++n)
        path = stem + "_" + std::to_string(n);
    // The JSON file is written first. If it fails, the HTML is not attempted. If only the HTML
    // fails, the JSON stays on disk, but the paths are still not set.
    if (!platform::ReplaceFileAtomically(path + ".json", ReportJson(result, context)) ||
        !platform::ReplaceFileAtomically(path + ".html", ReportHtml(result, context))) {
        files.problem = Text(TextId::ReportWriteFailed, {path});
        return files;
    }
    // Both paths are set only when both files were written.
    files.json = path + ".json";
    files.html = path + ".html";
    return files;
}

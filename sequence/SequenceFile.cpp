#include "sequence/SequenceFile.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <tuple>

#include "common/Decimal.h"
#include "common/TextUtil.h"
#include "platform/Platform.h"

namespace {

enum Column {
    Step,
    Voltage,
    Current,
    Seconds,
    Ramp,
    Settle,
    VMin,
    VMax,
    IMin,
    IMax,
    PMax,
    Output,
    OverVolts,
    OverAmperes,
    Count
};

constexpr std::array<const char*, Column::Count> kColumnNames = {
    "step",    "voltage_V", "current_A", "seconds", "ramp_seconds", "settle_seconds", "v_min_V",
    "v_max_V", "i_min_A",   "i_max_A",   "p_max_W", "output",       "ovp_V",          "ocp_A"};

// Beyond any bench run or supply: a larger number is a typing slip.
constexpr double kLargestValue = 1e7;

struct Refused {
    SequenceRefusal refusal;
};

[[noreturn]] void Refuse(int line, std::string column, std::string reason) {
    throw Refused{{line, std::move(column), std::move(reason)}};
}

// A column without a name in the header, by its place: "第 7" (followed by " 列").
std::string ColumnAt(std::size_t index) {
    return "第 " + std::to_string(index + 1);
}

// One CSV line split into fields, quotes as RFC 4180 has them; a quoted field stays on its line.
std::vector<std::string> SplitFields(std::string_view line, char separator, int lineNumber) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c != '"')
                fields.back() += c;
            else if (i + 1 < line.size() && line[i + 1] == '"')
                fields.back() += line[++i];
            else
                quoted = false;
        } else if (c == '"' && TrimControl(fields.back()).empty()) {
            quoted = true;
        } else if (c == separator) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    if (quoted)
        Refuse(lineNumber, ColumnAt(fields.size() - 1), "引号没有闭合（字段内不能换行）");
    return fields;
}

bool BlankRow(const std::vector<std::string>& fields) {
    for (const std::string& field : fields)
        if (!TrimControl(field).empty())
            return false;
    return true;
}

// An optional sign, digits with at most one decimal mark among them; no exponent, no thousands
// mark.
bool WellFormedNumber(std::string_view text, char decimalMark) {
    const std::size_t start = text[0] == '+' || text[0] == '-' ? 1 : 0;
    bool digit = false, mark = false;
    for (const char c : text.substr(start)) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c == decimalMark && !mark)
            mark = true;
        else
            return false;
    }
    return digit;
}

// In a ";"-separated file a decimal comma is unambiguous, and so is a point.
std::optional<double> Number(const std::string& field, int line, Column column, char separator) {
    std::string text = TrimControl(field);
    if (text.empty())
        return std::nullopt;
    const char* name = kColumnNames[column];
    if (!WellFormedNumber(text, CsvDecimalMark(text, separator))) {
        const bool comma = separator == ',' && text.find(',') != std::string::npos;
        Refuse(line, name,
               "'" + text + "' 不是数字" + (comma ? "（小数点须用 \".\"）" : std::string()));
    }
    const std::string shown = text;
    std::replace(text.begin(), text.end(), ',', '.');
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    double value = 0;
    const auto [end, error] =
        std::from_chars(first, text.data() + text.size(), value, std::chars_format::fixed);
    // A number beyond a double's range (400 nines) is no value at all, never 0.
    if (error == std::errc::result_out_of_range)
        Refuse(line, name, "数值过大：" + shown);
    if (value < 0)
        Refuse(line, name, "不能为负数：" + shown);
    if (value > kLargestValue)
        Refuse(line, name, "数值过大：" + shown);
    return value;
}

// "1" switches the output on, "0" off; empty leaves it.
std::optional<bool> Switch(const std::string& field, int line) {
    const std::string text = TrimControl(field);
    if (text.empty())
        return std::nullopt;
    if (text != "1" && text != "0")
        Refuse(line, kColumnNames[Output], "'" + text + "' 须是 1（打开输出）或 0（关闭输出）");
    return text == "1";
}

class Parser {
public:
    ParsedSequence Run(std::string_view text) {
        try {
            CheckText(text);
            ForEachLine(text);
            if (!header_)
                Refuse(0, "", "文件没有表头行");
            if (steps_.empty())
                Refuse(headerLine_, "", "文件中没有步骤");
            return {std::move(steps_), std::nullopt};
        } catch (const Refused& refused) {
            return {{}, refused.refusal};
        }
    }

private:
    static void CheckText(std::string_view text) {
        if (text.size() > kMaxSequenceFileBytes)
            Refuse(0, "", "文件过大（超过 1 MiB）");
        const std::size_t bad = FirstInvalidUtf8(text);
        if (bad != std::string_view::npos) {
            const auto lines = std::count(text.begin(), text.begin() + bad, '\n');
            Refuse(static_cast<int>(lines) + 1, "", "不是 UTF-8 文本");
        }
    }

    void ForEachLine(std::string_view text) {
        if (text.substr(0, 3) == "\xEF\xBB\xBF")
            text.remove_prefix(3);
        int number = 0;
        while (!text.empty()) {
            const std::size_t end = text.find('\n');
            std::string_view line = text.substr(0, end);
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
            ++number;
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            if (!line.empty() && line.front() == '#')
                continue;
            const char separator = header_ ? separator_ : CsvSeparatorOf(line);
            const std::vector<std::string> fields = SplitFields(line, separator, number);
            if (BlankRow(fields))
                continue;
            if (header_)
                steps_.push_back(StepOf(fields, number));
            else
                TakeHeader(fields, separator, number);
        }
    }

    // Spreadsheets add columns that are not steps' data: ones without a name (what was once
    // typed far to the right) and comments.
    static bool CommentColumn(const std::string& name) {
        return !name.empty() && name.front() == '#';
    }

    void TakeHeader(const std::vector<std::string>& fields, char separator, int line) {
        header_ = true;
        headerLine_ = line;
        separator_ = separator;
        for (const std::string& field : fields) {
            const std::string name = TrimControl(field);
            if (name.empty() || CommentColumn(name) || SameIgnoringCase(name, kNotesName)) {
                columns_.push_back(name.empty()          ? kUnnamed
                                   : CommentColumn(name) ? kComment
                                                         : kNotes);
                continue;
            }
            int found = -1;
            for (int c = 0; c < Column::Count; ++c)
                if (SameIgnoringCase(name, kColumnNames[c]))
                    found = c;
            if (found < 0)
                Refuse(line, name,
                       "未知的列（可用的列：step, voltage_V, current_A, seconds, "
                       "ramp_seconds, settle_seconds, v_min_V, v_max_V, i_min_A, "
                       "i_max_A, p_max_W, output）");
            for (const int taken : columns_)
                if (taken == found)
                    Refuse(line, name, "列重复");
            columns_.push_back(found);
        }
        for (const Column required : {Step, Seconds})
            if (std::find(columns_.begin(), columns_.end(), required) == columns_.end())
                Refuse(line, kColumnNames[required], "缺少这一列");
    }

    SequenceStep StepOf(const std::vector<std::string>& fields, int line) const {
        if (steps_.size() == kMaxSequenceSteps)
            Refuse(line, "", "步骤过多（至多 " + std::to_string(kMaxSequenceSteps) + " 步）");
        // A spreadsheet may leave out trailing empty fields: they read as empty.
        std::array<std::string, Column::Count> value;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const int column = i < columns_.size() ? columns_[i] : kUnnamed;
            if (column == kUnnamed && !TrimControl(fields[i]).empty())
                Refuse(line, ColumnAt(i), "有值，但表头中这一列没有名称");
            if (column >= 0)
                value[column] = fields[i];
        }
        SequenceStep step;
        step.line = line;
        step.notes = NotesOf(fields);
        step.name = TrimControl(value[Step]);
        if (step.name.empty())
            Refuse(line, kColumnNames[Step], "步骤名不能为空");
        step.voltage = Number(value[Voltage], line, Voltage, separator_);
        step.current = Number(value[Current], line, Current, separator_);
        const std::optional<double> seconds = Number(value[Seconds], line, Seconds, separator_);
        if (!seconds || *seconds < 1)
            Refuse(line, kColumnNames[Seconds], "步骤时长至少 1 秒");
        step.seconds = *seconds;
        step.rampSeconds = Number(value[Ramp], line, Ramp, separator_).value_or(0);
        if (step.rampSeconds > 0 && !step.voltage)
            Refuse(line, kColumnNames[Ramp], "斜坡需要本步的 voltage_V");
        if (step.rampSeconds > step.seconds)
            Refuse(line, kColumnNames[Ramp], "斜坡时间长于步骤时长");
        step.settleSeconds = Number(value[Settle], line, Settle, separator_).value_or(2);
        step.limits = {Number(value[VMin], line, VMin, separator_),
                       Number(value[VMax], line, VMax, separator_),
                       Number(value[IMin], line, IMin, separator_),
                       Number(value[IMax], line, IMax, separator_),
                       Number(value[PMax], line, PMax, separator_)};
        CheckOrder(step.limits.vMin, step.limits.vMax, line, VMin, VMax);
        CheckOrder(step.limits.iMin, step.limits.iMax, line, IMin, IMax);
        step.output = Switch(value[Output], line);
        step.overVolts = Number(value[OverVolts], line, OverVolts, separator_);
        step.overAmperes = Number(value[OverAmperes], line, OverAmperes, separator_);
        return step;
    }

    // Every notes column's text of the row, in their order, joined by "; ".
    std::string NotesOf(const std::vector<std::string>& fields) const {
        std::string notes;
        for (std::size_t i = 0; i < fields.size() && i < columns_.size(); ++i) {
            const std::string text = TrimControl(fields[i]);
            if (columns_[i] == kNotes && !text.empty())
                notes += (notes.empty() ? "" : "; ") + text;
        }
        return notes;
    }

    static void CheckOrder(const std::optional<double>& low, const std::optional<double>& high,
                           int line, Column lowColumn, Column highColumn) {
        if (low && high && *low > *high)
            Refuse(line, kColumnNames[lowColumn],
                   std::string("下限大于 ") + kColumnNames[highColumn]);
    }

    // What a header cell that names no column of ours makes of its column.
    static constexpr int kUnnamed = -1; // must stay empty
    static constexpr int kComment = -2; // anything goes
    static constexpr int kNotes = -3;   // anything goes, and the report shows it
    static constexpr const char* kNotesName = "notes";

    bool header_ = false;
    int headerLine_ = 0;
    char separator_ = ',';
    std::vector<int> columns_;
    std::vector<SequenceStep> steps_;
};

std::string Volts(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

} // namespace

std::string SequenceRefusal::Message() const {
    std::string text = line > 0 ? "第 " + std::to_string(line) + " 行" : std::string("文件");
    if (!column.empty())
        text += "，" + column + " 列";
    return text + "：" + reason;
}

ParsedSequence ParseSequence(std::string_view text) {
    return Parser().Run(text);
}

namespace {

// Why the step's setpoint cannot be sent to the supply; empty when it can.
std::optional<std::string> SetpointRefusal(drivers::SupplyCommand::Kind kind, double value,
                                           const SettingFacts& supply) {
    const SettingVerdict verdict = JudgeSetting(drivers::SupplyCommand{kind, value}, supply);
    if (verdict.Accepted())
        return std::nullopt;
    if (verdict.refusal != SettingRefusal::AboveRated)
        return verdict.reason;
    using Kind = drivers::SupplyCommand::Kind;
    return kind == Kind::Voltage || kind == Kind::OverVoltage
               ? "高于电源的额定电压 " + Volts(*supply.ratedVolts) + " V"
               : "高于电源的额定电流 " + Volts(*supply.ratedAmperes) + " A";
}

} // namespace

std::optional<SequenceRefusal> CheckAgainstRatings(const std::vector<SequenceStep>& steps,
                                                   const SettingFacts& supply) {
    using Kind = drivers::SupplyCommand::Kind;
    for (const SequenceStep& step : steps) {
        const std::tuple<const std::optional<double>&, Kind, Column> settings[] = {
            {step.overVolts, Kind::OverVoltage, OverVolts},
            {step.overAmperes, Kind::OverCurrent, OverAmperes},
            {step.voltage, Kind::Voltage, Voltage},
            {step.current, Kind::Current, Current}};
        for (const auto& [value, kind, column] : settings)
            if (const auto why = value ? SetpointRefusal(kind, *value, supply) : std::nullopt)
                return SequenceRefusal{step.line, kColumnNames[column], *why};
    }
    return std::nullopt;
}

std::optional<SequenceRefusal> CheckOutputSwitch(const std::vector<SequenceStep>& steps,
                                                 bool hasOutputSwitch) {
    for (const SequenceStep& step : steps)
        if (step.output && !hasOutputSwitch)
            return SequenceRefusal{step.line, kColumnNames[Output], "这台电源没有输出开关"};
    return std::nullopt;
}

std::optional<SequenceRefusal> ReadSequenceFile(const std::string& path, std::string& content) {
    std::ifstream file(platform::FilePath(path), std::ios::binary);
    if (!file)
        return SequenceRefusal{0, "", "无法打开文件 " + path};
    content.assign(std::istreambuf_iterator<char>(file), {});
    if (file.bad())
        return SequenceRefusal{0, "", "无法读取文件 " + path};
    if (content.size() > kMaxSequenceFileBytes)
        return SequenceRefusal{0, "", "文件过大（超过 1 MiB）"};
    return std::nullopt;
}

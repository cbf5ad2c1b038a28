/*
 * Parses a sequence's CSV text into steps, or refuses the whole text at its first fault. Every
 * check throws a Refused, and only Parser::Run catches it, so a refusal always comes with no
 * steps. Run first checks the text's size and UTF-8, then reads it line by line. Comment lines and
 * blank rows are skipped. The first remaining row is the header: it fixes the separator and maps
 * each field position to a column or to a kind of extra column. Each later row becomes a step.
 * CheckAgainstRatings and CheckOutputSwitch then test parsed steps against a supply, and
 * ReadSequenceFile loads the bytes.
 */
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
#include "common/Text.h"
#include "common/TextUtil.h"
#include "platform/Platform.h"

namespace {

// Kept in the order of kColumnNames, which is indexed by Column; Count sizes both that table and a
// row's value array.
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

// The header names a file may use, matched ignoring case.
constexpr std::array<const char*, Column::Count> kColumnNames = {
    "step",    "voltage_V", "current_A", "seconds", "ramp_seconds", "settle_seconds", "v_min_V",
    "v_max_V", "i_min_A",   "i_max_A",   "p_max_W", "output",       "ovp_V",          "ocp_A"};

// "step, voltage_V, …, output": the columns a file may name, for the refusal of another.
std::string ColumnList() {
    // Builds the list as "a, b, c": only the first name gets no ", " before it.
    std::string list;
    for (const char* name : kColumnNames)
        list += (list.empty() ? "" : ", ") + std::string(name);
    return list;
}

// Beyond any bench run or supply: a larger number is a typing slip.
constexpr double kLargestValue = 1e7;

// Wraps the refusal in a type of its own, so that Run's catch takes only refusals and no other
// exception.
struct Refused {
    SequenceRefusal refusal;
};

// Never returns: each check stops the parse at the first fault it finds.
[[noreturn]] void Refuse(int line, std::string column, std::string reason) {
    throw Refused{{line, std::move(column), std::move(reason)}};
}

// A column without a name in the header, by its place ("7"), as a refusal's column names it.
std::string ColumnAt(std::size_t index) {
    // Counts from 1, so the first column is "1".
    return Text(TextId::SequenceColumnNumber, {std::to_string(index + 1)});
}

// One CSV line split into fields, quotes as RFC 4180 has them; a quoted field stays on its line.
std::vector<std::string> SplitFields(std::string_view line, char separator, int lineNumber) {
    // Starts with one empty field, so an empty line yields one field and "a,b," yields three, the
    // last one empty. Example: `"x ""y""",2` yields `x "y"` and `2`.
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
            // A quote opens a field only when the field so far trims to nothing; a quote later in
            // a field is kept as text, and text after a closing quote is added to the same field.
            quoted = true;
        } else if (c == separator) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    // A quote still open at the end of the line is refused in the column of the field it opened.
    if (quoted)
        Refuse(lineNumber, ColumnAt(fields.size() - 1), Text(TextId::SequenceQuoteOpen));
    return fields;
}

// Rows such as ",,," that a spreadsheet leaves behind count as blank and are skipped.
bool BlankRow(const std::vector<std::string>& fields) {
    for (const std::string& field : fields)
        if (!TrimControl(field).empty())
            return false;
    return true;
}

// An optional sign, digits with at most one decimal mark among them; no exponent, no thousands
// mark.
bool WellFormedNumber(std::string_view text, char decimalMark) {
    // Needs a non-empty text; Number only calls this after its empty check.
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
    // At least one digit is required, so "+" and "." are refused while "5." and ".5" are accepted.
    return digit;
}

// In a ";"-separated file a decimal comma is unambiguous, and so is a point.
std::optional<double> Number(const std::string& field, int line, Column column, char separator) {
    // A field that trims to nothing is an empty value, not a refusal.
    std::string text = TrimControl(field);
    if (text.empty())
        return std::nullopt;
    const char* name = kColumnNames[column];
    if (!WellFormedNumber(text, CsvDecimalMark(text, separator))) {
        // In a comma-separated file a comma can only be inside a quoted field, so the refusal
        // hints at a decimal comma.
        const bool comma = separator == ',' && text.find(',') != std::string::npos;
        Refuse(line, name,
               Text(comma ? TextId::SequenceNotANumberComma : TextId::SequenceNotANumber, {text}));
    }
    // Keeps the text as typed for messages, before its comma is turned into a point.
    const std::string shown = text;
    std::replace(text.begin(), text.end(), ',', '.');
    // std::from_chars does not accept a leading "+", so it is skipped.
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    double value = 0;
    const auto [end, error] =
        std::from_chars(first, text.data() + text.size(), value, std::chars_format::fixed);
    // A number beyond a double's range (400 nines) is no value at all, never 0.
    if (error == std::errc::result_out_of_range)
        Refuse(line, name, Text(TextId::SequenceTooLarge, {shown}));
    // "-0" reads as negative zero, which is not below 0, so it is taken as 0.
    if (value < 0)
        Refuse(line, name, Text(TextId::SequenceNegative, {shown}));
    // The limit is inclusive: exactly 1e7 is accepted.
    if (value > kLargestValue)
        Refuse(line, name, Text(TextId::SequenceTooLarge, {shown}));
    return value;
}

// "1" switches the output on, "0" off; empty leaves it.
std::optional<bool> Switch(const std::string& field, int line) {
    const std::string text = TrimControl(field);
    if (text.empty())
        return std::nullopt;
    // Only "1" and "0" are taken; "on" and "true" are refused.
    if (text != "1" && text != "0")
        Refuse(line, kColumnNames[Output], Text(TextId::SequenceOutputNotSwitch, {text}));
    return text == "1";
}

class Parser {
public:
    // Any refusal from any stage becomes the result's refusal, with no steps.
    ParsedSequence Run(std::string_view text) {
        try {
            CheckText(text);
            ForEachLine(text);
            if (!header_)
                Refuse(0, "", Text(TextId::SequenceNoHeader));
            // A header with no data rows is refused at the header's own line.
            if (steps_.empty())
                Refuse(headerLine_, "", Text(TextId::SequenceNoSteps));
            return {std::move(steps_), std::nullopt};
        } catch (const Refused& refused) {
            return {{}, refused.refusal};
        }
    }

private:
    static void CheckText(std::string_view text) {
        // The same limit as ReadSequenceFile, which protects text that comes from somewhere else.
        if (text.size() > kMaxSequenceFileBytes)
            Refuse(0, "", Text(TextId::SequenceFileTooLarge));
        const std::size_t bad = FirstInvalidUtf8(text);
        if (bad != std::string_view::npos) {
            const auto lines = std::count(text.begin(), text.begin() + bad, '\n');
            Refuse(static_cast<int>(lines) + 1, "", Text(TextId::SequenceNotUtf8));
        }
    }

    void ForEachLine(std::string_view text) {
        // A UTF-8 byte order mark is dropped; it holds no newline, so line numbers stay the same.
        if (text.substr(0, 3) == "\xEF\xBB\xBF")
            text.remove_prefix(3);
        // Counts every physical line, comments and blank lines included, so messages match the
        // line an editor shows.
        int number = 0;
        while (!text.empty()) {
            // The last line may lack a newline: it then takes the rest of the text.
            const std::size_t end = text.find('\n');
            std::string_view line = text.substr(0, end);
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
            ++number;
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            // Only a "#" in the very first character marks a comment line; a "#" after spaces does
            // not.
            if (!line.empty() && line.front() == '#')
                continue;
            // The separator is taken from the header row alone and kept for every later row;
            // comment lines before the header never decide it.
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

    // Gives columns_ one entry per header field: a Column index, or kUnnamed, kComment or kNotes.
    void TakeHeader(const std::vector<std::string>& fields, char separator, int line) {
        header_ = true;
        headerLine_ = line;
        separator_ = separator;
        for (const std::string& field : fields) {
            const std::string name = TrimControl(field);
            // These three kinds may repeat, so several notes columns are allowed; the duplicate
            // check below only compares real columns.
            if (name.empty() || CommentColumn(name) || SameIgnoringCase(name, kNotesName)) {
                columns_.push_back(name.empty()          ? kUnnamed
                                   : CommentColumn(name) ? kComment
                                                         : kNotes);
                continue;
            }
            int found = -1;
            // Header names are distinct, so at most one matches even without a break.
            for (int c = 0; c < Column::Count; ++c)
                if (SameIgnoringCase(name, kColumnNames[c]))
                    found = c;
            if (found < 0)
                Refuse(line, name, Text(TextId::SequenceUnknownColumn, {ColumnList()}));
            for (const int taken : columns_)
                if (taken == found)
                    Refuse(line, name, Text(TextId::SequenceDuplicateColumn));
            columns_.push_back(found);
        }
        // Only step and seconds are required; any other column left out reads as empty in every
        // row.
        for (const Column required : {Step, Seconds})
            if (std::find(columns_.begin(), columns_.end(), required) == columns_.end())
                Refuse(line, kColumnNames[required], Text(TextId::SequenceMissingColumn));
    }

    SequenceStep StepOf(const std::vector<std::string>& fields, int line) const {
        // Checked before the step is added, so the 10001st row is the one refused.
        if (steps_.size() == kMaxSequenceSteps)
            Refuse(line, "",
                   Text(TextId::SequenceTooManySteps, {std::to_string(kMaxSequenceSteps)}));
        // A spreadsheet may leave out trailing empty fields: they read as empty.
        std::array<std::string, Column::Count> value;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // Fields beyond the header's width count as unnamed, so they must be empty.
            const int column = i < columns_.size() ? columns_[i] : kUnnamed;
            if (column == kUnnamed && !TrimControl(fields[i]).empty())
                Refuse(line, ColumnAt(i), Text(TextId::SequenceValueInUnnamedColumn));
            // Only real columns keep a value; comment and notes fields are dropped here, and
            // NotesOf reads notes from the row itself.
            if (column >= 0)
                value[column] = fields[i];
        }
        SequenceStep step;
        step.line = line;
        step.notes = NotesOf(fields);
        step.name = TrimControl(value[Step]);
        if (step.name.empty())
            Refuse(line, kColumnNames[Step], Text(TextId::SequenceStepNameEmpty));
        step.voltage = Number(value[Voltage], line, Voltage, separator_);
        step.current = Number(value[Current], line, Current, separator_);
        const std::optional<double> seconds = Number(value[Seconds], line, Seconds, separator_);
        // A missing seconds value is refused like a short one; "0.5" is refused and "1" is
        // accepted.
        if (!seconds || *seconds < 1)
            Refuse(line, kColumnNames[Seconds], Text(TextId::SequenceStepTooShort));
        step.seconds = *seconds;
        step.rampSeconds = Number(value[Ramp], line, Ramp, separator_).value_or(0);
        // A ramp moves the voltage, so a step that sets no voltage may not have one.
        if (step.rampSeconds > 0 && !step.voltage)
            Refuse(line, kColumnNames[Ramp], Text(TextId::SequenceRampNeedsVoltage));
        // A ramp may take the whole step but not more: equal lengths pass.
        if (step.rampSeconds > step.seconds)
            Refuse(line, kColumnNames[Ramp], Text(TextId::SequenceRampTooLong));
        // Without a value, a step settles for 2 seconds before its limits are judged.
        step.settleSeconds = Number(value[Settle], line, Settle, separator_).value_or(2);
        step.limits = {Number(value[VMin], line, VMin, separator_),
                       Number(value[VMax], line, VMax, separator_),
                       Number(value[IMin], line, IMin, separator_),
                       Number(value[IMax], line, IMax, separator_),
                       Number(value[PMax], line, PMax, separator_)};
        // Equal minimum and maximum pass; power has only a maximum, so it has no pair to check.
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
        // Fields beyond the header's width can never be notes.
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
                   Text(TextId::SequenceLowAboveHigh, {kColumnNames[highColumn]}));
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

// Uses the stream's default format, so 30 shows as "30" and 0.1 as "0.1"; it formats amperes too.
std::string Volts(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

} // namespace

std::string SequenceRefusal::Message() const {
    const std::string number = std::to_string(line);
    if (line > 0)
        return column.empty() ? Text(TextId::SequenceAtLine, {number, reason})
                              : Text(TextId::SequenceAtLineColumn, {number, column, reason});
    return column.empty() ? Text(TextId::SequenceAtFile, {reason})
                          : Text(TextId::SequenceAtFileColumn, {column, reason});
}

ParsedSequence ParseSequence(std::string_view text) {
    return Parser().Run(text);
}

namespace {

// Why the step's setpoint cannot be sent to the supply; empty when it can.
std::optional<std::string> SetpointRefusal(drivers::SupplyCommand::Kind kind, double value,
                                           const SettingFacts& supply) {
    // JudgeSetting decides. Only its above-rated verdict gets a new message, one that names the
    // supply's rated volts or amperes.
    const SettingVerdict verdict = JudgeSetting(drivers::SupplyCommand{kind, value}, supply);
    if (verdict.Accepted())
        return std::nullopt;
    if (verdict.refusal != SettingRefusal::AboveRated)
        return verdict.reason;
    using Kind = drivers::SupplyCommand::Kind;
    return kind == Kind::Voltage || kind == Kind::OverVoltage
               ? Text(TextId::SequenceAboveRatedVoltage, {Volts(*supply.ratedVolts)})
               : Text(TextId::SequenceAboveRatedCurrent, {Volts(*supply.ratedAmperes)});
}

} // namespace

std::optional<SequenceRefusal> CheckAgainstRatings(const std::vector<SequenceStep>& steps,
                                                   const SettingFacts& supply) {
    using Kind = drivers::SupplyCommand::Kind;
    for (const SequenceStep& step : steps) {
        // Checks each step in this order: over-volts, over-amperes, voltage, then current. Steps
        // are checked in file order, and only the first refusal is returned.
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
    // Any output value needs a switch, so a "0" is refused as well as a "1".
    for (const SequenceStep& step : steps)
        if (step.output && !hasOutputSwitch)
            return SequenceRefusal{step.line, kColumnNames[Output],
                                   Text(TextId::SequenceNoOutputSwitch)};
    return std::nullopt;
}

std::optional<SequenceRefusal> ReadSequenceFile(const std::string& path, std::string& content) {
    // Opened in binary, so CR LF reaches the parser as it is; the parser removes the CR.
    std::ifstream file(platform::FilePath(path), std::ios::binary);
    if (!file)
        return SequenceRefusal{0, "", Text(TextId::SequenceCannotOpen, {path})};
    content.assign(std::istreambuf_iterator<char>(file), {});
    // Only a fault of the stream itself refuses the file; simply reaching its end does not.
    if (file.bad())
        return SequenceRefusal{0, "", Text(TextId::SequenceCannotRead, {path})};
    // The whole file is read before its size is checked.
    if (content.size() > kMaxSequenceFileBytes)
        return SequenceRefusal{0, "", Text(TextId::SequenceFileTooLarge)};
    return std::nullopt;
}

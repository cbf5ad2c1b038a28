#include "review/RecordingReader.h"

#include <charconv>
#include <cmath>
#include <sstream>

#include "common/ProfileFile.h"
#include "common/TextUtil.h"

namespace {

constexpr std::size_t kChunkBytes = 1 << 20;

// The columns a reader needs, by their header names; event is optional.
constexpr const char* kTimeColumn = "time";
constexpr const char* kValueColumns[] = {"voltage_V", "current_A", "power_W"};
constexpr const char* kEventColumn = "event";

// The keys of the identity, in the order the recording writes them; the last three only where
// config.ini names a driver.
constexpr const char* kIdentityKeys[] = {
    "port",   "baud",  "model",  "serial", "version", "rated_voltage_V", "rated_current_A",
    "driver", "maker", "channel"};

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::optional<double> ParseValue(std::string_view text) {
    text = TrimBlanks(text);
    // from_chars takes a minus sign only; a plus sign before a digit means the same number.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-')
        text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::size_t> FindColumn(const std::vector<std::string>& header, const char* name) {
    for (std::size_t i = 0; i < header.size(); ++i)
        if (SameIgnoringCase(TrimBlanks(header[i]), name))
            return i;
    return std::nullopt;
}

bool AllBlank(const std::vector<std::string>& fields) {
    for (const std::string& field : fields)
        if (!TrimBlanks(field).empty())
            return false;
    return true;
}

} // namespace

void RecordingParser::Feed(std::string_view bytes) {
    if (!refusal_.empty())
        return;
    pending_.append(bytes);
    if (!started_) {
        // A byte order mark that is still coming.
        if (pending_.size() < kUtf8Bom.size() && kUtf8Bom.substr(0, pending_.size()) == pending_)
            return;
        if (std::string_view(pending_).substr(0, kUtf8Bom.size()) == kUtf8Bom)
            pending_.erase(0, kUtf8Bom.size());
        started_ = true;
    }
    TakeRecords(false);
}

void RecordingParser::Finish() {
    started_ = true;
    if (refusal_.empty())
        TakeRecords(true);
    if (!columns_ && refusal_.empty())
        refusal_ = "没有完整的标题行";
    recording_->Summarise();
}

void RecordingParser::TakeRecords(bool textEnds) {
    std::size_t pos = 0;
    while (refusal_.empty() && splitter_.Next(pending_, pos, textEnds, record_)) {
        if (columns_)
            TakeRow(record_);
        else
            TakeHeader(record_);
    }
    pending_.erase(0, pos);
}

void RecordingParser::TakeHeader(const CsvRecord& record) {
    if (!record.ended) {
        refusal_ = "没有完整的标题行";
        return;
    }
    Columns columns;
    columns.header = record.fields.size();
    const auto find = [&](const char* name) {
        const std::optional<std::size_t> column = FindColumn(record.fields, name);
        if (column)
            columns.needed = std::max(columns.needed, *column + 1);
        else if (refusal_.empty())
            refusal_ = std::string("标题行没有 ") + name + " 列";
        return column.value_or(0);
    };
    columns.time = find(kTimeColumn);
    for (std::size_t c = 0; c < std::size(kValueColumns); ++c)
        columns.values[c] = find(kValueColumns[c]);
    columns.event = FindColumn(record.fields, kEventColumn);
    if (columns.event)
        columns.needed = std::max(columns.needed, *columns.event + 1);
    if (refusal_.empty())
        columns_ = columns;
}

void RecordingParser::TakeRow(const CsvRecord& record) {
    const Columns& columns = *columns_;
    const std::vector<std::string>& fields = record.fields;
    if (record.strayQuote)
        return recording_->Skip(record.line, "引号不成对");
    if (AllBlank(fields))
        return;
    // A last row without its line end is whole only if every field is there: a crash or a full
    // disk cuts a row anywhere, a number in two as well.
    if (!record.ended && fields.size() < columns.header)
        return recording_->Skip(record.line, "行不完整（文件在此中断）");
    if (fields.size() < columns.needed)
        return recording_->Skip(record.line, "字段不足");
    const std::optional<RecordingTime> time = ParseRecordingTime(TrimBlanks(fields[columns.time]));
    if (!time)
        return recording_->Skip(record.line, "时间无法识别");
    std::array<double, 3> values{};
    std::size_t blanks = 0;
    bool readable = true;
    for (std::size_t c = 0; c < values.size(); ++c) {
        const std::string_view field = TrimBlanks(fields[columns.values[c]]);
        if (field.empty()) {
            ++blanks;
            continue;
        }
        const std::optional<double> value = ParseValue(field);
        readable = readable && value.has_value();
        values[c] = value.value_or(0);
    }
    if (!readable || (blanks != 0 && blanks != values.size()))
        return recording_->Skip(record.line, "读数无法识别");
    const bool kept =
        blanks == 0 ? recording_->AppendReading(*time, values) : recording_->AppendGap(*time);
    if (!kept)
        return recording_->Skip(record.line, "时间早于上一行");
    if (columns.event && !fields[*columns.event].empty())
        recording_->AppendEvent({*time, fields[*columns.event], record.line});
}

RecordingReader::RecordingReader(std::string path) : path_(std::move(path)) {}

bool RecordingReader::Open() {
    file_.open(platform::FilePath(path_), std::ios::in | std::ios::binary);
    if (!file_) {
        error_ = "无法打开文件 " + path_;
        return false;
    }
    while (!parser_.HeaderTaken() && parser_.Refusal().empty() && ReadPiece()) {
    }
    if (file_.bad()) {
        error_ = "读取失败：" + path_;
        return false;
    }
    if (!parser_.HeaderTaken())
        parser_.Finish();
    if (!parser_.Refusal().empty()) {
        error_ = "不是记录文件（" + parser_.Refusal() + "）：" + path_;
        return false;
    }
    std::ifstream identity(platform::FilePath(IdentityPath(path_)), std::ios::binary);
    if (identity) {
        std::ostringstream content;
        content << identity.rdbuf();
        parser_.Data().SetIdentity(ParseRecordingIdentity(content.str()));
    } else {
        parser_.Data().SetIdentity({{}, "没有设备信息文件 " + IdentityPath(path_)});
    }
    parser_.Data().Summarise();
    return true;
}

bool RecordingReader::ReadMore(const GoOn& goOn) {
    bool more = true;
    while (more) {
        more = ReadPiece();
        if (goOn && !goOn(bytesRead_)) {
            error_ = "读取已停止：" + path_;
            return false;
        }
    }
    if (file_.bad()) {
        error_ = "读取失败：" + path_;
        return false;
    }
    parser_.Data().Summarise();
    return true;
}

bool RecordingReader::ReadPiece() {
    piece_.resize(kChunkBytes);
    file_.read(piece_.data(), std::streamsize(piece_.size()));
    const auto got = static_cast<std::size_t>(file_.gcount());
    bytesRead_ += got;
    parser_.Feed(std::string_view(piece_).substr(0, got));
    if (got == piece_.size())
        return true;
    // The writer may add more: the next read starts where this one ended. Setting the position
    // anew makes the C runtime forget that it met the end: Windows' (under Wine at least)
    // otherwise answers every later read with nothing, whatever the file has gained since.
    if (!file_.bad()) {
        file_.clear();
        file_.seekg(0, std::ios::cur);
    }
    return false;
}

LoadedRecording LoadRecording(const std::string& path) {
    RecordingReader reader(path);
    if (!reader.Open() || !reader.ReadMore())
        return {nullptr, reader.Error()};
    reader.Finish();
    return {reader.Take(), {}};
}

std::string IdentityPath(const std::string& recordingPath) {
    const std::size_t dot = recordingPath.find_last_of('.');
    const std::size_t separator = recordingPath.find_last_of("/\\");
    const bool hasExtension =
        dot != std::string::npos && (separator == std::string::npos || dot > separator);
    return (hasExtension ? recordingPath.substr(0, dot) : recordingPath) + ".ini";
}

RecordingIdentity ParseRecordingIdentity(std::string_view content) {
    RecordingIdentity identity;
    for (const char* key : kIdentityKeys)
        if (std::optional<std::string> value = ProfileRead(content, "device", key))
            identity.fields.emplace_back(key, *value);
    if (identity.fields.empty())
        identity.problem = "设备信息文件没有 [device] 一节";
    return identity;
}

std::string RowsOfStretch(const std::string& path, const RecordingData& recording,
                          const Stretch& stretch, std::string& error) {
    std::ifstream file(platform::FilePath(path), std::ios::in | std::ios::binary);
    std::ostringstream content;
    if (!file || !(content << file.rdbuf())) {
        error = "无法读取文件 " + path;
        return {};
    }
    const std::string text = content.str();
    std::size_t pos = text.compare(0, kUtf8Bom.size(), kUtf8Bom) == 0 ? kUtf8Bom.size() : 0;
    CsvRecordSplitter splitter;
    CsvRecord record;
    std::string rows;
    std::optional<std::size_t> timeColumn;
    std::vector<std::size_t> skipped; // the lines that the reader left out, in order
    for (const SkippedLine& line : recording.Skipped())
        skipped.push_back(line.line);
    for (std::size_t start = pos; splitter.Next(text, pos, true, record); start = pos) {
        // The record as the file holds it, without the blank lines before it.
        std::string_view raw = std::string_view(text).substr(start, pos - start);
        raw.remove_prefix(std::min(raw.find_first_not_of("\r\n"), raw.size()));
        if (!timeColumn) {
            timeColumn = FindColumn(record.fields, kTimeColumn);
            if (!timeColumn) {
                error = std::string("标题行没有 ") + kTimeColumn + " 列";
                return {};
            }
        } else {
            // A line that the reader left out is no row, whatever time it names.
            const std::optional<RecordingTime> time =
                !std::binary_search(skipped.begin(), skipped.end(), record.line) &&
                        record.fields.size() > *timeColumn
                    ? ParseRecordingTime(TrimBlanks(record.fields[*timeColumn]))
                    : std::nullopt;
            if (!time || !stretch.from || recording.InRecordingZone(*time).ms < stretch.from->ms ||
                recording.InRecordingZone(*time).ms > stretch.to->ms)
                continue;
        }
        rows.append(raw);
        if (!record.ended)
            rows.append("\r\n");
    }
    return rows;
}

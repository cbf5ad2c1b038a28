#include "review/RecordingReader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "common/Decimal.h"
#include "common/ProfileFile.h"
#include "common/Text.h"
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

// Longer than any number a recording or a spreadsheet writes.
constexpr std::size_t kMaxNumberChars = 64;

std::optional<double> ParseValue(std::string_view text, char separator) {
    // from_chars takes a minus sign only; a plus sign before a digit means the same number.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-')
        text.remove_prefix(1);
    char pointed[kMaxNumberChars];
    if (CsvDecimalMark(text, separator) == ',') {
        if (text.size() > sizeof pointed)
            return std::nullopt;
        std::replace_copy(text.begin(), text.end(), pointed, ',', '.');
        text = std::string_view(pointed, text.size());
    }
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

// The columns that the header names; none, with the refusal, when it lacks one a recording has.
std::optional<RecordingColumns> FindColumns(const CsvRecord& header, std::string& refusal) {
    if (header.overLong) {
        refusal = Text(TextId::ReviewHeaderTooLong);
        return std::nullopt;
    }
    if (!header.ended) {
        refusal = Text(TextId::ReviewNoHeader);
        return std::nullopt;
    }
    RecordingColumns columns;
    columns.header = header.fields.size();
    const auto find = [&](const char* name) {
        const std::optional<std::size_t> column = FindColumn(header.fields, name);
        if (column)
            columns.needed = std::max(columns.needed, *column + 1);
        else if (refusal.empty())
            refusal = Text(TextId::ReviewColumnMissing, {name});
        return column.value_or(0);
    };
    columns.time = find(kTimeColumn);
    for (std::size_t c = 0; c < std::size(kValueColumns); ++c)
        columns.values[c] = find(kValueColumns[c]);
    columns.event = FindColumn(header.fields, kEventColumn);
    if (columns.event)
        columns.needed = std::max(columns.needed, *columns.event + 1);
    if (!refusal.empty())
        return std::nullopt;
    return columns;
}

// What a record below the header is to the reader.
struct RowVerdict {
    enum class Kind { Blank, Reading, Gap, LeftOut };
    Kind kind = Kind::Blank;
    RecordingTime time{};
    std::array<double, 3> values{};
    std::string reason; // why it was left out
};

RowVerdict LeftOut(TextId reason) {
    return {RowVerdict::Kind::LeftOut, {}, {}, Text(reason)};
}

// The record judged as the reader takes it; lastMs: the time of the last row kept before it.
RowVerdict JudgeRow(const RecordingColumns& columns, char separator, const CsvRecord& record,
                    std::optional<int64_t> lastMs) {
    const std::vector<std::string>& fields = record.fields;
    if (record.overLong)
        return LeftOut(TextId::RowTooLong);
    if (record.strayQuote)
        return LeftOut(TextId::RowStrayQuote);
    if (AllBlank(fields))
        return {};
    // A last row without its line end is whole only if every field is there: a crash or a full
    // disk cuts a row anywhere, a number in two as well.
    if (!record.ended && fields.size() < columns.header)
        return LeftOut(TextId::RowCut);
    if (fields.size() < columns.needed)
        return LeftOut(TextId::RowFewFields);
    const std::optional<RecordingTime> time = ParseRecordingTime(TrimBlanks(fields[columns.time]));
    if (!time)
        return LeftOut(TextId::RowBadTime);
    RowVerdict verdict{RowVerdict::Kind::Reading, *time, {}, ""};
    std::size_t blanks = 0;
    for (std::size_t c = 0; c < verdict.values.size(); ++c) {
        const std::string_view field = TrimBlanks(fields[columns.values[c]]);
        if (field.empty()) {
            ++blanks;
            continue;
        }
        const std::optional<double> value = ParseValue(field, separator);
        if (!value)
            return LeftOut(TextId::RowBadReading);
        verdict.values[c] = *value;
    }
    // A row without values is a gap (a reply that did not parse); some values alone are no row.
    if (blanks != 0 && blanks != verdict.values.size())
        return LeftOut(TextId::RowBadReading);
    if (lastMs && time->ms < *lastMs)
        return LeftOut(TextId::RowTimeBackwards);
    if (blanks != 0)
        verdict.kind = RowVerdict::Kind::Gap;
    return verdict;
}

std::optional<int64_t> LastRowMs(const RecordingData& recording) {
    const std::optional<RecordingTime> last = recording.LastTime();
    return last ? std::optional<int64_t>(last->ms) : std::nullopt;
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
        refusal_ = Text(TextId::ReviewNoHeader);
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
    // A text that is no recording is read no further: nothing of it need be kept.
    pending_.erase(0, refusal_.empty() ? pos : pending_.size());
}

void RecordingParser::TakeHeader(const CsvRecord& record) {
    columns_ = FindColumns(record, refusal_);
}

void RecordingParser::TakeRow(const CsvRecord& record) {
    const RowVerdict verdict =
        JudgeRow(*columns_, *splitter_.Separator(), record, LastRowMs(*recording_));
    switch (verdict.kind) {
    case RowVerdict::Kind::Blank:
        return;
    case RowVerdict::Kind::LeftOut:
        return recording_->Skip(record.line, verdict.reason);
    case RowVerdict::Kind::Reading:
        recording_->AppendReading(verdict.time, verdict.values);
        break;
    case RowVerdict::Kind::Gap:
        recording_->AppendGap(verdict.time);
        break;
    }
    if (columns_->event && !record.fields[*columns_->event].empty())
        recording_->AppendEvent({verdict.time, record.fields[*columns_->event], record.line});
}

RecordingReader::RecordingReader(std::string path) : path_(std::move(path)) {}

bool RecordingReader::Open() {
    file_.open(platform::FilePath(path_), std::ios::in | std::ios::binary);
    if (!file_) {
        error_ = Text(TextId::ReviewOpenFailed, {path_});
        return false;
    }
    while (!parser_.HeaderTaken() && parser_.Refusal().empty() && ReadPiece()) {
    }
    if (file_.bad()) {
        error_ = Text(TextId::ReviewReadFailed, {path_});
        return false;
    }
    if (!parser_.HeaderTaken())
        parser_.Finish();
    if (!parser_.Refusal().empty()) {
        error_ = Text(TextId::ReviewNotRecording, {parser_.Refusal(), path_});
        return false;
    }
    std::ifstream identity(platform::FilePath(IdentityPath(path_)), std::ios::binary);
    if (identity) {
        std::ostringstream content;
        content << identity.rdbuf();
        parser_.Data().SetIdentity(ParseRecordingIdentity(content.str()));
    } else {
        parser_.Data().SetIdentity({{}, Text(TextId::ReviewNoDeviceFile, {IdentityPath(path_)})});
    }
    parser_.Data().Summarise();
    return true;
}

bool RecordingReader::ReadMore(const GoOn& goOn) {
    bool more = true;
    while (more) {
        more = ReadPiece();
        if (goOn && !goOn(bytesRead_)) {
            error_ = Text(TextId::ReviewReadStopped, {path_});
            return false;
        }
    }
    if (file_.bad()) {
        error_ = Text(TextId::ReviewReadFailed, {path_});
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
        identity.problem = Text(TextId::ReviewNoDeviceSection);
    return identity;
}

namespace {

// The header and the rows of a recording's file that lie in a stretch, found as the reader finds
// its rows, handed on as the file holds them while the file passes through piece by piece.
class StretchRows {
public:
    StretchRows(const RecordingData& recording, const Stretch& stretch)
        : recording_(recording), stretch_(stretch) {}

    // Hands each whole record of pending that belongs to the stretch to write, and drops every
    // whole record from pending; textEnds: the rest is one too. False when a write was refused.
    bool Take(std::string& pending, bool textEnds, const platform::ContentWrite& write) {
        std::size_t pos = 0;
        for (std::size_t start = pos; splitter_.Next(pending, pos, textEnds, record_);
             start = pos) {
            if (!Belongs(record_))
                continue;
            // The record as the file holds it, without the blank lines before it.
            std::string_view raw = std::string_view(pending).substr(start, pos - start);
            raw.remove_prefix(std::min(raw.find_first_not_of("\r\n"), raw.size()));
            if (!write(raw) || (!record_.ended && !write("\r\n")))
                return false;
        }
        pending.erase(0, pos);
        return true;
    }

private:
    bool Belongs(const CsvRecord& record) {
        if (!columns_) {
            std::string refusal; // the reader took this file's header already
            columns_ = FindColumns(record, refusal);
            return columns_.has_value();
        }
        const RowVerdict verdict = JudgeRow(*columns_, *splitter_.Separator(), record, lastMs_);
        if (verdict.kind != RowVerdict::Kind::Reading && verdict.kind != RowVerdict::Kind::Gap)
            return false;
        lastMs_ = verdict.time.ms;
        const int64_t ms = recording_.InRecordingZone(verdict.time).ms;
        return stretch_.from && ms >= stretch_.from->ms && ms <= stretch_.to->ms;
    }

    const RecordingData& recording_;
    const Stretch& stretch_;
    CsvRecordSplitter splitter_{std::nullopt};
    CsvRecord record_;
    std::optional<RecordingColumns> columns_;
    std::optional<int64_t> lastMs_;
};

// Whether the two paths name one file; false too when either does not exist.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code missing; // a path that does not exist is no file of the other's
    return std::filesystem::equivalent(platform::FilePath(a), platform::FilePath(b), missing);
}

std::string IdentityProfile(const RecordingIdentity& identity) {
    std::string content;
    for (const auto& [key, value] : identity.fields)
        content = ProfileWrite(content, "device", key, value);
    return content;
}

} // namespace

bool ExportStretch(const std::string& path, const RecordingData& recording, const Stretch& stretch,
                   const std::string& target, std::string& error) {
    if (SameFile(target, path) || SameFile(target, IdentityPath(path)) ||
        SameFile(IdentityPath(target), IdentityPath(path))) {
        error = Text(TextId::ExportOverwritesViewed, {target});
        return false;
    }
    std::ifstream file(platform::FilePath(path), std::ios::in | std::ios::binary);
    if (!file) {
        error = Text(TextId::ExportReadFailed, {path});
        return false;
    }
    StretchRows rows(recording, stretch);
    std::string pending, piece(kChunkBytes, '\0');
    bool readFailed = false;
    const auto produce = [&](const platform::ContentWrite& write) {
        for (bool first = true; file; first = false) {
            file.read(piece.data(), std::streamsize(piece.size()));
            pending.append(piece, 0, static_cast<std::size_t>(file.gcount()));
            if (first && std::string_view(pending).substr(0, kUtf8Bom.size()) == kUtf8Bom)
                pending.erase(0, kUtf8Bom.size());
            if (!rows.Take(pending, file.eof(), write))
                return false;
        }
        readFailed = file.bad();
        return !readFailed;
    };
    if (!platform::ReplaceFileAtomically(target, produce)) {
        error = readFailed ? Text(TextId::ExportReadFailed, {path})
                           : Text(TextId::ExportWriteFailed, {target});
        return false;
    }
    if (!recording.Identity().fields.empty() &&
        !platform::ReplaceFileAtomically(IdentityPath(target),
                                         IdentityProfile(recording.Identity()))) {
        error = Text(TextId::ExportWriteFailed, {IdentityPath(target)});
        return false;
    }
    return true;
}

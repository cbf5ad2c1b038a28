#include "review/CsvRecords.h"

#include <algorithm>

#include "common/TextUtil.h"

namespace {

// The next field of the record, emptied; the strings of earlier records are reused, so that a
// long file is split without an allocation per field.
std::string& NextField(CsvRecord& record, std::size_t& count) {
    if (count == record.fields.size())
        record.fields.emplace_back();
    std::string& field = record.fields[count++];
    field.clear();
    return field;
}

std::size_t CountLineFeeds(std::string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Appends text up to a line end, without the CR of a CR LF.
void AppendLinePart(std::string& field, std::string_view part, bool beforeLineFeed) {
    if (beforeLineFeed && !part.empty() && part.back() == '\r')
        part.remove_suffix(1);
    field.append(part);
}

// The first separator or line feed at or after from; npos when there is none.
std::size_t FindFieldEnd(std::string_view text, std::size_t from, char separator) {
    for (std::size_t i = from; i < text.size(); ++i)
        if (text[i] == separator || text[i] == '\n')
            return i;
    return std::string_view::npos;
}

// Where a record starting at pos must have ended: kMaxCsvRecordBytes on, or the text's end.
std::size_t RecordLimit(std::string_view text, std::size_t pos) {
    return std::min(text.size(), pos + kMaxCsvRecordBytes);
}

bool ReachesLimit(std::size_t pos, std::size_t limit) {
    return limit == pos + kMaxCsvRecordBytes;
}

} // namespace

bool CsvRecordSplitter::Next(std::string_view text, std::size_t& pos, bool textEnds,
                             CsvRecord& record) {
    if (passingOver_ && !PassOverLine(text, pos, textEnds))
        return false;
    // Blank lines between records.
    while (pos < text.size()) {
        const std::size_t rest = text.size() - pos;
        if (text[pos] == '\n') {
            ++pos;
        } else if (text[pos] == '\r' && rest >= 2 && text[pos + 1] == '\n') {
            pos += 2;
        } else if (text[pos] == '\r' && rest == 1 && !textEnds) {
            return false; // a CR LF cut between two pieces
        } else {
            break;
        }
        ++line_;
    }
    if (pos >= text.size() || (!separator_ && !TakeSeparator(text, pos, textEnds)))
        return false;

    // The record is looked for within its limit only, so that no text is scanned twice over.
    const std::size_t limit = RecordLimit(text, pos);
    const std::string_view window = text.substr(0, limit);
    record.line = line_;
    record.strayQuote = false;
    record.overLong = false;
    std::size_t count = 0;
    std::size_t lineFeeds = 0; // inside quotes
    std::size_t i = pos;
    while (true) {
        std::string& field = NextField(record, count);
        if (i < limit && text[i] == '"') {
            ++i;
            bool closed = false;
            while (!closed) {
                const std::size_t quote = window.find('"', i);
                if (quote == std::string_view::npos) {
                    if (!ReachesLimit(pos, limit) && !textEnds)
                        return false; // the quote may close in text still to come
                    return TakeStrayQuoteLine(text, pos, textEnds, record);
                }
                // A quote at the end of the text may be the first of a doubled one.
                if (quote + 1 == text.size() && !textEnds)
                    return false;
                const std::string_view part = text.substr(i, quote - i);
                lineFeeds += CountLineFeeds(part);
                field.append(part);
                if (quote + 1 < text.size() && text[quote + 1] == '"') {
                    field += '"';
                    i = quote + 2;
                } else {
                    i = quote + 1;
                    closed = true;
                }
            }
        }
        // An unquoted field, or what follows a closing quote up to the delimiter.
        const std::size_t end = FindFieldEnd(window, i, *separator_);
        if (end == std::string_view::npos) {
            if (ReachesLimit(pos, limit))
                return TakeOverLong(text, pos, limit, lineFeeds, textEnds, record);
            if (!textEnds)
                return false;
            AppendLinePart(field, text.substr(i), true);
            record.fields.resize(count);
            record.ended = false;
            line_ += lineFeeds;
            pos = text.size();
            return true;
        }
        const bool lineEnd = text[end] == '\n';
        AppendLinePart(field, text.substr(i, end - i), lineEnd);
        i = end + 1;
        if (lineEnd)
            break;
    }
    record.fields.resize(count);
    record.ended = true;
    line_ += lineFeeds + 1;
    pos = i;
    return true;
}

bool CsvRecordSplitter::TakeSeparator(std::string_view text, std::size_t pos, bool textEnds) {
    const std::size_t limit = RecordLimit(text, pos);
    const std::size_t lineEnd = text.substr(0, limit).find('\n', pos);
    if (lineEnd == std::string_view::npos && !ReachesLimit(pos, limit) && !textEnds)
        return false;
    separator_ = CsvSeparatorOf(text.substr(pos, std::min(lineEnd, limit) - pos));
    return true;
}

bool CsvRecordSplitter::TakeStrayQuoteLine(std::string_view text, std::size_t& pos, bool textEnds,
                                           CsvRecord& record) {
    const std::size_t limit = RecordLimit(text, pos);
    std::size_t lineEnd = text.substr(0, limit).find('\n', pos);
    if (lineEnd == std::string_view::npos) {
        if (ReachesLimit(pos, limit))
            return TakeOverLong(text, pos, limit, 0, textEnds, record);
        if (!textEnds)
            return false;
        lineEnd = text.size();
    }
    const std::string_view line = text.substr(0, lineEnd);
    std::size_t count = 0;
    std::size_t start = pos;
    while (true) {
        const std::size_t separator = std::min(line.find(*separator_, start), lineEnd);
        AppendLinePart(NextField(record, count), text.substr(start, separator - start), true);
        if (separator == lineEnd)
            break;
        start = separator + 1;
    }
    record.fields.resize(count);
    record.ended = lineEnd < text.size();
    record.strayQuote = true;
    pos = record.ended ? lineEnd + 1 : text.size();
    ++line_;
    return true;
}

bool CsvRecordSplitter::TakeOverLong(std::string_view text, std::size_t& pos, std::size_t limit,
                                     std::size_t lineFeeds, bool textEnds, CsvRecord& record) {
    record.fields.clear();
    record.ended = false;
    record.strayQuote = false;
    record.overLong = true;
    line_ += lineFeeds;
    pos = limit;
    passingOver_ = true;
    // Whether its end has come yet, the record is given now: its bytes need not be kept.
    PassOverLine(text, pos, textEnds);
    return true;
}

bool CsvRecordSplitter::PassOverLine(std::string_view text, std::size_t& pos, bool textEnds) {
    const std::size_t lineEnd = text.find('\n', pos);
    pos = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
    if (lineEnd == std::string_view::npos && !textEnds)
        return false;
    passingOver_ = false;
    ++line_;
    return true;
}

#include "review/CsvRecords.h"

#include <algorithm>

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

} // namespace

bool CsvRecordSplitter::Next(std::string_view text, std::size_t& pos, bool textEnds,
                             CsvRecord& record) {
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
    if (pos >= text.size())
        return false;

    record.line = line_;
    record.strayQuote = false;
    std::size_t count = 0;
    std::size_t lineFeeds = 0; // inside quotes
    std::size_t i = pos;
    while (true) {
        std::string& field = NextField(record, count);
        if (i < text.size() && text[i] == '"') {
            ++i;
            bool closed = false;
            while (!closed) {
                const std::size_t quote = text.find('"', i);
                const bool found = quote != std::string_view::npos;
                // Whether the quote may close (or a doubled quote be whole) in text still to come.
                const bool mayCome =
                    found ? quote + 1 == text.size() : text.size() - pos <= kMaxCsvRecordBytes;
                if (!textEnds && mayCome && (!found || quote - pos <= kMaxCsvRecordBytes))
                    return false;
                if (!found || quote - pos > kMaxCsvRecordBytes)
                    return TakeStrayQuoteLine(text, pos, textEnds, record);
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
        const std::size_t end = text.find_first_of(",\n", i);
        if (end == std::string_view::npos) {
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

bool CsvRecordSplitter::TakeStrayQuoteLine(std::string_view text, std::size_t& pos, bool textEnds,
                                           CsvRecord& record) {
    const std::size_t lineEnd = std::min(text.find('\n', pos), text.size());
    if (lineEnd == text.size() && !textEnds)
        return false;
    std::size_t count = 0;
    std::size_t start = pos;
    while (true) {
        const std::size_t comma = std::min(text.find(',', start), lineEnd);
        AppendLinePart(NextField(record, count), text.substr(start, comma - start), true);
        if (comma == lineEnd)
            break;
        start = comma + 1;
    }
    record.fields.resize(count);
    record.ended = lineEnd < text.size();
    record.strayQuote = true;
    pos = record.ended ? lineEnd + 1 : text.size();
    ++line_;
    return true;
}

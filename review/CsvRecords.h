#pragma once
// Splits CSV text into records as RFC 4180 writes them and spreadsheets re-save them: fields
// quoted or not, doubled quotes inside quotes, line breaks inside quotes, lines ending in LF or
// CR LF. The text may come in pieces: a record that a piece leaves unfinished is taken up again
// once more text has come.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A quote that does not close within this many bytes of its record's start is taken for a stray
// quote: its record ends at the first line end, so one bad quote cannot swallow the rest of a
// file.
inline constexpr std::size_t kMaxCsvRecordBytes = 64 * 1024;

struct CsvRecord {
    std::vector<std::string> fields;
    std::size_t line = 0;    // where the record starts, counting from 1
    bool ended = false;      // a line end closed it; false for text that stops inside a record
    bool strayQuote = false; // a quote was never closed; the fields are the line as it stands
};

class CsvRecordSplitter {
public:
    // Splits the next record off text[pos...], moving pos past it. Returns false when no whole
    // record is left: pos then stays at the unfinished one, unless the text ends there
    // (textEnds), when the rest is the record, with ended false. Blank lines are no records.
    bool Next(std::string_view text, std::size_t& pos, bool textEnds, CsvRecord& record);

    // The line that the next record starts on.
    std::size_t Line() const { return line_; }

private:
    // The line from pos up to its end as a record of plain fields, quotes left as they stand:
    // what a quote that never closes leaves. False while the line's end is still to come.
    bool TakeStrayQuoteLine(std::string_view text, std::size_t& pos, bool textEnds,
                            CsvRecord& record);

    std::size_t line_ = 1;
};

// The UTF-8 byte order mark that a spreadsheet may put first; Next does not skip it.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

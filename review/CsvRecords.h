#pragma once
// Splits CSV text into records as RFC 4180 writes them and spreadsheets re-save them: fields
// quoted or not, doubled quotes inside quotes, line breaks inside quotes, lines ending in LF or
// CR LF, "," or (from a spreadsheet in a decimal-comma locale) ";" between fields. The text may
// come in pieces: a record that a piece leaves unfinished is taken up again once more text has
// come. No record is longer than kMaxCsvRecordBytes, so that any text is split in time and memory
// proportional to its length.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A record whose line does not end within this many bytes of its start is over-long: it is given
// without fields and the rest of its line is passed over unread. A quote that does not close
// within as many bytes is taken for a stray quote: its record ends at the first line end, so one
// bad quote cannot swallow the rest of a file.
inline constexpr std::size_t kMaxCsvRecordBytes = 64 * 1024;

struct CsvRecord {
    std::vector<std::string> fields;
    std::size_t line = 0;    // where the record starts, counting from 1
    bool ended = false;      // a line end closed it; false for text that stops inside a record
    bool strayQuote = false; // a quote was never closed; the fields are the line as it stands
    bool overLong = false;   // longer than kMaxCsvRecordBytes: no fields
};

class CsvRecordSplitter {
public:
    // separator: the one between fields; none to take it from the first record's line
    // (CsvSeparatorOf).
    explicit CsvRecordSplitter(std::optional<char> separator = ',') : separator_(separator) {}

    // Splits the next record off text[pos...], moving pos past it. Returns false when no whole
    // record is left: pos then stays at the unfinished one, unless the text ends there
    // (textEnds), when the rest is the record, with ended false. Blank lines are no records.
    bool Next(std::string_view text, std::size_t& pos, bool textEnds, CsvRecord& record);

    // The line that the next record starts on.
    std::size_t Line() const { return line_; }
    // The separator between fields; none while it is still to be taken from the first line.
    std::optional<char> Separator() const { return separator_; }

private:
    // Takes the separator from the first line of text[pos...]; false while that line is still
    // coming.
    bool TakeSeparator(std::string_view text, std::size_t pos, bool textEnds);
    // The line from pos up to its end as a record of plain fields, quotes left as they stand:
    // what a quote that never closes leaves. False while the line's end is still to come.
    bool TakeStrayQuoteLine(std::string_view text, std::size_t& pos, bool textEnds,
                            CsvRecord& record);
    // Gives the record at pos as over-long and passes over its line from limit on.
    bool TakeOverLong(std::string_view text, std::size_t& pos, std::size_t limit,
                      std::size_t lineFeeds, bool textEnds, CsvRecord& record);
    // Passes over the rest of an over-long line; false while its end is still to come.
    bool PassOverLine(std::string_view text, std::size_t& pos, bool textEnds);

    std::optional<char> separator_;
    std::size_t line_ = 1;
    bool passingOver_ = false; // inside an over-long line, its end still to come
};

// The UTF-8 byte order mark that a spreadsheet may put first; Next does not skip it.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

#pragma once
// Reads a recording (and the .ini beside it) into a RecordingData, taking files as they are
// found: a last row cut off, rows without values, a byte order mark, CR LF or LF, quoted fields,
// ";" between fields with decimal commas (a spreadsheet's in a decimal-comma locale), columns in
// any order and columns it does not know; a line longer than kMaxCsvRecordBytes is passed over.
// Every row that can be read is kept; every line that cannot is named with its number and why. The
// file is opened for reading only.
//
// A file that is still being written is read as it grows: ReadMore takes the rows that have come
// since, and an unfinished last row waits for its end (it is neither a row nor a line left out
// until then); Finish, for a file that is complete, takes it as it stands.

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "review/CsvRecords.h"
#include "review/RecordingData.h"

// Where a recording's columns are, as its header names them.
struct RecordingColumns {
    std::size_t time = 0;
    std::size_t values[3] = {};
    std::optional<std::size_t> event;
    std::size_t needed = 0; // fields a row must have to reach every column above
    std::size_t header = 0; // fields of the header
};

// The text of a recording in pieces as they come, without a file. It holds back at most the one
// record that is still coming (less than kMaxCsvRecordBytes), whatever the text.
class RecordingParser {
public:
    // Takes the next bytes; the rows they complete go into the recording.
    void Feed(std::string_view bytes);
    // The text is complete: what follows its last line end is a row too (cut off, mostly).
    void Finish();

    // The header has been read and names every column a recording needs.
    bool HeaderTaken() const { return columns_.has_value(); }
    // Why the text is no recording (its first line lacks a column that a recording has), or empty.
    const std::string& Refusal() const { return refusal_; }
    // The bytes fed but held back until their record is whole.
    std::size_t Buffered() const { return pending_.size(); }

    RecordingData& Data() { return *recording_; }
    const RecordingData& Data() const { return *recording_; }
    std::unique_ptr<RecordingData> Take() { return std::move(recording_); }

private:
    // Splits every whole record of pending_ and takes it; textEnds: the rest is one too.
    void TakeRecords(bool textEnds);
    void TakeHeader(const CsvRecord& record);
    void TakeRow(const CsvRecord& record);

    bool started_ = false; // the first bytes (and a byte order mark among them) have come
    std::string pending_;  // fed, not yet split
    CsvRecordSplitter splitter_{std::nullopt};
    CsvRecord record_;
    std::optional<RecordingColumns> columns_;
    std::string refusal_;
    std::unique_ptr<RecordingData> recording_ = std::make_unique<RecordingData>();
};

class RecordingReader {
public:
    explicit RecordingReader(std::string path);

    // Opens the file and reads its header and the identity beside it. False when the file cannot
    // be read or is no recording; Error then says why.
    bool Open();
    // Asked after each piece with the bytes read from the file so far: false stops the reading.
    using GoOn = std::function<bool(std::uint64_t bytesRead)>;
    // Reads the rows that the file holds beyond those read before. False on a read error, or when
    // goOn stopped it (Error says so).
    bool ReadMore(const GoOn& goOn = {});
    // The file is complete: what follows its last line end is a row too (cut off, mostly). A
    // reader that follows a file being written never calls it.
    void Finish() { parser_.Finish(); }

    const std::string& Error() const { return error_; }
    const RecordingData& Data() const { return parser_.Data(); }
    // Hands the recording over; the reader is done with it.
    std::unique_ptr<RecordingData> Take() { return parser_.Take(); }

private:
    // Reads one piece into the parser; false at the end of what the file holds now.
    bool ReadPiece();

    std::string path_;
    std::ifstream file_;
    std::string piece_;
    std::uint64_t bytesRead_ = 0;
    RecordingParser parser_;
    std::string error_;
};

// What LoadRecording gives: the recording, or why there is none.
struct LoadedRecording {
    std::unique_ptr<RecordingData> recording;
    std::string error;
};

// Reads a complete file.
LoadedRecording LoadRecording(const std::string& path);

// The .ini that belongs to a recording's path: the same name with ".ini" for its extension.
std::string IdentityPath(const std::string& recordingPath);

// The identity from the .ini's [device] section, in the order the recording writes it.
RecordingIdentity ParseRecordingIdentity(std::string_view content);

// Writes a new file at target: the header line and every row of the recording's file (at path)
// whose time lies in the stretch, as the file holds them (fields, quotes and line ends unchanged;
// a last row without its line end gets CR LF), rows without values included; the lines that the
// reader leaves out are not. The file is read and written piece by piece, never held whole.
// Beside it goes the .ini with the recording's identity, as a recording has it (none when the
// recording has no identity). The recording and its .ini are never the target. False with error
// set when the file cannot be read or written; a target left unwritten then stays as it was.
bool ExportStretch(const std::string& path, const RecordingData& recording, const Stretch& stretch,
                   const std::string& target, std::string& error);

#pragma once
// A recording as a killed or starved process leaves it: the rows that are whole, and what
// follows the last line end.

#include <string>
#include <vector>

#include "record/CsvFormat.h"
#include "support/TestSupport.h"

namespace reliability {

struct RecordingFile {
    bool startsWithHeader = false;
    std::string header; // the first line without its CR LF, when it is a recording's header
    std::vector<std::string> rows; // whole rows without their CR LF, header left out
    std::string tail;              // after the last CR LF: empty, or a row cut short

    // The sample column of each whole row.
    std::vector<long> Samples() const {
        std::vector<long> samples;
        for (const std::string& row : rows) {
            const std::size_t comma = row.find(',');
            samples.push_back(std::stol(row.substr(comma + 1)));
        }
        return samples;
    }
};

inline RecordingFile ReadRecording(const std::string& path) {
    const std::string content = testsupport::ReadFile(path);
    // The columns every recording has; a supply that reports its state has more after them.
    const std::string columns(kRecordingHeader, std::string(kRecordingHeader).size() - 2);
    const std::size_t headerEnd = content.find("\r\n");
    RecordingFile file;
    file.startsWithHeader =
        headerEnd != std::string::npos && content.compare(0, columns.size(), columns) == 0;
    if (file.startsWithHeader)
        file.header = content.substr(0, headerEnd);
    std::size_t start = file.startsWithHeader ? headerEnd + 2 : 0;
    for (std::size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2)
        file.rows.push_back(content.substr(start, end - start));
    file.tail = content.substr(start);
    return file;
}

} // namespace reliability

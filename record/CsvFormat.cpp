/*
 * Builds the text of a recording: the directory and file stem from the start time and port, the
 * header, each cycle's row and the identity profile. Numbers go through to_chars and free text is
 * quoted only where needed, so the rows parse the same whatever the locale or the event text.
 * RecordingHeader and RecordingRow agree through ReportsSupplyState: the three state columns
 * appear in the header only for such a supply, and the sink then passes stateColumns for each row.
 */
#include "record/CsvFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/ProfileFile.h"
#include "common/TextUtil.h"

const char* const kRecordingHeader = "time,sample,voltage_V,current_A,power_W,event\r\n";

std::string RecordingHeader(const SupplyIdentity& identity) {
    std::string header = kRecordingHeader;
    // The extra names go in before the closing CR LF, at size() - 2, so the first six column names
    // stay as they are.
    if (ReportsSupplyState(identity))
        header.insert(header.size() - 2, ",output,mode,protection");
    return header;
}

namespace {

template <class... Args> std::string Format(const char* format, Args... args) {
    char buffer[64];
    const int length = std::snprintf(buffer, sizeof buffer, format, args...);
    // snprintf gives the length the whole text would need: more than fits, or -1 on an error.
    const std::size_t kept = length < 0 ? 0 : std::min(std::size_t(length), sizeof buffer - 1);
    return std::string(buffer, kept);
}

bool FitsFileName(char c) {
    const auto code = static_cast<unsigned char>(c);
    // Rejects control characters, space and DEL, plus the characters reserved in Windows file
    // names. Bytes of 128 and above pass, so a UTF-8 port name keeps its letters.
    return code > 32 && code != 127 && std::string_view("\\/:*?\"<>|").find(c) == std::string::npos;
}

} // namespace

std::string RecordingDirectory(const std::string& base, const platform::LocalDateTime& started) {
    const char separator = platform::PathSeparator();
    // Neither part is padded: month 3 gives "3" and then the separator.
    return base + std::to_string(started.year) + separator + std::to_string(started.month) +
           separator;
}

std::string RecordingStem(const platform::LocalDateTime& started, const std::string& portName) {
    std::string port = portName;
    for (char& c : port)
        if (!FitsFileName(c))
            c = '_';
    return Format("%04d-%02d-%02d_%02d%02d%02d_", started.year, started.month, started.day,
                  started.hour, started.minute, started.second) +
           port;
}

std::string CsvNumber(double value) {
    // to_chars never looks at the locale. Whole numbers (every sample) keep all their digits,
    // as a spreadsheet shows them, instead of the shorter 1e+06.
    const bool whole = std::abs(value) < 1e15 && value == std::trunc(value);
    char buffer[32];
    const auto result =
        whole ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
              : std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string CsvField(std::string_view text) {
    // Only text holding a comma, quote, CR or LF is quoted: a"b becomes "a""b", and plain text is
    // returned unchanged.
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + '"';
}

namespace {

std::string StateFields(const SupplyState& state) {
    // When it is unknown whether the output is on, the field stays empty rather than guessing 1 or
    // 0.
    const std::string output = state.outputOn ? (*state.outputOn ? "1" : "0") : "";
    return ',' + output + ',' + RegulationText(state.mode) + ',' +
           CsvField(WireBytesToUtf8(state.tripped));
}

} // namespace

std::string RecordingRow(const CycleRecord& record, bool stateColumns) {
    // A cycle whose poll brought no reply has no sample number of its own: the field stays empty.
    std::string row = IsoLocalTime(record.time) + ',' +
                      (record.numbered ? CsvNumber(record.sample) : std::string()) + ',';
    // Without a reading the three value fields stay empty, which keeps event in the sixth column.
    if (record.reading)
        row += CsvNumber(record.reading->volts) + ',' + CsvNumber(record.reading->amperes) + ',' +
               CsvNumber(record.reading->watts) + ',';
    else
        row += ",,,";
    row += CsvField(WireBytesToUtf8(record.event));
    if (stateColumns)
        row += StateFields(record.state);
    return row + "\r\n";
}

std::string DeviceProfile(const SupplyIdentity& identity) {
    const std::pair<const char*, std::string> keys[] = {
        {"port", identity.portName},
        {"baud", std::to_string(identity.baudRate)},
        {"model", WireBytesToUtf8(identity.model)},
        {"serial", WireBytesToUtf8(identity.serialNumber)},
        {"version", WireBytesToUtf8(identity.version)},
        {"rated_voltage_V", std::to_string(identity.ratedVoltage)},
        {"rated_current_A", std::to_string(identity.ratedCurrent)},
    };
    std::string content;
    // A baudRate of zero or less drops only the baud key; every other key in the list is written.
    for (const auto& [key, value] : keys)
        // A LAN supply ("port=tcp:HOST:PORT") has no line speed.
        if (std::string_view(key) != "baud" || identity.baudRate > 0)
            content = ProfileWrite(content, "device", key, value);
    // Only where config.ini names a driver: the program's own family writes what it always did.
    if (identity.driver.empty())
        return content;
    content = ProfileWrite(content, "device", "driver", identity.driver);
    content = ProfileWrite(content, "device", "maker", WireBytesToUtf8(identity.maker));
    // The channel key is written only when the identity carries one.
    if (identity.channel)
        content = ProfileWrite(content, "device", "channel", std::to_string(*identity.channel));
    return content;
}

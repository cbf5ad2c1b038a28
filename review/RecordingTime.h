#pragma once
// The time column of a recording: ISO 8601 local times with their offset from UTC, as the
// recording writes them ("2026-12-11T14:03:28.512+08:00"), and the forms a spreadsheet or another
// program leaves (a blank for the "T", no fraction, no seconds, "Z", an offset without colon, no
// offset at all).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Platform.h"

struct RecordingTime {
    // Milliseconds since 1970-01-01T00:00Z; for a time without offset, since 1970-01-01T00:00 of
    // the same unknown zone.
    int64_t ms = 0;
    std::optional<int> offsetMinutes; // none when the text gave no offset
};

// None when the text is no such time or names a date or time that does not exist.
std::optional<RecordingTime> ParseRecordingTime(std::string_view text);

// The local time that a clock gave, as the recording's row for it means it.
RecordingTime RecordingTimeOf(const platform::LocalDateTime& time);

// The time as the recording writes it, with milliseconds, in the given offset (or without one).
std::string FormatRecordingTime(const RecordingTime& time);

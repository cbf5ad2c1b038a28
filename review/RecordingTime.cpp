/*
 * Parses and formats recording timestamps. ParseRecordingTime reads "YYYY-MM-DD", then "T" or a
 * space, then "hh:mm" with optional ":ss", fraction and offset, using a TimeScanner that only
 * moves forward. It then checks the ranges and turns the local fields into UTC milliseconds since
 * 1970 through DaysFromCivil. FormatRecordingTime reverses this: it shifts the milliseconds by the
 * stored offset, splits them into days and time of day, and rebuilds the date with CivilFromDays.
 * A time read without an offset is counted as UTC and formatted without one.
 */
#include "review/RecordingTime.h"

#include "common/TextUtil.h"

namespace {

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar, and back.
int64_t DaysFromCivil(int64_t year, int month, int day) {
    // Counting the year from March puts February last, so a leap day needs no special case. For
    // example, 1970-01-01 becomes year 1969 with dayOfYear 306, era 4 and yearOfEra 369, so
    // dayOfEra is 134685+92-3+306 = 135080. Then 4*146097 + 135080 - 719468 gives 0.
    year -= month <= 2;
    // Rounds toward minus infinity for negative years, so yearOfEra stays in 0..399.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

platform::LocalDateTime CivilFromDays(int64_t days) {
    // Moves day 0 to 0000-03-01, the start of an era, undoing the last step of DaysFromCivil.
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    // Removes the era's leap days before dividing by 365. The 146096 term catches the era's last
    // day, which would otherwise count as year 400.
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t shifted = (5 * dayOfYear + 2) / 153;
    platform::LocalDateTime date;
    date.day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
    date.month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
    // January and February end the March-based year, so they belong to the next civil year.
    date.year = static_cast<int>(yearOfEra + era * 400 + (date.month <= 2));
    return date;
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads the text from left to right; every step fails once one has failed.
class TimeScanner {
public:
    explicit TimeScanner(std::string_view text) : text_(text) {}

    // Needs exactly count digits. On failure pos_ is not restored, so the caller must give up.
    bool Digits(int count, int& value) {
        value = 0;
        for (int i = 0; i < count; ++i) {
            if (pos_ >= text_.size() || text_[pos_] < '0' || text_[pos_] > '9')
                return false;
            value = value * 10 + (text_[pos_++] - '0');
        }
        return true;
    }
    bool Take(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool TakeAny(std::string_view choices) {
        return pos_ < text_.size() && choices.find(text_[pos_]) != std::string_view::npos &&
               Take(text_[pos_]);
    }
    // Milliseconds of a fraction after its mark; digits beyond the third are dropped.
    bool Fraction(int& ms) {
        // ".5" gives 5 and then 500 after padding, ".12345" gives 123, and a mark with no digits
        // fails.
        ms = 0;
        int digits = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            if (digits++ < 3)
                ms = ms * 10 + (text_[pos_] - '0');
            ++pos_;
        }
        for (int i = digits; i < 3; ++i)
            ms *= 10;
        return digits > 0;
    }
    bool AtEnd() const { return pos_ == text_.size(); }
    char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// An empty rest leaves offsetMinutes unset. The offset may be "Z", "+hh", "+hhmm" or "+hh:mm"; for
// example "-05:30" gives -330.
bool ScanOffset(TimeScanner& scan, std::optional<int>& offsetMinutes) {
    if (scan.AtEnd())
        return true;
    if (scan.Take('Z')) {
        offsetMinutes = 0;
        return scan.AtEnd();
    }
    const bool negative = scan.Peek() == '-';
    int hours = 0, minutes = 0;
    if (!scan.TakeAny("+-") || !scan.Digits(2, hours))
        return false;
    if (!scan.AtEnd()) {
        // The colon is optional, so "+0530" reads the same as "+05:30".
        scan.Take(':');
        if (!scan.Digits(2, minutes))
            return false;
    }
    if (hours > 18 || minutes > 59 || !scan.AtEnd())
        return false;
    offsetMinutes = (negative ? -1 : 1) * (hours * 60 + minutes);
    return true;
}

} // namespace

std::optional<RecordingTime> ParseRecordingTime(std::string_view text) {
    TimeScanner scan(text);
    platform::LocalDateTime t;
    if (!scan.Digits(4, t.year) || !scan.Take('-') || !scan.Digits(2, t.month) || !scan.Take('-') ||
        !scan.Digits(2, t.day) || !scan.TakeAny("T ") || !scan.Digits(2, t.hour) ||
        !scan.Take(':') || !scan.Digits(2, t.minute))
        return std::nullopt;
    // Seconds are optional, but a colon must be followed by two digits.
    if (scan.Take(':') && !scan.Digits(2, t.second))
        return std::nullopt;
    if (scan.TakeAny(".,") && !scan.Fraction(t.millisecond))
        return std::nullopt;
    RecordingTime time;
    if (!ScanOffset(scan, time.offsetMinutes))
        return std::nullopt;
    // Ranges are checked only after the whole text is scanned. DaysInMonth rejects 2023-02-29 but
    // accepts 2024-02-29.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > DaysInMonth(t.year, t.month) ||
        t.hour > 23 || t.minute > 59 || t.second > 59)
        return std::nullopt;
    // A time without an offset keeps its local fields as UTC.
    t.utcOffsetMinutes = time.offsetMinutes.value_or(0);
    time.ms = RecordingTimeOf(t).ms;
    return time;
}

RecordingTime RecordingTimeOf(const platform::LocalDateTime& t) {
    const int64_t localSeconds =
        DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
    // For example, 1970-01-01 01:00 at +01:00 gives localSeconds 3600, which minus 3600 gives ms
    // 0.
    return {(localSeconds - int64_t{t.utcOffsetMinutes} * 60) * 1000 + t.millisecond,
            t.utcOffsetMinutes};
}

std::string FormatRecordingTime(const RecordingTime& time) {
    const int offset = time.offsetMinutes.value_or(0);
    const int64_t localMs = time.ms + int64_t{offset} * 60000;
    // Floor division, so that times before 1970 format too.
    const int64_t days = (localMs >= 0 ? localMs : localMs - 86399999) / 86400000;
    const int64_t msOfDay = localMs - days * 86400000;
    platform::LocalDateTime t = CivilFromDays(days);
    t.hour = static_cast<int>(msOfDay / 3600000);
    t.minute = static_cast<int>(msOfDay / 60000 % 60);
    t.second = static_cast<int>(msOfDay / 1000 % 60);
    t.millisecond = static_cast<int>(msOfDay % 1000);
    t.utcOffsetMinutes = offset;
    const std::string text = IsoLocalTime(t);
    // IsoLocalTime always ends in "+hh:mm".
    return time.offsetMinutes ? text : text.substr(0, text.size() - 6);
}

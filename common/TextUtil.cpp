/*
 * Free helpers with no shared state that parse, compare, format and repair text. TextToInt is
 * TryTextToInt with its false turned into an EConvertError. ValidUtf8 calls FirstInvalidUtf8 again
 * on whatever remains after each byte it replaces.
 */
#include "common/TextUtil.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "common/Errors.h"

std::string TrimControl(std::string_view text) {
    // The unsigned cast keeps bytes of 128 and above, as in UTF-8 sequences, from counting as
    // control characters; a space does count.
    auto isControl = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isControl(text[begin]))
        ++begin;
    while (end > begin && isControl(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

char CsvSeparatorOf(std::string_view line) {
    std::ptrdiff_t commas = 0, semicolons = 0;
    bool quoted = false;
    for (const char c : line) {
        // Each quote flips the state, so a doubled quote inside a quoted field flips it twice and
        // leaves the field quoted.
        quoted = quoted != (c == '"');
        commas += !quoted && c == ',';
        semicolons += !quoted && c == ';';
    }
    // A tie, or a line with neither character, gives ','.
    return semicolons > commas ? ';' : ',';
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

namespace {

// Length of a hexadecimal prefix at pos ("$", "x", "X", "0x", "0X"), or 0 when there is none.
size_t HexPrefixLength(const std::string& text, size_t pos) {
    if (pos >= text.size())
        return 0;
    const char c = text[pos];
    if (c == '$' || c == 'x' || c == 'X')
        return 1;
    if (c == '0' && pos + 1 < text.size() && (text[pos + 1] == 'x' || text[pos + 1] == 'X'))
        return 2;
    return 0;
}

} // namespace

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool TryTextToInt(const std::string& text, int32_t& value) {
    size_t pos = 0;
    // Only spaces are skipped; a tab, or any trailing space, fails in the digit loop.
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    const size_t prefix = HexPrefixLength(text, pos);
    const int base = prefix ? 16 : 10;
    pos += prefix;
    // An empty text, or a sign or prefix with no digit after it, is not a number.
    if (pos == text.size())
        return false;
    // The magnitude may reach 2^31 for the most negative value; one step past it already fails.
    const int64_t limit = negative ? int64_t{1} << 31 : std::numeric_limits<int32_t>::max();
    int64_t magnitude = 0;
    for (; pos < text.size(); ++pos) {
        const int digit = HexDigitValue(text[pos]);
        if (digit < 0 || digit >= base)
            return false;
        magnitude = magnitude * base + digit;
        // Checking after every digit also keeps the 64-bit product from overflowing. "-2147483648"
        // reaches 2147483648, equal to the negative limit, and negates to the lowest int32_t;
        // "2147483648" exceeds the positive limit and fails.
        if (magnitude > limit)
            return false;
    }
    value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
}

int32_t TextToInt(const std::string& text) {
    int32_t value = 0;
    if (!TryTextToInt(text, value))
        throw EConvertError("'" + text + "' is not a valid integer value");
    return value;
}

std::string IsoLocalTime(const platform::LocalDateTime& time) {
    // The sign is printed apart from the absolute offset: -330 minutes becomes "-05:30".
    const int offset = std::abs(time.utcOffsetMinutes);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", time.year,
                  time.month, time.day, time.hour, time.minute, time.second, time.millisecond,
                  time.utcOffsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
    return text;
}

std::string WireBytesToUtf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 32 || code == 127)
            text += "\xEF\xBF\xBD";
        else if (code < 128)
            text += c;
        else {
            // Bytes 128 to 255 become the code point of the same number, two UTF-8 bytes each:
            // 0xE9 becomes 0xC3 0xA9.
            text += static_cast<char>(0xC0 | (code >> 6));
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return text;
}

std::size_t FirstInvalidUtf8(std::string_view text) {
    // Per lead byte: how many continuation bytes follow, and the range of the first of them that
    // keeps the form shortest and the code point a scalar value (RFC 3629's table).
    struct Lead {
        unsigned char low, high;
        int more;
        unsigned char firstLow, firstHigh;
    };
    static constexpr Lead kLeads[] = {
        {0x00, 0x7F, 0, 0, 0},       {0xC2, 0xDF, 1, 0x80, 0xBF}, {0xE0, 0xE0, 2, 0xA0, 0xBF},
        {0xE1, 0xEC, 2, 0x80, 0xBF}, {0xED, 0xED, 2, 0x80, 0x9F}, {0xEE, 0xEF, 2, 0x80, 0xBF},
        {0xF0, 0xF0, 3, 0x90, 0xBF}, {0xF1, 0xF3, 3, 0x80, 0xBF}, {0xF4, 0xF4, 3, 0x80, 0x8F}};
    const auto byte = [&text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    std::size_t i = 0;
    while (i < text.size()) {
        const Lead* lead = nullptr;
        // Lead ranges do not overlap, so at most one candidate matches; a byte that matches none
        // is itself the offset returned.
        for (const Lead& candidate : kLeads)
            if (byte(i) >= candidate.low && byte(i) <= candidate.high)
                lead = &candidate;
        // Having no more bytes left than the lead needs means a sequence cut short, and it is
        // reported at its lead.
        if (!lead || text.size() - i <= static_cast<std::size_t>(lead->more))
            return i;
        for (int k = 1; k <= lead->more; ++k) {
            // Only the first continuation byte has a range of its own per lead; the later ones
            // share one range.
            const unsigned char low = k == 1 ? lead->firstLow : 0x80;
            const unsigned char high = k == 1 ? lead->firstHigh : 0xBF;
            if (byte(i + k) < low || byte(i + k) > high)
                return i;
        }
        i += static_cast<std::size_t>(lead->more) + 1;
    }
    return std::string_view::npos;
}

std::string ValidUtf8(std::string_view text) {
    std::string valid;
    for (std::size_t bad = FirstInvalidUtf8(text); bad != std::string_view::npos;
         bad = FirstInvalidUtf8(text)) {
        valid.append(text.substr(0, bad)).append("\xEF\xBF\xBD");
        // Only the offending byte is replaced, and scanning resumes after it. So a three-byte lead
        // followed by just one continuation byte at the end becomes two replacement characters,
        // one for each byte.
        text.remove_prefix(bad + 1);
    }
    return valid.append(text);
}

#pragma once
// Small text helpers shared by the settings, log and protocol code.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Platform.h"

// Drops every character of code 0 to 32 from both ends.
std::string TrimControl(std::string_view text);

// The field separator of a CSV file, from its first line: ";" where a spreadsheet in a
// decimal-comma locale saved it (more ";" than "," outside quotes), else ",".
char CsvSeparatorOf(std::string_view line);

// True when the texts are the same but for the letter case of ASCII letters.
bool SameIgnoringCase(std::string_view a, std::string_view b);

// The value of a hexadecimal digit of either case, or -1.
int HexDigitValue(char c);

// Whole-number conversion: leading blanks, an optional sign, then decimal digits or hexadecimal
// digits after "$", "x", "X", "0x" or "0X"; nothing may follow; the value must fit 32 bits signed.
// Throws EConvertError "'<text>' is not a valid integer value".
int32_t TextToInt(const std::string& text);

// Same rule without throwing.
bool TryTextToInt(const std::string& text, int32_t& value);

// "2026-12-11T14:03:28.512+08:00": local time, milliseconds, offset from UTC.
std::string IsoLocalTime(const platform::LocalDateTime& time);

// Bytes off the wire as UTF-8, one character per byte as the window shows them; control
// characters become U+FFFD, which every spreadsheet and JSON reader can show.
std::string WireBytesToUtf8(std::string_view bytes);

// The offset of the first byte that does not belong to well-formed UTF-8, or npos: overlong
// forms, surrogates (U+D800 to U+DFFF) and code points beyond U+10FFFF are refused, as are
// sequences cut short.
std::size_t FirstInvalidUtf8(std::string_view text);

// The text with each byte that FirstInvalidUtf8 refuses replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

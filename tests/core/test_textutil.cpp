/*
 * Table-driven tests for the integer conversion and other text helpers. TryTextToInt and TextToInt
 * accept decimal and hex, leading spaces and a sign before any hex prefix, within int32 only. On
 * failure the output is left untouched and TextToInt throws EConvertError quoting the text. The
 * file also covers trimming control bytes, finding the first ill-formed UTF-8 byte, and replacing
 * ill-formed bytes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "common/Errors.h"
#include "common/TextUtil.h"

namespace {

struct IntCase {
    const char* text;
    std::optional<int32_t> value; // nothing = conversion failure
};

// Names the case by its text, so that test names stay the same from run to run.
void PrintTo(const IntCase& c, std::ostream* out) {
    *out << '"' << c.text << '"';
}

// The table shows the rules: "$", "x", "X", "0x" and "0X" mark hex, and a sign may only come
// before the prefix. Only spaces may lead, and nothing may trail. Leading zeros do not count
// toward overflow. Hex follows the signed range too, so "$7FFFFFFF" and "-$80000000" convert but
// "$80000000" fails.
const IntCase kIntCases[] = {
    {"9600", 9600},
    {"0", 0},
    {"+17", 17},
    {"-17", -17},
    {"   42", 42},
    {"007", 7},
    {"$2580", 9600},
    {"x2580", 9600},
    {"X2580", 9600},
    {"0x2580", 9600},
    {"0X2580", 9600},
    {"$ff", 255},
    {"$FF", 255},
    {"-$10", -16},
    {"+0x10", 16},
    {"2147483647", 2147483647},
    {"-2147483648", INT32_MIN},
    {"$7FFFFFFF", 2147483647},
    {"-$80000000", INT32_MIN},
    {"0000000000002147483647", 2147483647},
    {"", std::nullopt},
    {"   ", std::nullopt},
    {"+", std::nullopt},
    {"-", std::nullopt},
    {"$", std::nullopt},
    {"0x", std::nullopt},
    {"-0x", std::nullopt},
    {"9600 ", std::nullopt},
    {"9600bps", std::nullopt},
    {"\t9600", std::nullopt},
    {"- 5", std::nullopt},
    {"+-5", std::nullopt},
    {"$-10", std::nullopt},
    {"12.5", std::nullopt},
    {"ff", std::nullopt},
    {"$fg", std::nullopt},
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"$80000000", std::nullopt},
    {"$FFFFFFFF", std::nullopt},
    {"99999999999999999999", std::nullopt},
};

class TextToIntTable : public ::testing::TestWithParam<IntCase> {};

TEST_P(TextToIntTable, ConvertsOrFailsWithTheText) {
    const IntCase& c = GetParam();
    // The value -999 appears in no case, so if it is still there after a failed conversion, the
    // output was not written.
    int32_t value = -999;
    EXPECT_EQ(TryTextToInt(c.text, value), c.value.has_value()) << "'" << c.text << "'";
    if (c.value) {
        EXPECT_EQ(value, *c.value);
        EXPECT_EQ(TextToInt(c.text), *c.value);
    } else {
        EXPECT_EQ(value, -999) << "a failed conversion must leave the value alone";
        try {
            TextToInt(c.text);
            ADD_FAILURE() << "no error for '" << c.text << "'";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.what(), "'" + std::string(c.text) + "' is not a valid integer value");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TextToIntTable, ::testing::ValuesIn(kIntCases));

// The literal is split so that "\0" is not read together with the following zeros as a longer
// octal escape. The length of 5 keeps the zero byte inside the text, and the conversion must
// refuse it.
TEST(TextToInt, ZeroByteInsideTheTextFails) {
    int32_t value = 0;
    EXPECT_FALSE(TryTextToInt(std::string("96\0"
                                          "00",
                                          5),
                              value));
}

// Bytes 0 to 32 are removed from both ends only; the space inside "a b" stays.
TEST(TrimControl, DropsCodesUpTo32AtBothEndsOnly) {
    EXPECT_EQ(TrimControl(" \t\r\n\x01 a b\x1f\x20"), "a b");
    EXPECT_EQ(TrimControl(std::string("\0x\0", 3)), "x");
    EXPECT_EQ(TrimControl("\x7f"
                          "a\x80"),
              "\x7f"
              "a\x80"); // 127 and 128 are not control here
    EXPECT_EQ(TrimControl(" \n\t "), "");
    EXPECT_EQ(TrimControl(""), "");
}

// ---- UTF-8 ------------------------------------------------------------------------------------

struct Utf8Case {
    const char* name;
    std::string text;
    std::size_t firstInvalid; // npos: valid
};

void PrintTo(const Utf8Case& c, std::ostream* out) {
    *out << c.name;
}

class Utf8Table : public ::testing::TestWithParam<Utf8Case> {};

// The expected value is the offset of the first byte that starts an ill-formed sequence, or npos
// for valid text. For "a\xC0\xAF" that is 1, the overlong lead byte.
TEST_P(Utf8Table, FindsTheFirstByteOutsideWellFormedUtf8) {
    EXPECT_EQ(FirstInvalidUtf8(GetParam().text), GetParam().firstInvalid);
}

constexpr std::size_t kValid = std::string_view::npos;

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Table,
    ::testing::Values(
        Utf8Case{"Empty", "", kValid}, Utf8Case{"Ascii", "step,1\n", kValid},
        Utf8Case{"EveryLength", "\xC2\xA9 \xE7\x94\xB5 \xF0\x9F\x94\x8B", kValid},
        Utf8Case{"LastScalars", "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF", kValid},
        Utf8Case{"OverlongTwo", "a\xC0\xAF", 1}, Utf8Case{"OverlongC1", "\xC1\xBF", 0},
        Utf8Case{"OverlongThree", "ab\xE0\x80\xAF", 2},
        Utf8Case{"OverlongFour", "\xF0\x8F\xBF\xBF", 0},
        Utf8Case{"HighSurrogate", "x\xED\xA0\x80", 1}, Utf8Case{"LowSurrogate", "\xED\xBF\xBF", 0},
        Utf8Case{"BeyondTheLastCodePoint", "\xF4\x90\x80\x80", 0},
        Utf8Case{"LeadF5", "\xF5\x80\x80\x80", 0}, Utf8Case{"LoneContinuation", "ok\x80", 2},
        Utf8Case{"CutShort", "\xE7\x94", 0}, Utf8Case{"ContinuationMissing", "\xE7\x94x", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Each byte of the refused surrogate sequence becomes its own U+FFFD (EF BF BD), which is why
// three replacement characters stand where three bytes were. The valid character after it is kept.
TEST(ValidUtf8, ReplacesEachRefusedByteAndKeepsTheRest) {
    EXPECT_EQ(ValidUtf8("SN\xED\xA0\x80-7\xE7\x94\xB5"),
              "SN\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD-7\xE7\x94\xB5");
}

} // namespace

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "common/Decimal.h"
#include "support/NumericLocale.h"

namespace {

struct RoundCase {
    const char* name;
    double value;
    double step;
    const char* text; // StepText with at least two decimals
};

void PrintTo(const RoundCase& c, std::ostream* out) {
    *out << c.name;
}

// Every family rounds the same way: decimally, half away from zero, to its own step.
const RoundCase kRoundCases[] = {
    {"half_tenth_up", 12.25, 0.1, "12.30"},
    {"half_tenth_of_ampere", 0.05, 0.1, "0.10"},
    {"half_below_zero_away", -0.05, 0.1, "-0.10"},
    {"binary_fraction_below_half", 1.005, 0.01, "1.01"},
    {"milliamp_kept", 1.234, 0.001, "1.234"},
    {"milliamp_half", 1.2345, 0.001, "1.235"},
    {"centivolt", 12.5, 0.01, "12.50"},
    {"odd_step", 1.0074, 0.005, "1.005"},
    {"whole_step", 2.5, 1, "3.00"},
    {"already_on_grid", 30, 0.01, "30.00"},
    {"rounds_to_zero_without_sign", -0.004, 0.01, "0.00"},
};

class StepRounding : public testing::TestWithParam<RoundCase> {};

TEST_P(StepRounding, RoundsDecimallyHalfAwayFromZero) {
    const RoundCase& c = GetParam();
    EXPECT_EQ(StepText(c.value, c.step, 2), c.text);
}

INSTANTIATE_TEST_SUITE_P(Table, StepRounding, testing::ValuesIn(kRoundCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StepRounding, StepsThatAreNoDecimalLeaveTheValue) {
    EXPECT_EQ(RoundToStep(1.2345, 0), 1.2345);
    EXPECT_EQ(RoundToStep(1.2345, -0.1), 1.2345);
    EXPECT_EQ(RoundToStep(1.2345, 1.0 / 3), 1.2345);
    EXPECT_FALSE(StepDecimals(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ(StepDecimals(0.005), 3);
    EXPECT_EQ(DecimalsOfStep(0.001), 3);
    EXPECT_FALSE(DecimalsOfStep(0.005));
}

// The window sets the C locale from the environment; a decimal comma there must not reach a
// number on the wire or in a file.
TEST(FixedText, IgnoresADecimalCommaLocale) {
    const testsupport::NumericLocale comma(testsupport::kCommaLocaleNames, ',');
    if (!comma.active())
        GTEST_SKIP() << "no locale with a comma decimal mark is installed";
    EXPECT_EQ(FixedText(12.5, 2), "12.50");
    EXPECT_EQ(StepText(0.05, 0.1, 2), "0.10");
}

TEST(FixedText, WritesNoNegativeZeroAndNoNumberForNonFinite) {
    EXPECT_EQ(FixedText(-0.0, 2), "0.00");
    EXPECT_EQ(FixedText(-1.5, 1), "-1.5");
    EXPECT_EQ(FixedText(std::nan(""), 2), "nan");
    EXPECT_EQ(FixedText(1e300, 0).size(), 301u);
}

} // namespace

// What a read-out shows of a value as the supply sent it.

#include <gtest/gtest.h>

#include <string>

#include "support/NumericLocale.h"
#include "worker/ReadoutStatus.h"

namespace {

// Pairs a reply as received with the text the read-out must show; the name suffixes each
// instantiated test.
struct ReadoutCase {
    const char* name;
    const char* received;
    const char* shown;
};

// Together these cases show that the decimals are kept between two and six and that leading zeros
// and the sign of zero are dropped; a non-numeric reply only gets trimmed.
const ReadoutCase kReadouts[] = {
    {"LeadingZeroOfAFixedWidthReply", "04.99", "4.99"},
    {"TheSuppliesResolutionKept", "1.000", "1.000"},
    {"AtLeastTwoDecimals", "12", "12.00"},
    {"BlanksAndLineEndsTrimmed", " 12.10 \r", "12.10"},
    {"ExponentFormAtItsResolution", "1.2000E+01", "12.000"},
    {"AtMostSixDecimals", "0.123456789", "0.123457"},
    {"NegativeZeroIsZero", "-0.00", "0.00"},
    {"NoNumberShownTrimmed", " OVP ", "OVP"},
};

class ReadoutTextTest : public ::testing::TestWithParam<ReadoutCase> {};

TEST_P(ReadoutTextTest, IsTheNumberWrittenByTheProgram) {
    EXPECT_EQ(ReadoutText(GetParam().received), GetParam().shown);
}

// Runs the same cases under a decimal-comma numeric locale; the test skips when no such locale can
// be set.
TEST_P(ReadoutTextTest, DoesNotFollowADecimalCommaLocale) {
    const testsupport::NumericLocale comma(testsupport::kCommaLocaleNames, ',');
    if (!comma.active())
        GTEST_SKIP() << "no decimal-comma locale installed";
    EXPECT_EQ(ReadoutText(GetParam().received), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Replies, ReadoutTextTest, ::testing::ValuesIn(kReadouts),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
